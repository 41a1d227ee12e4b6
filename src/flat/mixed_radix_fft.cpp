#include "flat/mixed_radix_fft.hpp"

#include <algorithm>
#include <cmath>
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

constexpr double TWO_PI = 6.283185307179586;

// (a + ib)(c + id) by the plain formula (no recovery of infinite operands).
inline cd mul(const cd& w, const cd& x) {
    return {w.real() * x.real() - w.imag() * x.imag(), w.real() * x.imag() + w.imag() * x.real()};
}

// sign i x: +i x for the forward sign, -i x for the inverse.
template <bool Inverse>
inline cd times_i(const cd& x) {
    return Inverse ? cd(x.imag(), -x.real()) : cd(-x.imag(), x.real());
}

template <bool Inverse>
inline cd twiddle(const cd& w) {
    return Inverse ? std::conj(w) : w;
}

cd unit_root(std::int64_t j, std::int64_t n) {
    const double angle = TWO_PI * static_cast<double>(j) / static_cast<double>(n);
    return {std::cos(angle), std::sin(angle)};
}

// One self-sorting pass of radix P: m = len / P, runs of `run` contiguous
// values (the signals not yet separated times the interleaved lanes).
// Input value (k + r m) of every run, output value (P k + t), times
// w^(stride k t), w = exp(+-2 pi i / n).
template <int P, bool Inverse>
void radix_pass(const cd* in, cd* out, std::int64_t m, std::int64_t run, std::int64_t stride,
                const cd* table) {
    constexpr double C3 = -0.5;
    constexpr double S3 = 0.8660254037844386;  // sin(2 pi / 3)
    constexpr double C51 = 0.30901699437494745;  // cos(2 pi / 5)
    constexpr double C52 = -0.8090169943749475;  // cos(4 pi / 5)
    constexpr double S51 = 0.9510565162951535;   // sin(2 pi / 5)
    constexpr double S52 = 0.5877852522924731;   // sin(4 pi / 5)
    for (std::int64_t k = 0; k < m; ++k) {
        cd w[P];
        for (int t = 1; t < P; ++t) w[t] = twiddle<Inverse>(table[stride * k * t]);
        const cd* a[P];
        cd* c[P];
        for (int r = 0; r < P; ++r) a[r] = in + (k + r * m) * run;
        for (int t = 0; t < P; ++t) c[t] = out + (P * k + t) * run;
        const bool first = k == 0;  // every twiddle is 1
        for (std::int64_t i = 0; i < run; ++i) {
            cd y[P];
            if constexpr (P == 2) {
                y[0] = a[0][i] + a[1][i];
                y[1] = a[0][i] - a[1][i];
            } else if constexpr (P == 3) {
                const cd s = a[1][i] + a[2][i];
                const cd d = times_i<Inverse>(a[1][i] - a[2][i]) * S3;
                const cd base = a[0][i] + s * C3;
                y[0] = a[0][i] + s;
                y[1] = base + d;
                y[2] = base - d;
            } else if constexpr (P == 4) {
                const cd s02 = a[0][i] + a[2][i];
                const cd d02 = a[0][i] - a[2][i];
                const cd s13 = a[1][i] + a[3][i];
                const cd d13 = times_i<Inverse>(a[1][i] - a[3][i]);
                y[0] = s02 + s13;
                y[1] = d02 + d13;
                y[2] = s02 - s13;
                y[3] = d02 - d13;
            } else {
                static_assert(P == 5);
                const cd b1 = a[1][i] + a[4][i];
                const cd b2 = a[2][i] + a[3][i];
                const cd d1 = a[1][i] - a[4][i];
                const cd d2 = a[2][i] - a[3][i];
                const cd r1 = a[0][i] + b1 * C51 + b2 * C52;
                const cd r2 = a[0][i] + b1 * C52 + b2 * C51;
                const cd i1 = times_i<Inverse>(d1 * S51 + d2 * S52);
                const cd i2 = times_i<Inverse>(d1 * S52 - d2 * S51);
                y[0] = a[0][i] + b1 + b2;
                y[1] = r1 + i1;
                y[4] = r1 - i1;
                y[2] = r2 + i2;
                y[3] = r2 - i2;
            }
            c[0][i] = y[0];
            if (first) {
                for (int t = 1; t < P; ++t) c[t][i] = y[t];
            } else {
                for (int t = 1; t < P; ++t) c[t][i] = mul(w[t], y[t]);
            }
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

void sub_transform(const SubPlan& sub, std::complex<double>* x, std::complex<double>* scratch,
                   std::int64_t lanes, bool inverse) {
    cd* result = inverse ? run_passes<true>(sub, x, scratch, lanes)
                         : run_passes<false>(sub, x, scratch, lanes);
    if (result != x) std::copy(result, result + sub.n * lanes, x);
}

}  // namespace mixed_radix_detail

namespace {

// The divisor of n nearest to sqrt(n) from below; n itself up to DIRECT_MAX.
std::int64_t row_count(std::int64_t n) {
    if (n <= ComplexFftPlan::DIRECT_MAX) return n;
    std::int64_t best = 1;
    for (std::int64_t d = 1; d * d <= n; ++d) {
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
    if (n2_ > 1) {
        const std::int64_t low = std::int64_t{1} << LOW_BITS;
        low_.resize(static_cast<std::size_t>(low));
        for (std::int64_t j = 0; j < low; ++j) low_[j] = unit_root(j, n);
        high_.resize(static_cast<std::size_t>(n / low + 1));
        for (std::int64_t j = 0; j <= n / low; ++j) high_[j] = unit_root(j * low, n);
    }
}

std::complex<double> ComplexFftPlan::step_twiddle(std::int64_t j) const {
    return mul(high_[j >> LOW_BITS], low_[j & ((std::int64_t{1} << LOW_BITS) - 1)]);
}

void ComplexFftPlan::columns_pass(std::complex<double>* x, bool inverse) const {
    constexpr std::int64_t LANES = 16;
    std::vector<cd> buffer(static_cast<std::size_t>(n1_ * LANES));
    std::vector<cd> scratch(buffer.size());
    for (std::int64_t c0 = 0; c0 < n2_; c0 += LANES) {
        const std::int64_t lanes = std::min(LANES, n2_ - c0);
        cd* b = buffer.data();
        for (std::int64_t r = 0; r < n1_; ++r) {
            std::copy(x + r * n2_ + c0, x + r * n2_ + c0 + lanes, b + r * lanes);
        }
        // Twiddle exp(+-2 pi i m2 k1 / n): after the forward columns, before
        // the inverse ones.
        auto apply_twiddles = [&] {
            for (std::int64_t k1 = 1; k1 < n1_; ++k1) {
                for (std::int64_t l = 0; l < lanes; ++l) {
                    const cd w = step_twiddle((c0 + l) * k1);
                    b[k1 * lanes + l] = mul(inverse ? std::conj(w) : w, b[k1 * lanes + l]);
                }
            }
        };
        if (inverse) apply_twiddles();
        mixed_radix_detail::sub_transform(column_plan_, b, scratch.data(), lanes, inverse);
        if (!inverse) apply_twiddles();
        for (std::int64_t r = 0; r < n1_; ++r) {
            std::copy(b + r * lanes, b + (r + 1) * lanes, x + r * n2_ + c0);
        }
    }
}

void ComplexFftPlan::rows_pass(std::complex<double>* x, bool inverse) const {
    std::vector<cd> scratch(static_cast<std::size_t>(n2_));
    for (std::int64_t r = 0; r < n1_; ++r) {
        mixed_radix_detail::sub_transform(row_plan_, x + r * n2_, scratch.data(), 1, inverse);
    }
}

void ComplexFftPlan::forward(std::complex<double>* x) const {
    if (n2_ == 1) {
        std::vector<cd> scratch(static_cast<std::size_t>(n_));
        mixed_radix_detail::sub_transform(column_plan_, x, scratch.data(), 1, false);
        return;
    }
    columns_pass(x, false);
    rows_pass(x, false);
}

void ComplexFftPlan::inverse_unscaled(std::complex<double>* x) const {
    if (n2_ == 1) {
        std::vector<cd> scratch(static_cast<std::size_t>(n_));
        mixed_radix_detail::sub_transform(column_plan_, x, scratch.data(), 1, true);
        return;
    }
    rows_pass(x, true);
    columns_pass(x, true);
}

}  // namespace plumora
