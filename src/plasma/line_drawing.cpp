// The double instance of the profile block and of the wing walks: the hot
// loop of every spectrum.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "plasma/line_drawing.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace plumora::physics {

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define PLUMORA_DRAW_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define PLUMORA_DRAW_CLONES
#endif

namespace {

// out[j] = p(wl[j]) for j < count; a block whose ends take the paired form
// (so every point between does) runs without the choice of form.
[[gnu::always_inline]] inline void profile_values(const LineProfile<double>& p, const double* wl, long count,
                                                  double* out) {
    const VoigtShape<double>& s = p.shape;
    if (count > 0 && pairs_between(s, (wl[0] - p.centre) * s.r, (wl[count - 1] - p.centre) * s.r)) {
        for (long j = 0; j < count; ++j) out[j] = p.amplitude * (s.paired_sum((wl[j] - p.centre) * s.r) * s.scale);
    } else {
        for (long j = 0; j < count; ++j) out[j] = p(wl[j]);
    }
}

}  // namespace

PLUMORA_DRAW_CLONES
void evaluate_profile_block(const LineProfile<double>& p, const double* wl, long count, double* out) {
    profile_values(p, wl, count, out);
}

namespace {

static_assert(DRAW_BLOCK <= 32, "a block's decisions fit in one 32-bit mask");

// buf[j] = p(wl[lo + j]) for j < count, and bit j of the result set where
// buf[j] > cutoff (a NaN is not).
[[gnu::always_inline]] inline std::uint32_t evaluate_and_compare(const LineProfile<double>& p, const double* wl,
                                                               long lo, long count, double cutoff, double* buf) {
    profile_values(p, wl + lo, count, buf);
    std::uint32_t above = 0;
    for (long j = 0; j < count; ++j) above |= static_cast<std::uint32_t>(buf[j] > cutoff) << j;
    return above;
}

}  // namespace

PLUMORA_DRAW_CLONES
LineSpan draw_line_values(const LineProfile<double>& p, double cutoff, const double* wl, long n, long idx,
                          double* out) {
    LineSpan span;
    double buf[DRAW_BLOCK];

    // Left walk, block by block downwards from min(idx, n - 1): the run above
    // the cut-off from the block's top.
    const long left_start = std::min(idx, n - 1);
    span.left_begin = span.left_end = left_start + 1;
    for (long hi = left_start; hi >= 0;) {
        const long lo = std::max(0L, hi - DRAW_BLOCK + 1);
        const long count = hi - lo + 1;
        const std::uint32_t above = evaluate_and_compare(p, wl, lo, count, cutoff, buf);
        const long run = std::countl_one(above << (32 - count));
        const long j = count - run;
        if (out) {
            for (long i = j; i < count; ++i) out[lo + i] += buf[i];
        }
        span.left_begin = lo + j;
        if (j > 0) break;
        hi = lo - 1;
    }

    // Right walk, block by block upwards from idx + 1: the run from the
    // block's bottom.
    span.right_begin = span.right_end = std::min(idx + 1, n);
    for (long lo = idx + 1; lo < n;) {
        const long count = std::min(DRAW_BLOCK, n - lo);
        const std::uint32_t above = evaluate_and_compare(p, wl, lo, count, cutoff, buf);
        const long j = std::countr_one(above);
        if (out) {
            for (long i = 0; i < j; ++i) out[lo + i] += buf[i];
        }
        span.right_end = lo + j;
        if (j < count) break;
        lo += count;
    }
    return span;
}

}  // namespace plumora::physics
