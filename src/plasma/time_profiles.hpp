// Time structure of the time-resolved plasma models.
//
// Relaxing state: a quantity follows X(t) = (X_start - X_end) * exp(-t / tau) + X_end
// from t = 0. The window [0, t_int] is split into N equal sub-intervals of
// dt = t_int / N and sampled at their midpoints t_i = (i + 0.5) * dt (midpoint
// rule); every sample carries the weight dt / t_int, formed so rather than as
// 1 / N, so t_int = 0 gives 0/0 and a NaN spectrum. tau = 0 puts every sample
// at the end value.
//
// Two-state mixture: I = w * I_early + (1 - w) * I_late, w not clamped.
#pragma once

#include <cmath>
#include <cstddef>

#include "plasma/scalar.hpp"

namespace plumora {

// X at the midpoint of sub-interval i of width dt.
template <class T>
inline T relaxed_value(const T& start, const T& end, const T& tau, int i, const T& dt) {
    using std::exp;
    return (start - end) * exp((i + 0.5) * (-dt) / tau) + end;
}

// out[j] += weight * sample[j] for the n grid points.
template <class T>
inline void add_weighted_sample(const T* sample, std::size_t n, const T& weight, T* out) {
    for (std::size_t j = 0; j < n; ++j) out[j] = sample[j] * weight + out[j];
}

// out[j] = late[j] * (1 - w) + early[j] * w for the n grid points.
template <class T>
inline void mix_two_states(const T* early, const T* late, std::size_t n, const T& weight_early,
                           T* out) {
    for (std::size_t j = 0; j < n; ++j)
        out[j] = late[j] * (1.0 - weight_early) + early[j] * weight_early;
}

}  // namespace plumora
