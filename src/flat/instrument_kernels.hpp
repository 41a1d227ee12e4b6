// Instrument response of the flat pipeline on plain arrays and the record.
//
// What depends only on the instrument and the grids (kernel transforms, grids,
// widths) was prepared once in the EnzymeConstData record; these kernels run
// at every evaluation on the model's radiance:
//   fft_convolve                       clamped convolution with a precomputed
//                                      kernel transform (an even Voigt kernel,
//                                      or the sloping kernel's transform)
//   convolve_and_interpolate           generic spectrometer
//   sloping_convolve_and_interpolate   sloping spectrometer
//   direct_convolve_variable_width     Aryelle
// Radiance and y_sim are of scalar type T (double or a dual number); grids,
// wavelengths and kernels are doubles, constants of every derivative. Index
// choices (truncation, clamps, windows) depend on wavelengths only; the clamps
// at 0 compare values (a NaN passes through). y_sim holds n_out values on
// entry; the kernels write y_sim[0 .. n - 1] and never resize it.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <concepts>
#include <type_traits>
#include <cstdint>
#include <vector>

#include "flat/convolution_scratch.hpp"
#include "flat/enzyme_const_data.hpp"
#include "flat/even_kernel_convolution.hpp"
#include "flat/fft.hpp"
#include "plasma/scalar.hpp"
#include "plasma/voigt_profile.hpp"

