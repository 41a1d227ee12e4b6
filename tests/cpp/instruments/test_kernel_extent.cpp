#include <catch2/catch.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "instruments/kernel_extent.hpp"
#include "plasma/voigt_profile.hpp"

using plumora::compute_kernel_extent;
using plumora::kernel_half_width;
using plumora::voigt_profile;

TEST_CASE("the kernel extent is where the profile crosses accuracy times its peak") {
    // sigma, gamma, accuracy: crossings inside the bracket [0, 4 sigma + 300 gamma].
    const auto [sigma, gamma, accuracy] = GENERATE(table<double, double, double>({
        {0.05, 0.0, 1e-2},
        {0.05, 0.01, 1e-3},
        {0.3, 0.002, 1e-3},
        {1e-3, 1e-3, 1e-3},
    }));
    CAPTURE(sigma, gamma, accuracy);
    const double ext = compute_kernel_extent(sigma, gamma, accuracy);
    const double threshold = accuracy * voigt_profile(0.0, sigma, gamma);
    CHECK(ext > 0.0);
    CHECK(ext < 4.0 * sigma + 300.0 * gamma);
    // The upper end of the final bracket: not above the threshold, while a
    // point one part in 1e12 closer is.
    CHECK(voigt_profile(ext, sigma, gamma) <= threshold);
    CHECK(voigt_profile(ext * (1.0 - 1e-12), sigma, gamma) > threshold);
}

TEST_CASE("a pure Gaussian kernel ends near sigma sqrt(2 ln(1/accuracy))") {
    // Reference: the exact Gaussian crossing; the four-term profile's tail is
    // within a few per cent of the Gaussian's there.
    const double sigma = 0.2, accuracy = 1e-2;
    const double ext = compute_kernel_extent(sigma, 0.0, accuracy);
    CHECK(ext == Approx(sigma * std::sqrt(2.0 * std::log(1.0 / accuracy))).epsilon(2e-2));
}

TEST_CASE("a profile above the threshold over the whole bracket returns the bracket's end") {
    // Gaussian at 4 sigma is exp(-8) = 3.4e-4 of its peak, above 1e-5.
    CHECK(compute_kernel_extent(0.05, 0.0, 1e-5) == 4.0 * 0.05);
    // Lorentzian wings cross 1e-5 of the peak near 7 nm, beyond 4 sigma + 300 gamma.
    CHECK(compute_kernel_extent(0.05, 0.01, 1e-5) == 4.0 * 0.05 + 300.0 * 0.01);
    CHECK(compute_kernel_extent(0.1, 0.02, 0.0) == 4.0 * 0.1 + 300.0 * 0.02);
}

TEST_CASE("degenerate widths and accuracies give a value, never a hang or a crash") {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    CHECK(std::isnan(compute_kernel_extent(nan, 0.0, 1e-5)));
    const double tiny = compute_kernel_extent(0.1, 0.0, 2.0);  // nothing above twice the peak
    CHECK(tiny > 0.0);
    CHECK(tiny < 1e-15);
    CHECK(compute_kernel_extent(0.1, 0.0, nan) < 1e-15);
}

TEST_CASE("kernel half width in samples") {
    const auto [extent, step, expected] = GENERATE(table<double, double, std::int64_t>({
        {1.0, 0.3, 4},
        {1.0, -0.3, 4},  // a descending grid gets the same kernel
        {0.9, 0.3, 3},
        {0.2, 0.5, 1},   // narrower than a step: three samples
        {0.0, 0.5, 0},
        {-1.0, 0.5, 0},  // undefined profile width
        {std::nan(""), 0.5, 0},
    }));
    CAPTURE(extent, step);
    CHECK(kernel_half_width(extent, step) == expected);
    CHECK_THROWS_AS(kernel_half_width(1.0, 0.0), std::invalid_argument);
    CHECK_THROWS_AS(kernel_half_width(1e300, 1e-300), std::invalid_argument);
    CHECK_THROWS_AS(kernel_half_width(std::numeric_limits<double>::infinity(), 1.0),
                    std::invalid_argument);
}

TEST_CASE("sigma = 0: the profile is the approximation's own Lorentzian limit") {
    // Reference: the limit derived term by term, (sum of the C_i) / sqrt(pi)
    // gamma / (x^2 + gamma^2) = 1.0000185 times the Lorentzian (independent
    // of the four-term code), and the four-term profile at small sigma, which
    // approaches it as O(sigma / gamma).
    const double gamma = GENERATE(0.01, 2.5);
    const double lorentz_factor = 0.5642 * std::sqrt(3.141592653589793);
    for (double x : {0.0, 0.3 * gamma, -gamma, 7.0 * gamma, 250.0 * gamma}) {
        CAPTURE(gamma, x);
        const double lorentzian = gamma / 3.141592653589793 / (x * x + gamma * gamma);
        CHECK(voigt_profile(x, 0.0, gamma) == Approx(lorentz_factor * lorentzian).epsilon(1e-15));
        CHECK(voigt_profile(x, 1e-9 * gamma, gamma) == Approx(voigt_profile(x, 0.0, gamma)).epsilon(1e-8));
        // Below 2^-53 gamma the limit itself: y^2 would overflow the terms.
        CHECK(voigt_profile(x, 1e-300, gamma) == voigt_profile(x, 0.0, gamma));
    }
    CHECK(voigt_profile(1.0, 0.0, 0.0) == 0.0);  // no broadening: nothing off the centre
}

TEST_CASE("sigma = 0: the extent bisects the Lorentzian limit") {
    // The Lorentzian falls to `accuracy` of its peak at gamma sqrt(1 /
    // accuracy - 1); the bracket ends at 300 gamma.
    const auto [gamma, accuracy] = GENERATE(table<double, double>({{0.01, 1e-3}, {0.2, 0.5}, {0.004, 1e-5}}));
    CAPTURE(gamma, accuracy);
    const double crossing = std::min(300.0 * gamma, gamma * std::sqrt(1.0 / accuracy - 1.0));
    CHECK(compute_kernel_extent(0.0, gamma, accuracy) == Approx(crossing).epsilon(1e-14));
    // No broadening has no extent, and its kernel is the identity.
    CHECK(compute_kernel_extent(0.0, 0.0, accuracy) == 0.0);
}

TEST_CASE("normalised kernels: Lorentzian samples at sigma = 0, the identity without widths") {
    const double gamma = 0.01, step = 0.004;
    const std::int64_t e = 40;
    const std::vector<double> k = plumora::normalised_voigt_kernel(0.0, gamma, step, e);
    double sum = 0.0;
    for (std::int64_t t = -e; t <= e; ++t) sum += gamma / ((t * step) * (t * step) + gamma * gamma);
    for (std::int64_t t = -e; t <= e; ++t) {
        CAPTURE(t);
        CHECK(k[t + e] == Approx(gamma / ((t * step) * (t * step) + gamma * gamma) / sum).epsilon(1e-14));
    }
    for (const std::int64_t half : {std::int64_t{0}, std::int64_t{3}}) {
        const std::vector<double> identity = plumora::normalised_voigt_kernel(0.0, 0.0, step, half);
        std::vector<double> expected(2 * half + 1, 0.0);
        expected[half] = 1.0;
        CHECK(identity == expected);
    }
}
