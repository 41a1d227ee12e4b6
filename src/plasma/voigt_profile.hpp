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
//
// Evaluation: terms i and k = i + 2 share y - A_i and are added as one
// fraction, (n_i d_k + n_k d_i) times the reciprocal of d_i d_k: two
// divisions per value instead of four, and the terms' own reciprocals
// 1 / d_i = d_k / (d_i d_k) follow from the same division where partial
// derivatives need them. Where |x| or y exceeds 2^200 the product could
// overflow, and each term is divided alone instead. Which form a value takes
// depends on x and y only, so every evaluation of the same point agrees.
#pragma once

#include <cmath>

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
// Largest |x| and y of the paired form: d_i d_k stays below 2^810.
inline constexpr double PAIR_LIMIT = 0x1p200;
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
    bool pairs = false;  // y (y - A_1, the larger) at most PAIR_LIMIT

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
        v.pairs = s.pairs;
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
        pairs = value_of(ya[1]) <= PAIR_LIMIT;
    }

    // Whether the value at x = offset r takes the paired form.
    bool pairs_at(double x) const { return pairs && std::abs(x) <= voigt_detail::PAIR_LIMIT; }

    // Sum of the four terms at x, paired (pairs_at(x) must hold).
    template <class U>
    T paired_sum(const U& x) const {
        using namespace voigt_detail;
        T v = T(0.0);
        for (int i = 0; i < 2; ++i) {
            const int k = i + 2;
            const T xi = x - B[i];
            const T xk = x - B[k];
            const T di = ya2[i] + xi * xi;
            const T dk = ya2[k] + xk * xk;
            v += ((cya[i] + D[i] * xi) * dk + (cya[k] + D[k] * xk) * di) * (1.0 / (di * dk));
        }
        return v;
    }

    // Sum of the four terms at x, each divided alone.
    template <class U>
    T separate_sum(const U& x) const {
        using namespace voigt_detail;
        T v = T(0.0);
        for (int i = 0; i < 4; ++i) {
            const T xb = x - B[i];
            v += (cya[i] + D[i] * xb) / (ya2[i] + xb * xb);
        }
        return v;
    }

    // Sum of the four terms at x = offset r, before the final scaling.
    template <class U>
    T sum_at(const U& offset) const {
        const T x = offset * r;
        return pairs_at(value_of(x)) ? paired_sum(x) : separate_sum(x);
    }

    template <class U>
    T operator()(const U& offset) const { return sum_at(offset) * scale; }
};

// The sum v of a double shape at x and its partials dv/dx and dv/dy (y the
// shape's gamma r), v bit for bit VoigtShape::sum_at's. With
// term_i = n_i / d_i, n_i = C_i (y - A_i) + D_i (x - B_i),
// d_i = (y - A_i)^2 + (x - B_i)^2:
//   d term_i/dx = (D_i - 2 term_i (x - B_i)) / d_i,
//   d term_i/dy = (C_i - 2 term_i (y - A_i)) / d_i.
struct VoigtSums {
    double v, vx, vy;
};

// Paired form (shape.pairs_at(x) must hold): two divisions.
inline VoigtSums paired_sums(const VoigtShape<double>& shape, double x) {
    using namespace voigt_detail;
    VoigtSums s{0.0, 0.0, 0.0};
    for (int i = 0; i < 2; ++i) {
        const int k = i + 2;
        const double xi = x - B[i];
        const double xk = x - B[k];
        const double di = shape.ya2[i] + xi * xi;
        const double dk = shape.ya2[k] + xk * xk;
        const double ni = shape.cya[i] + D[i] * xi;
        const double nk = shape.cya[k] + D[k] * xk;
        const double inv = 1.0 / (di * dk);
        s.v += (ni * dk + nk * di) * inv;
        const double inv_i = dk * inv;
        const double inv_k = di * inv;
        const double ti = ni * inv_i;
        const double tk = nk * inv_k;
        s.vx += (D[i] - 2.0 * ti * xi) * inv_i + (D[k] - 2.0 * tk * xk) * inv_k;
        s.vy += (C[i] - 2.0 * ti * shape.ya[i]) * inv_i + (C[k] - 2.0 * tk * shape.ya[k]) * inv_k;
    }
    return s;
}

// Either form, as sum_at chooses it.
inline VoigtSums voigt_sums(const VoigtShape<double>& shape, double x) {
    using namespace voigt_detail;
    if (shape.pairs_at(x)) return paired_sums(shape, x);
    VoigtSums s{0.0, 0.0, 0.0};
    for (int i = 0; i < 4; ++i) {
        const double xb = x - B[i];
        const double den = shape.ya2[i] + xb * xb;
        const double term = (shape.cya[i] + D[i] * xb) / den;
        const double inv = 1.0 / den;
        s.v += term;
        s.vx += (D[i] - 2.0 * term * xb) * inv;
        s.vy += (C[i] - 2.0 * term * shape.ya[i]) * inv;
    }
    return s;
}

// Whether every x of [x0, x1] (or [x1, x0]) takes the paired form: x being
// monotone in the offset, the ends of a block of grid points decide it.
inline bool pairs_between(const VoigtShape<double>& shape, double x0, double x1) {
    return shape.pairs_at(x0) && shape.pairs_at(x1);
}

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
