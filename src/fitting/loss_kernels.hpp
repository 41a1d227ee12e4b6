// Loss sums over flat arrays, shared by the reference loss and the flat
// pipeline.
//
// `a` is the normalised simulated spectrum, of scalar type T (double, or a
// dual number for derivatives); `b`, the normalised measured spectrum, and the
// weights `w` are doubles, constants of every derivative. Each sum reads n
// values of every array it is given, starts at 0 and adds its terms in
// increasing index, so n = 0 gives 0. No divisor is guarded except by the
// 1e-30 terms: zero or negative divisors give IEEE infinities or NaN.
// T needs the arithmetic operators with double on either side, abs and log
// (found by argument-dependent lookup, as for fitting/dual.hpp).
#pragma once

#include <cmath>
#include <cstddef>

#include "fitting/loss_types.hpp"

namespace plumora::loss_kernels {

inline constexpr double INTENSITY_WEIGHT_FLOOR = 0.05;
inline constexpr double DIVISION_GUARD = 1e-30;

// Σ (a_i − b_i)²
template <class T>
T squared_error_sum(const T* a, const double* b, std::size_t n) {
    T sum = T(0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const T d = a[i] - b[i];
        sum += d * d;
    }
    return sum;
}

// Σ (a_i − b_i)² / (s_i² + 0.05), where the caller chooses the spectrum s
// that sets each pixel's weight (simulated or measured).
template <class T, class S>
T intensity_weighted_sum(const T* a, const double* b, const S* s, std::size_t n) {
    T sum = T(0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const T d = a[i] - b[i];
        sum += d * d / (s[i] * s[i] + INTENSITY_WEIGHT_FLOOR);
    }
    return sum;
}

// Σ |a_i − b_i|
template <class T>
T absolute_error_sum(const T* a, const double* b, std::size_t n) {
    using std::abs;
    T sum = T(0.0);
    for (std::size_t i = 0; i < n; ++i) sum += abs(a[i] - b[i]);
    return sum;
}

// Σ (ln(a_i + 1) − ln(b_i + 1))²; a value of −1 gives an infinite sum.
template <class T>
T log_squared_error_sum(const T* a, const double* b, std::size_t n) {
    using std::log;
    T sum = T(0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const T d = log(a[i] + 1.0) - std::log(b[i] + 1.0);
        sum += d * d;
    }
    return sum;
}

// Σ w_i (a_i − b_i)² / (Σ w_i + 1e-30)
template <class T>
T weighted_squared_error_sum(const T* a, const double* b, const double* w, std::size_t n) {
    T sum = T(0.0);
    double weight_sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const T d = a[i] - b[i];
        sum += w[i] * (d * d);
        weight_sum += w[i];
    }
    return sum / (weight_sum + DIVISION_GUARD);
}

// (Σ y_i²) / (Σ y_i r_i + 1e-30): the factor c for which y / c matches r best
// in the least-squares sense. Two all-zero spectra give 0.
template <class T>
T optimal_scale(const T* y, const double* r, std::size_t n) {
    T yy = T(0.0);
    T yr = T(0.0);
    for (std::size_t i = 0; i < n; ++i) {
        yy += y[i] * y[i];
        yr += y[i] * r[i];
    }
    return yy / (yr + DIVISION_GUARD);
}

// The loss of `type` between a and b. `weight_source` is the spectrum that
// weights IntensityWeightedLoss; `weights` null makes WeightedL2Loss score as
// L2Loss; a code outside the enumeration scores as L2Loss.
template <class T, class S>
T score(LossType type, const T* a, const double* b, const S* weight_source,
        const double* weights, std::size_t n) {
    switch (type) {
        case IntensityWeightedLoss:
            return intensity_weighted_sum(a, b, weight_source, n);
        case L1Loss:
            return absolute_error_sum(a, b, n);
        case LogL2Loss:
            return log_squared_error_sum(a, b, n);
        case WeightedL2Loss:
            if (weights != nullptr) return weighted_squared_error_sum(a, b, weights, n);
            return squared_error_sum(a, b, n);
        case L2Loss:
        default:
            return squared_error_sum(a, b, n);
    }
}

}  // namespace plumora::loss_kernels
