#include "instruments/sloping_spectrometer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "instruments/fft.hpp"
#include "instruments/instrument_widths.hpp"
#include "plasma/ascending_wavelengths.hpp"

namespace plumora {

std::int64_t sloping_fft_length(std::int64_t n) {
    std::int64_t g = 1;
    while (g < n) g *= 2;
    return g;
}

Eigen::VectorXcd sloping_kernel(std::int64_t g, double du) {
    const std::int64_t h = g / 2;
    const double spacing = g > 1 ? (2.0 * static_cast<double>(h)) / static_cast<double>(g - 1) : 0.0;
    const double steps_per_unit = 1.0 / du;
    Eigen::VectorXd x2(g);
    for (std::int64_t k = 0; k < g; ++k) {
        const double p = k < g - 1 ? -static_cast<double>(h) + static_cast<double>(k) * spacing
                                   : static_cast<double>(h);
        const double x = p / steps_per_unit;
        x2[k] = x * x;
    }
    Eigen::VectorXd v(g);
    double sum = 0.0;
    for (std::int64_t k = 0; k < g; ++k) {
        v[k] = std::exp(-0.5 * x2[k]);
        sum += v[k];
    }
    if (!(sum >= std::numeric_limits<double>::min())) {
        // Grid steps of tens of widths: every sample underflows. Scaling by
        // the largest sample first keeps the unit-sum limit (half on each of
        // the two positions nearest 0) instead of 0/0.
        const double x2_min = x2.minCoeff();
        sum = 0.0;
        for (std::int64_t k = 0; k < g; ++k) {
            v[k] = std::exp(-0.5 * (x2[k] - x2_min));
            sum += v[k];
        }
    }
    Eigen::VectorXcd kernel(g);
    for (std::int64_t k = 0; k < g; ++k) kernel[k] = v[k] / sum;
    return kernel;
}

Eigen::VectorXd SlopingSpectrometer::calculate_spectrum(const Eigen::VectorXd& wavelengths,
                                                        const PlasmaModel& model) const {
    const std::int64_t n = wavelengths.size();
    if (n < 2) {
        throw std::invalid_argument(
            "SlopingSpectrometer.calculate_spectrum: at least two wavelengths are needed, got " +
            std::to_string(n));
    }
    require_ascending_wavelengths(wavelengths.data(), n, "SlopingSpectrometer.calculate_spectrum",
                                  "wavelengths");
    if (fwhm_slope == 0.0) {
        throw std::invalid_argument(
            "SlopingSpectrometer.calculate_spectrum: fwhm_slope must not be 0 (the change of "
            "variable divides by it)");
    }
    require_sloping_widths(fwhm_slope, fwhm_intercept, wavelengths[0], wavelengths[n - 1],
                           "SlopingSpectrometer.calculate_spectrum");
    const double a = fwhm_slope / FWHM_PER_SIGMA;
    const double b = fwhm_intercept / FWHM_PER_SIGMA;

    // Grid evenly spaced in u = ln(a w + b) / a, mapped back to wavelengths mu.
    const double u_first = std::log(wavelengths[0] * a + b) / a;
    const double u_last = std::log(wavelengths[n - 1] * a + b) / a;
    const double du = (u_last - u_first) / static_cast<double>(n - 1);
    Eigen::VectorXd mu(n);
    for (std::int64_t i = 0; i < n; ++i) {
        const double u = static_cast<double>(i) * du + u_first;
        mu[i] = (std::exp(u * a) - b) / a;
    }
    const Eigen::VectorXd irr = model.calculate_irradiance(mu);
    if (irr.size() != n) {
        throw std::runtime_error("SlopingSpectrometer.calculate_spectrum: the model returned " +
                                 std::to_string(irr.size()) + " values for " + std::to_string(n) +
                                 " wavelengths");
    }

    // Circular convolution over g >= n points, the signal weighted by the
    // local width sigma(mu) (the Jacobian of the change of variable).
    const std::int64_t g = sloping_fft_length(n);
    const std::int64_t h = g / 2;
    Eigen::VectorXcd signal = Eigen::VectorXcd::Zero(g);
    for (std::int64_t i = 0; i < n; ++i) signal[i] = (a * mu[i] + b) * irr[i];
    Eigen::VectorXcd kernel = sloping_kernel(g, du);
    fft(signal);
    fft(kernel);
    for (std::int64_t i = 0; i < g; ++i) {
        const double sa = signal[i].real(), sb = signal[i].imag();
        const double kc = kernel[i].real(), kd = kernel[i].imag();
        signal[i] = {sa * kc - sb * kd, sa * kd + sb * kc};
    }
    ifft(signal);

    // Swap the halves (the kernel is centred at h, not at 0), then undo the weight.
    Eigen::VectorXd y(n);
    for (std::int64_t i = 0; i < n; ++i) {
        y[i] = signal[(i + g - h) % g].real() / (a * mu[i] + b);
    }

    // Back onto the wavelengths: a segment index carried forward, never decreasing.
    Eigen::VectorXd result(n);
    std::int64_t s = 0;
    for (std::int64_t j = 0; j < n; ++j) {
        const double x = wavelengths[j];
        const std::int64_t cap = std::max<std::int64_t>(n - 2, s);
        std::int64_t k = s;
        while (k != cap && x > mu[k + 1]) ++k;
        if (k < n - 1) {
            const double t = (x - mu[k]) / (mu[k + 1] - mu[k]);
            result[j] = (1.0 - t) * y[k] + t * y[k + 1];
        } else {
            result[j] = y[n - 1];
        }
        s = k;
    }
    return result;
}

std::shared_ptr<Instrument> SlopingSpectrometer::clone() const {
    return std::make_shared<SlopingSpectrometer>(*this);
}

}  // namespace plumora
