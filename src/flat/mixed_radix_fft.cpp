#include "flat/mixed_radix_fft.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace plumora {

bool is_smooth_length(std::int64_t n) {
    if (n < 1) return false;
    for (const std::int64_t p : {2, 3, 5}) {
        while (n % p == 0) n /= p;
    }
    return n == 1;
}

std::int64_t smooth_length_at_least(std::int64_t n) {
    if (n <= 1) return 1;
    // Every 2^a 3^b 5^c up to the power of two at or above n.
    std::int64_t best = 1;
    while (best < n) best *= 2;
    for (std::int64_t p5 = 1; p5 < best; p5 *= 5) {
        for (std::int64_t p35 = p5; p35 < best; p35 *= 3) {
            std::int64_t m = p35;
            while (m < n) m *= 2;
            best = std::min(best, m);
        }
    }
    return best;
}

namespace {

using cd = std::complex<double>;
using mixed_radix_detail::mul;
using mixed_radix_detail::unit_root;

// sign i x: +i x for the forward sign, -i x for the inverse.
template <bool Inverse>
inline cd times_i(const cd& x) {
    return Inverse ? cd(x.imag(), -x.real()) : cd(-x.imag(), x.real());
}

template <bool Inverse>
inline cd twiddle(const cd& w) {
    return Inverse ? std::conj(w) : w;
}

// Two complex values side by side, (re0, im0, re1, im1): the arithmetic of the
// passes on two butterflies at once, value by value the operations of the
// scalar formulas (negations and swaps are exact), so both give the same bits.
// Every function that takes or returns one by value is always inlined: the
// passes are compiled for several instruction sets (target_clones), which pass
// 32-byte vectors differently, so no such call may remain, even at -O0.
typedef double V4 __attribute__((vector_size(32)));
typedef long long V4i __attribute__((vector_size(32)));

struct Pair {
    V4 v;
};

[[gnu::always_inline]] inline Pair operator+(Pair a, Pair b) { return {a.v + b.v}; }
[[gnu::always_inline]] inline Pair operator-(Pair a, Pair b) { return {a.v - b.v}; }
[[gnu::always_inline]] inline Pair operator*(Pair a, double s) { return {a.v * s}; }

[[gnu::always_inline]] inline V4 swap_parts(V4 x) {
#if defined(__clang__)
    return __builtin_shufflevector(x, x, 1, 0, 3, 2);
#else
    return __builtin_shuffle(x, V4i{1, 0, 3, 2});
#endif
}

template <bool Inverse>
[[gnu::always_inline]] inline Pair times_i(Pair x) {
    // +i (a + ib) = -b + ia; -i (a + ib) = b - ia
    const V4 sign = Inverse ? V4{1.0, -1.0, 1.0, -1.0} : V4{-1.0, 1.0, -1.0, 1.0};
    return {swap_parts(x.v) * sign};
}

// A twiddle w ready for pairs: (re, re, re, re) and (-im, im, -im, im).
struct PairTwiddle {
    V4 re;
    V4 im;
};

[[gnu::always_inline]] inline PairTwiddle pair_twiddle(const cd& w) {
    return {V4{w.real(), w.real(), w.real(), w.real()},
            V4{-w.imag(), w.imag(), -w.imag(), w.imag()}};
}

// (a + ib)(c + id) = (ac - bd) + i(ad + bc), as mul.
[[gnu::always_inline]] inline Pair mul(const PairTwiddle& w, Pair x) { return {x.v * w.re + swap_parts(x.v) * w.im}; }

// Two products of two complex values each, as mul.
[[gnu::always_inline]] inline Pair mul(Pair w, Pair x) {
#if defined(__clang__)
    const V4 re = __builtin_shufflevector(w.v, w.v, 0, 0, 2, 2);
    const V4 im = __builtin_shufflevector(w.v, w.v, 1, 1, 3, 3);
#else
    const V4 re = __builtin_shuffle(w.v, V4i{0, 0, 2, 2});
    const V4 im = __builtin_shuffle(w.v, V4i{1, 1, 3, 3});
#endif
    return {x.v * re + swap_parts(x.v) * (im * V4{-1.0, 1.0, -1.0, 1.0})};
}

[[gnu::always_inline]] inline Pair load(const cd* p) {
    Pair x;
    std::memcpy(&x.v, p, sizeof(V4));
    return x;
}
[[gnu::always_inline]] inline void store(cd* p, Pair x) { std::memcpy(static_cast<void*>(p), &x.v, sizeof(V4)); }
inline cd load_one(const cd* p) { return *p; }

// The P-point DFT of a[0 .. P - 1] into y, sign +i (forward) or -i.
template <int P, bool Inverse, class V>
[[gnu::always_inline]] inline void small_dft(const V* a, V* y) {
    constexpr double C3 = -0.5;
    constexpr double S3 = 0.8660254037844386;    // sin(2 pi / 3)
    constexpr double C51 = 0.30901699437494745;  // cos(2 pi / 5)
    constexpr double C52 = -0.8090169943749475;  // cos(4 pi / 5)
    constexpr double S51 = 0.9510565162951535;   // sin(2 pi / 5)
    constexpr double S52 = 0.5877852522924731;   // sin(4 pi / 5)
    if constexpr (P == 2) {
        y[0] = a[0] + a[1];
        y[1] = a[0] - a[1];
    } else if constexpr (P == 3) {
        const V s = a[1] + a[2];
        const V d = times_i<Inverse>(a[1] - a[2]) * S3;
        const V base = a[0] + s * C3;
        y[0] = a[0] + s;
        y[1] = base + d;
        y[2] = base - d;
    } else if constexpr (P == 4) {
        const V s02 = a[0] + a[2];
        const V d02 = a[0] - a[2];
        const V s13 = a[1] + a[3];
        const V d13 = times_i<Inverse>(a[1] - a[3]);
        y[0] = s02 + s13;
        y[1] = d02 + d13;
        y[2] = s02 - s13;
        y[3] = d02 - d13;
    } else {
        static_assert(P == 5);
        const V b1 = a[1] + a[4];
        const V b2 = a[2] + a[3];
        const V d1 = a[1] - a[4];
        const V d2 = a[2] - a[3];
        const V r1 = a[0] + b1 * C51 + b2 * C52;
        const V r2 = a[0] + b1 * C52 + b2 * C51;
        const V i1 = times_i<Inverse>(d1 * S51 + d2 * S52);
        const V i2 = times_i<Inverse>(d1 * S52 - d2 * S51);
        y[0] = a[0] + b1 + b2;
        y[1] = r1 + i1;
        y[4] = r1 - i1;
        y[2] = r2 + i2;
        y[3] = r2 - i2;
    }
}

// One self-sorting pass of radix P: m = len / P, runs of `run` contiguous
// values (the signals not yet separated times the interleaved lanes).
// Input value (k + r m) of every run, output value (P k + t), times
// w^(stride k t), w = exp(+-2 pi i / n). Two values of a run at a time.
template <int P, bool Inverse>
[[gnu::always_inline]] inline void radix_pass(const cd* in, cd* out, std::int64_t m, std::int64_t run,
                                              std::int64_t stride, const cd* table) {
    for (std::int64_t k = 0; k < m; ++k) {
        cd w[P];
        PairTwiddle pw[P];
        for (int t = 1; t < P; ++t) {
            w[t] = twiddle<Inverse>(table[stride * k * t]);
            pw[t] = pair_twiddle(w[t]);
        }
        const cd* a[P];
        cd* c[P];
        for (int r = 0; r < P; ++r) a[r] = in + (k + r * m) * run;
        for (int t = 0; t < P; ++t) c[t] = out + (P * k + t) * run;
        const bool first = k == 0;  // every twiddle is 1
        std::int64_t i = 0;
        for (; i + 1 < run; i += 2) {
            Pair x[P];
            Pair y[P];
            for (int r = 0; r < P; ++r) x[r] = load(a[r] + i);
            small_dft<P, Inverse>(x, y);
            store(c[0] + i, y[0]);
            for (int t = 1; t < P; ++t) store(c[t] + i, first ? y[t] : mul(pw[t], y[t]));
        }
        for (; i < run; ++i) {
            cd x[P];
            cd y[P];
            for (int r = 0; r < P; ++r) x[r] = load_one(a[r] + i);
            small_dft<P, Inverse>(x, y);
            c[0][i] = y[0];
            for (int t = 1; t < P; ++t) c[t][i] = first ? y[t] : mul(w[t], y[t]);
        }
    }
}

template <bool Inverse>
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
cd* run_passes(const mixed_radix_detail::SubPlan& sub, cd* x, cd* scratch, std::int64_t lanes) {
    cd* in = x;
    cd* out = scratch;
    std::int64_t stride = 1;  // signals already separated
    std::int64_t len = sub.n;
    for (const int p : sub.radices) {
        const std::int64_t m = len / p;
        const std::int64_t run = stride * lanes;
        switch (p) {
            case 2: radix_pass<2, Inverse>(in, out, m, run, stride, sub.twiddles.data()); break;
            case 3: radix_pass<3, Inverse>(in, out, m, run, stride, sub.twiddles.data()); break;
            case 4: radix_pass<4, Inverse>(in, out, m, run, stride, sub.twiddles.data()); break;
            default: radix_pass<5, Inverse>(in, out, m, run, stride, sub.twiddles.data()); break;
        }
        std::swap(in, out);
        stride *= p;
        len = m;
    }
    return in;
}

}  // namespace

