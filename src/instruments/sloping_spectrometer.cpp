#include "instruments/sloping_spectrometer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "instruments/fft.hpp"
#include "instruments/instrument_widths.hpp"
#include "plasma/ascending_wavelengths.hpp"
#include "plasma/grid_too_large.hpp"

namespace plumora {

std::int64_t sloping_fft_length(std::int64_t n) {
    std::int64_t g = 1;
    while (g < n) g *= 2;
    return g;
}

std::int64_t sloping_convolution_length(std::int64_t size, std::int64_t reach) {
    return sloping_fft_length(size + 2 * reach);
}

double sloping_kernel_reach(double du) {
    constexpr double EXTENT = 8.58;  // exp(-EXTENT^2 / 2) < 2^-53
    return std::ceil(EXTENT / du) + 1.0;
}

namespace {

// The words of a sloping grid's refusal: what set its step and its reach.
std::string sloping_step_source(double u_span, std::int64_t n, double reach) {
    std::ostringstream msg;
    msg.precision(17);
    msg << "the requested wavelengths' step in the logarithmic coordinate u = ln(sigma(w)) / sigma'(w), in units "
           "of the instrument's sigma: du = (u(last) - u(first)) / (n - 1), "
        << u_span << " sigma in " << n - 1 << " steps; the kernel reaches 8.58 sigma, " << reach
        << " grid points on each side: sample the spectrum with fewer points per instrument width (or check "
           "fwhm_slope and fwhm_intercept: a width far beyond the window's span makes du tiny)";
    return msg.str();
}

}  // namespace

SlopingGrid sloping_grid(double first, double last, std::int64_t n, double a, double b, const char* who) {
    SlopingGrid grid;
    const double u_first = std::log(first * a + b) / a;
    const double u_last = std::log(last * a + b) / a;
    grid.du = (u_last - u_first) / static_cast<double>(n - 1);
    const double reach = sloping_kernel_reach(grid.du);
    const auto refuse_beyond_budget = [&](double points) {
        require_allocatable_points(points, who, "a sloping grid", grid.du, "sigma",
                                   sloping_step_source(u_last - u_first, n, reach));
    };
    // A reach that no count holds is refused before it is converted.
    if (!(reach <= MAX_GRID_POINTS)) refuse_beyond_budget(static_cast<double>(n) + 2.0 * reach);
    grid.reach = static_cast<std::int64_t>(reach);
    const auto u_at = [&](std::int64_t i) { return static_cast<double>(i - grid.reach) * grid.du + u_first; };
    const auto wavelength_at = [&](double u) { return (std::exp(u * a) - b) / a; };
    // The lower margin's points at or below 0 nm are dropped: the first point
    // above 0 by bisection (the wavelengths ascend with i).
    std::int64_t below = 0, above = grid.reach;
    while (below < above) {
        const std::int64_t mid = below + (above - below) / 2;
        if (wavelength_at(u_at(mid)) > 0.0) above = mid; else below = mid + 1;
    }
    grid.lead = grid.reach - below;
    const std::int64_t size = n + grid.reach + grid.lead;
    refuse_beyond_budget(static_cast<double>(size));
    grid.u.resize(static_cast<std::size_t>(size));
    grid.wavelengths.resize(static_cast<std::size_t>(size));
    for (std::int64_t i = 0; i < size; ++i) {
        const double u = u_at(i + below);
        grid.u[i] = u;
        grid.wavelengths[i] = wavelength_at(u);
    }
    if (!(grid.wavelengths[grid.lead] > 0.0)) grid.wavelengths[grid.lead] = first;
    return grid;
}

std::vector<double> sloping_kernel_samples(std::int64_t n, double du, std::int64_t reach) {
    const std::int64_t g = sloping_fft_length(n);
    const std::int64_t h = g / 2;
    const double spacing = g > 1 ? (2.0 * static_cast<double>(h)) / static_cast<double>(g - 1) : 0.0;
    const double steps_per_unit = 1.0 / du;
    const std::size_t count = static_cast<std::size_t>(2 * reach + 1);
    std::vector<double> x2(count);
    for (std::int64_t m = -reach; m <= reach; ++m) {
        const std::int64_t k = m + h;  // the position's index on the circle of g
        const double p = k == g - 1 ? static_cast<double>(h)
                                    : -static_cast<double>(h) + static_cast<double>(k) * spacing;
        const double x = p / steps_per_unit;
        x2[m + reach] = x * x;
    }
    std::vector<double> v(count);
    double sum = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        v[k] = std::exp(-0.5 * x2[k]);
        sum += v[k];
    }
    if (!(sum >= std::numeric_limits<double>::min())) {
        // Grid steps of tens of widths: every sample underflows. Scaling by
        // the largest sample first keeps the unit-sum limit (half on each of
        // the two positions nearest 0) instead of 0/0.
        const double x2_min = *std::min_element(x2.begin(), x2.end());
        sum = 0.0;
        for (std::size_t k = 0; k < count; ++k) {
            v[k] = std::exp(-0.5 * (x2[k] - x2_min));
            sum += v[k];
        }
    }
    for (double& value : v) value /= sum;
    return v;
}

