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
using cld = std::complex<long double>;

std::vector<cd> random_signal(std::int64_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<cd> x(static_cast<std::size_t>(n));
    for (cd& v : x) v = {u(rng), u(rng)};
    return x;
}

// exp(+2 pi i m / n) for m < n, in long double: the roots the references
// below read (nothing shared with the plan's tables of doubles).
std::vector<cld> roots_of_unity(std::int64_t n) {
    const long double two_pi = 6.283185307179586476925286766559005768L;
    std::vector<cld> w(static_cast<std::size_t>(n));
    for (std::int64_t m = 0; m < n; ++m) {
        const long double angle = two_pi * static_cast<long double>(m) / static_cast<long double>(n);
        w[m] = {std::cos(angle), std::sin(angle)};
    }
    return w;
}

// One value of the definition, X[k] = sum_j x[j] exp(+2 pi i j k / n) for
// 0 <= k < n, summed in long double; j k is reduced mod n as it steps, so
// the whole transform costs n^2 products and no trigonometry.
cd dft_value(const std::vector<cd>& x, const std::vector<cld>& roots, std::int64_t k) {
    const auto n = static_cast<std::int64_t>(x.size());
    const cd* xs = x.data();
    const cld* w = roots.data();
    long double re = 0.0L;
    long double im = 0.0L;
    std::int64_t jk = 0;
    for (std::int64_t j = 0; j < n; ++j) {
        re += xs[j].real() * w[jk].real() - xs[j].imag() * w[jk].imag();
        im += xs[j].real() * w[jk].imag() + xs[j].imag() * w[jk].real();
        jk += k;
        if (jk >= n) jk -= n;
    }
    return {static_cast<double>(re), static_cast<double>(im)};
}

std::vector<cd> direct_dft(const std::vector<cd>& x) {
    const std::vector<cld> roots = roots_of_unity(static_cast<std::int64_t>(x.size()));
    std::vector<cd> result(x.size());
    for (std::size_t k = 0; k < x.size(); ++k) result[k] = dft_value(x, roots, static_cast<std::int64_t>(k));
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

TEST_CASE("mixed-radix transform: columns in several blocks, every row against the DFT, impulses exactly") {
    // Plans whose columns do not fit one block of 128: two full blocks, and a
    // last block of 115 (odd) columns. Their column twiddles are a per-block
    // factor (a product of two table values) times a per-column one. Too long
    // for the whole DFT: each row k1 is checked at three k2 (a wrong value
    // anywhere before the row transforms reaches the whole row), and
    // impulses, whose transforms are known, at every k.
    const auto [n, rows, columns] = GENERATE(table<std::int64_t, std::int64_t, std::int64_t>({
        {32768, 128, 256}, {30375, 125, 243}}));
    CAPTURE(n);
    const ComplexFftPlan plan(n);
    REQUIRE(plan.rows() == rows);
    REQUIRE(plan.columns() == columns);
    const std::vector<cld> roots = roots_of_unity(n);
    for (std::int64_t j = 0; j < n; ++j) {
        CAPTURE(j);
        CHECK(std::abs(plan.twiddle(j) - cd(roots[j])) <= 4e-15);
    }

    const std::vector<cd> x = random_signal(n, static_cast<unsigned>(n));
    std::vector<cd> y = x;
    plan.forward(y.data());
    std::vector<std::int64_t> ks;
    for (std::int64_t k1 = 0; k1 < rows; ++k1) {
        for (const std::int64_t k2 : {std::int64_t{0}, (37 * k1 + 11) % columns, columns - 1}) {
            ks.push_back(k1 + rows * k2);
        }
    }
    std::vector<cd> reference;
    for (const std::int64_t k : ks) reference.push_back(dft_value(x, roots, k));
    const double scale = largest(reference);
    for (std::size_t i = 0; i < ks.size(); ++i) {
        CAPTURE(ks[i]);
        CHECK(std::abs(y[plan.position(ks[i])] - reference[i]) <= 1e-14 * scale);
    }
    plan.inverse_unscaled(y.data());
    for (std::int64_t j = 0; j < n; ++j) {
        CAPTURE(j);
        CHECK(std::abs(y[j] / static_cast<double>(n) - x[j]) <= 1e-14);
    }

    // An impulse at p transforms to exp(+2 pi i p k / n): in the first block,
    // in the second, and at the last row and column.
    for (const std::int64_t p : {std::int64_t{1}, std::int64_t{129}, n - 1}) {
        CAPTURE(p);
        std::vector<cd> impulse(static_cast<std::size_t>(n));
        impulse[p] = 1.0;
        plan.forward(impulse.data());
        for (std::int64_t k = 0; k < n; ++k) {
            CAPTURE(k);
            CHECK(std::abs(impulse[plan.position(k)] - cd(roots[p * k % n])) <= 1e-14);
        }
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