namespace mixed_radix_detail {

std::complex<double> unit_root(std::int64_t j, std::int64_t n) {
    const double angle = 6.283185307179586 * static_cast<double>(j) / static_cast<double>(n);
    return {std::cos(angle), std::sin(angle)};
}

SubPlan::SubPlan(std::int64_t length) : n(length) {
    std::int64_t rest = length;
    while (rest % 4 == 0) {
        radices.push_back(4);
        rest /= 4;
    }
    if (rest % 2 == 0) {
        radices.push_back(2);
        rest /= 2;
    }
    while (rest % 3 == 0) {
        radices.push_back(3);
        rest /= 3;
    }
    while (rest % 5 == 0) {
        radices.push_back(5);
        rest /= 5;
    }
    twiddles.resize(static_cast<std::size_t>(length));
    for (std::int64_t j = 0; j < length; ++j) twiddles[j] = unit_root(j, length);
}

std::complex<double>* sub_transform(const SubPlan& sub, std::complex<double>* x,
                                    std::complex<double>* scratch, std::int64_t lanes,
                                    bool inverse) {
    return inverse ? run_passes<true>(sub, x, scratch, lanes)
                   : run_passes<false>(sub, x, scratch, lanes);
}

}  // namespace mixed_radix_detail

namespace {

// The row count n1: 1 up to DIRECT_MAX; above, the largest divisor of n up to
// MAX_ROWS. Few rows and many columns at a time keep every column block (rows
// x COLUMN_LANES values, contiguous runs of COLUMN_LANES in each row) and the
// rows themselves in cache; measured faster than n1 near sqrt(n).
std::int64_t row_count(std::int64_t n) {
    if (n <= ComplexFftPlan::DIRECT_MAX) return 1;
    std::int64_t best = 1;
    for (std::int64_t d = 1; d <= ComplexFftPlan::MAX_ROWS; ++d) {
        if (n % d == 0) best = d;
    }
    return best;
}

std::int64_t checked_length(std::int64_t n) {
    if (!is_smooth_length(n)) {
        throw std::invalid_argument("ComplexFftPlan: length " + std::to_string(n) +
                                    " is not of the form 2^a 3^b 5^c");
    }
    return n;
}

}  // namespace

