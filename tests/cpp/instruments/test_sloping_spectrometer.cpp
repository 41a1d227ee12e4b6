#include <catch2/catch.hpp>

#include <cmath>
#include <complex>
#include <stdexcept>
#include <vector>

#include "fake_plasma.hpp"
#include "instrument_reference.hpp"
#include "instruments/sloping_spectrometer.hpp"

using plumora::SlopingSpectrometer;

namespace {

constexpr double FWHM_PER_SIGMA = 2.3548200450309493;

struct Transformed {
    Eigen::VectorXd mu;  // grid evenly spaced in u = ln(a w + b) / a
    double du;
};

// The grid of the n wavelengths from w[0] to w[n - 1], `margin` more points
// on each side.
Transformed transformed_grid(const Eigen::VectorXd& w, double a, double b, Eigen::Index margin = 0) {
    const Eigen::Index n = w.size();
    const double u0 = std::log(w[0] * a + b) / a, u1 = std::log(w[n - 1] * a + b) / a;
    const double du = (u1 - u0) / static_cast<double>(n - 1);
    Eigen::VectorXd mu(n + 2 * margin);
    for (Eigen::Index i = 0; i < mu.size(); ++i) mu[i] = (std::exp(((i - margin) * du + u0) * a) - b) / a;
    return {mu, du};
}

// Direct linear convolution over the grid widened by the kernel's reach, the
// radiance 0 at its points at or below 0 nm (no light comes from there): the
// weight of point j in the value at point i is the Gaussian at position
// -h + (i - j + h) g/(g-1) steps (h exactly at i - j = h - 1), g the smallest
// power of two >= n, normalised over the reach; divided by the local width,
// then interpolated linearly from the n own points (segment found by search,
// ascending input).
Eigen::VectorXd direct_sloping(const Eigen::VectorXd& w, const plumora::PlasmaModel& model,
                               double fwhm_slope, double fwhm_intercept) {
    const double a = fwhm_slope / FWHM_PER_SIGMA, b = fwhm_intercept / FWHM_PER_SIGMA;
    const Eigen::Index n = w.size();
    const auto e = static_cast<Eigen::Index>(plumora::sloping_kernel_reach(transformed_grid(w, a, b).du));
    const auto [mu, du] = transformed_grid(w, a, b, e);
    Eigen::Index dark = 0;
    while (!(mu[dark] > 0.0)) ++dark;
    Eigen::VectorXd irr = Eigen::VectorXd::Zero(mu.size());
    irr.tail(mu.size() - dark) = model.calculate_irradiance(mu.tail(mu.size() - dark));
    Eigen::Index g = 1;
    while (g < n) g *= 2;
    const Eigen::Index h = g / 2;
    // Samples relative to the largest, at the two positions nearest 0.
    const long double nearest = 0.5L * g / (g - 1) * du;
    std::vector<long double> kernel(2 * e + 1);
    long double total = 0;
    for (Eigen::Index m = -e; m <= e; ++m) {
        const long double p = m == h - 1 ? h : -h + (m + h) * (2.0L * h / (g - 1));
        kernel[m + e] = std::exp(-0.5L * ((p * du) * (p * du) - nearest * nearest));
        total += kernel[m + e];
    }
    Eigen::VectorXd y(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        long double c = 0;
        for (Eigen::Index m = -e; m <= e; ++m) {
            const Eigen::Index j = e + i - m;
            c += (a * mu[j] + b) * irr[j] * kernel[m + e] / total;
        }
        y[i] = static_cast<double>(c) / (a * mu[e + i] + b);
    }
    Eigen::VectorXd out(n);
    for (Eigen::Index j = 0; j < n; ++j) {
        Eigen::Index k = 0;
        while (k < n - 2 && w[j] > mu[e + k + 1]) ++k;
        const double t = (w[j] - mu[e + k]) / (mu[e + k + 1] - mu[e + k]);
        out[j] = (1 - t) * y[k] + t * y[k + 1];
    }
    return out;
}

FakePlasma lines() {
    FakePlasma model;
    model.lines = {{300.0, 0.05, 2.0}, {310.0, 0.2, 1.0}, {318.0, 0.05, 3.0}};
    model.offset = 0.3;
    return model;
}

}  // namespace

