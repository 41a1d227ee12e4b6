// Adjoint of the flat loss: normalisation and the five loss formulas.
//
// normalized_loss_adjoint(y_sim, n, y_true, normalization_type, loss_type,
// weights, scale, n_weights, seed, d_y_sim, d_scale) adds seed * 2^-e *
// dL/dy_sim[i] to d_y_sim[i] (n values) and seed * 2^-e * dL/dscale to
// *d_scale (when not null), and returns {L finite, e}, where L is the
// normalised loss of the flat pipeline at these arguments:
//   m = positive_maximum(y_true) (a constant), b = y_true / m, a = y / D,
//   D = scale m                                OptimizedScaleNorm (2)
//   D = c m, c = S_yy / (S_ym + 1e-30)         AnalyticNorm (1)
//   D = f = y[positive_argmax(y)] or 1 if none  any other code;
//   L = sum of the loss terms of a and b (every undefined loss code is L2).
// The derivative is that of the branch the primal takes: f is the first
// largest simulated value, or the first NaN (a constant 1 when none is
// positive), and |a - b| has slope +1 at 0, as the dual numbers give. n = 0
// adds nothing.
//
// Edge rules. A loss that is NaN or infinite has no derivative: every value
// added is NaN and L finite is false, for the caller to make every gradient
// NaN (a pipeline may carry a NaN adjoint to exact zeros, which would look
// converged). e is 0 unless a finite loss has some dL/dy beyond 2^512:
// AnalyticNorm of a simulation far below the measured scale (at 1e-140
// against 1e14, a is about 1e96 and 1 / D about 1e236, the guard 1e-30
// setting c). The adjoint is then written in units of 2^e, its largest entry
// below 2 in magnitude, and what the caller derives from it linearly is to be
// multiplied by 2^e. The bound is not the double range itself: the pass after
// the loss multiplies the adjoint by factors well above 1 (a transform sums
// the whole grid, profiles are per metre) before the parameters' small
// derivatives bring it down, so an adjoint near the range's end, finite
// here, would overflow there.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "fitting/loss_kernels.hpp"
#include "flat/normalized_loss.hpp"

