// Iterative radix-2 FFT pair of the flat pipeline.
//
// fft_inplace:  X[k] = sum_m x[m] exp(+2 pi i m k / n), unscaled (the sign of
//               the instrument classes' recursive fft).
// ifft_inplace: the opposite sign, every element then multiplied by 1/n.
// n must be a power of two. fft_inplace with n < 2 leaves the data unchanged;
// ifft_inplace with n = 1 multiplies the element by 1, with n = 0 does nothing.
//
// Decimation in time (Cooley & Tukey 1965): bit-reversal permutation, then
// butterflies t = w x[hi]; x[hi] = x[lo] - t; x[lo] = x[lo] + t, stage by
// stage, with the twiddles of stage len a running product of
// exp(+-2 pi i / len) from 1. Products are full complex products (infinite
// operands recovered); for inputs bounded well below overflow the plain
// formula, which then gives the same bits, runs instead.
//
// The transforms are linear, so a signal over another scalar type (a dual
// number) is transformed as FlatComplex<T>: the same permutation and
// butterflies with the same double twiddles, through T's arithmetic.
#pragma once

#include <cmath>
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

// Circular convolution of a real signal through transforms of half the length
// (the two-for-one packing of a real sequence, Cooley, Lewis & Welch 1970):
// z[m] = x[2m] + i x[2m + 1] (m < n/2) on entry, y[2m] + i y[2m + 1] on
// return, y = Re ifft(K . fft(x)) with fft_inplace's sign convention and K the
// n values of kernel_fft (only its Hermitian part acts on a real response).
// n is a power of two, at least 2. Equal to the full-length complex transform
// up to rounding.
void real_convolve_packed(std::complex<double>* z, std::int64_t n, const std::complex<double>* kernel_fft);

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

// Forward twiddles of every stage up to length n: stage len (2, 4, ..., n) at
// offset len / 2 - 1 holds w_f = step^f, f < len / 2, as a running product
// from 1, step = cos(2 pi / len) + i sin(2 pi / len). The inverse stages use
// the exact conjugates (cos is even, sin odd, and the conjugate of a product
// is the product of the conjugates). The table is a per-thread cache of these
// constants, extended on demand; the pointer stays valid until the next call
// on the same thread.
const std::complex<double>* forward_twiddles(std::int64_t n);

// Bit-reversal permutation of n = 2^k values.
template <class C>
void bit_reverse(C* x, std::int64_t n);

// Products of one butterfly: the full complex product, or the plain formula
// (a + ib)(c + id) = (ac - bd) + i(ad + bc), which gives the same bits
// whenever no operand or result is infinite or NaN.
struct FullProduct {
    static std::complex<double> mul(const std::complex<double>& w, const std::complex<double>& x) {
        return w * x;
    }
    template <class T>
    static FlatComplex<T> mul(const std::complex<double>& w, const FlatComplex<T>& x) {
        return cmul(w, x);
    }
};
struct PlainProduct {
    static std::complex<double> mul(const std::complex<double>& w, const std::complex<double>& x) {
        const double a = w.real(), b = w.imag(), c = x.real(), d = x.imag();
        return {a * c - b * d, a * d + b * c};
    }
    template <class T>
    static FlatComplex<T> mul(const std::complex<double>& w, const FlatComplex<T>& x) {
        return cmul(w, x);
    }
};

// Stages len = first_len, 2 first_len, ..., last_len on every block of the n
// values x, with the plain product: the double path, compiled for several
// instruction sets (no contraction, so every one gives the same bits).
void plain_butterfly_stages(std::complex<double>* x, std::int64_t n, std::int64_t first_len,
                            std::int64_t last_len, const std::complex<double>* table,
                            bool inverse);

// The butterflies of one stage on one block of len values; Inverse uses the
// conjugate twiddles.
template <bool Inverse, class Product, class C>
inline void butterfly_block(C* x, std::int64_t len, const std::complex<double>* w) {
    const std::int64_t half = len / 2;
    C* hi = x + half;
    for (std::int64_t f = 0; f < half; ++f) {
        const C t = Product::mul(Inverse ? std::conj(w[f]) : w[f], hi[f]);
        hi[f] = csub(x[f], t);
        x[f] = cadd(x[f], t);
    }
}

