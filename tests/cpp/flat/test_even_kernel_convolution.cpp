/*
 * Checks EvenKernelConvolution against direct sums in long double. The padded length must be even
 * with a smooth half, and convolve on a zero-padded buffer must reproduce the linear convolution
 * at the signal's values. transform must give the kernel's cosine sum at the n/2 + 1 non-negative
 * frequencies, and convolve must equal its own transpose over the whole padded length. Two helpers
 * build a symmetric kernel from its half width and a seeded uniform signal, so every case can be
 * repeated.
 */
#include <catch2/catch.hpp>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "flat/even_kernel_convolution.hpp"
#include "flat/mixed_radix_fft.hpp"

using namespace plumora;

namespace {

// A symmetric kernel of half width e that is neither flat nor a Gaussian.
std::vector<double> test_kernel(std::int64_t e) {
    // The kernel has 2e + 1 taps, and k[e + t] is the weight at offset t; e = 0 gives the single
    // tap k[0] = 1.
    std::vector<double> k(static_cast<std::size_t>(2 * e + 1));
    for (std::int64_t t = -e; t <= e; ++t) {
        // The value depends only on t*t and |t|, so the kernel is symmetric; the tent term 0.01 (e
        // - |t|) keeps it from being a pure 1/(1 + 0.3 t^2) shape, with a centre of 1 + 0.01 e.
        k[e + t] = 1.0 / (1.0 + 0.3 * static_cast<double>(t * t)) + 0.01 * static_cast<double>(e - std::abs(t));
    }
    return k;
}

std::vector<double> random_values(std::int64_t n, unsigned seed) {
    // A fixed seed makes every generated case reproducible.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x(static_cast<std::size_t>(n));
    for (double& v : x) v = u(rng);
    return x;
}

}  // namespace

TEST_CASE("even-kernel convolution: the linear convolution on the signal's values") {
    // Signal lengths that pad to powers of two, to products of 3 and 5, to a
    // length above one sub-transform (four steps), and the shortest ones.
    const std::int64_t m = GENERATE(1, 2, 5, 37, 1000, 2999, 9001, 20000);
    const std::int64_t e = GENERATE(0, 1, 4, 60);
    CAPTURE(m, e);
    const std::vector<double> k = test_kernel(e);
    const EvenKernelConvolution convolution(k, m);
    const std::int64_t n = convolution.length();
    CHECK(n % 2 == 0);
    CHECK(is_smooth_length(n / 2));
    // The padding must hold the signal plus the kernel's reach on both sides, so the circular wrap
    // never lands on the first m outputs.
    CHECK(n >= m + 2 * e);
    CHECK(convolution.half_width() == e);

    // The seed m + e differs from case to case, so the signals differ too.
    const std::vector<double> signal = random_values(m, static_cast<unsigned>(m + e));
    std::vector<double> y(static_cast<std::size_t>(n), 0.0);
    // Values from m onwards stay zero, the padding the linear convolution needs.
    std::copy(signal.begin(), signal.end(), y.begin());
    convolution.convolve(y.data());
    // Direct sum, in long double.
    double scale = 0.0;
    std::vector<double> reference(static_cast<std::size_t>(m));
    for (std::int64_t i = 0; i < m; ++i) {
        long double s = 0.0L;
        for (std::int64_t t = -e; t <= e; ++t) {
            // Terms whose source index falls outside [0, m) are dropped, matching the zero
            // padding; for example, i = 0 with t = 1 would read signal[-1] and is skipped.
            if (i - t >= 0 && i - t < m) s += static_cast<long double>(k[e + t]) * signal[i - t];
        }
        reference[i] = static_cast<double>(s);
        // The tolerance is taken relative to the largest reference magnitude.
        scale = std::max(scale, std::abs(reference[i]));
    }
    for (std::int64_t i = 0; i < m; ++i) {
        CAPTURE(i);
        CHECK(std::abs(y[i] - reference[i]) <= 1e-14 * scale);
    }
}

TEST_CASE("even-kernel convolution: the kernel's transform is the cosine sum") {
    const std::int64_t e = 7;
    const std::vector<double> k = test_kernel(e);
    const EvenKernelConvolution convolution(k, 50);
    const std::int64_t n = convolution.length();
    const std::vector<double> transform = convolution.transform();
    // Only frequencies 0 to n/2 come back, since a real even kernel has a real, symmetric
    // transform.
    REQUIRE(static_cast<std::int64_t>(transform.size()) == n / 2 + 1);
    for (std::int64_t f = 0; f <= n / 2; ++f) {
        long double s = k[e];
        for (std::int64_t t = 1; t <= e; ++t) {
            // For a symmetric kernel, the DFT folds to k0 + 2 sum over t of k_t cos(2 pi t f / n).
            s += 2.0L * k[e + t] * std::cos(2.0L * 3.14159265358979323846264338327950288L * t * f / n);
        }
        CAPTURE(f);
        CHECK(transform[f] == Approx(static_cast<double>(s)).margin(1e-14));
    }
}

TEST_CASE("even-kernel convolution is its own transpose") {
    // <K x, y> = <x, K y> over the whole padded length, which the adjoints use.
    const std::int64_t m = GENERATE(3, 400, 5000);
    CAPTURE(m);
    const EvenKernelConvolution convolution(test_kernel(9), m);
    const std::int64_t n = convolution.length();
    // Unlike the first test, x and y fill the whole padded length, tail included.
    std::vector<double> x = random_values(n, 1);
    std::vector<double> y = random_values(n, 2);
    std::vector<double> kx = x;
    std::vector<double> ky = y;
    convolution.convolve(kx.data());
    convolution.convolve(ky.data());
    long double left = 0.0L;
    long double right = 0.0L;
    long double size = 0.0L;
    for (std::int64_t i = 0; i < n; ++i) {
        left += static_cast<long double>(kx[i]) * y[i];
        right += static_cast<long double>(x[i]) * ky[i];
        // Summing the absolute products gives a scale that bounds the rounding when the products
        // cancel.
        size += std::abs(static_cast<long double>(kx[i]) * y[i]);
    }
    CHECK(std::abs(static_cast<double>(left - right)) <= 1e-14 * static_cast<double>(size));
}
