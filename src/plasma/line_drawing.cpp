// The double instance of the profile block: the hot loop of every spectrum.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "plasma/line_drawing.hpp"

namespace plumora::physics {

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void evaluate_profile_block(const LineProfile<double>& p, const double* wl, long count, double* out) {
    for (long j = 0; j < count; ++j) out[j] = p(wl[j]);
}

}  // namespace plumora::physics