ComplexFftPlan::ComplexFftPlan(std::int64_t n)
    : n_(checked_length(n)), n1_(row_count(n)), n2_(n / n1_), column_plan_(n1_), row_plan_(n2_) {
    if (n1_ > 1) {
        const std::int64_t low = std::int64_t{1} << LOW_BITS;
        low_.resize(static_cast<std::size_t>(low));
        for (std::int64_t j = 0; j < low; ++j) low_[j] = unit_root(j, n);
        high_.resize(static_cast<std::size_t>(n / low + 1));
        for (std::int64_t j = 0; j <= n / low; ++j) high_[j] = unit_root(j * low, n);
        lane_twiddles_.resize(static_cast<std::size_t>(n1_ * COLUMN_LANES));
        for (std::int64_t k1 = 0; k1 < n1_; ++k1) {
            for (std::int64_t l = 0; l < COLUMN_LANES; ++l) {
                lane_twiddles_[k1 * COLUMN_LANES + l] = unit_root((l * k1) % n, n);
            }
        }
    }
}

std::complex<double> ComplexFftPlan::twiddle(std::int64_t j) const {
    return mul(high_[j >> LOW_BITS], low_[j & ((std::int64_t{1} << LOW_BITS) - 1)]);
}

namespace {

// Column block of `lanes` columns from c0: moves rows between the matrix and
// the block, multiplying each value by exp(+-2 pi i m2 k1 / n), m2 = c0 + l
// (the twiddle of row k1, column l = base_k1 exp(+-2 pi i l k1 / n)).
template <bool Inverse, bool ToBlock>
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void move_block(cd* x, cd* block, std::int64_t n1, std::int64_t n2, std::int64_t c0,
                std::int64_t lanes, const cd* lane_twiddles, std::int64_t lane_stride,
                const ComplexFftPlan& plan) {
    for (std::int64_t k1 = 0; k1 < n1; ++k1) {
        cd* row = x + k1 * n2 + c0;
        cd* b = block + k1 * lanes;
        if (k1 == 0) {  // every twiddle is 1
            for (std::int64_t l = 0; l < lanes; ++l) {
                if constexpr (ToBlock) {
                    b[l] = row[l];
                } else {
                    row[l] = b[l];
                }
            }
            continue;
        }
        const cd* lt = lane_twiddles + k1 * lane_stride;
        const cd base = twiddle<Inverse>(plan.twiddle(c0 * k1));
        const PairTwiddle pbase = pair_twiddle(base);
        std::int64_t l = 0;
        for (; l + 1 < lanes; l += 2) {
            Pair w = load(lt + l);
            if constexpr (Inverse) w.v = w.v * V4{1.0, -1.0, 1.0, -1.0};
            w = mul(pbase, w);
            if constexpr (ToBlock) {
                store(b + l, mul(w, load(row + l)));
            } else {
                store(row + l, mul(w, load(b + l)));
            }
        }
        for (; l < lanes; ++l) {
            const cd w = mul(base, twiddle<Inverse>(lt[l]));
            if constexpr (ToBlock) {
                b[l] = mul(w, row[l]);
            } else {
                row[l] = mul(w, b[l]);
            }
        }
    }
}

}  // namespace