Eigen::VectorXd SlopingSpectrometer::calculate_spectrum(const Eigen::VectorXd& wavelengths,
                                                        const PlasmaModel& model) const {
    const std::int64_t n = wavelengths.size();
    if (n < 2) {
        throw std::invalid_argument(
            "SlopingSpectrometer.calculate_spectrum: at least two wavelengths are needed, got " +
            std::to_string(n));
    }
    require_spectrum_wavelengths(wavelengths.data(), n, "SlopingSpectrometer.calculate_spectrum",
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

    // Grid evenly spaced in u = ln(a w + b) / a, mapped back to wavelengths mu,
    // widened by the kernel's reach on both sides.
    const SlopingGrid grid =
        sloping_grid(wavelengths[0], wavelengths[n - 1], n, a, b, "SlopingSpectrometer.calculate_spectrum");
    const std::int64_t reach = grid.reach;
    const std::int64_t lead = grid.lead;
    const std::int64_t size = static_cast<std::int64_t>(grid.wavelengths.size());
    const Eigen::VectorXd mu = Eigen::Map<const Eigen::VectorXd>(grid.wavelengths.data(), size);
    const Eigen::VectorXd irr = model.calculate_irradiance(mu);
    if (irr.size() != size) {
        throw std::runtime_error("SlopingSpectrometer.calculate_spectrum: the model returned " +
                                 std::to_string(irr.size()) + " values for " + std::to_string(size) +
                                 " wavelengths");
    }

    // Linear convolution, zero-padded to g >= size + 2 reach points (g a power
    // of two), of the signal weighted by the local width sigma(mu) (the
    // Jacobian of the change of variable); the kernel in wrap-around order.
    // The own points start at point lead of the grid.
    const std::vector<double> k = sloping_kernel_samples(n, grid.du, reach);
    const std::int64_t g = sloping_convolution_length(size, reach);
    Eigen::VectorXcd signal = Eigen::VectorXcd::Zero(g);
    for (std::int64_t i = 0; i < size; ++i) signal[i] = (a * mu[i] + b) * irr[i];
    Eigen::VectorXcd kernel = Eigen::VectorXcd::Zero(g);
    for (std::int64_t m = -reach; m <= reach; ++m) kernel[(m + g) % g] = k[m + reach];
    fft(signal);
    fft(kernel);
    for (std::int64_t i = 0; i < g; ++i) {
        const double sa = signal[i].real(), sb = signal[i].imag();
        const double kc = kernel[i].real(), kd = kernel[i].imag();
        signal[i] = {sa * kc - sb * kd, sa * kd + sb * kc};
    }
    ifft(signal);

    // The requested points' own grid, the width undone.
    const double* own = grid.wavelengths.data() + lead;
    Eigen::VectorXd y(n);
    for (std::int64_t i = 0; i < n; ++i) y[i] = signal[lead + i].real() / (a * own[i] + b);

    // Back onto the wavelengths: a segment index carried forward, never decreasing.
    Eigen::VectorXd result(n);
    std::int64_t s = 0;
    for (std::int64_t j = 0; j < n; ++j) {
        const double x = wavelengths[j];
        const std::int64_t cap = std::max<std::int64_t>(n - 2, s);
        std::int64_t k = s;
        while (k != cap && x > own[k + 1]) ++k;
        if (k < n - 1) {
            const double t = (x - own[k]) / (own[k + 1] - own[k]);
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