namespace plumora {

// max(0, x) on the value; NaN stays NaN, so a broken simulation is never
// scored as a dark one.
template <class T>
inline T clamp_at_zero(const T& x) {
    return value_of(x) <= 0.0 ? T(0.0) : x;
}

// A scalar that carries a value v and tangent lanes d[0 .. lanes - 1], as the
// dual numbers of forward mode do. A linear transform acts on every lane
// alone, so such a signal is convolved lane by lane with double transforms:
// the value with the operations of the double path, each tangent lane as a
// real signal through transforms of half the length (the lanes being real,
// as the values are), in a fraction of the time and memory.
template <class T>
concept TangentLanes = requires(T x) {
    { T::lanes } -> std::convertible_to<int>;
    { x.v } -> std::convertible_to<double>;
    { x.d[0] } -> std::convertible_to<double>;
};

// result = the real parts of ifft(kernel_fft . fft(x)) at k < n_keep
// (n_keep <= fft_size), x the first n_in signal values zero-padded to
// fft_size. result (resized to n_keep) must not be the signal's storage.
template <class T>
void circular_convolution(const T* signal, std::int64_t n_in,
                          const std::vector<std::complex<double>>& kernel_fft,
                          std::int64_t fft_size, std::int64_t n_keep, std::vector<T>& result) {
    using flat_fft_detail::cmul;
    if constexpr (std::is_same_v<T, double> || TangentLanes<T>) {
        constexpr int lanes = [] {
            if constexpr (TangentLanes<T>) return int(T::lanes);
            else return 0;
        }();
        std::vector<std::complex<double>> buf(static_cast<std::size_t>(fft_size));
        result.resize(static_cast<std::size_t>(n_keep));
        // Tangent lanes, two samples per complex value; a lane that is zero
        // throughout (a direction the signal does not depend on) stays zero.
        // The buffer holds two packed lanes, gathered and scattered together.
        bool packed = false;
        if constexpr (lanes > 0) {
            packed = fft_size >= 2;
            const std::int64_t h = fft_size / 2;
            // Sample i of pair member c is part i % 2 of buf[c h + i / 2]
            // (complex values are arrays of two doubles).
            double* samples = reinterpret_cast<double*>(buf.data());
            for (int lane = 0; packed && lane < lanes; lane += 2) {
                const int count = std::min(2, lanes - lane);
                bool zero[2] = {true, true};
                for (std::int64_t i = 0; i < n_in; ++i) {
                    for (int c = 0; c < count; ++c) {
                        const double x = signal[i].d[lane + c];
                        samples[c * fft_size + i] = x;
                        zero[c] &= x == 0.0;
                    }
                }
                for (int c = 0; c < count; ++c) {
                    if (zero[c]) continue;
                    std::fill(samples + c * fft_size + n_in, samples + (c + 1) * fft_size, 0.0);
                    real_convolve_packed(buf.data() + c * h, fft_size, kernel_fft.data());
                }
                for (std::int64_t k = 0; k < n_keep; ++k) {
                    for (int c = 0; c < count; ++c) {
                        result[k].d[lane + c] = zero[c] ? 0.0 : samples[c * fft_size + k];
                    }
                }
            }
        }
        // lane -1 is the value
        for (int lane = -1; lane < (packed ? 0 : lanes); ++lane) {
            auto part = [lane](auto& x) -> auto& {
                if constexpr (TangentLanes<T>) {
                    return lane < 0 ? x.v : x.d[lane];
                } else {
                    return x;
                }
            };
            for (std::int64_t i = 0; i < n_in; ++i) {
                buf[i] = std::complex<double>(part(signal[i]), 0.0);
            }
            std::fill(buf.begin() + n_in, buf.end(), std::complex<double>(0.0, 0.0));
            fft_inplace(buf.data(), fft_size);
            for (std::int64_t i = 0; i < fft_size; ++i) buf[i] = kernel_fft[i] * buf[i];
            ifft_inplace(buf.data(), fft_size);
            for (std::int64_t k = 0; k < n_keep; ++k) part(result[k]) = buf[k].real();
        }
    } else {
        std::vector<FlatComplex<T>> buf(static_cast<std::size_t>(fft_size));
        for (std::int64_t i = 0; i < n_in; ++i) buf[i] = flat_complex_from_real(signal[i]);
        fft_inplace(buf.data(), fft_size);
        for (std::int64_t i = 0; i < fft_size; ++i) buf[i] = cmul(kernel_fft[i], buf[i]);
        ifft_inplace(buf.data(), fft_size);
        result.resize(static_cast<std::size_t>(n_keep));
        for (std::int64_t k = 0; k < n_keep; ++k) result[k] = buf[k].re;
    }
}

// The convolution of the first n_in signal values, zero-padded to
// kernel.length(), with the even kernel, handed part by part to
// store(part, values): part -1 is the value, part l >= 0 tangent lane l of a
// dual number, `values` the part's kernel.length() convolved values, or null
// where the part is zero throughout (a direction the signal does not depend
// on: it stays zero, without a transform). Each part is convolved alone as a
// real signal, three parts gathered in one sweep over the signal into the
// convolution scratch; the value comes first.
template <class T, class Store>
void even_convolution_parts(const T* signal, std::int64_t n_in, const EvenKernelConvolution& kernel,
                            Store&& store) {
    static_assert(std::is_same_v<T, double> || TangentLanes<T>,
                  "even_convolution: a double or a scalar of tangent lanes");
    const std::int64_t n = kernel.length();
    n_in = std::min(n_in, n);
    std::vector<double> own;
    if constexpr (std::is_same_v<T, double>) {
        double* buf = convolution_scratch(static_cast<std::size_t>(n), own);
        std::copy(signal, signal + n_in, buf);
        std::fill(buf + n_in, buf + n, 0.0);
        kernel.convolve(buf);
        store(-1, buf);
    } else {
        constexpr int parts = int(T::lanes) + 1;
        constexpr int GROUP = 3;
        double* buf = convolution_scratch(static_cast<std::size_t>(GROUP * n), own);
        for (int first = 0; first < parts; first += GROUP) {
            const int count = std::min(GROUP, parts - first);
            bool zero[GROUP] = {true, true, true};
            for (std::int64_t i = 0; i < n_in; ++i) {
                for (int c = 0; c < count; ++c) {
                    const double x = first + c == 0 ? signal[i].v : signal[i].d[first + c - 1];
                    buf[c * n + i] = x;
                    zero[c] &= x == 0.0;
                }
            }
            for (int c = 0; c < count; ++c) {
                double* values = buf + c * n;
                if (!zero[c]) {
                    std::fill(values + n_in, values + n, 0.0);
                    kernel.convolve(values);
                }
                store(first + c - 1, zero[c] ? nullptr : values);
            }
        }
    }
}

// Part p of a scalar (the value for p = -1, tangent lane p otherwise).
template <class T>
inline double& scalar_part(T& x, int p) {
    if constexpr (std::is_same_v<T, double>) {
        return x;
    } else {
        return p < 0 ? x.v : x.d[p];
    }
}

// result[k] for k < n_keep (n_keep <= kernel.length()): the convolution of the
// first n_in signal values, zero-padded to kernel.length(), with the even
// kernel. result (resized to n_keep) must not be the signal's storage.
template <class T>
void even_convolution(const T* signal, std::int64_t n_in, const EvenKernelConvolution& kernel,
                      std::int64_t n_keep, std::vector<T>& result) {
    result.resize(static_cast<std::size_t>(n_keep));
    even_convolution_parts(signal, n_in, kernel, [&](int p, const double* values) {
        for (std::int64_t k = 0; k < n_keep; ++k) {
            scalar_part(result[k], p) = values ? values[k] : 0.0;
        }
    });
}

// out = max(0, the convolution of signal with the even kernel), one value per
// signal value. Signal values beyond kernel.length() are not transformed and
// give 0 (the record never produces such a call).
template <class T>
void fft_convolve(const std::vector<T>& signal, const EvenKernelConvolution& kernel,
                  std::vector<T>& out) {
    const std::int64_t n = static_cast<std::int64_t>(signal.size());
    const std::int64_t used = std::min(n, kernel.length());
    even_convolution(signal.data(), used, kernel, used, out);
    for (std::int64_t i = 0; i < used; ++i) out[i] = clamp_at_zero(out[i]);
    out.resize(static_cast<std::size_t>(n), T(0.0));
}

// out = max(0, Re ifft(kernel_fft . fft(signal zero-padded to fft_size))), one
// value per signal value. Signal values beyond fft_size are not transformed
// and give 0 (the record never produces such a call).
template <class T>
void fft_convolve(const std::vector<T>& signal, const std::vector<std::complex<double>>& kernel_fft,
                  std::int64_t fft_size, std::vector<T>& out) {
    const std::int64_t n = static_cast<std::int64_t>(signal.size());
    const std::int64_t used = std::min(n, fft_size);
    circular_convolution(signal.data(), used, kernel_fft, fft_size, used, out);
    for (std::int64_t i = 0; i < used; ++i) out[i] = clamp_at_zero(out[i]);
    out.resize(static_cast<std::size_t>(n), T(0.0));
}

// Linear interpolation on a uniform grid of `size` >= 2 points: position
// t = (x - first) / step, segment u = t truncated toward zero, clamped to
// [0, size - 2]; the weight f = t - u is not clamped, so points outside the
// grid are extrapolated from its first or last interval.
struct UniformSegment {
    std::int64_t u;
    double f;
};

inline UniformSegment uniform_segment(double x, double first, double step, std::int64_t size) {
    const double t = (x - first) / step;
    std::int64_t u;
    if (!(t >= 1.0)) {
        u = 0;  // also NaN
    } else if (t >= static_cast<double>(size - 1)) {
        u = size - 2;
    } else {
        u = static_cast<std::int64_t>(t);
    }
    return {u, t - static_cast<double>(u)};
}

// The segment of x on the own points of a widened grid: its `window` points
// from grid[lead] on, `step` apart, as an index on the whole grid.
inline UniformSegment window_segment(double x, const double* grid, double step, std::int64_t lead,
                                     std::int64_t window) {
    UniformSegment s = uniform_segment(x, grid[lead], step, window);
    s.u += lead;
    return s;
}

// The segment of a measured wavelength on the record's fine grid.
inline UniformSegment fine_segment(const EnzymeConstData* data, double x) {
    return window_segment(x, data->grid.data(), data->grid_step, data->grid_lead, data->grid_window);
}

// The segment of a measured wavelength on a ChemCam range's fine grid.
inline UniformSegment range_segment(const EnzymeConstData::CCDRange& range, double x) {
    return window_segment(x, range.grid.data(), range.grid_step, range.grid_lead, range.grid_window);
}

// fft_convolve with an even kernel read only where linear interpolation reads
// it: at[2 i] and at[2 i + 1] (at resized to 2 size(segments)) are the
// clamped convolution at segments[i].u and segments[i].u + 1, 0 beyond
// kernel.length(); the grid-long result is never formed.
template <class T>
void sampled_fft_convolve(const std::vector<T>& signal, const EvenKernelConvolution& kernel,
                          const std::vector<UniformSegment>& segments, std::vector<T>& at) {
    const std::int64_t used = std::min(static_cast<std::int64_t>(signal.size()), kernel.length());
    at.assign(2 * segments.size(), T(0.0));
    even_convolution_parts(signal.data(), used, kernel, [&](int p, const double* values) {
        if (values == nullptr) return;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const std::int64_t u = segments[i].u;
            if (u < used) scalar_part(at[2 * i], p) = values[u];
            if (u + 1 < used) scalar_part(at[2 * i + 1], p) = values[u + 1];
        }
    });
    for (T& v : at) v = clamp_at_zero(v);
}

