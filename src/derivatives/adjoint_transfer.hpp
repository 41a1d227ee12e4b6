// Adjoints of the radiative transfer through homogeneous slabs.
//
// One slab step, the layer recursion's unit: out = t I + (1 - t) B with
// t = exp(-eps / B L) and 1 - t = -expm1(-eps / B L) (slab_fractions), B the
// Planck radiance at the slab's temperature and I the radiance entering the
// slab (I = 0 for a lone slab, which is compute_irradiance_lte). Its
// partials, used below:
//   d out / d I   = t
//   d out / d eps = (B - I) t L / B
//   d out / d L   = (B - I) t eps / B
//   d out / d B   = (1 - t) + (I - B) t eps L / B^2     (eps, L fixed)
//   d B / d T     = B x e^x / (e^x - 1) / T, x = hc / (lambda k T)
//                   (taken from the dual instance of the Planck formula).
// Where t underflows to 0 (an opaque point), B does (a cold plasma, where
// dB/dT is 0 as well) or eps overflows (t is then 0, or 1 in a slab of depth
// 0), t is a constant and the partials through it are 0.
#pragma once

#include <cmath>
#include <limits>
#include <vector>

#include "derivatives/adjoint_line_kernel.hpp"
#include "derivatives/dual.hpp"
#include "plasma/emission_kernel.hpp"
#include "plasma/planck.hpp"

namespace plumora {

// Planck radiance and its temperature derivative at one wavelength (nm).
struct PlanckWithSlope {
    double value;
    double slope;  // dB/dT
};

inline PlanckWithSlope planck_with_slope(double wavelength_nm, double temperature) {
    const Dual<1> b = physics::planck_radiance(wavelength_nm, Dual<1>::variable(temperature, 0));
    return {b.v, b.d[0]};
}

// Adjoint of one slab step at every grid point. `incoming` may be null (I = 0).
// On return d_eps[k] holds d/d eps[k] (overwritten), d_incoming[k] (if not
// null) receives d/dI[k] (overwritten), and d_temperature and d_length
// receive their sums (added). `seed` holds the adjoint of out.
inline void slab_step_adjoint(const double* wl, long n, double temperature, double length, const double* eps,
                              const double* incoming, const double* seed, double* d_eps, double* d_incoming,
                              double& d_temperature, double& d_length) {
    double d_t_sum = 0.0, d_l_sum = 0.0;
    for (long k = 0; k < n; ++k) {
        const PlanckWithSlope b = planck_with_slope(wl[k], temperature);
        const double in = incoming ? incoming[k] : 0.0;
        physics::SlabFractions f = physics::slab_fractions(-eps[k] / b.value * length);
        double t = f.transmitted;
        const double g = seed[k];
        // out = t I + (1 - t) B
        double common = g * (b.value - in) * t / b.value;
        double d_l = common * eps[k];
        double d_b = g * (f.absorbed - (b.value - in) * t * eps[k] * length / (b.value * b.value));
        if (!std::isfinite(d_l + d_b)) [[unlikely]] {  // an overflowing sum only takes the checks below
            f = physics::slab_fractions(physics::transmission_exponent(eps[k], b.value, length));
            t = f.transmitted;
            if (t == 0.0 || b.value == 0.0 || std::isinf(eps[k])) {
                // t or B underflows to 0, or eps overflows: t is a constant, the
                // partials through it are 0 (times g, so a NaN adjoint stays NaN).
                common = g * 0.0;
                d_l = common * 0.0;
                d_b = g * f.absorbed;
            } else if (b.value * b.value < std::numeric_limits<double>::min()) {
                // b^2 underflows below b = 1.5e-154: (b - I) t eps L / b^2 as
                // (b - I) t (eps / b L) / b.
                d_b = g * (f.absorbed - (b.value - in) * t * (eps[k] / b.value * length) / b.value);
            }
        }
        d_l_sum += d_l;
        d_eps[k] = common * length;
        d_t_sum += d_b * b.slope;
        if (d_incoming) d_incoming[k] = g * t;
    }
    d_temperature += d_t_sum;
    d_length += d_l_sum;
}

// Gradients of one slab's inputs: T, n_e, L, its ratios, and the per-line arrays.
struct SlabGradients {
    double* temperature = nullptr;
    double* electron_density = nullptr;
    double* length = nullptr;
    double* ratios = nullptr;
    double* aki = nullptr;
    double* stark_mult = nullptr;
};

// Primal of compute_irradiance_lte that keeps the emission coefficient and
// the drawn lines for the adjoint: radiance (n values) and `primal`.
inline void irradiance_lte_primal(double temperature, double electron_density, double length, const double* ratios,
                                  int n_elements, const physics::PlasmaData* data, const double* wl, long n,
                                  const double* aki, const double* stark_mult, std::vector<double>& radiance,
                                  EmissionPrimal& primal) {
    emission_coeff_primal(temperature, electron_density, length, ratios, n_elements, data, wl, n, aki, stark_mult,
                          primal);
    radiance.resize(static_cast<std::size_t>(std::max(n, 0L)));
    for (long k = 0; k < n; ++k)
        radiance[k] = physics::slab_radiance(primal.emission[k], physics::planck_radiance(wl[k], temperature), length);
}

// Adjoint of compute_irradiance_lte: adds the gradient of sum_k seed[k] out[k]
// to `grads`. `primal` holds the emission coefficient and drawn lines of the
// same inputs (irradiance_lte_primal); when null they are recomputed. When
// `irradiance` is not null it receives the primal radiance (n values), which
// callers that weight several slabs need.
inline void irradiance_lte_adjoint(double temperature, double electron_density, double length,
                                   const double* ratios, int n_elements, const physics::PlasmaData* data,
                                   const double* wl, long n, const double* seed, const double* aki,
                                   const double* stark_mult, const SlabGradients& grads,
                                   std::vector<double>* irradiance = nullptr,
                                   const EmissionPrimal* primal = nullptr) {
    if (n <= 0) {
        if (irradiance) irradiance->clear();
        return;
    }
    EmissionPrimal recomputed;
    if (!primal) {
        emission_coeff_primal(temperature, electron_density, length, ratios, n_elements, data, wl, n, aki,
                              stark_mult, recomputed);
        primal = &recomputed;
    }
    const std::vector<double>& eps = primal->emission;
    if (irradiance) {
        irradiance->resize(static_cast<std::size_t>(n));
        for (long k = 0; k < n; ++k)
            (*irradiance)[k] = physics::slab_radiance(eps[k], physics::planck_radiance(wl[k], temperature), length);
    }
    std::vector<double> d_eps(static_cast<std::size_t>(n));
    double d_t = 0.0, d_l = 0.0;
    slab_step_adjoint(wl, n, temperature, length, eps.data(), nullptr, seed, d_eps.data(), nullptr, d_t, d_l);
    if (grads.temperature) *grads.temperature += d_t;
    if (grads.length) *grads.length += d_l;
    EmissionGradients eg;
    eg.temperature = grads.temperature;
    eg.electron_density = grads.electron_density;
    eg.ratios = grads.ratios;
    eg.aki = grads.aki;
    eg.stark_mult = grads.stark_mult;
    emission_coeff_adjoint(temperature, electron_density, length, ratios, n_elements, data, wl, n, d_eps.data(),
                           aki, stark_mult, eg, primal);
}

}  // namespace plumora