TEST_CASE("sloping transform length is the smallest power of two not below n") {
    const auto [n, g] = GENERATE(table<std::int64_t, std::int64_t>(
        {{1, 1}, {2, 2}, {3, 4}, {5, 8}, {8, 8}, {9, 16}, {1000, 1024}}));
    CHECK(plumora::sloping_fft_length(n) == g);
}

TEST_CASE("sloping kernel samples sit g/(g-1) steps apart, the circle's end at g/2") {
    // Recover each offset's position p from the unit-sum value exp(-(p du)^2 / 2) / sum.
    const auto [n, positions] = GENERATE(table<std::int64_t, std::vector<double>>({
        {2, {-3.0, -1.0, 1.0, 3.0, 5.0}},  // g = 2: the circle's positions -1 and 1
        {4, {-2.0, -2.0 / 3.0, 2.0 / 3.0, 2.0, 10.0 / 3.0}},  // g = 4: -2, -2/3, 2/3, 2 at offsets -2 .. 1
        {7, {-4.0 + 16.0 / 7.0, -4.0 + 24.0 / 7.0, -4.0 + 32.0 / 7.0, -4.0 + 40.0 / 7.0, -4.0 + 48.0 / 7.0}},
    }));
    CAPTURE(n);
    const double du = 0.37;
    const std::int64_t reach = 2;
    const std::vector<double> kernel = plumora::sloping_kernel_samples(n, du, reach);
    REQUIRE(kernel.size() == 5);
    double sum = 0.0, expected_sum = 0.0;
    for (double p : positions) expected_sum += std::exp(-0.5 * p * du * p * du);
    for (std::size_t k = 0; k < kernel.size(); ++k) {
        CAPTURE(k);
        CHECK(kernel[k] == Approx(std::exp(-0.5 * positions[k] * du * positions[k] * du) / expected_sum).epsilon(1e-14));
        sum += kernel[k];
    }
    CHECK(sum == Approx(1.0).epsilon(1e-15));
}

TEST_CASE("the sloping kernel's reach leaves out only samples below 2^-53 of its peak") {
    const double du = GENERATE(0.003, 0.37, 2.0, 100.0);
    CAPTURE(du);
    const auto reach = static_cast<std::int64_t>(plumora::sloping_kernel_reach(du));
    // The first sample left out on either side, position about reach + 1/2 steps.
    const double outside = (static_cast<double>(reach) + 0.5 - 1.0) * du;
    CHECK(std::exp(-0.5 * outside * outside) < 0x1p-53);
    CHECK(reach >= 2);
    CHECK(reach <= std::ceil(8.58 / du) + 1);
}

TEST_CASE("sloping spectrometer equals a direct linear convolution in u over its widened grid") {
    const FakePlasma model = lines();
    const auto [n, slope, intercept] = GENERATE(table<Eigen::Index, double, double>({
        {400, 1.5e-4, 7.8e-3},
        {257, 3e-4, 0.02},  // the kernel spans more than half the window
        {64, 1e-3, 0.05},
        {2, 1.5e-4, 7.8e-3},  // a step of ~900 widths: the kernel's narrow limit
        {5, 1.5e-4, 7.8e-3},
    }));
    CAPTURE(n, slope, intercept);
    const Eigen::VectorXd w = Eigen::VectorXd::LinSpaced(n, 295.0, 320.0);
    const SlopingSpectrometer instrument(slope, intercept);
    const Eigen::VectorXd got = instrument.calculate_spectrum(w, model);
    REQUIRE(got.size() == n);
    CHECK(relative_difference(got, direct_sloping(w, model, slope, intercept)) < 1e-11);
}