namespace plumora {

// Above this bound on |dL/dy| the adjoint is written in units of 2^e (see
// above): half the double range's exponents stay for the pass's growth.
inline constexpr double LARGE_LOSS_ADJOINT = 0x1p512;

// What normalized_loss_adjoint reports beyond the adjoint it adds.
struct LossAdjointScale {
    bool finite_loss = true;
    int exponent = 0;  // the adjoint added is dL/dy times 2^-exponent
};

// dL/da_i for one loss term; a, b the normalised values.
inline double loss_term_slope(int loss_type, double a, double b) {
    switch (loss_type) {
        case 1:  // (a - b)^2 / (b^2 + 0.05)
            return 2.0 * (a - b) / (b * b + 0.05);
        case 2: {  // |a - b|, sgn(0) = +1, NaN at NaN
            const double d = a - b;
            return d < 0.0 ? -1.0 : (d >= 0.0 ? 1.0 : d);
        }
        case 3:  // (ln(a + 1) - ln(b + 1))^2
            return 2.0 * (std::log(a + 1.0) - std::log(b + 1.0)) / (a + 1.0);
        default:  // (a - b)^2
            return 2.0 * (a - b);
    }
}

// The loss term of one pixel by the primal's own formula (codes 0 to 3; the
// intensity weight comes from b, as on the flat road).
inline double loss_term(int loss_type, double a, double b) {
    return loss_kernels::score(static_cast<LossType>(loss_type), &a, &b, &b, nullptr, 1);
}

inline LossAdjointScale normalized_loss_adjoint(const double* y_sim, std::uint64_t n, const double* y_true,
                                                int normalization_type, int loss_type, const double* weights,
                                                double scale, std::uint64_t n_weights, double seed, double* d_y_sim,
                                                double* d_scale) {
    if (n == 0) return {};
    const double m = positive_maximum(y_true, n);

    // a = y / D as the primal forms it, and what the derivative of D needs.
    std::vector<double> a(n);
    double divisor = 1.0;
    double s_yy = 0.0, s_ym_reg = 0.0, y_max = 0.0, t_max = 0.0;  // AnalyticNorm; maxima of |y|, |y_true|
    std::uint64_t f_index = n;  // MaxNorm: index that sets f, n when f is the constant 1
    if (normalization_type == 2) {
        divisor = scale * m;
    } else if (normalization_type == 1) {
        double s_ym = 0.0;
        for (std::uint64_t i = 0; i < n; ++i) {
            s_yy += y_sim[i] * y_sim[i];
            s_ym += y_true[i] * y_sim[i];
            y_max = std::fmax(y_max, std::abs(y_sim[i]));
            t_max = std::fmax(t_max, std::abs(y_true[i]));
        }
        s_ym_reg = s_ym + 1e-30;
        divisor = s_yy / s_ym_reg * m;
    } else {
        f_index = positive_argmax(y_sim, n);
        if (f_index < n) divisor = y_sim[f_index];
    }
    for (std::uint64_t i = 0; i < n; ++i) a[i] = y_sim[i] / divisor;

    // ga[i] = seed * dL/da_i, with the loss itself summed as the primal sums it.
    std::vector<double> ga(n);
    double loss = 0.0, ga_max = 0.0;
    if (loss_type == 4 && weights != nullptr && n_weights == n) {
        // sum w (a - b)^2 / (sum w + 1e-30): the denominator is constant.
        double w_sum = 0.0;
        for (std::uint64_t i = 0; i < n; ++i) {
            const double d = a[i] - y_true[i] / m;
            loss += weights[i] * (d * d);
            w_sum += weights[i];
        }
        loss = loss / (w_sum + 1e-30);
        const double inv = seed / (w_sum + 1e-30);
        for (std::uint64_t i = 0; i < n; ++i) {
            ga[i] = 2.0 * weights[i] * (a[i] - y_true[i] / m) * inv;
            ga_max = std::fmax(ga_max, std::abs(ga[i]));
        }
    } else {
        const int code = (loss_type >= 0 && loss_type <= 3) ? loss_type : 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            const double b = y_true[i] / m;
            loss += loss_term(code, a[i], b);
            ga[i] = seed * loss_term_slope(code, a[i], b);
            ga_max = std::fmax(ga_max, std::abs(ga[i]));
        }
    }
    if (!std::isfinite(loss)) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (std::uint64_t i = 0; i < n; ++i) d_y_sim[i] += nan;
        if (d_scale != nullptr) *d_scale += nan;
        return {false, 0};
    }

    // Through the normalisation: dL/dy_j = h_j / D with
    //   OptimizedScaleNorm  h_j = ga_j; dL/dscale = -G / scale, G = sum ga a
    //   AnalyticNorm        h_j = ga_j - Q (2 y_j / S_yy - y_true_j / (S_ym + 1e-30)), Q = sum ga y
    //                       (a_i = y_i / (c m), d ln c / dy_j = 2 y_j / S_yy - y_true_j / (S_ym + 1e-30))
    //   MaxNorm             h_j = ga_j - [j = k] G  (a_i = y_i / y_k)
    // h_max bounds |h_j|; where h_max / |D| exceeds LARGE_LOSS_ADJOINT, h and D
    // are scaled apart.
    double g = 0.0;  // G, or Q under AnalyticNorm
    double h_max = ga_max;
    if (normalization_type == 1) {
        for (std::uint64_t i = 0; i < n; ++i) g += ga[i] * y_sim[i];
        h_max += std::abs(g) * (2.0 * y_max / s_yy + t_max / s_ym_reg);
    } else {
        for (std::uint64_t i = 0; i < n; ++i) g += ga[i] * a[i];
        if (normalization_type != 2 && f_index < n) h_max += std::abs(g);
    }
    int exponent = 0;
    double unit = 1.0, inv = 1.0 / divisor;  // d_y_sim[j] += (h_j unit) inv
    if (std::isfinite(h_max) && h_max / std::abs(divisor) > LARGE_LOSS_ADJOINT) [[unlikely]] {
        int e_h = 0, e_d = 0;
        std::frexp(h_max, &e_h);
        inv = 1.0 / std::frexp(divisor, &e_d);  // 1 / mantissa, in (1, 2]
        unit = std::ldexp(1.0, -e_h);
        exponent = e_h - e_d;
    }
    if (normalization_type == 2) {
        for (std::uint64_t i = 0; i < n; ++i) d_y_sim[i] += ga[i] * unit * inv;
        // d(y / (scale m)) / dscale = -a / scale; in units of 2^exponent, -G unit m / mantissa(D)
        if (d_scale != nullptr) *d_scale -= exponent == 0 ? g / scale : g * unit * (m * inv);
    } else if (normalization_type == 1) {
        for (std::uint64_t i = 0; i < n; ++i) {
            const double h = ga[i] - g * (2.0 * y_sim[i] / s_yy - y_true[i] / s_ym_reg);
            d_y_sim[i] += h * unit * inv;
        }
    } else {
        for (std::uint64_t i = 0; i < n; ++i) d_y_sim[i] += ga[i] * unit * inv;
        // a_i = y_i / y_k: the maximum itself carries -G / f
        if (f_index < n) d_y_sim[f_index] -= g * unit * inv;
    }
    return {true, exponent};
}

}  // namespace plumora
