// The dual instances of the profile block: the hot loop of the Jacobian's
// forward passes, lane loops that vectorise on wide instruction sets.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "derivatives/dual.hpp"
#include "plasma/line_drawing.hpp"

namespace plumora {

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define PLUMORA_PROFILE_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define PLUMORA_PROFILE_CLONES
#endif

PLUMORA_PROFILE_CLONES
void evaluate_profile_block(const physics::LineProfile<Dual<1>>& p, const double* wl, long count, Dual<1>* out) {
    for (long j = 0; j < count; ++j) out[j] = p(wl[j]);
}

PLUMORA_PROFILE_CLONES
void evaluate_profile_block(const physics::LineProfile<Dual<2>>& p, const double* wl, long count, Dual<2>* out) {
    for (long j = 0; j < count; ++j) out[j] = p(wl[j]);
}

PLUMORA_PROFILE_CLONES
void evaluate_profile_block(const physics::LineProfile<Dual<4>>& p, const double* wl, long count, Dual<4>* out) {
    for (long j = 0; j < count; ++j) out[j] = p(wl[j]);
}

PLUMORA_PROFILE_CLONES
void evaluate_profile_block(const physics::LineProfile<Dual<8>>& p, const double* wl, long count, Dual<8>* out) {
    for (long j = 0; j < count; ++j) out[j] = p(wl[j]);
}

}  // namespace plumora