TEST_CASE("the sloping grid stops at its last point above 0 nm, the kernel keeping its reach") {
    // A baseline of 1 everywhere (at or below 0 nm too, were it asked) and a
    // line at 5 nm; widths sigma of 0.87-1.0 nm reach 8.58 sigma, some 7 nm,
    // below the first wavelength, so most of the lower margin lies at or
    // below 0 nm. 0 nm lies 1.16 units of u below 1 nm, where about a tenth
    // of the profile (centred half a step above its point) lies and gives no
    // light.
    FakePlasma model;
    model.lines = {{5.0, 0.3, 4.0}};
    model.offset = 1.0;
    const double slope = 0.05, intercept = 2.0;
    const double a = slope / FWHM_PER_SIGMA, b = intercept / FWHM_PER_SIGMA;
    const Eigen::VectorXd w = Eigen::VectorXd::LinSpaced(60, 1.0, 7.0);
    const Eigen::VectorXd got = SlopingSpectrometer(slope, intercept).calculate_spectrum(w, model);
    CHECK(relative_difference(got, direct_sloping(w, model, slope, intercept)) < 1e-12);
    const auto reach = static_cast<Eigen::Index>(plumora::sloping_kernel_reach(transformed_grid(w, a, b).du));
    const Eigen::VectorXd full = transformed_grid(w, a, b, reach).mu;
    REQUIRE(model.irradiance_calls == 2);  // the module's and the reference's
    const Eigen::VectorXd& asked = model.grids[0];
    const Eigen::Index dropped = full.size() - asked.size();
    CHECK(dropped > reach / 4);
    CHECK(dropped < reach);
    CHECK(asked == full.tail(asked.size()));
    CHECK(asked[0] > 0.0);
    CHECK(!(full[dropped - 1] > 0.0));
    CHECK(got[0] > 0.85);
    CHECK(got[0] < 0.92);
}

TEST_CASE("sloping grids: every point above 0 nm, ascending, the own points at the requested ends") {
    // Rows: first, last, n, slope, intercept. A first wavelength far below the
    // scale b / a of the coordinate (500 nm here) rounds onto 0 or below in
    // it: the own grid then starts at the first wavelength itself.
    const auto [first, last, n, slope, intercept] = GENERATE(table<double, double, std::int64_t, double, double>({
        {390.0, 400.0, 200, 1e-4, 0.05},
        {1.0, 400.0, 50, 1e-4, 120.0},  // the lower margin lies almost wholly below 0 nm
        {5e-324, 400.0, 200, 1e-4, 0.05},
        {1e-20, 400.0, 200, 1e-4, 0.05},
        {1e-3, 0.5, 100, 2e-3, 0.01},
        {1.0, 2.0, 30, -0.1, 1.0},  // a negative slope
    }));
    CAPTURE(first, last, n, slope, intercept);
    const double a = slope / FWHM_PER_SIGMA, b = intercept / FWHM_PER_SIGMA;
    const plumora::SlopingGrid grid = plumora::sloping_grid(first, last, n, a, b, "test");
    const auto size = static_cast<std::int64_t>(grid.wavelengths.size());
    CHECK(grid.reach == static_cast<std::int64_t>(plumora::sloping_kernel_reach(grid.du)));
    CHECK(grid.lead <= grid.reach);
    CHECK(size == n + grid.reach + grid.lead);
    REQUIRE(grid.u.size() == grid.wavelengths.size());
    bool ascending = grid.wavelengths[0] > 0.0;
    for (std::int64_t i = 1; i < size; ++i) ascending = ascending && grid.wavelengths[i] > grid.wavelengths[i - 1];
    CHECK(ascending);
    // The point before the first lies at or below 0 nm where points were dropped.
    if (grid.lead < grid.reach) CHECK(!((std::exp((grid.u[0] - grid.du) * a) - b) / a > 0.0));
    // u resolves wavelengths to about 1e-16 (w + b / a).
    const double resolution = 1e-14 * std::abs(b / a);
    CHECK(grid.wavelengths[grid.lead] == Approx(first).margin(resolution).epsilon(1e-14));
    CHECK(grid.wavelengths[grid.lead + n - 1] == Approx(last).margin(resolution).epsilon(1e-14));
    CHECK(grid.u[grid.lead] == std::log(first * a + b) / a);
}

TEST_CASE("a single radiance sample spreads equally onto its own and the previous u point") {
    // Requested wavelengths on the transformed grid itself return y there.
    const double slope = 2e-3, intercept = 0.01;
    const double a = slope / FWHM_PER_SIGMA, b = intercept / FWHM_PER_SIGMA;
    const Eigen::VectorXd w = transformed_grid(Eigen::VectorXd::LinSpaced(16, 300.0, 301.0), a, b).mu;
    FakePlasma model;
    model.lines = {{w[9], 1e-9, 1.0}};  // radiance 1 at grid point 9 only
    const Eigen::VectorXd got = SlopingSpectrometer(slope, intercept).calculate_spectrum(w, model);
    Eigen::VectorXd weighted = got.cwiseProduct((a * w.array() + b).matrix());
    CHECK(weighted[8] == Approx(weighted[9]).epsilon(1e-9));
    Eigen::Index peak;
    weighted.maxCoeff(&peak);
    CHECK((peak == 8 || peak == 9));
}