// All stages on n bit-reversed values. Depth first above a block size that
// fits in cache, so every sub-transform finishes there; the butterflies and
// their operands are those of the stage-by-stage order.
template <bool Inverse, class Product, class C>
void butterflies(C* x, std::int64_t n, const std::complex<double>* table) {
    constexpr std::int64_t IN_CACHE = 2048;
    constexpr bool plain_double =
        std::is_same_v<C, std::complex<double>> && std::is_same_v<Product, PlainProduct>;
    if constexpr (plain_double) {
        if (n <= IN_CACHE) {
            plain_butterfly_stages(x, n, 2, n, table, Inverse);
        } else {
            butterflies<Inverse, Product>(x, n / 2, table);
            butterflies<Inverse, Product>(x + n / 2, n / 2, table);
            plain_butterfly_stages(x, n, n, n, table, Inverse);
        }
        return;
    }
    if (n <= IN_CACHE) {
        for (std::int64_t len = 2; len <= n; len *= 2) {
            for (std::int64_t s = 0; s < n; s += len) {
                butterfly_block<Inverse, Product>(x + s, len, table + (len / 2 - 1));
            }
        }
        return;
    }
    butterflies<Inverse, Product>(x, n / 2, table);
    butterflies<Inverse, Product>(x + n / 2, n / 2, table);
    butterfly_block<Inverse, Product>(x, n, table + (n / 2 - 1));
}

// Whether the plain product is exact for this input: every part finite and at
// most 1e280, so no sum of at most 2^62 values (nor any product with a
// twiddle) reaches infinity.
inline bool plain_product_exact(const std::complex<double>* x, std::int64_t n) {
    bool bounded = true;
    for (std::int64_t i = 0; i < n; ++i) {
        bounded &= std::abs(x[i].real()) <= 1e280;
        bounded &= std::abs(x[i].imag()) <= 1e280;
    }
    return bounded;
}
template <class T>
inline bool plain_product_exact(const FlatComplex<T>*, std::int64_t) {
    return true;
}

// Bit-reversal permutation, then the butterflies of angle +-2 pi / len.
template <bool Inverse, class C>
void transform(C* x, std::int64_t n) {
    if (n < 2) return;
    const std::complex<double>* table = forward_twiddles(n);
    bit_reverse(x, n);
    if (plain_product_exact(x, n)) {
        butterflies<Inverse, PlainProduct>(x, n, table);
    } else {
        butterflies<Inverse, FullProduct>(x, n, table);
    }
}

template <class C>
void bit_reverse(C* x, std::int64_t n) {
    int bits = 0;
    while ((std::int64_t{1} << bits) < n) ++bits;
    auto reverse = [](std::int64_t i, int width) {
        std::int64_t r = 0;
        for (int b = 0; b < width; ++b, i >>= 1) r = (r << 1) | (i & 1);
        return r;
    };
    constexpr int TILE_BITS = 4;
    constexpr std::int64_t TILE = std::int64_t{1} << TILE_BITS;
    if (bits < 2 * TILE_BITS + 1) {
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int64_t r = reverse(i, bits);
            if (i < r) std::swap(x[i], x[r]);
        }
        return;
    }
    // Index i = (high, middle, low) with TILE_BITS-bit high and low parts:
    // its reverse is (rev low, rev middle, rev high). The TILE x TILE values of
    // middle m and those of rev m trade places through two small buffers, so
    // the scattered accesses stay within a few cache lines per row.
    const int middle_bits = bits - 2 * TILE_BITS;
    const int high_shift = bits - TILE_BITS;
    std::int64_t reversed_tile[TILE];
    for (std::int64_t i = 0; i < TILE; ++i) reversed_tile[i] = reverse(i, TILE_BITS);
    std::vector<C> buffer(2 * TILE * TILE);
    C* tile_m = buffer.data();
    C* tile_rm = buffer.data() + TILE * TILE;
    for (std::int64_t m = 0; m < (std::int64_t{1} << middle_bits); ++m) {
        const std::int64_t rm = reverse(m, middle_bits);
        if (rm < m) continue;  // traded when m was rm
        const std::int64_t mid = m << TILE_BITS;
        const std::int64_t rmid = rm << TILE_BITS;
        for (std::int64_t h = 0; h < TILE; ++h) {
            for (std::int64_t l = 0; l < TILE; ++l) {
                tile_m[h * TILE + l] = x[(h << high_shift) | mid | l];
                tile_rm[h * TILE + l] = x[(h << high_shift) | rmid | l];
            }
        }
        for (std::int64_t l = 0; l < TILE; ++l) {
            const std::int64_t high = reversed_tile[l] << high_shift;
            for (std::int64_t h = 0; h < TILE; ++h) {
                x[high | rmid | reversed_tile[h]] = tile_m[h * TILE + l];
                x[high | mid | reversed_tile[h]] = tile_rm[h * TILE + l];
            }
        }
    }
}

}  // namespace flat_fft_detail

template <class T>
void fft_inplace(FlatComplex<T>* data, std::int64_t n) {
    flat_fft_detail::transform<false>(data, n);
}

template <class T>
void ifft_inplace(FlatComplex<T>* data, std::int64_t n) {
    flat_fft_detail::transform<true>(data, n);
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
