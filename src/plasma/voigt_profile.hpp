// Voigt profile: four-term rational approximation to the real part of the
// Faddeeva function, McLean, Mitchell & Swanston (1994).
//
// Area-normalised line shape (nm^-1) at `offset` nm from the line centre, for a
// Gaussian of standard deviation `sigma` nm and a Lorentzian of half width at
// half maximum `gamma` nm. V(0, 0) = 1.0000245, so with gamma = 0 the peak is
// close to the Gaussian's 1 / (sigma sqrt(2 pi)). sigma = 0 gives a
// non-finite value.
#pragma once

#include "plasma/scalar.hpp"

namespace plumora {

namespace voigt_detail {
inline constexpr double A[4] = {-1.2150, -1.3509, -1.2150, -1.3509};
inline constexpr double B[4] = {1.2359, 0.3786, -1.2359, -0.3786};
inline constexpr double C[4] = {-0.3085, 0.5906, -0.3085, 0.5906};
inline constexpr double D[4] = {0.0210, -1.1858, -0.0210, 1.1858};
inline constexpr double SQRT2 = 1.4142135623730951;
inline constexpr double INV_SQRT_2PI = 0.39894228040143265;
}  // namespace voigt_detail

template <class T>
inline T voigt_profile(const T& offset, const T& sigma, const T& gamma) {
    using namespace voigt_detail;
    const T r = 1.0 / (sigma * SQRT2);
    const T x = offset * r;
    const T y = gamma * r;
    T v = T(0.0);
    for (int i = 0; i < 4; ++i) {
        const T ya = y - A[i];
        const T xb = x - B[i];
        v += (C[i] * ya + D[i] * xb) / (ya * ya + xb * xb);
    }
    return v * (INV_SQRT_2PI / sigma);
}

inline double voigt_profile(double offset, double sigma, double gamma) {
    return voigt_profile<double>(offset, sigma, gamma);
}

}  // namespace plumora