TEST_CASE("sloping spectrometer passes negative values through and asks for its widened grid once") {
    FakePlasma model = lines();
    model.offset = -5.0;
    const Eigen::VectorXd w = Eigen::VectorXd::LinSpaced(100, 295.0, 320.0);
    const double a = 1.5e-4 / FWHM_PER_SIGMA, b = 7.8e-3 / FWHM_PER_SIGMA;
    const auto e = static_cast<Eigen::Index>(plumora::sloping_kernel_reach(transformed_grid(w, a, b).du));
    const Eigen::VectorXd got = SlopingSpectrometer(1.5e-4, 7.8e-3).calculate_spectrum(w, model);
    CHECK(got.minCoeff() < -4.0);
    REQUIRE(model.irradiance_calls == 1);
    REQUIRE(model.grids[0].size() == 100 + 2 * e);
    CHECK(model.grids[0][e] == Approx(295.0).epsilon(1e-14));
    CHECK(model.grids[0][e + 99] == Approx(320.0).epsilon(1e-14));
    // The margin reaches 8.58 widths sigma = a w + b beyond each end.
    CHECK(295.0 - model.grids[0][0] > 8.58 * (a * 295.0 + b));
    CHECK(model.grids[0][e + 99 + e] - 320.0 > 8.58 * (a * 320.0 + b));
}

TEST_CASE("sloping spectrometer refuses fewer than two wavelengths and a zero slope") {
    const FakePlasma model = lines();
    CHECK_THROWS_AS(SlopingSpectrometer(1e-4, 0.01).calculate_spectrum(Eigen::VectorXd(0), model),
                    std::invalid_argument);
    CHECK_THROWS_AS(
        SlopingSpectrometer(1e-4, 0.01).calculate_spectrum(Eigen::VectorXd::Constant(1, 300.0), model),
        std::invalid_argument);
    CHECK_THROWS_AS(
        SlopingSpectrometer(0.0, 0.01).calculate_spectrum(Eigen::VectorXd::LinSpaced(5, 300, 301), model),
        std::invalid_argument);
    CHECK(model.irradiance_calls == 0);
}

TEST_CASE("widths that leave the logarithm undefined or are not finite are refused") {
    const FakePlasma model = lines();
    const Eigen::VectorXd w = Eigen::VectorXd::LinSpaced(20, 295.0, 320.0);
    // Rows: a w + b < 0 over the whole range, only at its upper end (a
    // negative slope), a NaN or infinite slope or intercept.
    const auto [slope, intercept, words] = GENERATE(table<double, double, std::string>({
        {1e-4, -1.0, "is -0.9705 nm at w = 295 nm"},
        {-1e-3, 0.31, "nm at w = 320 nm"},
        {std::nan(""), 0.01, "fwhm_slope = nan"},
        {INFINITY, 0.01, "fwhm_slope = inf"},
        {1e-4, std::nan(""), "fwhm_intercept = nan"},
        {1e-4, -INFINITY, "fwhm_intercept = -inf"},
    }));
    CAPTURE(slope, intercept);
    CHECK_THROWS_WITH(SlopingSpectrometer(slope, intercept).calculate_spectrum(w, model),
                      Catch::Contains(words));
    CHECK(model.irradiance_calls == 0);
    // A negative slope whose width stays positive over the range is a valid instrument.
    CHECK(SlopingSpectrometer(-1e-4, 0.04).calculate_spectrum(w, model).allFinite());
}

TEST_CASE("sloping spectrometer refuses wavelengths out of order or not finite") {
    const FakePlasma model = lines();
    Eigen::VectorXd w(6);
    w << 300.0, 310.0, 296.0, std::nan(""), 330.0, 305.0;
    CHECK_THROWS_WITH(SlopingSpectrometer(1.5e-4, 7.8e-3).calculate_spectrum(w, model),
                      Catch::Contains("wavelengths[2] = 296 is not above wavelengths[1] = 310"));
    const Eigen::VectorXd descending = Eigen::VectorXd::LinSpaced(50, 320.0, 295.0);
    CHECK_THROWS_WITH(SlopingSpectrometer(1.5e-4, 7.8e-3).calculate_spectrum(descending, model),
                      Catch::Contains("wavelengths[1]"));
    CHECK(model.irradiance_calls == 0);
}
