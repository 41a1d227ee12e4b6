// Iterative radix-2 FFT pair of the flat pipeline.
//
// fft_inplace:  X[k] = sum_m x[m] exp(+2 pi i m k / n), unscaled (the sign of
//               the instrument classes' recursive fft).
// ifft_inplace: the opposite sign, every element then multiplied by 1/n.
// n must be a power of two. fft_inplace with n < 2 leaves the data unchanged;
// ifft_inplace with n = 1 multiplies the element by 1, with n = 0 does nothing.
//
// The transforms are linear, so a signal over another scalar type (a dual
// number) is transformed as FlatComplex<T>: the same permutation and
// butterflies with the same double twiddles, through T's arithmetic.
#pragma once

#include <complex>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "plasma/scalar.hpp"

namespace plumora {

// Complex value over a scalar type other than double.
template <class T>
struct FlatComplex {
    T re = T(0.0);
    T im = T(0.0);
};

// The complex type that carries a signal of scalar type T.
template <class T>
using flat_complex_t =
    std::conditional_t<std::is_same_v<T, double>, std::complex<double>, FlatComplex<T>>;

void fft_inplace(std::complex<double>* data, std::int64_t n);
void ifft_inplace(std::complex<double>* data, std::int64_t n);

namespace flat_fft_detail {

// Full complex product: libstdc++ recovers infinite operands where the plain
// formula gives NaN in both parts.
inline std::complex<double> cmul(const std::complex<double>& w, const std::complex<double>& x) {
    return w * x;
}

template <class T>
inline FlatComplex<T> cmul(const std::complex<double>& w, const FlatComplex<T>& x) {
    return {w.real() * x.re - w.imag() * x.im, w.real() * x.im + w.imag() * x.re};
}

inline std::complex<double> csub(const std::complex<double>& a, const std::complex<double>& b) {
    return a - b;
}
inline std::complex<double> cadd(const std::complex<double>& a, const std::complex<double>& b) {
    return a + b;
}
template <class T>
inline FlatComplex<T> csub(const FlatComplex<T>& a, const FlatComplex<T>& b) {
    return {a.re - b.re, a.im - b.im};
}
template <class T>
inline FlatComplex<T> cadd(const FlatComplex<T>& a, const FlatComplex<T>& b) {
    return {a.re + b.re, a.im + b.im};
}

inline void cscale(std::complex<double>& x, double s) { x *= s; }
template <class T>
inline void cscale(FlatComplex<T>& x, double s) {
    x.re = x.re * s;
    x.im = x.im * s;
}

// Twiddles of one butterfly stage, w_f = step^f as a running product from 1.
void stage_twiddles(double angle, std::int64_t half, std::vector<std::complex<double>>& w);

// Bit-reversal permutation, then butterflies with angle = sign * 2 pi / len.
template <class C>
void transform(C* x, std::int64_t n, double sign) {
    if (n < 2) return;
    for (std::int64_t i = 1, j = 0; i < n; ++i) {
        std::int64_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    // Every block of one stage uses the same twiddle sequence: compute it once.
    std::vector<std::complex<double>> w;
    for (std::int64_t len = 2; len <= n; len <<= 1) {
        const std::int64_t half = len / 2;
        stage_twiddles(sign * 6.283185307179586 / static_cast<double>(len), half, w);
        for (std::int64_t s = 0; s < n; s += len) {
            C* lo = x + s;
            C* hi = lo + half;
            for (std::int64_t f = 0; f < half; ++f) {
                const C t = cmul(w[f], hi[f]);
                hi[f] = csub(lo[f], t);
                lo[f] = cadd(lo[f], t);
            }
        }
    }
}

}  // namespace flat_fft_detail

template <class T>
void fft_inplace(FlatComplex<T>* data, std::int64_t n) {
    flat_fft_detail::transform(data, n, 1.0);
}

template <class T>
void ifft_inplace(FlatComplex<T>* data, std::int64_t n) {
    flat_fft_detail::transform(data, n, -1.0);
    const double inv_n = 1.0 / static_cast<double>(n);
    for (std::int64_t i = 0; i < n; ++i) flat_fft_detail::cscale(data[i], inv_n);
}

// Real part and construction from a real value, for either complex type.
inline double flat_real(const std::complex<double>& x) { return x.real(); }
template <class T>
inline const T& flat_real(const FlatComplex<T>& x) { return x.re; }

template <class T>
inline flat_complex_t<T> flat_complex_from_real(const T& x) {
    if constexpr (std::is_same_v<T, double>) {
        return std::complex<double>(x, 0.0);
    } else {
        return FlatComplex<T>{x, T(0.0)};
    }
}

}  // namespace plumora
