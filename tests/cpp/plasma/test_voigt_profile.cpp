#include <catch2/catch.hpp>

#include <cmath>
#include <vector>

#include "plasma/voigt_profile.hpp"

using plumora::VoigtShape;

namespace {

constexpr double kRounding = 1e-13;  // of the largest term

// The four terms of the approximation at x, each alone, and the largest.
double largest_term(const VoigtShape<double>& s, double x) {
    double m = 0.0;
    for (int i = 0; i < 4; ++i) {
        const double xb = x - plumora::voigt_detail::B[i];
        m = std::max(m, std::abs((s.cya[i] + plumora::voigt_detail::D[i] * xb) / (s.ya2[i] + xb * xb)));
    }
    return m;
}

}  // namespace

TEST_CASE("the paired and the separate sums agree to rounding") {
    // Core, shoulders and far wings (where the terms cancel to the Lorentzian
    // tail), Gaussian and Lorentzian dominated.
    const double widths[][2] = {{0.004, 0.0}, {0.004, 0.002}, {0.001, 0.03}, {0.05, 1e-6}};
    for (const auto& w : widths) {
        const VoigtShape<double> s(w[0], w[1]);
        REQUIRE(s.pairs);
        for (double ratio : {0.0, 0.3, -1.2, 2.5, 7.0, -40.0, 1e3, -1e6, 1e12}) {
            const double offset = ratio * w[0];
            const double x = offset * s.r;
            CAPTURE(w[0], w[1], x);
            REQUIRE(s.pairs_at(x));
            CHECK(s.paired_sum(x) == Approx(s.separate_sum(x)).epsilon(0.0).margin(kRounding * largest_term(s, x)));
            // The partials' value is the sum itself, bit for bit.
            CHECK(plumora::paired_sums(s, x).v == s.paired_sum(x));
            CHECK(plumora::voigt_sums(s, x).v == s.sum_at(offset));
        }
    }
}

TEST_CASE("beyond 2^200 each term is divided alone, so a vanishing width stays finite") {
    // The instrument kernel of a Gaussian of 1e-300 nm: x = offset / (sigma
    // sqrt 2) is far beyond 2^200 one sample off the centre, where the paired
    // form's product of denominators would overflow.
    const double sigma = 1e-300;
    const VoigtShape<double> s(sigma, 0.0);
    CHECK(s.pairs_at(0.0));
    const double x = 1e-3 * s.r;
    CHECK_FALSE(s.pairs_at(x));
    CHECK(s.sum_at(1e-3) == s.separate_sum(x));
    CHECK(std::isnan(s.paired_sum(x)));  // what the pairs would give
    for (double offset : {0.0, 1e-3, -0.5}) {
        CAPTURE(offset);
        CHECK(std::isfinite(plumora::voigt_profile(offset, sigma, 0.0)));
    }
    // A Lorentzian width of 2^201 Gaussian widths: no pairs at any x.
    const VoigtShape<double> wide(1e-3, 1e-3 * 0x1p201);
    CHECK_FALSE(wide.pairs);
    CHECK_FALSE(wide.pairs_at(0.0));
    CHECK(wide.sum_at(0.01) == wide.separate_sum(0.01 * wide.r));
}
