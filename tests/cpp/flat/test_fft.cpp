/*
 * Tests fft_inplace and ifft_inplace: impulses, the + sign convention, agreement with the
 * recursive Eigen-based fft and ifft, the round trip back to the input, and lengths 0 and 1. It
 * also checks that dual-number signals transform lane by lane, and that real_convolve_packed on a
 * real signal packed into half-length complex values matches a direct sum of the full transform.
 * The helpers build seeded complex signals and measure the largest elementwise error.
 */
#include <catch2/catch.hpp>

#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include <Eigen/Dense>

#include "derivatives/dual.hpp"
#include "flat/fft.hpp"
#include "instruments/fft.hpp"

using plumora::fft_inplace;
using plumora::ifft_inplace;
using cd = std::complex<double>;

namespace {

std::vector<cd> random_signal(std::int64_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<cd> x(static_cast<std::size_t>(n));
    for (auto& v : x) v = cd(u(rng), u(rng));
    return x;
}

// The loop runs over a's size, so b must be at least as long.
double max_abs_difference(const std::vector<cd>& a, const Eigen::VectorXcd& b) {
    double m = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[Eigen::Index(i)]));
    return m;
}

}  // namespace

TEST_CASE("fft_inplace of a unit impulse at index 0 is all ones") {
    for (std::int64_t n : {1, 2, 8, 64}) {
        std::vector<cd> x(static_cast<std::size_t>(n));
        // The other entries are value-initialised to zero, so this is a unit impulse.
        x[0] = 1.0;
        fft_inplace(x.data(), n);
        for (const cd& v : x) {
            CHECK(v.real() == 1.0);
            CHECK(v.imag() == 0.0);
        }
    }
}

TEST_CASE("fft_inplace uses the + sign: a unit impulse at 1 gives exp(+2 pi i k / n)") {
    const std::int64_t n = 16;
    std::vector<cd> x(n);
    x[1] = 1.0;
    fft_inplace(x.data(), n);
    for (std::int64_t k = 0; k < n; ++k) {
        // The convention is X[k] = sum_j x[j] exp(+2 pi i j k / n), so an impulse at index 1 gives
        // cos + i sin of 2 pi k / n.
        const double angle = 2.0 * M_PI * double(k) / double(n);
        CHECK(x[k].real() == Approx(std::cos(angle)).margin(1e-14));
        CHECK(x[k].imag() == Approx(std::sin(angle)).margin(1e-14));
    }
}

TEST_CASE("the iterative pair agrees with the recursive fft/ifft and inverts itself") {
    const std::int64_t n = GENERATE(1, 2, 4, 32, 1024, 1 << 14);
    CAPTURE(n);
    const std::vector<cd> x = random_signal(n, static_cast<unsigned>(n));
    std::vector<cd> forward = x;
    fft_inplace(forward.data(), n);
    Eigen::VectorXcd reference = Eigen::Map<const Eigen::VectorXcd>(x.data(), n);
    fft(reference);
    // The running twiddle products carry an error that grows with the length.
    const double tolerance = 1e-15 * double(n) + 1e-15;
    CHECK(max_abs_difference(forward, reference) < tolerance * std::sqrt(double(n)));

    std::vector<cd> back = forward;
    ifft_inplace(back.data(), n);
    Eigen::VectorXcd reference_back = Eigen::Map<const Eigen::VectorXcd>(forward.data(), n);
    ifft(reference_back);
    CHECK(max_abs_difference(back, reference_back) < tolerance);
    double round_trip = 0.0;
    // ifft_inplace is compared directly with x after fft_inplace, so the pair as a whole includes
    // the 1/n scaling.
    for (std::int64_t i = 0; i < n; ++i) round_trip = std::max(round_trip, std::abs(back[i] - x[i]));
    CHECK(round_trip < tolerance);
}

TEST_CASE("ifft_inplace of length 1 multiplies by 1; length 0 does nothing") {
    cd one(3.5, -2.0);
    ifft_inplace(&one, 1);
    CHECK(one == cd(3.5, -2.0));
    // With n = 0 the null pointer must never be read; the case passes if nothing happens.
    ifft_inplace(static_cast<cd*>(nullptr), 0);
}

