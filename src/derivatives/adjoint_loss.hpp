// Adjoint of the flat loss: normalisation and the five loss formulas.
//
// normalized_loss_adjoint(y_sim, n, y_true, normalization_type, loss_type,
// weights, scale, n_weights, seed, d_y_sim, d_scale) adds seed * dL/dy_sim[i]
// to d_y_sim[i] (n values) and seed * dL/dscale to *d_scale, where L is the
// normalised loss of the flat pipeline at these arguments:
//   m = positive_maximum(y_true) (a constant), b = y_true / m;
//   a = y / (scale m)          OptimizedScaleNorm (2)
//   a = y / (c m), c = S_yy / (S_ym + 1e-30)   AnalyticNorm (1)
//   a = y / f, f = y[positive_argmax(y)] or 1 if none   any other code;
//   L = sum of the loss terms of a and b (every undefined loss code is L2).
// The derivative is that of the branch the primal takes: f is the first
// largest simulated value, or the first NaN (a constant 1 when none is
// positive), and |a - b| has slope +1 at 0, as the dual numbers give, and a
// NaN slope at NaN. n = 0 adds nothing.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "flat/normalized_loss.hpp"

namespace plumora {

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

inline void normalized_loss_adjoint(const double* y_sim, std::uint64_t n, const double* y_true,
                                    int normalization_type, int loss_type, const double* weights,
                                    double scale, std::uint64_t n_weights, double seed, double* d_y_sim,
                                    double* d_scale) {
    if (n == 0) return;
    const double m = positive_maximum(y_true, n);

    // Normalised simulated spectrum, as the primal forms it.
    std::vector<double> a(n);
    double c = 0.0, s_ym_reg = 0.0;
    double f = 1.0;
    std::uint64_t f_index = n;  // index that sets f, n when f is the constant 1
    if (normalization_type == 2) {
        for (std::uint64_t i = 0; i < n; ++i) a[i] = y_sim[i] / (scale * m);
    } else if (normalization_type == 1) {
        double s_yy = 0.0, s_ym = 0.0;
        for (std::uint64_t i = 0; i < n; ++i) {
            s_yy += y_sim[i] * y_sim[i];
            s_ym += y_true[i] * y_sim[i];
        }
        s_ym_reg = s_ym + 1e-30;
        c = s_yy / s_ym_reg;
        for (std::uint64_t i = 0; i < n; ++i) a[i] = y_sim[i] / (c * m);
    } else {
        f_index = positive_argmax(y_sim, n);
        if (f_index < n) f = y_sim[f_index];
        for (std::uint64_t i = 0; i < n; ++i) a[i] = y_sim[i] / f;
    }

    // ga[i] = seed * dL/da_i.
    std::vector<double> ga(n);
    if (loss_type == 4 && weights != nullptr && n_weights == n) {
        // sum w (a - b)^2 / (sum w + 1e-30): the denominator is constant.
        double w_sum = 0.0;
        for (std::uint64_t i = 0; i < n; ++i) w_sum += weights[i];
        const double inv = seed / (w_sum + 1e-30);
        for (std::uint64_t i = 0; i < n; ++i) ga[i] = 2.0 * weights[i] * (a[i] - y_true[i] / m) * inv;
    } else {
        const int code = (loss_type >= 0 && loss_type <= 3) ? loss_type : 0;
        for (std::uint64_t i = 0; i < n; ++i) ga[i] = seed * loss_term_slope(code, a[i], y_true[i] / m);
    }

    // Through the normalisation: a = y / D with D a function of y (or scale).
    double ga_dot_a = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) ga_dot_a += ga[i] * a[i];
    if (normalization_type == 2) {
        const double inv = 1.0 / (scale * m);
        for (std::uint64_t i = 0; i < n; ++i) d_y_sim[i] += ga[i] * inv;
        // d(y / (scale m)) / dscale = -a / scale
        if (d_scale != nullptr) *d_scale -= ga_dot_a / scale;
    } else if (normalization_type == 1) {
        // a_i = y_i / (c m); dc/dy_j = (2 y_j - c y_true_j) / (S_ym + 1e-30)
        const double inv = 1.0 / (c * m);
        const double gc = -ga_dot_a / c;
        for (std::uint64_t i = 0; i < n; ++i)
            d_y_sim[i] += ga[i] * inv + gc * (2.0 * y_sim[i] - c * y_true[i]) / s_ym_reg;
    } else {
        const double inv = 1.0 / f;
        for (std::uint64_t i = 0; i < n; ++i) d_y_sim[i] += ga[i] * inv;
        // a_i = y_i / y_k: the maximum itself carries -sum(ga a) / f
        if (f_index < n) d_y_sim[f_index] -= ga_dot_a * inv;
    }
}

}  // namespace plumora