// The segments of the n wavelengths on the record's fine grid.
inline std::vector<UniformSegment> grid_segments(const EnzymeConstData* data, const double* wavelengths,
                                                 std::int64_t n) {
    std::vector<UniformSegment> segments(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) segments[i] = fine_segment(data, wavelengths[i]);
    return segments;
}

// Generic spectrometer: convolve the radiance on the record's grid with the
// record's kernel, then interpolate onto the n wavelengths.
template <class T>
void convolve_and_interpolate(const std::vector<T>& radiance, const EnzymeConstData* data,
                              const double* wavelengths, std::int64_t n, std::vector<T>& y_sim) {
    const std::vector<UniformSegment> segments = grid_segments(data, wavelengths, n);
    std::vector<T> at;
    sampled_fft_convolve(radiance, *data->kernel, segments, at);
    for (std::int64_t i = 0; i < n; ++i) {
        const double f = segments[i].f;
        y_sim[i] = (1.0 - f) * at[2 * i] + f * at[2 * i + 1];
    }
}

// The same for a radiance of doubles that may be overwritten: convolved in
// its own storage (zero-padded to the kernel's length; reserving that
// capacity before filling it spares a reallocation), then interpolated as
// above. Equal to convolve_and_interpolate bit for bit.
inline void convolve_and_interpolate_in_place(std::vector<double>& radiance, const EnzymeConstData* data,
                                              const double* wavelengths, std::int64_t n,
                                              std::vector<double>& y_sim) {
    const EvenKernelConvolution& kernel = *data->kernel;
    const std::int64_t size = static_cast<std::int64_t>(radiance.size());
    const std::int64_t used = std::min(size, kernel.length());
    const std::vector<UniformSegment> segments = grid_segments(data, wavelengths, n);
    radiance.resize(static_cast<std::size_t>(used));
    radiance.resize(static_cast<std::size_t>(kernel.length()), 0.0);
    kernel.convolve(radiance.data());
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t u = segments[i].u;
        const double left = clamp_at_zero(u < used ? radiance[u] : 0.0);
        const double right = clamp_at_zero(u + 1 < used ? radiance[u + 1] : 0.0);
        const double f = segments[i].f;
        y_sim[i] = (1.0 - f) * left + f * right;
    }
}

