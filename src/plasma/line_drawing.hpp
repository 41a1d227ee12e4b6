// Drawing one line onto a wavelength grid: the wing walks of the line-emission
// kernel.
//
// The profile value at grid point k is v(k) = 1e9 eps voigt(wl[k] - c, sigma,
// gamma), W m^-4 sr^-1, c = lambda + shift. idx, in -1 .. n, places the walks
// (the kernel passes the index of the last grid point at or below c, -1 when
// there is none). The left walk visits min(idx, n - 1), then downwards to 0;
// the right walk visits idx + 1 upwards to n - 1. Each walk adds v(k) to
// out[k] while v(k) > cutoff and ends at the first point whose value is not
// above the cut-off (a NaN included), which receives nothing.
//
// The walks evaluate the profile in short blocks (a branch-free loop the
// compiler vectorises) and then find how far the block stays above the
// cut-off; the arithmetic of each value is that of voigt_profile.
#pragma once

#include <algorithm>
#include <type_traits>

#include "plasma/scalar.hpp"
#include "plasma/voigt_profile.hpp"

namespace plumora::physics {

// The grid points a drawn line touched: [left_begin, left_end) by the left
// walk, [right_begin, right_end) by the right walk; either may be empty.
struct LineSpan {
    long left_begin = 0;
    long left_end = 0;
    long right_begin = 0;
    long right_end = 0;
};

// One drawn line: centre c (nm), amplitude 1e9 eps and its Voigt shape.
template <class T>
struct LineProfile {
    T centre;
    T amplitude;
    VoigtShape<T> shape;

    // v(k) at grid wavelength w.
    T operator()(double w) const { return amplitude * shape(w - centre); }
};

inline constexpr long DRAW_BLOCK = 16;

// out[j] = p(wl[j]) for j < count. Compiled for several instruction sets and
// chosen at run time; no contraction into fused multiply-adds, so the values
// are those of voigt_profile bit for bit.
void evaluate_profile_block(const LineProfile<double>& p, const double* wl, long count, double* out);

// draw_line of a double profile: the same walks, compiled as the profile
// block is (each block's values, its run above the cut-off and its additions
// in one place).
LineSpan draw_line_values(const LineProfile<double>& p, double cutoff, const double* wl, long n, long idx,
                          double* out);

namespace draw_detail {

// Whether the scalar provides its own evaluate_profile_block (found by
// argument-dependent lookup, as the dual numbers of the derivative passes do).
template <class T>
inline constexpr bool has_own_block = requires(const LineProfile<T>& p, const double* wl, long count, T* buf) {
    evaluate_profile_block(p, wl, count, buf);
};

// buf[j] = v(wl[lo + j]) for j < count: the scalar's own block where it has
// one, the plain loop otherwise.
template <class T>
inline void evaluate_block(const LineProfile<T>& p, const double* wl, long lo, long count, T* buf) {
    if constexpr (std::is_same_v<T, double> || has_own_block<T>) {
        evaluate_profile_block(p, wl + lo, count, buf);
    } else {
        for (long j = 0; j < count; ++j) buf[j] = p(wl[lo + j]);
    }
}

}  // namespace draw_detail

// Adds the line to out (n grid points) and returns the points it touched,
// the left walk starting at min(idx, n - 1), the right one at idx + 1 (idx in
// -1 .. n). With out null nothing is written and only the span is found (the
// walks' decisions compare values only, so a derivative pass can replay them
// on the double values).
template <class T>
LineSpan draw_line(const LineProfile<T>& p, double cutoff, const double* wl, long n, long idx, T* out);

namespace draw_detail {

// out[k] += v(wl[k]) for begin <= k < end.
template <class T>
void add_profile(const LineProfile<T>& p, const double* wl, long begin, long end, T* out) {
    T buf[DRAW_BLOCK];
    for (long lo = begin; lo < end; lo += DRAW_BLOCK) {
        const long count = std::min(DRAW_BLOCK, end - lo);
        evaluate_block(p, wl, lo, count, buf);
        for (long i = 0; i < count; ++i) out[lo + i] += buf[i];
    }
}

// The walks of draw_line over n grid points, with evaluate(lo, count, buf)
// setting buf[j] to the line's value at grid point lo + j for j < count.
template <class T, class Evaluate>
[[gnu::always_inline]] inline LineSpan walk(double cutoff, long n, long idx, T* out, Evaluate&& evaluate) {
    LineSpan span;
    T buf[DRAW_BLOCK];

    // Left walk, block by block downwards from min(idx, n - 1).
    const long left_start = std::min(idx, n - 1);
    span.left_begin = span.left_end = left_start + 1;
    for (long hi = left_start; hi >= 0;) {
        const long lo = std::max(0L, hi - DRAW_BLOCK + 1);
        const long count = hi - lo + 1;
        evaluate(lo, count, buf);
        long j = count;
        while (j > 0 && value_of(buf[j - 1]) > cutoff) --j;
        if (out) {
            for (long i = j; i < count; ++i) out[lo + i] += buf[i];
        }
        span.left_begin = lo + j;
        if (j > 0) break;
        hi = lo - 1;
    }

    // Right walk, block by block upwards from idx + 1.
    span.right_begin = span.right_end = std::min(idx + 1, n);
    for (long lo = idx + 1; lo < n;) {
        const long count = std::min(DRAW_BLOCK, n - lo);
        evaluate(lo, count, buf);
        long j = 0;
        while (j < count && value_of(buf[j]) > cutoff) ++j;
        if (out) {
            for (long i = 0; i < j; ++i) out[lo + i] += buf[i];
        }
        span.right_end = lo + j;
        if (j < count) break;
        lo += count;
    }
    return span;
}

}  // namespace draw_detail

template <class T>
LineSpan draw_line(const LineProfile<T>& p, double cutoff, const double* wl, long n, long idx, T* out) {
    if constexpr (std::is_same_v<T, double>) {
        return draw_line_values(p, cutoff, wl, n, idx, out);
    } else {
        // The walks' decisions are those of the values, which the double
        // profile finds. A scalar with its own profile block (values bit for
        // bit those of the double profile, at a small multiple of its cost)
        // walks in its own blocks; any other is evaluated on the drawn points
        // only, after a walk of the double profile.
        if (!out || !draw_detail::has_own_block<T>) {
            const LineProfile<double> values{value_of(p.centre), value_of(p.amplitude),
                                             VoigtShape<double>::value_shape(p.shape)};
            const LineSpan span = draw_line(values, cutoff, wl, n, idx, static_cast<double*>(nullptr));
            if (out) {
                draw_detail::add_profile(p, wl, span.left_begin, span.left_end, out);
                draw_detail::add_profile(p, wl, span.right_begin, span.right_end, out);
            }
            return span;
        }
        return draw_detail::walk(cutoff, n, idx, out, [&](long lo, long count, T* buf) {
            draw_detail::evaluate_block(p, wl, lo, count, buf);
        });
    }
}

}  // namespace plumora::physics
