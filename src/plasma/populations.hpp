// Saha-Boltzmann ion-stage populations on the flat record.
//
// Partition function U = sum_k g_k exp(-E_k / kT) over the levels below the
// ionization energy: a level at or above it is skipped and the sum goes on (a
// level whose energy is not a number is counted). A record without levels
// gives U = 0, which makes the element's fractions non-finite unless it is
// the element's top stage.
//
// Saha equation: n_(i+1) n_e / n_i = 2 / Lambda^3 U_(i+1) / U_i exp(-IE_i / kT),
// Lambda the thermal de Broglie wavelength of the electron.
#pragma once

#include <cmath>

#include "plasma/plasma_data.hpp"
#include "plasma/planck.hpp"
#include "plasma/scalar.hpp"

namespace plumora::physics {

inline constexpr double TWO_PI_HBAR2 = 6.987666833373485e-68;   // 2 pi hbar^2, J^2 s^2
inline constexpr double ELECTRON_MASS_K = 1.2576861498092276e-53; // m_e k, kg J / K

// U of one ion at temperature T (K).
template <class T>
T partition_function(const IonLevels& ion, const T& temperature) {
    using std::exp;
    T u = T(0.0);
    for (std::int32_t k = 0; k < ion.n_levels; ++k) {
        if (ion.energies[k] >= ion.ionization_energy) continue;
        u += ion.weights[k] * exp(-ion.energies[k] / (K_BOLTZMANN_EV * temperature));
    }
    return u;
}

// Writes the fractions of stages 0 .. n_stages - 1 of `element` to out; the
// stage n_stages enters only the normalisation. n_stages = 0 writes nothing.
// T in K, n_e in m^-3.
template <class T>
void population_levels(const PlasmaData* data, int element, const T& temperature,
                       const T& electron_density, T* out, int n_stages) {
    using std::exp;
    using std::pow;
    using std::sqrt;
    if (n_stages == 0) return;
    const std::int32_t o = data->ion_offset[element];
    const T lambda2 = TWO_PI_HBAR2 / (ELECTRON_MASS_K * temperature);
    const T lambda3 = pow(sqrt(lambda2), 3.0);

    // r_0 = 1 is kept implicit in out[0]; the ratios r_i are stored in out and
    // normalised at the end.
    T ratio = T(1.0);
    T sum = T(1.0);
    T u_lower = partition_function(data->levels[o], temperature);
    out[0] = T(1.0);
    for (int i = 0; i < n_stages; ++i) {
        const T u_upper = partition_function(data->levels[o + i + 1], temperature);
        const T saha = 2.0 / lambda3 * u_upper / u_lower;
        ratio = ratio * ((exp(-data->ionization_energies[o + i] / (K_BOLTZMANN_EV * temperature)) * saha) /
                         electron_density);
        sum += ratio;
        if (i + 1 < n_stages) out[i + 1] = ratio;
        u_lower = u_upper;
    }
    for (int k = 0; k < n_stages; ++k) out[k] = out[k] / sum;
}

}  // namespace plumora::physics
