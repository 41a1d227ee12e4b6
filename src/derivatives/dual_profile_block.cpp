// The dual instances of the profile block: the hot loop of the Jacobian's
// forward passes.
//
// A drawn line's profile v(w) = a S(w - c), S = scale s(x, y) with
// x = (w - c) r and y = gamma r, depends on the directions only through the
// line's amplitude a, centre c and the shape's r, y and scale. So each point
// is evaluated in doubles, the value with the operations of the double
// profile (bit for bit) and the partials ds/dx and ds/dy beside it, and each
// tangent lane is the chain rule
//   dv = (da scale + a dscale) s + a scale (s_x (offset dr - r dc) + s_y dy)
// with the line's lane coefficients formed once per block. Points go through
// the instruction set's vectors, lanes through the dual's.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <algorithm>
#include <array>

#include "derivatives/dual.hpp"
#include "plasma/kernel_clones.hpp"
#include "plasma/line_drawing.hpp"

namespace plumora {

namespace {

// Points evaluated per inner block (the walks' blocks are not longer).
constexpr long CHUNK = physics::DRAW_BLOCK;

template <int N>
[[gnu::always_inline]] inline void lanes_block(const physics::LineProfile<Dual<N>>& p, const double* wl, long count,
                                               Dual<N>* out) {
    using namespace voigt_detail;
    const VoigtShape<double> shape = VoigtShape<double>::value_shape(p.shape);
    const double a = p.amplitude.v;
    const double c = p.centre.v;
    const double r = shape.r;
    const double scale = shape.scale;

    // Lane coefficients of s, s_x, offset s_x and s_y. y_i = y - A_i moves
    // with y, so every ya[i] carries y's tangent.
    const double a_scale = a * scale;
    const double a_scale_r = a_scale * r;
    std::array<double, N> k_s, k_x, k_ox, k_y;
    bool shape_moves = false;
    for (int l = 0; l < N; ++l) {
        const double dc = p.centre.d[l], dr = p.shape.r.d[l], dy = p.shape.ya[0].d[l];
        const double dscale = p.shape.scale.d[l];
        shape_moves |= dc != 0.0 || dr != 0.0 || dy != 0.0 || dscale != 0.0;
        k_s[l] = p.amplitude.d[l] * scale + a * dscale;
        k_x[l] = -(a_scale_r * dc);
        k_ox[l] = a_scale * dr;
        k_y[l] = a_scale * dy;
    }

    for (long lo = 0; lo < count; lo += CHUNK) {
        const long m = std::min(CHUNK, count - lo);
        double s[CHUNK], sx[CHUNK], osx[CHUNK], sy[CHUNK];
        const double* w = wl + lo;
        const bool paired = pairs_between(shape, (w[0] - c) * r, (w[m - 1] - c) * r);
        if (shape_moves) {
            // The sum and its partials at each point (sum_at's form choice
            // made once for the block when its ends take the paired form).
            auto store = [&](long j, double offset, const VoigtSums& v) {
                s[j] = v.v;
                sx[j] = v.vx;
                osx[j] = offset * v.vx;
                sy[j] = v.vy;
            };
            if (paired) {
                for (long j = 0; j < m; ++j) {
                    const double offset = w[j] - c;
                    store(j, offset, paired_sums(shape, offset * r));
                }
            } else {
                for (long j = 0; j < m; ++j) {
                    const double offset = w[j] - c;
                    store(j, offset, voigt_sums(shape, offset * r));
                }
            }
            for (long j = 0; j < m; ++j) {
                Dual<N>& o = out[lo + j];
                o.v = a * (s[j] * scale);
                for (int l = 0; l < N; ++l) {
                    o.d[l] = k_s[l] * s[j] + k_x[l] * sx[j] + k_ox[l] * osx[j] + k_y[l] * sy[j];
                }
            }
        } else {
            // Only the amplitude moves: dv = da scale s.
            if (paired) {
                for (long j = 0; j < m; ++j) s[j] = shape.paired_sum((w[j] - c) * r);
            } else {
                for (long j = 0; j < m; ++j) s[j] = shape.sum_at(w[j] - c);
            }
            for (long j = 0; j < m; ++j) {
                Dual<N>& o = out[lo + j];
                o.v = a * (s[j] * scale);
                for (int l = 0; l < N; ++l) o.d[l] = k_s[l] * s[j];
            }
        }
    }
}

}  // namespace

PLUMORA_KERNEL_CLONES
void evaluate_profile_block(const physics::LineProfile<Dual<1>>& p, const double* wl, long count, Dual<1>* out) {
    lanes_block<1>(p, wl, count, out);
}

PLUMORA_KERNEL_CLONES
void evaluate_profile_block(const physics::LineProfile<Dual<2>>& p, const double* wl, long count, Dual<2>* out) {
    lanes_block<2>(p, wl, count, out);
}

PLUMORA_KERNEL_CLONES
void evaluate_profile_block(const physics::LineProfile<Dual<4>>& p, const double* wl, long count, Dual<4>* out) {
    lanes_block<4>(p, wl, count, out);
}

PLUMORA_KERNEL_CLONES
void evaluate_profile_block(const physics::LineProfile<Dual<8>>& p, const double* wl, long count, Dual<8>* out) {
    lanes_block<8>(p, wl, count, out);
}

}  // namespace plumora
