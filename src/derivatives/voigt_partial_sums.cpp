// Seed-weighted Voigt partial sums of the line kernel's adjoint: the hot loop
// of the reverse passes' redraw.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "derivatives/adjoint_line_kernel.hpp"
#include "plasma/kernel_clones.hpp"

namespace plumora {

namespace {

constexpr int LANES = 8;  // interleaved partial sums per quantity

// The sums with the form of each point chosen by `sums_at` (paired_sums for
// a span whose ends take the paired form, voigt_sums otherwise).
template <class SumsAt>
[[gnu::always_inline]] inline void weighted_sums(const VoigtShape<double>& shape, double centre, const double* w,
                                                 const double* g, long n, double sums[4], SumsAt&& sums_at) {
    const double r = shape.r;
    double acc[4][LANES] = {};
    for (long lo = 0; lo < n; lo += LANES) {
        const int count = static_cast<int>(std::min<long>(LANES, n - lo));
        for (int l = 0; l < count; ++l) {
            const double o = w[lo + l] - centre;
            const VoigtSums v = sums_at(o * r);
            const double gl = g[lo + l];
            acc[0][l] += gl * v.v;
            acc[1][l] += gl * v.vx;
            acc[2][l] += gl * (o * v.vx);
            acc[3][l] += gl * v.vy;
        }
    }
    for (int q = 0; q < 4; ++q) {
        const double* a = acc[q];
        sums[q] = ((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7]));
    }
}

}  // namespace

PLUMORA_KERNEL_CLONES
void voigt_partial_sums(const VoigtShape<double>& shape, double centre, const double* w, const double* g, long n,
                        double sums[4]) {
    if (n > 0 && pairs_between(shape, (w[0] - centre) * shape.r, (w[n - 1] - centre) * shape.r)) {
        weighted_sums(shape, centre, w, g, n, sums, [&](double x) { return paired_sums(shape, x); });
    } else {
        weighted_sums(shape, centre, w, g, n, sums, [&](double x) { return voigt_sums(shape, x); });
    }
}

}  // namespace plumora
