#include <catch2/catch.hpp>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "flat/mixed_radix_fft.hpp"

using namespace plumora;

namespace {

using cd = std::complex<double>;

std::vector<cd> random_signal(std::int64_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<cd> x(static_cast<std::size_t>(n));
    for (cd& v : x) v = {u(rng), u(rng)};
    return x;
}

// The definition, X[k] = sum_j x[j] exp(+2 pi i j k / n), in long double with
// the exponent reduced mod n.
std::vector<cd> direct_dft(const std::vector<cd>& x) {
    const auto n = static_cast<std::int64_t>(x.size());
    std::vector<cd> result(x.size());
    for (std::int64_t k = 0; k < n; ++k) {
        long double re = 0.0L;
        long double im = 0.0L;
        for (std::int64_t j = 0; j < n; ++j) {
            const long double angle = 2.0L * 3.14159265358979323846264338327950288L *
                                      static_cast<long double>((j * k) % n) / static_cast<long double>(n);
            const long double c = std::cos(angle);
            const long double s = std::sin(angle);
            re += x[j].real() * c - x[j].imag() * s;
            im += x[j].real() * s + x[j].imag() * c;
        }
        result[k] = {static_cast<double>(re), static_cast<double>(im)};
    }
    return result;
}

double largest(const std::vector<cd>& x) {
    double m = 0.0;
    for (const cd& v : x) m = std::max(m, std::abs(v));
    return m;
}

}  // namespace

TEST_CASE("smooth lengths: the least 2^a 3^b 5^c at or above n") {
    // (n, expected), by hand.
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
        {-3, 1}, {0, 1}, {1, 1}, {7, 8}, {11, 12}, {13, 15}, {17, 18}, {49, 50},
        {97, 100}, {1025, 1080}, {4097, 4320}, {1048577, 1049760}};
    for (const auto& [n, expected] : cases) {
        CAPTURE(n);
        CHECK(smooth_length_at_least(n) == expected);
        CHECK(is_smooth_length(expected));
    }
    CHECK_FALSE(is_smooth_length(0));
    CHECK_FALSE(is_smooth_length(7));
    CHECK_FALSE(is_smooth_length(4 * 9 * 25 * 11));
    CHECK_THROWS_AS(ComplexFftPlan(14), std::invalid_argument);
}

TEST_CASE("mixed-radix transform: the DFT in the plan's order, undone by the inverse") {
    // One sub-transform up to 4096 values, four steps beyond: every radix, and
    // splits whose row and column counts differ.
    const std::int64_t n = GENERATE(1, 2, 3, 4, 5, 6, 8, 9, 10, 12, 15, 16, 25, 27, 30, 32, 45, 60,
                                    64, 81, 100, 125, 128, 243, 625, 1000, 4096, 4320, 6000, 6250,
                                    8192, 10125);
    CAPTURE(n);
    const ComplexFftPlan plan(n);
    REQUIRE(plan.rows() * plan.columns() == n);
    const std::vector<cd> x = random_signal(n, static_cast<unsigned>(n));
    std::vector<cd> y = x;
    plan.forward(y.data());
    const std::vector<cd> reference = direct_dft(x);
    const double scale = largest(reference);
    for (std::int64_t k = 0; k < n; ++k) {
        CAPTURE(k);
        CHECK(std::abs(y[plan.position(k)] - reference[k]) <= 1e-14 * scale);
    }
    plan.inverse_unscaled(y.data());
    for (std::int64_t j = 0; j < n; ++j) {
        CAPTURE(j);
        CHECK(std::abs(y[j] / static_cast<double>(n) - x[j]) <= 1e-14);
    }
}

TEST_CASE("mixed-radix transform: positions are a permutation, natural below the split") {
    for (const std::int64_t n : {60, 4096, 4320, 1 << 13}) {
        CAPTURE(n);
        const ComplexFftPlan plan(n);
        std::vector<int> seen(static_cast<std::size_t>(n), 0);
        for (std::int64_t k = 0; k < n; ++k) ++seen[plan.position(k)];
        for (int count : seen) CHECK(count == 1);
        if (n <= ComplexFftPlan::DIRECT_MAX) {
            CHECK(plan.rows() == 1);
            CHECK(plan.position(n - 1) == n - 1);
        }
    }
}
