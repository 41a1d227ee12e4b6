// Planck's law and the radiance of a homogeneous slab.
//
// Planck's law: spectral radiance of a blackbody per metre of wavelength,
// B = 2hc^2 / lambda^5 / (exp(hc / (lambda k T)) - 1), W m^-3 sr^-1.
//
// Wavelength in nm, temperature in K. T = 0 gives 0 for a positive
// wavelength (the exponent is infinite). exp(x) - 1 is formed directly.
// Two forms of lambda^5 are kept because callers differ in it: the line
// kernel and the slab transfer multiply five factors, the map-based helpers
// call the power function.
#pragma once

#include <cmath>

#include "plasma/scalar.hpp"

namespace plumora::physics {

inline constexpr double TWO_HC2 = 1.1910429723971884e-16;   // 2 h c^2, W m^2
inline constexpr double HC = 1.9864458571489286e-25;        // h c, J m
inline constexpr double K_BOLTZMANN = 1.380649e-23;         // J / K
inline constexpr double K_BOLTZMANN_EV = 8.617333262e-05;   // eV / K
inline constexpr double NM_TO_M = 1e-9;

// B from the wavelength in metres and its fifth power.
template <class T>
inline T planck_from_fifth_power(double lambda_m, double lambda_m5, const T& temperature) {
    using std::exp;
    return TWO_HC2 / lambda_m5 / (exp(HC / (lambda_m * K_BOLTZMANN * temperature)) - 1.0);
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

// Radiance leaving a homogeneous slab of depth L (m) in LTE that emits eps
// (W m^-4 sr^-1) at Planck radiance b: (1 - exp(-eps / b L)) b. L = 0 gives 0.
template <class T>
inline T slab_radiance(const T& emission, const T& b, const T& length) {
    using std::exp;
    return (1.0 - exp(-emission / b * length)) * b;
}

}  // namespace plumora::physics
