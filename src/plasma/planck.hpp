// Planck's law and the radiance of a homogeneous slab.
//
// Planck's law: spectral radiance of a blackbody per metre of wavelength,
// B = 2hc^2 / lambda^5 / (exp(hc / (lambda k T)) - 1), W m^-3 sr^-1.
//
// Wavelength in nm, temperature in K. exp(x) - 1 is formed directly. Where
// exp(x) overflows (a cold plasma, a short wavelength, T = 0) B is 0, its
// limit, also where lambda^5 underflows to 0 as well (below about 1e-56 nm,
// where the quotient would be inf / inf). A scalar with tangents gets that 0
// as a constant (the derivative B x e^x / (e^x - 1) / T vanishes too; the dual
// numbers would form it as inf * 0) and, above exp(x) = 1e100 (x > 230, B
// below 1e-100 of 2hc^2 / lambda^5, e^x / (e^x - 1) = 1 in doubles), the
// derivative B x / T formed from the values: the dual division forms it
// through B / (e^x - 1), which falls below the smallest double, to 0, from
// exp(x) near 1e160 on at visible wavelengths, and the tangent of exp(x)
// could overflow. The value of B is the same in every scalar mode.
// Two forms of lambda^5 are kept because callers differ in it: the line
// kernel and the slab transfer multiply five factors, the map-based helpers
// call the power function.
#pragma once

#include <cmath>
#include <type_traits>

#include "plasma/scalar.hpp"

namespace plumora::physics {

inline constexpr double TWO_HC2 = 1.1910429723971884e-16;   // 2 h c^2, W m^2
inline constexpr double HC = 1.9864458571489286e-25;        // h c, J m
inline constexpr double K_BOLTZMANN = 1.380649e-23;         // J / K
inline constexpr double K_BOLTZMANN_EV = 8.617333262e-05;   // eV / K
inline constexpr double NM_TO_M = 1e-9;

inline constexpr double PLANCK_LARGE_EXP = 1e100;  // exp(x) above which dB/dT comes from the values

// B in doubles from lambda^5 (m^5) and e = exp(x): 0 where e overflows.
inline double planck_from_exp(double lambda_m5, double e) {
    return e == HUGE_VAL ? 0.0 : TWO_HC2 / lambda_m5 / (e - 1.0);
}

// B from the wavelength in metres and its fifth power.
template <class T>
inline T planck_from_fifth_power(double lambda_m, double lambda_m5, const T& temperature) {
    using std::exp;
    const T e = exp(HC / (lambda_m * K_BOLTZMANN * temperature));
    if constexpr (std::is_same_v<T, double>) {
        return planck_from_exp(lambda_m5, e);
    } else if (value_of(e) > PLANCK_LARGE_EXP) {
        if (std::isinf(value_of(e))) return T(0.0);
        const double t = value_of(temperature);
        const double b = TWO_HC2 / lambda_m5 / (value_of(e) - 1.0);
        // dB/dT = B x / T e^x / (e^x - 1), and e^x / (e^x - 1) = 1 here
        return T(b) + b * (HC / (lambda_m * K_BOLTZMANN * t) / t) * (temperature - t);
    }
    return TWO_HC2 / lambda_m5 / (e - 1.0);
}

// Fifth power as four successive products (the kernel's and the slab's form).
template <class T>
inline T planck_radiance(double wavelength_nm, const T& temperature) {
    const double l = wavelength_nm * NM_TO_M;
    return planck_from_fifth_power(l, l * l * l * l * l, temperature);
}

// Fifth power by the power function (the map-based helpers' form).
template <class T>
inline T planck_radiance_pow(double wavelength_nm, const T& temperature) {
    const double l = wavelength_nm * NM_TO_M;
    return planck_from_fifth_power(l, std::pow(l, 5.0), temperature);
}

// The exponent -eps / b L of a slab's transmission exp(-eps / b L). Where it
// is NaN only because the slab emits nothing (0/0: B underflows to 0 in a
// cold plasma) or has no depth (inf * 0: eps overflows in one), the slab
// transmits all: 0. Elsewhere it is the quotient as formed.
template <class T>
inline T transmission_exponent(const T& emission, const T& b, const T& length) {
    const T x = -emission / b * length;
    if (value_of(x) != value_of(x) && (value_of(emission) == 0.0 || value_of(length) == 0.0)) return T(0.0);
    return x;
}

// exp(x) of a transmission exponent. Where it underflows to 0 (an opaque
// slab) its derivative exp(x) x' is 0 too; x' may be infinite there (an
// overflowing eps, B underflowing to 0), so a scalar with tangents gets the
// 0 as a constant.
template <class T>
inline T transmission(const T& exponent) {
    using std::exp;
    const T t = exp(exponent);
    if constexpr (!std::is_same_v<T, double>) {
        if (value_of(t) == 0.0) return T(0.0);
    }
    return t;
}

// 1 - exp(x) of a transmission exponent x <= 0, the fraction of B that a
// slab emits, as -expm1(x): formed as 1 - exp(x) it cancels in an optically
// thin slab (to 0 for |x| below 1.1e-16). d/dx = -exp(x); where exp(x)
// underflows to 0 (an opaque slab) the fraction is the constant 1.
template <class T>
inline T absorption(const T& exponent) {
    using std::expm1;
    if constexpr (std::is_same_v<T, double>) {
        return -expm1(exponent);
    } else {
        const double x = value_of(exponent);
        const double t = std::exp(x);
        if (t == 0.0) return T(1.0);
        return T(-expm1(x)) - t * (exponent - x);  // 1 - exp(x + h) ~= (1 - exp(x)) - exp(x) h
    }
}

// What a slab of transmission exponent x passes, exp(x), and emits of B,
// 1 - exp(x), in doubles. `absorbed` is absorption(x) bit for bit; the
// transmission is 1 - absorbed where that is exact to rounding (x > -0.5,
// transmission above 0.6), exp(x) elsewhere: one transcendental call per
// point where the slab is thin.
struct SlabFractions {
    double transmitted;
    double absorbed;
};

inline SlabFractions slab_fractions(double exponent) {
    const double absorbed = -std::expm1(exponent);
    return {exponent > -0.5 ? 1.0 - absorbed : std::exp(exponent), absorbed};
}

// Radiance leaving a homogeneous slab of depth L (m) in LTE that emits eps
// (W m^-4 sr^-1) at Planck radiance b: (1 - exp(-eps / b L)) b, formed as
// -expm1(-eps / b L) b, so that a thin slab gives eps L to rounding. L = 0
// gives 0, and so does b = 0 for any eps but NaN (a cold plasma emits
// nothing).
template <class T>
inline T slab_radiance(const T& emission, const T& b, const T& length) {
    return absorption(transmission_exponent(emission, b, length)) * b;
}

}  // namespace plumora::physics