// Segment k of the sloping resampling and the weight t of mu[k + 1]; k =
// size - 1 (only for a one-point grid) means "the last value".
struct CarriedSegment {
    std::int64_t k;
    double t;
};

// Segment search of the sloping resampling for one wavelength x over the
// `size` points mu, starting at the segment carried from the previous
// wavelength (it never decreases): advance while x > mu[k + 1], up to
// cap = max(size - 2, start). The weight is not clamped (extrapolation).
inline CarriedSegment carried_segment(double x, const double* mu, std::int64_t size,
                                      std::int64_t start) {
    const std::int64_t cap = std::max(size - 2, start);
    std::int64_t k = start;
    while (k != cap && x > mu[k + 1]) ++k;
    if (k < size - 1) return {k, (x - mu[k]) / (mu[k + 1] - mu[k])};
    return {k, 0.0};
}

// The sloping response at the measured wavelengths' own points of the sloping
// grid (grid_window values from point grid_lead): the radiance on the whole
// grid (sloping_n values) times the local width s1 mu + s0, convolved with
// the record's kernel (linear: its transform is zero-padded to fft_size),
// divided by the width and clamped at 0.
template <class T>
void sloping_profile_values(const std::vector<T>& radiance, const EnzymeConstData* data, std::vector<T>& y) {
    const double s1 = data->sloping_sigma_slope;
    const double s0 = data->sloping_sigma_intercept;
    const double* mu = data->sloping_wavelengths.data();
    const std::int64_t size = data->sloping_n;
    const std::int64_t g = data->fft_size;
    const std::int64_t used = std::min(size, g);
    const std::int64_t lead = data->grid_lead;
    const std::int64_t own = data->grid_window;

    std::vector<T> weighted(static_cast<std::size_t>(used));
    for (std::int64_t l = 0; l < used; ++l) weighted[l] = (mu[l] * s1 + s0) * radiance[l];
    std::vector<T> conv;
    circular_convolution(weighted.data(), used, data->kernel_fft, g, std::min(lead + own, g), conv);
    y.assign(static_cast<std::size_t>(own), T(0.0));
    for (std::int64_t l = 0; l < own && lead + l < used; ++l) {
        y[l] = clamp_at_zero(T(conv[lead + l] / (mu[lead + l] * s1 + s0)));
    }
}