TEST_CASE("a signal of dual numbers transforms lane by lane like its doubles") {
    using D = plumora::Dual<2>;
    const std::int64_t n = 64;
    const std::vector<cd> values = random_signal(n, 1);
    const std::vector<cd> lane0 = random_signal(n, 2);
    const std::vector<cd> lane1 = random_signal(n, 3);
    // Each FlatComplex holds re and im as Dual<2>, a value v and two derivative lanes in d.
    std::vector<plumora::FlatComplex<D>> x(n);
    for (std::int64_t i = 0; i < n; ++i) {
        x[i].re = D(values[i].real());
        x[i].re.d = {lane0[i].real(), lane1[i].real()};
        x[i].im = D(values[i].imag());
        x[i].im.d = {lane0[i].imag(), lane1[i].imag()};
    }
    fft_inplace(x.data(), n);
    // The inverse runs on the first half only, n / 2 = 32 values, as an arbitrary further linear
    // step that is applied identically to each plain signal below.
    ifft_inplace(x.data(), n / 2);  // any further linear step keeps the lanes apart
    for (const std::vector<cd>* source : {&values, &lane0, &lane1}) {
        std::vector<cd> y = *source;
        fft_inplace(y.data(), n);
        ifft_inplace(y.data(), n / 2);
        for (std::int64_t i = 0; i < n; ++i) {
            // Lane -1 selects the value part; lanes 0 and 1 select the derivatives.
            const int lane = source == &values ? -1 : (source == &lane0 ? 0 : 1);
            const double re = lane < 0 ? x[i].re.v : x[i].re.d[lane];
            const double im = lane < 0 ? x[i].im.v : x[i].im.d[lane];
            // The dual path multiplies by the plain complex formula.
            CHECK(re == Approx(y[i].real()).margin(1e-13));
            CHECK(im == Approx(y[i].imag()).margin(1e-13));
        }
    }
}

TEST_CASE("a real signal convolved through half-length transforms gives the real response of the full one") {
    // Reference: the definition summed directly, y = Re ifft(K . fft(x)), with
    // a kernel transform that is not Hermitian, so only its Hermitian part may act.
    const std::int64_t n = GENERATE(2, 4, 8, 64, 256);
    CAPTURE(n);
    const std::vector<cd> kernel = random_signal(n, 7);
    const std::vector<cd> noise = random_signal(n, 8);
    std::vector<double> x(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) x[i] = noise[i].real();
    const double two_pi = 6.283185307179586;
    std::vector<cd> spectrum(static_cast<std::size_t>(n));
    for (std::int64_t k = 0; k < n; ++k) {
        // Reducing j*k mod n keeps the angle small, which limits the rounding in polar.
        for (std::int64_t j = 0; j < n; ++j) spectrum[k] += x[j] * std::polar(1.0, two_pi * double(j * k % n) / double(n));
        spectrum[k] *= kernel[k];
    }
    std::vector<cd> packed(static_cast<std::size_t>(n / 2));
    // The n real values are stored as n/2 complex ones: even indices in the real part, odd indices
    // in the imaginary part.
    for (std::int64_t m = 0; m < n / 2; ++m) packed[m] = cd(x[2 * m], x[2 * m + 1]);
    // All n kernel entries are passed, although the kernel is not Hermitian, so only its Hermitian
    // part may affect the real result.
    plumora::real_convolve_packed(packed.data(), n, kernel.data());
    for (std::int64_t m = 0; m < n; ++m) {
        cd y = 0.0;
        for (std::int64_t k = 0; k < n; ++k) y += spectrum[k] * std::polar(1.0, -two_pi * double(m * k % n) / double(n));
        // The sum uses the negative exponent without scaling, so the division by n completes the
        // inverse, and only the real part is kept.
        const double expected = y.real() / double(n);
        // The output is read back with the same even/odd packing.
        const double got = m % 2 == 0 ? packed[m / 2].real() : packed[m / 2].imag();
        CAPTURE(m);
        CHECK(got == Approx(expected).margin(1e-12));
    }
}
