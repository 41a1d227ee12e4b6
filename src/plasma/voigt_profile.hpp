// Voigt profile: four-term rational approximation to the real part of the
// Faddeeva function, McLean, Mitchell & Swanston (1994).
//
// Area-normalised line shape (nm^-1) at `offset` nm from the line centre, for a
// Gaussian of standard deviation `sigma` nm and a Lorentzian of half width at
// half maximum `gamma` nm. V(0, 0) = 1.0000245, so with gamma = 0 the peak is
// close to the Gaussian's 1 / (sigma sqrt(2 pi)).
//
// sigma = 0 (the double overload of voigt_profile only; VoigtShape and the
// template need sigma > 0): the limit of the approximation itself. With
// s = sigma sqrt 2, x = offset / s and y = gamma / s, term i is
// s (C_i gamma + D_i offset) / (offset^2 + gamma^2) + O(s^2); the D_i sum to 0
// and the C_i to 0.5642, and the prefactor is 1 / (s sqrt(pi)), so
//   V -> (0.5642 / sqrt(pi)) gamma / (offset^2 + gamma^2),
// the Lorentzian of half width gamma times 0.5642 sqrt(pi) = 1.0000185. The
// double overload also takes the limit for 0 < sigma < 2^-53 gamma, where the
// O(sigma / gamma) remainder is below rounding and y^2 could overflow.
// sigma = gamma = 0 (no broadening, a delta) gives 0 off the centre and NaN at
// it; the instrument kernels treat it as the one-sample identity.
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
inline constexpr double INV_SQRT_PI = 0.5641895835477563;
// Peak factor of the sigma -> 0 limit: (C_0 + C_1 + C_2 + C_3) / sqrt(pi).
inline constexpr double LORENTZ_LIMIT_SCALE = (C[0] + C[1] + C[2] + C[3]) * INV_SQRT_PI;
}  // namespace voigt_detail

// The sigma -> 0 limit of voigt_profile at this offset and gamma.
inline double voigt_lorentz_limit(double offset, double gamma) {
    return voigt_detail::LORENTZ_LIMIT_SCALE * gamma / (offset * offset + gamma * gamma);
}

// The profile of one (sigma, gamma) with the offset-independent terms
// evaluated once: the same operations in the same order as voigt_profile, so
// shape(offset) equals voigt_profile(offset, sigma, gamma) bit for bit.
template <class T>
struct VoigtShape {
    T r;       // 1 / (sigma sqrt 2)
    T ya[4];   // y - A_i, y = gamma r
    T ya2[4];  // (y - A_i)^2
    T cya[4];  // C_i (y - A_i)
    T scale;   // 1 / (sigma sqrt(2 pi))

    VoigtShape() = default;

    // The values of a shape over another scalar type: for a dual number, the
    // shape the double evaluation at the same point builds, bit for bit.
    template <class U>
    static VoigtShape value_shape(const VoigtShape<U>& s) {
        VoigtShape v;
        v.r = value_of(s.r);
        for (int i = 0; i < 4; ++i) {
            v.ya[i] = value_of(s.ya[i]);
            v.ya2[i] = value_of(s.ya2[i]);
            v.cya[i] = value_of(s.cya[i]);
        }
        v.scale = value_of(s.scale);
        return v;
    }

    VoigtShape(const T& sigma, const T& gamma) {
        using namespace voigt_detail;
        r = 1.0 / (sigma * SQRT2);
        const T y = gamma * r;
        for (int i = 0; i < 4; ++i) {
            ya[i] = y - A[i];
            ya2[i] = ya[i] * ya[i];
            cya[i] = C[i] * ya[i];
        }
        scale = INV_SQRT_2PI / sigma;
    }

    // Sum of the four terms at x = offset r, before the final scaling.
    template <class U>
    T sum_at(const U& offset) const {
        using namespace voigt_detail;
        const T x = offset * r;
        T v = T(0.0);
        for (int i = 0; i < 4; ++i) {
            const T xb = x - B[i];
            v += (cya[i] + D[i] * xb) / (ya2[i] + xb * xb);
        }
        return v;
    }

    template <class U>
    T operator()(const U& offset) const { return sum_at(offset) * scale; }
};

template <class T>
inline T voigt_profile(const T& offset, const T& sigma, const T& gamma) {
    return VoigtShape<T>(sigma, gamma)(offset);
}

inline double voigt_profile(double offset, double sigma, double gamma) {
    constexpr double LIMIT_RATIO = 0x1p-53;  // sigma / gamma below it: the limit
    if (sigma == 0.0 || (sigma > 0.0 && sigma < gamma * LIMIT_RATIO)) {
        return voigt_lorentz_limit(offset, gamma);
    }
    return voigt_profile<double>(offset, sigma, gamma);
}

}  // namespace plumora
