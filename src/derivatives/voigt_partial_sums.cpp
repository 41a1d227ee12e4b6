// Seed-weighted Voigt partial sums of the line kernel's adjoint: the hot loop
// of the reverse passes' redraw.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "derivatives/adjoint_line_kernel.hpp"

namespace plumora {

namespace {

constexpr int LANES = 8;  // interleaved partial sums per quantity

}  // namespace

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void voigt_partial_sums(const VoigtShape<double>& shape, double centre, const double* w, const double* g, long n,
                        double sums[4]) {
    using namespace voigt_detail;
    const double r = shape.r;
    double ya[4], ya2[4], cya[4];
    for (int i = 0; i < 4; ++i) {
        ya[i] = shape.ya[i];
        ya2[i] = shape.ya2[i];
        cya[i] = shape.cya[i];
    }
    double acc[4][LANES] = {};
    for (long lo = 0; lo < n; lo += LANES) {
        const int count = static_cast<int>(std::min<long>(LANES, n - lo));
        for (int l = 0; l < count; ++l) {
            const double o = w[lo + l] - centre;
            const double x = o * r;
            double v = 0.0, vx = 0.0, vy = 0.0;
            for (int i = 0; i < 4; ++i) {
                const double xb = x - B[i];
                const double inv = 1.0 / (ya2[i] + xb * xb);
                const double term = (cya[i] + D[i] * xb) * inv;
                v += term;
                // d term/dx = (D_i - 2 term (x - B_i)) / den_i, d term/dy = (C_i - 2 term (y - A_i)) / den_i
                vx += (D[i] - 2.0 * term * xb) * inv;
                vy += (C[i] - 2.0 * term * ya[i]) * inv;
            }
            const double gl = g[lo + l];
            acc[0][l] += gl * v;
            acc[1][l] += gl * vx;
            acc[2][l] += gl * (o * vx);
            acc[3][l] += gl * vy;
        }
    }
    for (int q = 0; q < 4; ++q) {
        const double* a = acc[q];
        sums[q] = ((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7]));
    }
}

}  // namespace plumora