void ComplexFftPlan::columns_pass(std::complex<double>* x, bool inverse) const {
    std::vector<cd> buffer(static_cast<std::size_t>(n1_ * COLUMN_LANES));
    std::vector<cd> scratch(buffer.size());
    for (std::int64_t c0 = 0; c0 < n2_; c0 += COLUMN_LANES) {
        const std::int64_t lanes = std::min(COLUMN_LANES, n2_ - c0);
        cd* b = buffer.data();
        const cd* lt = lane_twiddles_.data();
        if (inverse) {
            // Twiddles before the inverse columns.
            move_block<true, true>(x, b, n1_, n2_, c0, lanes, lt, COLUMN_LANES, *this);
            cd* result = mixed_radix_detail::sub_transform(column_plan_, b, scratch.data(), lanes, true);
            for (std::int64_t r = 0; r < n1_; ++r) {
                cd* row = x + r * n2_ + c0;
                for (std::int64_t l = 0; l < lanes; ++l) row[l] = result[r * lanes + l];
            }
        } else {
            for (std::int64_t r = 0; r < n1_; ++r) {
                const cd* row = x + r * n2_ + c0;
                for (std::int64_t l = 0; l < lanes; ++l) b[r * lanes + l] = row[l];
            }
            cd* result = mixed_radix_detail::sub_transform(column_plan_, b, scratch.data(), lanes, false);
            // Twiddles after the forward columns.
            move_block<false, false>(x, result, n1_, n2_, c0, lanes, lt, COLUMN_LANES, *this);
        }
    }
}

void ComplexFftPlan::rows_pass(std::complex<double>* x, bool inverse) const {
    std::vector<cd> scratch(static_cast<std::size_t>(n2_));
    for (std::int64_t r = 0; r < n1_; ++r) {
        cd* row = x + r * n2_;
        const cd* result = mixed_radix_detail::sub_transform(row_plan_, row, scratch.data(), 1, inverse);
        if (result != row) std::copy(result, result + n2_, row);
    }
}

void ComplexFftPlan::forward(std::complex<double>* x) const {
    if (n1_ > 1) columns_pass(x, false);
    rows_pass(x, false);
}

void ComplexFftPlan::inverse_unscaled(std::complex<double>* x) const {
    rows_pass(x, true);
    if (n1_ > 1) columns_pass(x, true);
}

}  // namespace plumora
