// Per-line quantities of the line-emission kernel: emission coefficient,
// Doppler and Stark widths, Stark shift and slab peak of one line.
//
// Emission coefficient of a line in LTE (Boltzmann population of the upper
// level): eps = (E_k - E_i) e/(4 pi) A_ki n_ion g_k exp(-E_k / kT) / U,
// W m^-3 sr^-1 integrated over the profile.
// Doppler width: Gaussian standard deviation sigma = lambda sqrt(kT / (m c^2)).
// Stark width: log10 of the full width (angstrom) at the reference density is
// a0 + a1 x + a2 x^2, x = log10 T; the width scales linearly with n_e. The
// shift over that reference width is b0 + b1 x + b2 x^2. A line whose
// reference density is 0 (an empty cell), negative or not finite has no Stark
// data: no Stark width and no shift, so it keeps its Doppler profile.
// Slab peak: the radiance at the line centre of a homogeneous slab of depth L
// emitting this line alone, (1 - exp(-eps phi(0) / B L)) B.
//
// Units: wavelengths and widths nm, T in K, n_e in m^-3, L in m.
#pragma once

#include <cmath>

#include "atomic/database_records.hpp"
#include "plasma/planck.hpp"
#include "plasma/scalar.hpp"
#include "plasma/voigt_profile.hpp"

namespace plumora::physics {

inline constexpr double ATOMIC_MASS_UNIT = 1.66053906892e-27;  // kg
inline constexpr double SPEED_OF_LIGHT = 299792458.0;           // m / s
inline constexpr double EV_PER_4PI = 1.2749716550371721e-20;     // e / (4 pi): eV to J sr^-1
inline constexpr double PER_NM_TO_PER_M = 1e9;

// Whether the line's Stark fit applies: its reference density is finite and above 0.
inline bool has_stark_data(const EmissionLine& line) {
    return std::isfinite(line.stark_ref_density) && line.stark_ref_density > 0.0;
}

// The plasma state of one kernel evaluation.
template <class T>
struct SlabState {
    T temperature;       // K
    T electron_density;  // m^-3
    T length;            // m
    T log_t;             // log10(temperature)

    SlabState(const T& t, const T& n_e, const T& l) : temperature(t), electron_density(n_e), length(l) {
        using std::log10;
        log_t = log10(t);
    }
};

// Factors shared by the lines of one ion.
template <class T>
struct IonFactors {
    T population;  // f(e, s) n_el, number density of the ion, m^-3
    T partition;   // U of the ion
    T kt;          // kT, eV
    T doppler;     // sqrt(kT / (m c^2)); sigma = wavelength * doppler
};

template <class T>
IonFactors<T> ion_factors(const T& stage_fraction, const T& element_density, const T& partition,
                          double mass, const SlabState<T>& s) {
    using std::sqrt;
    return IonFactors<T>{
        stage_fraction * element_density, partition, K_BOLTZMANN_EV * s.temperature,
        sqrt(K_BOLTZMANN * s.temperature /
             (mass * ATOMIC_MASS_UNIT * SPEED_OF_LIGHT * SPEED_OF_LIGHT))};
}

template <class T>
struct LineQuantities {
    T emission;     // eps, W m^-3 sr^-1
    T sigma;        // Gaussian standard deviation, nm
    T stark_width;  // full Stark width at the reference density, angstrom (0 without Stark data)
    T gamma;        // Lorentzian half width, nm
    double peak;    // slab peak radiance, W m^-3 sr^-1 per metre of wavelength
                    // (a value: it only selects the lines that are drawn)
};

// aki (s^-1) and stark_mult stand in for the line's own values.
template <class T>
LineQuantities<T> line_quantities(const EmissionLine& line, const T& aki, const T& stark_mult,
                                  const IonFactors<T>& ion, const SlabState<T>& s) {
    using std::exp;
    using std::pow;
    LineQuantities<T> q;
    q.emission = ((line.ek - line.ei) * EV_PER_4PI * aki) *
                 (ion.population * (exp(-line.ek / ion.kt) * (line.g_k / ion.partition)));
    q.sigma = line.wavelength * ion.doppler;
    const T& x = s.log_t;
    if (has_stark_data(line)) {
        q.stark_width = pow(10.0, line.electron_a2 * x * x + (line.electron_a1 * x + line.electron_a0));
        q.gamma = stark_mult *
                  (q.stark_width / 10.0 * s.electron_density / line.stark_ref_density * 1e-6 * 0.5);
    } else {
        q.stark_width = T(0.0);
        q.gamma = T(0.0);
    }
    // From the values: the evaluation at the same point in doubles, bit for bit.
    const double phi0 = voigt_profile(0.0, value_of(q.sigma), value_of(q.gamma));
    const double b = planck_radiance(line.wavelength, value_of(s.temperature));
    q.peak = slab_radiance(PER_NM_TO_PER_M * value_of(q.emission) * phi0, b, value_of(s.length));
    return q;
}

// Stark shift of the profile centre, nm; neither the density nor the width
// multiplier applies. 0 without Stark data.
template <class T>
T stark_shift(const EmissionLine& line, const LineQuantities<T>& q, const SlabState<T>& s) {
    if (!has_stark_data(line)) return T(0.0);
    const T& x = s.log_t;
    return q.stark_width * (line.electron_b2 * x * x + (line.electron_b1 * x + line.electron_b0)) / 10.0;
}

}  // namespace plumora::physics
