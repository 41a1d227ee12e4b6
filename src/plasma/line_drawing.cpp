// The double instance of the profile block and of the wing walks: the hot
// loop of every spectrum.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "plasma/line_drawing.hpp"

#include <algorithm>

#include "plasma/kernel_clones.hpp"

namespace plumora::physics {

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

PLUMORA_KERNEL_CLONES
void evaluate_profile_block(const LineProfile<double>& p, const double* wl, long count, double* out) {
    profile_values(p, wl, count, out);
}

PLUMORA_KERNEL_CLONES
LineSpan draw_line_values(const LineProfile<double>& p, double cutoff, const double* wl, long n, long idx,
                          double* out) {
    return draw_detail::walk(cutoff, n, idx, out,
                             [&](long lo, long count, double* buf) { profile_values(p, wl + lo, count, buf); });
}

}  // namespace plumora::physics
