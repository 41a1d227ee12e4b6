#include "instruments/fft.hpp"

#include <cmath>
#include <complex>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using cplx = std::complex<double>;

constexpr double TWO_PI = 6.283185307179586;

// (a + ib)(c + id) = (ac - bd) + i(ad + bc), written out so that no library
// fallback for infinite operands changes the arithmetic.
inline cplx mul(const cplx& w, const cplx& z) {
    const double a = w.real(), b = w.imag(), c = z.real(), d = z.imag();
    return {a * c - b * d, a * d + b * c};
}

// Forward twiddle factors of every level, level L (L = 2, 4, ..., n) at
// offset L/2 - 1: w_0 = 1, w_{k+1} = w_k * (cos(angle) + i sin(angle)),
// angle = 2 pi / L. The table for n begins with the tables of every smaller
// length. The inverse factors are the exact conjugates (cos is even, sin is
// odd, and conjugating both factors of a product conjugates it exactly).
void fill_twiddles(cplx* table, std::size_t from_len, std::size_t n) {
    for (std::size_t len = from_len; len <= n; len *= 2) {
        const double angle = TWO_PI / static_cast<double>(len);
        const cplx step(std::cos(angle), std::sin(angle));
        cplx* w = table + (len / 2 - 1);
        cplx running(1.0, 0.0);
        for (std::size_t k = 0; k < len / 2; ++k) {
            w[k] = running;
            running = mul(running, step);
        }
    }
}

// Tables are kept per thread up to this length (32 MiB), so repeated
// transforms (three per convolution) compute them once.
constexpr std::size_t CACHED_TWIDDLES = std::size_t{1} << 21;

// Twiddle table for length n: the thread's cached table, extended on demand,
// or for very long transforms a table of the caller's own.
const cplx* twiddles_for(std::size_t n, std::vector<cplx>& own) {
    if (n > CACHED_TWIDDLES) {
        own.resize(n - 1);
        fill_twiddles(own.data(), 2, n);
        return own.data();
    }
    thread_local std::vector<cplx> cache;
    const std::size_t have = cache.size() + 1;  // longest length covered
    if (have < n) {
        cache.resize(n - 1);
        fill_twiddles(cache.data(), have < 2 ? 2 : 2 * have, n);
    }
    return cache.data();
}

// Reverses the lowest `bits` bits of i.
inline std::size_t reverse_bits(std::size_t i, int bits) {
    std::size_t r = 0;
    for (int b = 0; b < bits; ++b, i >>= 1) r = (r << 1) | (i & 1);
    return r;
}

// Permutes x[0..2^bits) into bit-reversed order (x[i] <-> x[reverse(i)]), the
// input order in which the decimation-in-time butterflies run in place on
// contiguous halves. Tiled so that the scattered accesses stay in cache: with
// i = (a, b, c), a and c of TILE_BITS bits, reverse(i) = (rc, rb, ra), so
// the tiles of middle parts b and rb trade places through two small buffers.
void bit_reverse_permute(cplx* x, int bits) {
    constexpr int TILE_BITS = 4;
    constexpr std::size_t TILE = std::size_t{1} << TILE_BITS;
    const std::size_t n = std::size_t{1} << bits;
    if (bits < 2 * TILE_BITS) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t r = reverse_bits(i, bits);
            if (i < r) std::swap(x[i], x[r]);
        }
        return;
    }
    const int mid_bits = bits - 2 * TILE_BITS;
    const int high_shift = bits - TILE_BITS;
    std::size_t rev_tile[TILE];
    for (std::size_t i = 0; i < TILE; ++i) rev_tile[i] = reverse_bits(i, TILE_BITS);
    cplx tile_b[TILE][TILE], tile_rb[TILE][TILE];
    for (std::size_t b = 0; b < (std::size_t{1} << mid_bits); ++b) {
        const std::size_t rb = reverse_bits(b, mid_bits);
        if (rb < b) continue;  // swapped when b was rb
        const std::size_t mb = b << TILE_BITS, mrb = rb << TILE_BITS;
        for (std::size_t a = 0; a < TILE; ++a) {
            for (std::size_t c = 0; c < TILE; ++c) {
                tile_b[a][c] = x[(a << high_shift) | mb | c];
                tile_rb[a][c] = x[(a << high_shift) | mrb | c];
            }
        }
        for (std::size_t c = 0; c < TILE; ++c) {
            const std::size_t high = rev_tile[c] << high_shift;
            for (std::size_t a = 0; a < TILE; ++a) {
                x[high | mrb | rev_tile[a]] = tile_b[a][c];
                x[high | mb | rev_tile[a]] = tile_rb[a][c];
            }
        }
    }
}

// Butterflies of one level on x[0..n): x[0..n/2) holds the transform of the
// even-indexed inputs, x[n/2..n) that of the odd-indexed ones. The inverse
// halves both outputs.
template <bool Inverse>
inline void combine(cplx* x, std::size_t n, const cplx* w) {
    const std::size_t half = n / 2;
    for (std::size_t k = 0; k < half; ++k) {
        const cplx e = x[k];
        const cplx t = mul(Inverse ? std::conj(w[k]) : w[k], x[k + half]);
        if constexpr (Inverse) {
            x[k] = (e + t) * 0.5;
            x[k + half] = (e - t) * 0.5;
        } else {
            x[k] = e + t;
            x[k + half] = e - t;
        }
    }
}

// Transform of n bit-reversed inputs in place, depth first so that every
// sub-transform that fits in cache is finished there; small ones level by level.
template <bool Inverse>
void transform(cplx* x, std::size_t n, const cplx* twiddles) {
    constexpr std::size_t SMALL = 1024;
    if (n <= SMALL) {
        for (std::size_t len = 2; len <= n; len *= 2) {
            const cplx* w = twiddles + (len / 2 - 1);
            for (std::size_t block = 0; block < n; block += len) combine<Inverse>(x + block, len, w);
        }
        return;
    }
    transform<Inverse>(x, n / 2, twiddles);
    transform<Inverse>(x + n / 2, n / 2, twiddles);
    combine<Inverse>(x, n, twiddles + (n / 2 - 1));
}

template <bool Inverse>
void transform_in_place(Eigen::VectorXcd& x) {
    const auto n = static_cast<std::size_t>(x.size());
    if (n <= 1) return;
    if ((n & (n - 1)) != 0) {
        throw std::invalid_argument(std::string(Inverse ? "ifft" : "fft") +
                                    ": the length must be a power of two, got " +
                                    std::to_string(n));
    }
    int bits = 0;
    while ((std::size_t{1} << bits) < n) ++bits;
    std::vector<cplx> own;
    const cplx* twiddles = twiddles_for(n, own);
    bit_reverse_permute(x.data(), bits);
    transform<Inverse>(x.data(), n, twiddles);
}

}  // namespace

void fft(Eigen::VectorXcd& x) { transform_in_place<false>(x); }

void ifft(Eigen::VectorXcd& x) { transform_in_place<true>(x); }
