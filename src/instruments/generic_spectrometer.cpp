#include "instruments/generic_spectrometer.hpp"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "atomic/settings.hpp"
#include "instruments/extract_real_clamp.hpp"
#include "instruments/fft.hpp"
#include "instruments/instrument_widths.hpp"
#include "instruments/kernel_extent.hpp"
#include "plasma/ascending_wavelengths.hpp"

namespace plumora {

namespace {

// Linear interpolation of the window's m points conv[lead + i], at fine0 + i dx,
// at each wavelength. The segment index is clamped to [0, m - 2], the weight
// is not: points outside the window are extrapolated from its first or last
// interval.
Eigen::VectorXd resample(const Eigen::VectorXd& wavelengths, double fine0, double dx, std::int64_t m,
                         std::int64_t lead, const Eigen::VectorXd& conv) {
    Eigen::VectorXd result(wavelengths.size());
    for (Eigen::Index j = 0; j < wavelengths.size(); ++j) {
        const double t = (wavelengths[j] - fine0) / dx;
        std::int64_t u;
        if (!(t >= 1.0)) {
            u = 0;  // also NaN
        } else if (t >= static_cast<double>(m - 1)) {
            u = m - 2;
        } else {
            u = static_cast<std::int64_t>(t);
        }
        const double f = t - static_cast<double>(u);
        result[j] = (1.0 - f) * conv[lead + u] + f * conv[lead + u + 1];
    }
    return result;
}

}  // namespace

Eigen::VectorXd GenericSpectrometer::calculate_spectrum(const Eigen::VectorXd& wavelengths,
                                                        const PlasmaModel& model) const {
    if (wavelengths.size() < 2) {
        throw std::invalid_argument(
            "GenericSpectrometer.calculate_spectrum: at least two wavelengths are needed, got " +
            std::to_string(wavelengths.size()));
    }
    require_spectrum_wavelengths(wavelengths.data(), wavelengths.size(),
                                 "GenericSpectrometer.calculate_spectrum", "wavelengths");
    require_voigt_widths(sigma, gamma, "GenericSpectrometer.calculate_spectrum");
    // The fine grid of the requested wavelengths (m points, step dx), widened
    // by the kernel's half width e on both sides: every requested point then
    // collects its profile's light from beyond the first and last wavelength.
    // The widened grid stops at its last point above 0 nm, so its first
    // requested point is point layout.lead, at most e.
    const UniformGridLayout window = model.fine_wavelength_grid_layout(wavelengths);
    check_fine_grid_ascends(window);
    const std::int64_t m = window.size;
    const double dx = window.at(1) - window.at(0);
    const double extent = compute_kernel_extent(sigma, gamma, checked_accuracy());
    const std::int64_t e = kernel_half_width(extent, dx);
    const UniformGridLayout layout = window.with_margin(e);
    require_allocatable_grid(layout, "GenericSpectrometer.calculate_spectrum");
    const std::int64_t size = layout.size;
    Eigen::VectorXd fine(size);
    for (std::int64_t i = 0; i < size; ++i) fine[i] = layout.at(i);
    const Eigen::VectorXd irr = model.calculate_irradiance(fine);
    if (irr.size() != size) {
        throw std::runtime_error("GenericSpectrometer.calculate_spectrum: the model returned " +
                                 std::to_string(irr.size()) + " values for " + std::to_string(size) +
                                 " wavelengths");
    }
    const std::vector<double> k = normalised_voigt_kernel(sigma, gamma, dx, e);

    // Zero padding to size + 2e makes the circular convolution linear.
    std::int64_t n_fft = 1;
    while (n_fft < size + 2 * e) n_fft *= 2;

    Eigen::VectorXcd signal = Eigen::VectorXcd::Zero(n_fft);
    for (std::int64_t i = 0; i < size; ++i) signal[i] = irr[i];
    // Wrap-around layout: kernel centre at index 0, negative offsets at the end.
    Eigen::VectorXcd kernel = Eigen::VectorXcd::Zero(n_fft);
    for (std::int64_t j = 0; j <= e; ++j) kernel[j] = k[e + j];
    for (std::int64_t j = 1; j <= e; ++j) kernel[n_fft - j] = k[e - j];

    fft(signal);
    fft(kernel);
    for (std::int64_t i = 0; i < n_fft; ++i) {
        const double a = signal[i].real(), b = signal[i].imag();
        const double c = kernel[i].real(), d = kernel[i].imag();
        signal[i] = {a * c - b * d, a * d + b * c};
    }
    ifft(signal);

    Eigen::VectorXd conv;
    extract_real_clamp<double>(signal, size, conv);
    return resample(wavelengths, window.at(0), dx, m, layout.lead, conv);
}

std::shared_ptr<Instrument> GenericSpectrometer::clone() const {
    return std::make_shared<GenericSpectrometer>(*this);
}

}  // namespace plumora
