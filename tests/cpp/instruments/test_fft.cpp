/*
 * Tests fft and ifft on power-of-two lengths. A recursive radix-2 transform fixes the exact bits,
 * and a long-double direct DFT fixes the sign and scaling. The tests also cover edge lengths,
 * refusal of other lengths, and the spread of NaN.
 */
#include <catch2/catch.hpp>

#include <cmath>
#include <complex>
#include <random>
#include <stdexcept>

#include "instruments/fft.hpp"

namespace {

using cplx = std::complex<double>;

// The textbook recursion, copying even and odd halves at every level, with
// the running twiddle product; the transform under test must match it bit
// for bit.
void textbook(Eigen::VectorXcd& x, bool inverse) {
    const Eigen::Index n = x.size();
    if (n <= 1) return;
    const Eigen::Index half = n / 2;
    Eigen::VectorXcd even(half), odd(half);
    for (Eigen::Index k = 0; k < half; ++k) {
        even[k] = x[2 * k];
        odd[k] = x[2 * k + 1];
    }
    textbook(even, inverse);
    textbook(odd, inverse);
    // 2 pi, positive for the forward transform: the forward transform uses exp(+i ...).
    const double angle = (inverse ? -6.283185307179586 : 6.283185307179586) / static_cast<double>(n);
    const cplx step(std::cos(angle), std::sin(angle));
    cplx w(1.0, 0.0);
    for (Eigen::Index k = 0; k < half; ++k) {
        const cplx t = w * odd[k];
        // Halving at each of the log2 n levels gives the inverse its 1/n; for n = 8, three
        // halvings give 1/8.
        x[k] = inverse ? (even[k] + t) * 0.5 : even[k] + t;
        x[k + half] = inverse ? (even[k] - t) * 0.5 : even[k] - t;
        // The twiddle is advanced by repeated multiplication, not recomputed by cos and sin for
        // each k; bit-for-bit agreement needs the same rounding.
        w = w * step;
    }
}

// Direct sum in long double: X[k] = sum x[n] exp(sign 2 pi i n k / N).
Eigen::VectorXcd direct_dft(const Eigen::VectorXcd& x, int sign) {
    const Eigen::Index n = x.size();
    const long double two_pi = 6.283185307179586476925286766559L;
    Eigen::VectorXcd out(n);
    for (Eigen::Index k = 0; k < n; ++k) {
        long double re = 0, im = 0;
        for (Eigen::Index j = 0; j < n; ++j) {
            // Reducing j k modulo n keeps the angle in [0, 2 pi) before the division, so the
            // long-double cos and sin stay accurate for large indices.
            const long double a = sign * two_pi * static_cast<long double>((j * k) % n) / n;
            const long double c = std::cos(a), s = std::sin(a);
            re += x[j].real() * c - x[j].imag() * s;
            im += x[j].real() * s + x[j].imag() * c;
        }
        out[k] = cplx(static_cast<double>(re), static_cast<double>(im));
    }
    return out;
}

Eigen::VectorXcd random_vector(Eigen::Index n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    Eigen::VectorXcd x(n);
    for (Eigen::Index i = 0; i < n; ++i) x[i] = cplx(normal(rng), normal(rng));
    return x;
}

bool same_bits(const Eigen::VectorXcd& a, const Eigen::VectorXcd& b) {
    if (a.size() != b.size()) return false;
    for (Eigen::Index i = 0; i < a.size(); ++i) {
        if (a[i].real() != b[i].real() || a[i].imag() != b[i].imag()) return false;
    }
    return true;
}

}  // namespace

TEST_CASE("fft and ifft give the textbook recursion's results bit for bit") {
    // Sizes run from the smallest power of two up to 2^22.
    const Eigen::Index n = GENERATE(2, 4, 8, 64, 256, 512, 1024, 1 << 14, 1 << 22);
    CAPTURE(n);
    // The seed differs for each size.
    const Eigen::VectorXcd x = random_vector(n, 7 + n);
    Eigen::VectorXcd fast = x, slow = x;
    fft(fast);
    textbook(slow, false);
    CHECK(same_bits(fast, slow));
    ifft(fast);
    textbook(slow, true);
    CHECK(same_bits(fast, slow));
}

TEST_CASE("fft is the unscaled +i transform and ifft its scaled inverse") {
    const Eigen::Index n = GENERATE(2, 8, 32, 256);
    CAPTURE(n);
    const Eigen::VectorXcd x = random_vector(n, 100 + n);
    Eigen::VectorXcd forward = x, inverse = x;
    fft(forward);
    ifft(inverse);
    // The L1 norm of x bounds every output magnitude of either transform, so it scales both
    // tolerances.
    const double scale = x.cwiseAbs().sum();
    CHECK((forward - direct_dft(x, +1)).cwiseAbs().maxCoeff() < 1e-13 * scale);
    CHECK((inverse - direct_dft(x, -1) / static_cast<double>(n)).cwiseAbs().maxCoeff() <
          1e-13 * scale / n);
    ifft(forward);
    // The round-trip error is allowed to grow as sqrt(n).
    CHECK((forward - x).cwiseAbs().maxCoeff() < 1e-14 * std::sqrt(double(n)) * x.cwiseAbs().maxCoeff() * 10);
}

TEST_CASE("fft of a unit impulse is all ones; lengths 0 and 1 are unchanged") {
    Eigen::VectorXcd impulse = Eigen::VectorXcd::Zero(16);
    impulse[0] = 1.0;
    fft(impulse);
    // An impulse at 0 has every twiddle product equal to 1, so all ones is exact.
    CHECK(same_bits(impulse, Eigen::VectorXcd::Ones(16)));

    Eigen::VectorXcd one(1);
    one[0] = cplx(2.5, -1.0);
    // Length 1 has no butterfly, and its inverse has no scaling, so the value comes back
    // unchanged.
    fft(one);
    ifft(one);
    CHECK(one[0] == cplx(2.5, -1.0));
    Eigen::VectorXcd empty;
    fft(empty);
    ifft(empty);
    CHECK(empty.size() == 0);
}

TEST_CASE("fft and ifft refuse lengths that are not powers of two") {
    // 1000 is even but not a power of two, so a plain evenness check is not enough.
    const Eigen::Index n = GENERATE(3, 6, 12, 1000);
    Eigen::VectorXcd x = Eigen::VectorXcd::Zero(n);
    CHECK_THROWS_AS(fft(x), std::invalid_argument);
    CHECK_THROWS_AS(ifft(x), std::invalid_argument);
}

TEST_CASE("non-finite values propagate through the transform") {
    Eigen::VectorXcd x = Eigen::VectorXcd::Zero(8);
    // Every output bin sums every input, so one NaN spreads to all eight.
    x[3] = cplx(std::nan(""), 0.0);
    fft(x);
    for (Eigen::Index i = 0; i < 8; ++i) CHECK(std::isnan(x[i].real()));
}
