// Radiative transfer through a stack of homogeneous LTE slabs.
//
// A slab in LTE absorbs with coefficient eps / B (Kirchhoff's law), so the
// radiance I entering a slab of depth L leaves it as
//     e * I + (1 - e) * B,   e = exp(-eps / B * L),
// the formal solution of the transfer equation for constant source function B,
// with 1 - e formed as -expm1(-eps / B * L) (no cancellation in a thin slab).
// Stacks carry radiance through their slabs in index order, slab 0 farthest
// from the observer. From I = 0 one step gives the single-slab radiance
// (1 - e) * B bit for bit (e * 0 + x == x).
//
// Units: wavelengths nm, eps W m^-4 sr^-1, temperature K, depth m, radiance
// W m^-3 sr^-1 per metre of wavelength. An empty grid does nothing. L = 0
// gives e = 1: the incoming radiance passes unchanged. Where B underflows to 0
// (a cold slab) the slab emits nothing, passes the radiance where eps = 0 and
// absorbs it where eps > 0 (planck.hpp: transmission_exponent).
#pragma once

#include <cmath>
#include <cstddef>
#include <type_traits>

#include "plasma/planck.hpp"

namespace plumora {

// One slab step on every grid point: radiance[i] <- e * radiance[i] + (1 - e) * B.
// wavelengths, emission and radiance hold n values each.
// A scalar type may provide, found by argument-dependent lookup,
//   slab_step_block(wavelengths, n, emission, temperature, length, incoming, out)
// with out[i] the same step from incoming[i], or from zero radiance as
// (1 - e) * B when incoming is null, emission or incoming possibly being out
// itself; the dual numbers of the derivative passes do, with values bit for
// bit those of the loop below.
template <class T>
inline constexpr bool has_slab_step_block =
    requires(const double* wl, std::size_t n, const T* eps, const T& x, T* out) {
        slab_step_block(wl, n, eps, x, x, static_cast<const T*>(nullptr), out);
    };

template <class T>
inline void transfer_through_slab(const double* wavelengths, std::size_t n, const T* emission,
                                  const T& temperature, const T& length, T* radiance) {
    if constexpr (has_slab_step_block<T>) {
        slab_step_block(wavelengths, n, emission, temperature, length, radiance, radiance);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const T b = physics::planck_radiance(wavelengths[i], temperature);
        const T x = physics::transmission_exponent(emission[i], b, length);
        if constexpr (std::is_same_v<T, double>) {
            const physics::SlabFractions f = physics::slab_fractions(x);
            radiance[i] = f.transmitted * radiance[i] + f.absorbed * b;
        } else {
            radiance[i] = physics::transmission(x) * radiance[i] + physics::absorption(x) * b;
        }
    }
}

}  // namespace plumora
