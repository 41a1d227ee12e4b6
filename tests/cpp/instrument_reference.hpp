// Direct (non-FFT) re-derivations of the instrument responses, the oracles of
// the instrument tests: a plain linear convolution sum in long double in place
// of the FFT product.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <Eigen/Dense>

#include "atomic/settings.hpp"
#include "instruments/kernel_extent.hpp"
#include "plasma/plasma_model.hpp"
#include "plasma/voigt_profile.hpp"

// Voigt kernel of unit sum on the model's fine grid, convolved directly with
// the radiance there, clamped at 0, then interpolated linearly (index clamped
// to the grid, weight not) onto the wavelengths.
inline Eigen::VectorXd direct_generic_spectrum(const Eigen::VectorXd& wavelengths,
                                               const plumora::PlasmaModel& model, double sigma,
                                               double gamma) {
    const Eigen::VectorXd fine = model.build_fine_wavelength_grid(wavelengths);
    const Eigen::Index m = fine.size();
    const double dx = fine[1] - fine[0];
    const Eigen::VectorXd irr = model.calculate_irradiance(fine);
    const double ext = plumora::compute_kernel_extent(sigma, gamma, plumora::get_accuracy());
    const auto e = static_cast<Eigen::Index>(std::ceil(ext / std::abs(dx)));
    std::vector<long double> k(2 * e + 1);
    long double total = 0;
    for (Eigen::Index t = -e; t <= e; ++t) {
        k[t + e] = plumora::voigt_profile(static_cast<double>(t) * dx, sigma, gamma);
        total += k[t + e];
    }
    std::vector<double> conv(m);
    for (Eigen::Index i = 0; i < m; ++i) {
        long double sum = 0;
        for (Eigen::Index j = std::max<Eigen::Index>(0, i - e); j <= std::min(m - 1, i + e); ++j) {
            sum += k[i - j + e] / total * irr[j];
        }
        conv[i] = sum > 0 ? static_cast<double>(sum) : 0.0;
    }
    Eigen::VectorXd out(wavelengths.size());
    for (Eigen::Index j = 0; j < wavelengths.size(); ++j) {
        const double t = (wavelengths[j] - fine[0]) / dx;
        const Eigen::Index u = std::clamp<Eigen::Index>(static_cast<Eigen::Index>(std::floor(t)), 0, m - 2);
        const double f = t - static_cast<double>(u);
        out[j] = (1 - f) * conv[u] + f * conv[u + 1];
    }
    return out;
}

// Largest absolute difference, relative to the largest reference magnitude.
inline double relative_difference(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    return (a - b).cwiseAbs().maxCoeff() / std::max(b.cwiseAbs().maxCoeff(), 1e-300);
}