// The sloping response y (at the own points) resampled onto the n
// wavelengths by the carried segment search.
template <class T>
void sloping_resample(const std::vector<T>& y, const EnzymeConstData* data, const double* wavelengths,
                      std::int64_t n, T* y_sim) {
    const double* mu = data->sloping_wavelengths.data() + data->grid_lead;
    const std::int64_t size = static_cast<std::int64_t>(y.size());
    std::int64_t start = 0;
    for (std::int64_t j = 0; j < n; ++j) {
        const CarriedSegment s = carried_segment(wavelengths[j], mu, size, start);
        if (s.k < size - 1) {
            y_sim[j] = (1.0 - s.t) * y[s.k] + s.t * y[s.k + 1];
        } else {
            y_sim[j] = y[size - 1];
        }
        start = s.k;
    }
}

// Sloping spectrometer: the sloping response, resampled.
template <class T>
void sloping_convolve_and_interpolate(const std::vector<T>& radiance, const EnzymeConstData* data,
                                      const double* wavelengths, std::int64_t n,
                                      std::vector<T>& y_sim) {
    std::vector<T> y;
    sloping_profile_values(radiance, data, y);
    sloping_resample(y, data, wavelengths, n, y_sim.data());
}

// Window of the Aryelle sum at wavelength x over the n wavelengths wl: the
// terms j0 .. j1 - 1, with j0 = p + 1 for the first p whose wavelength exceeds
// x - 4 sigma (1 when none) and j1 = q + 1 for the last q whose wavelength is
// below x + 4 sigma (n when none). `ascending` allows bisection, which finds the same
// indices as the linear scans on non-decreasing wavelengths.
struct AryelleWindow {
    std::int64_t j0;
    std::int64_t j1;
};

inline AryelleWindow aryelle_window(const double* wl, std::int64_t n, double x, double sigma, bool ascending) {
    const double lo = x - 4.0 * sigma;
    const double hi = x + 4.0 * sigma;
    std::int64_t p = n;
    std::int64_t q = -1;
    if (ascending) {
        p = std::upper_bound(wl, wl + n, lo) - wl;
        q = (std::lower_bound(wl, wl + n, hi) - wl) - 1;
    } else {
        for (std::int64_t k = 0; k < n; ++k) {
            if (wl[k] > lo) {
                p = k;
                break;
            }
        }
        for (std::int64_t k = n - 1; k >= 0; --k) {
            if (wl[k] < hi) {
                q = k;
                break;
            }
        }
    }
    return {p < n ? p + 1 : 1, q >= 0 ? q + 1 : n};
}

// Whether every wavelength is a number not below its predecessor.
inline bool non_decreasing(const double* wl, std::int64_t n) {
    for (std::int64_t k = 0; k + 1 < n; ++k) {
        if (!(wl[k] <= wl[k + 1])) return false;
    }
    return true;
}

// Aryelle: for each of the n measured wavelengths x_i, the trapezoid sum of
// G(x_i - w_j) radiance[j] over the intervals between the record's evaluation
// wavelengths w (grid_size of them, radiance one value each) that lie inside
// x_i +- 4 sigma(x_i), G the Gaussian of width sigma(x) = slope x + intercept
// (a window without an interval gives 0).
template <class T>
void direct_convolve_variable_width(const std::vector<T>& radiance, const EnzymeConstData* data,
                                    const double* wavelengths, std::int64_t n, std::vector<T>& y_sim) {
    const double* w = data->grid.data();
    const std::int64_t size = data->grid_size;
    const bool ascending = non_decreasing(w, size);
    std::vector<double> g;  // G(x_i - w[j]) for j = j0 - 1 .. j1 - 1
    for (std::int64_t i = 0; i < n; ++i) {
        const double x = wavelengths[i];
        const double sigma = data->aryelle_sigma_slope * x + data->aryelle_sigma_intercept;
        const AryelleWindow window = aryelle_window(w, size, x, sigma, ascending);
        T sum = T(0.0);
        if (window.j0 < window.j1) {
            g.resize(static_cast<std::size_t>(window.j1 - window.j0 + 1));
            for (std::int64_t j = window.j0 - 1; j < window.j1; ++j) {
                g[j - (window.j0 - 1)] = voigt_profile(x - w[j], sigma, 0.0);
            }
            for (std::int64_t j = window.j0; j < window.j1; ++j) {
                const double g_left = g[j - window.j0];
                const double g_right = g[j - window.j0 + 1];
                sum += (g_left * radiance[j - 1] + g_right * radiance[j]) * (w[j] - w[j - 1]) * 0.5;
            }
        }
        y_sim[i] = sum;
    }
}

}  // namespace plumora
