// Adjoints of the flat instrument kernels.
//
// Every instrument response is linear in the radiance up to its clamps at 0,
// and every grid, window, segment and kernel transform is a constant, so each
// adjoint is the transposed linear map applied where the primal's clamp let
// the value through (primal > 0 or NaN):
//   interpolation         y_i = (1 - f) c[u] + f c[u + 1]  ->  scatter to c[u], c[u + 1]
//   convolution           with kernel h: its transpose is the convolution with
//                         h reversed: the same convolution for the even Voigt
//                         kernels; for the sloping kernel, whose transform is
//                         conj(kernel_fft) (h real), the same transforms with
//                         the conjugate kernel
//   sloping               width factors and resampling transposed
//   Aryelle               the trapezoid weights scattered back
// Each adjoint adds to its output (shadow convention) and reads the primal
// only through its clamped result, which is > 0 or NaN exactly where the
// pre-clamp value was.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "flat/enzyme_const_data.hpp"
#include "flat/even_kernel_convolution.hpp"
#include "flat/fft.hpp"
#include "flat/instrument_kernels.hpp"

namespace plumora {

// Adjoint of fft_convolve with an even kernel: adds to d_signal[i]
// (i < n_signal) the adjoint of signal[i], given the adjoint d_out of its
// clamped output `out` (both n_signal values). The kernel being its own
// reverse, this is the same convolution.
inline void fft_convolve_adjoint(const double* d_out, const double* out, std::int64_t n_signal,
                                 const EvenKernelConvolution& kernel, double* d_signal) {
    const std::int64_t n = kernel.length();
    const std::int64_t used = std::min(n_signal, n);
    std::vector<double> buf(static_cast<std::size_t>(n), 0.0);
    bool any = false;
    for (std::int64_t i = 0; i < used; ++i) {
        // max(0, x): the adjoint passes where the value was kept (NaN included)
        const double g = out[i] <= 0.0 ? 0.0 : d_out[i];
        buf[i] = g;
        any = any || g != 0.0;
    }
    if (!any) return;
    kernel.convolve(buf.data());
    for (std::int64_t i = 0; i < used; ++i) d_signal[i] += buf[i];
}

// Adjoint of convolve_and_interpolate: d_radiance (grid_size values) receives
// the adjoint of the radiance; `conv` is the primal's clamped convolution.
// The interpolation y[i] = (1 - f) c[u] + f c[u + 1] scatters to c[u], c[u + 1].
inline void convolve_and_interpolate_adjoint(const double* d_y, const std::vector<double>& conv,
                                             const EnzymeConstData* data, const double* wavelengths, std::int64_t n,
                                             double* d_radiance) {
    const std::int64_t size = static_cast<std::int64_t>(conv.size());
    std::vector<double> d_conv(conv.size(), 0.0);
    for (std::int64_t i = 0; i < n; ++i) {
        const UniformSegment s = fine_segment(data, wavelengths[i]);
        d_conv[s.u] += (1.0 - s.f) * d_y[i];
        d_conv[s.u + 1] += s.f * d_y[i];
    }
    fft_convolve_adjoint(d_conv.data(), conv.data(), size, *data->kernel, d_radiance);
}

// Adjoint of sloping_convolve_and_interpolate, given the primal's clamped
// values y at the own points (sloping_profile_values).
inline void sloping_adjoint(const double* d_y_sim, const std::vector<double>& y, const EnzymeConstData* data,
                            const double* wavelengths, std::int64_t n, double* d_radiance) {
    const double s1 = data->sloping_sigma_slope;
    const double s0 = data->sloping_sigma_intercept;
    const double* mu = data->sloping_wavelengths.data();
    const std::int64_t size = data->sloping_n;
    const std::int64_t g = data->fft_size;
    const std::int64_t used = std::min(size, g);
    const std::int64_t lead = data->grid_lead;
    const std::int64_t own = static_cast<std::int64_t>(y.size());
    if (g < 1 || own <= 0) return;

    // Resampling from the own points, transposed.
    std::vector<double> d_y(static_cast<std::size_t>(own), 0.0);
    std::int64_t start = 0;
    for (std::int64_t j = 0; j < n; ++j) {
        const CarriedSegment s = carried_segment(wavelengths[j], mu + lead, own, start);
        if (s.k < own - 1) {
            d_y[s.k] += (1.0 - s.t) * d_y_sim[j];
            d_y[s.k + 1] += s.t * d_y_sim[j];
        } else {
            d_y[own - 1] += d_y_sim[j];
        }
        start = s.k;
    }
    // Clamp and width division, transposed.
    std::vector<std::complex<double>> buf(static_cast<std::size_t>(g));
    bool any = false;
    for (std::int64_t l = 0; l < own && lead + l < used; ++l) {
        if (y[l] <= 0.0 || d_y[l] == 0.0) continue;
        buf[lead + l] = std::complex<double>(d_y[l] / (mu[lead + l] * s1 + s0), 0.0);
        any = true;
    }
    if (!any) return;
    // Convolution, transposed: the conjugate kernel.
    fft_inplace(buf.data(), g);
    for (std::int64_t j = 0; j < g; ++j) buf[j] *= std::conj(data->kernel_fft[j]);
    ifft_inplace(buf.data(), g);
    for (std::int64_t l = 0; l < used; ++l) d_radiance[l] += buf[l].real() * (mu[l] * s1 + s0);
}

// Adjoint of direct_convolve_variable_width: the trapezoid weights scattered
// onto the radiance at the record's evaluation wavelengths.
inline void direct_convolve_adjoint(const double* d_y, const EnzymeConstData* data, const double* wavelengths,
                                    std::int64_t n, double* d_radiance) {
    const double* w = data->grid.data();
    const std::int64_t size = data->grid_size;
    const bool ascending = non_decreasing(w, size);
    std::vector<double> g;
    for (std::int64_t i = 0; i < n; ++i) {
        if (d_y[i] == 0.0) continue;
        const double x = wavelengths[i];
        const double sigma = data->aryelle_sigma_slope * x + data->aryelle_sigma_intercept;
        const AryelleWindow window = aryelle_window(w, size, x, sigma, ascending);
        if (window.j0 >= window.j1) continue;
        g.resize(static_cast<std::size_t>(window.j1 - window.j0 + 1));
        for (std::int64_t j = window.j0 - 1; j < window.j1; ++j)
            g[j - (window.j0 - 1)] = voigt_profile(x - w[j], sigma, 0.0);
        for (std::int64_t j = window.j0; j < window.j1; ++j) {
            const double f = d_y[i] * (w[j] - w[j - 1]) * 0.5;
            d_radiance[j - 1] += g[j - window.j0] * f;
            d_radiance[j] += g[j - window.j0 + 1] * f;
        }
    }
}

}  // namespace plumora
