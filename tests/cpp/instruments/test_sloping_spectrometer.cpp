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

Transformed transformed_grid(const Eigen::VectorXd& w, double a, double b) {
    const Eigen::Index n = w.size();
    const double u0 = std::log(w[0] * a + b) / a, u1 = std::log(w[n - 1] * a + b) / a;
    const double du = (u1 - u0) / static_cast<double>(n - 1);
    Eigen::VectorXd mu(n);
    for (Eigen::Index i = 0; i < n; ++i) mu[i] = (std::exp((i * du + u0) * a) - b) / a;
    return {mu, du};
}

// Direct circular convolution over g points with the kernel at positions
// -h + k g/(g-1) steps, read back half a period rotated, divided by the local
// width, then interpolated linearly (segment found by search, ascending input).
Eigen::VectorXd direct_sloping(const Eigen::VectorXd& w, const plumora::PlasmaModel& model,
                               double fwhm_slope, double fwhm_intercept) {
    const double a = fwhm_slope / FWHM_PER_SIGMA, b = fwhm_intercept / FWHM_PER_SIGMA;
    const Eigen::Index n = w.size();
    const auto [mu, du] = transformed_grid(w, a, b);
    const Eigen::VectorXd irr = model.calculate_irradiance(mu);
    Eigen::Index g = 1;
    while (g < n) g *= 2;
    const Eigen::Index h = g / 2;
    // Samples relative to the largest, at the two positions nearest 0.
    const long double nearest = 0.5L * g / (g - 1) * du;
    std::vector<long double> kernel(g);
    long double total = 0;
    for (Eigen::Index k = 0; k < g; ++k) {
        const long double p = k == g - 1 ? h : -h + k * (2.0L * h / (g - 1));
        kernel[k] = std::exp(-0.5L * ((p * du) * (p * du) - nearest * nearest));
        total += kernel[k];
    }
    Eigen::VectorXd y(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        // r[i] = c[(i + g - h) mod g], c[q] = sum_j s[j] kernel[(q - j) mod g]
        const Eigen::Index q = (i + g - h) % g;
        long double c = 0;
        for (Eigen::Index j = 0; j < n; ++j) {
            c += (a * mu[j] + b) * irr[j] * kernel[((q - j) % g + g) % g] / total;
        }
        y[i] = static_cast<double>(c) / (a * mu[i] + b);
    }
    Eigen::VectorXd out(n);
    for (Eigen::Index j = 0; j < n; ++j) {
        Eigen::Index k = 0;
        while (k < n - 2 && w[j] > mu[k + 1]) ++k;
        const double t = (w[j] - mu[k]) / (mu[k + 1] - mu[k]);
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

TEST_CASE("sloping kernel positions are evenly spaced from -g/2 to g/2, both included") {
    // Recover each position p from the unit-sum value exp(-(p du)^2 / 2) / sum.
    const auto [g, positions] = GENERATE(table<std::int64_t, std::vector<double>>({
        {2, {-1.0, 1.0}},
        {4, {-2.0, -2.0 / 3.0, 2.0 / 3.0, 2.0}},
        {8, {-4.0, -4.0 + 8.0 / 7.0, -4.0 + 16.0 / 7.0, -4.0 + 24.0 / 7.0, 4.0 - 24.0 / 7.0,
             4.0 - 16.0 / 7.0, 4.0 - 8.0 / 7.0, 4.0}},
    }));
    CAPTURE(g);
    const double du = 0.37;
    const Eigen::VectorXcd kernel = plumora::sloping_kernel(g, du);
    REQUIRE(kernel.size() == g);
    double sum = 0.0, expected_sum = 0.0;
    for (double p : positions) expected_sum += std::exp(-0.5 * p * du * p * du);
    for (std::int64_t k = 0; k < g; ++k) {
        CAPTURE(k);
        CHECK(kernel[k].imag() == 0.0);
        CHECK(kernel[k].real() ==
              Approx(std::exp(-0.5 * positions[k] * du * positions[k] * du) / expected_sum).epsilon(1e-14));
        sum += kernel[k].real();
    }
    CHECK(sum == Approx(1.0).epsilon(1e-15));
    CHECK(plumora::sloping_kernel(1, du)[0] == std::complex<double>(1.0, 0.0));
}

TEST_CASE("sloping spectrometer equals a direct circular convolution in u") {
    const FakePlasma model = lines();
    const auto [n, slope, intercept] = GENERATE(table<Eigen::Index, double, double>({
        {400, 1.5e-4, 7.8e-3},
        {257, 3e-4, 0.02},  // g = 512: the kernel wraps over half a period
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

TEST_CASE("sloping spectrometer passes negative values through and asks for n values once") {
    FakePlasma model = lines();
    model.offset = -5.0;
    const Eigen::VectorXd w = Eigen::VectorXd::LinSpaced(100, 295.0, 320.0);
    const Eigen::VectorXd got = SlopingSpectrometer(1.5e-4, 7.8e-3).calculate_spectrum(w, model);
    CHECK(got.minCoeff() < -4.0);
    REQUIRE(model.irradiance_calls == 1);
    CHECK(model.grids[0].size() == 100);
    CHECK(model.grids[0][0] == Approx(295.0).epsilon(1e-14));
    CHECK(model.grids[0][99] == Approx(320.0).epsilon(1e-14));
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
