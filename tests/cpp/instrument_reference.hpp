// Direct (non-FFT) re-derivations of the instrument responses, the oracles of
// the instrument tests: a plain linear convolution sum in long double in place
// of the FFT product, and the grids each instrument simulates on, built point
// by point from their definitions.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <catch2/catch.hpp>
#include <Eigen/Dense>

#include "atomic/settings.hpp"
#include "instruments/kernel_extent.hpp"
#include "plasma/plasma_model.hpp"
#include "plasma/voigt_profile.hpp"

// The model's fine grid of the wavelengths, `margin` whole steps more on each
// side: point i at (i - margin) step + wavelengths[0], the step the narrower
// of the first input step and the narrowest line FWHM over the fine samples
// per FWHM. Its points margin .. are build_fine_wavelength_grid's, bit for bit.
inline Eigen::VectorXd widened_fine_grid(const Eigen::VectorXd& wavelengths, const plumora::PlasmaModel& model,
                                         Eigen::Index margin) {
    const Eigen::VectorXd own = model.build_fine_wavelength_grid(wavelengths);
    const double step = std::min(wavelengths[1] - wavelengths[0],
                                 model.get_minimum_voigt_fwhm(wavelengths) / plumora::get_fine_samples_per_fwhm());
    Eigen::VectorXd grid(own.size() + 2 * margin);
    for (Eigen::Index i = 0; i < grid.size(); ++i) {
        grid[i] = static_cast<double>(i - margin) * step + wavelengths[0];
    }
    REQUIRE(grid.segment(margin, own.size()) == own);
    return grid;
}

// Voigt kernel of unit sum on the model's fine grid of the wavelengths (m
// points, step dx), of half width e = ceil(extent / dx); the radiance on that
// grid widened by e points on each side (0 at its points at or below 0 nm,
// where no light comes from), convolved directly, so that each of
// the m points sums its whole kernel; clamped at 0, then interpolated
// linearly from the m points (index clamped to [0, m - 2], weight not) onto
// the wavelengths.
inline Eigen::VectorXd direct_generic_spectrum(const Eigen::VectorXd& wavelengths,
                                               const plumora::PlasmaModel& model, double sigma,
                                               double gamma) {
    const Eigen::VectorXd own = model.build_fine_wavelength_grid(wavelengths);
    const Eigen::Index m = own.size();
    const double dx = own[1] - own[0];
    const double ext = plumora::compute_kernel_extent(sigma, gamma, plumora::get_accuracy());
    const auto e = static_cast<Eigen::Index>(std::ceil(ext / dx));
    const Eigen::VectorXd grid = widened_fine_grid(wavelengths, model, e);
    Eigen::Index dark = 0;
    while (!(grid[dark] > 0.0)) ++dark;
    Eigen::VectorXd irr = Eigen::VectorXd::Zero(grid.size());
    irr.tail(grid.size() - dark) = model.calculate_irradiance(grid.tail(grid.size() - dark));
    std::vector<long double> k(2 * e + 1);
    long double total = 0;
    for (Eigen::Index t = -e; t <= e; ++t) {
        k[t + e] = sigma == 0.0 && gamma == 0.0 ? (t == 0 ? 1.0 : 0.0)
                                                : plumora::voigt_profile(static_cast<double>(t) * dx, sigma, gamma);
        total += k[t + e];
    }
    std::vector<double> conv(m);
    for (Eigen::Index i = 0; i < m; ++i) {
        // Own point i is point i + e of the widened grid.
        long double sum = 0;
        for (Eigen::Index j = i; j <= i + 2 * e; ++j) sum += k[i + 2 * e - j] / total * irr[j];
        conv[i] = sum > 0 ? static_cast<double>(sum) : 0.0;
    }
    Eigen::VectorXd out(wavelengths.size());
    for (Eigen::Index j = 0; j < wavelengths.size(); ++j) {
        const double t = (wavelengths[j] - own[0]) / dx;
        const Eigen::Index u = std::clamp<Eigen::Index>(static_cast<Eigen::Index>(std::floor(t)), 0, m - 2);
        const double f = t - static_cast<double>(u);
        out[j] = (1 - f) * conv[u] + f * conv[u + 1];
    }
    return out;
}

// Gaussian standard deviation of the Aryelle profile at w, nm.
inline double aryelle_width(double w) { return 6.3984e-5 * w + 0.0033232; }

// The wavelengths the Aryelle evaluates the model on: the n >= 2 requested
// ones and, beyond each end, points continuing the end step (w[0] - j (w[1] -
// w[0]), w[n-1] + j (w[n-1] - w[n-2]), j = 1, 2, ...) up to the first at or
// beyond 4 widths of the end wavelength, the lower ones stopping at the last
// above 0 nm; `lead` of them before w[0].
struct AryellePoints {
    std::vector<double> w;
    std::size_t lead;
};

inline AryellePoints aryelle_points(const std::vector<double>& wl) {
    const std::size_t n = wl.size();
    std::vector<double> left, right;
    const double left_step = wl[1] - wl[0], right_step = wl[n - 1] - wl[n - 2];
    for (int j = 1; left.empty() || left.back() > wl[0] - 4 * aryelle_width(wl[0]); ++j) {
        const double point = wl[0] - j * left_step;
        if (!(point > 0.0)) break;
        left.push_back(point);
    }
    for (int j = 1; right.empty() || right.back() < wl[n - 1] + 4 * aryelle_width(wl[n - 1]); ++j) {
        right.push_back(wl[n - 1] + j * right_step);
    }
    AryellePoints points{{left.rbegin(), left.rend()}, left.size()};
    points.w.insert(points.w.end(), wl.begin(), wl.end());
    points.w.insert(points.w.end(), right.begin(), right.end());
    return points;
}

// Aryelle at each wavelength x_i: the trapezoid rule over the intervals
// between consecutive points whose both ends lie strictly inside the open
// window (x_i - 4 s, x_i + 4 s), found by a linear scan, of G(x_i - p) times
// the radiance at p (one value per point), G = voigt_profile(., s(x_i), 0).
inline std::vector<double> direct_aryelle(const std::vector<double>& x, const std::vector<double>& points,
                                          const std::vector<double>& radiance) {
    std::vector<double> out(x.size(), 0.0);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double s = aryelle_width(x[i]);
        long double sum = 0;
        for (std::size_t j = 1; j < points.size(); ++j) {
            const bool inside = points[j - 1] > x[i] - 4 * s && points[j] < x[i] + 4 * s;
            if (!inside) continue;
            const double g0 = plumora::voigt_profile(x[i] - points[j - 1], s, 0.0);
            const double g1 = plumora::voigt_profile(x[i] - points[j], s, 0.0);
            sum += 0.5L * (g0 * radiance[j - 1] + g1 * radiance[j]) * (points[j] - points[j - 1]);
        }
        out[i] = static_cast<double>(sum);
    }
    return out;
}

// Largest absolute difference, relative to the largest reference magnitude.
inline double relative_difference(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    return (a - b).cwiseAbs().maxCoeff() / std::max(b.cwiseAbs().maxCoeff(), 1e-300);
}
