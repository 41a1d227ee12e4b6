// Scalar end of the flat pipeline: normalise the simulated and the measured
// spectrum to a common scale, then score their difference.
//
// Two stages, composed by compute_normalized_loss:
//   normalize_spectra  y_sim, y_true -> a (simulated), b (measured)
//   spectral_loss      a, b          -> loss
// Normalisation codes (NormalizationType): 0 MaxNorm, 1 AnalyticNorm,
// 2 OptimizedScaleNorm; any other code is MaxNorm. Loss codes (LossType):
// 0 L2, 1 intensity-weighted, 2 L1, 3 log-L2, 4 weighted L2; any other code
// is L2 (the record never holds another code: build_const_data refuses it).
// Sums start at 0 and run in increasing index; the result is the sum itself,
// not a mean. n = 0 gives 0 for every code. Only the 1e-30 terms
// guard a division: zero maxima or a zero scale give IEEE infinities or NaN.
// A NaN anywhere in either spectrum makes the loss NaN under every code.
//
// T is the scalar of the simulated spectrum and the scale (double, or a dual
// number); the measured spectrum and the weights are constants. Maxima compare
// values only, so every scalar mode takes the same branch.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "fitting/loss_kernels.hpp"
#include "fitting/loss_types.hpp"
#include "plasma/scalar.hpp"

namespace plumora {

// Index of the first largest value when it exceeds 0, of the first NaN value
// when there is one, or n when no value exceeds 0.
template <class T>
std::uint64_t positive_argmax(const T* x, std::uint64_t n) {
    double m = 0.0;
    std::uint64_t k = n;
    for (std::uint64_t i = 0; i < n; ++i) {
        const double v = value_of(x[i]);
        if (v > m) {
            m = v;
            k = i;
        } else if (!(v <= m)) {
            return i;  // NaN
        }
    }
    return k;
}

// max(0, largest value), or the first NaN: a spectrum holding NaN has no
// maximum, and its normalisation must not turn into a finite one.
inline double positive_maximum(const double* x, std::uint64_t n) {
    const std::uint64_t k = positive_argmax(x, n);
    return k < n ? x[k] : 0.0;
}

// a[i] and b[i] for i < n (both resized to n); m = positive_maximum(y_true).
template <class T>
void normalize_spectra(const T* y_sim, std::uint64_t n, const double* y_true,
                       std::int32_t normalization_type, const T& scale, std::vector<T>& a,
                       std::vector<double>& b) {
    const double m = positive_maximum(y_true, n);
    a.resize(n);
    b.resize(n);
    for (std::uint64_t i = 0; i < n; ++i) b[i] = y_true[i] / m;
    if (normalization_type == static_cast<std::int32_t>(OptimizedScaleNorm)) {
        const T divisor = scale * m;
        for (std::uint64_t i = 0; i < n; ++i) a[i] = y_sim[i] / divisor;
    } else if (normalization_type == static_cast<std::int32_t>(AnalyticNorm)) {
        // c = S_yy / (S_ym + 1e-30), the least-squares scale of y_sim onto y_true.
        const T c = loss_kernels::optimal_scale(y_sim, y_true, static_cast<std::size_t>(n));
        const T divisor = c * m;
        for (std::uint64_t i = 0; i < n; ++i) a[i] = y_sim[i] / divisor;
    } else {
        const std::uint64_t k = positive_argmax(y_sim, n);
        const T f = k < n ? y_sim[k] : T(1.0);
        for (std::uint64_t i = 0; i < n; ++i) a[i] = y_sim[i] / f;
    }
}

// The loss of normalised spectra a (simulated) and b (measured). The weights
// enter only for code 4 with non-null weights of exactly n values; the
// intensity weight comes from the measured value b[i].
template <class T>
T spectral_loss(const T* a, const double* b, std::uint64_t n, std::int32_t loss_type,
                const double* weights, std::uint64_t n_weights) {
    const double* used_weights = (weights != nullptr && n_weights == n) ? weights : nullptr;
    return loss_kernels::score(static_cast<LossType>(loss_type), a, b, b, used_weights,
                               static_cast<std::size_t>(n));
}

// Normalise, then score. weights may be null; scale is read by
// OptimizedScaleNorm only.
template <class T>
T compute_normalized_loss(const T* y_sim, std::uint64_t n, const double* y_true,
                          std::int32_t normalization_type, std::int32_t loss_type,
                          const double* weights, const T& scale, std::uint64_t n_weights) {
    if (n == 0) return T(0.0);
    std::vector<T> a;
    std::vector<double> b;
    normalize_spectra(y_sim, n, y_true, normalization_type, scale, a, b);
    return spectral_loss(a.data(), b.data(), n, loss_type, weights, n_weights);
}

}  // namespace plumora
