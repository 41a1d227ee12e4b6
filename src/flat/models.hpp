// Flat forward models: the radiance of each plasma model from its block of the
// flat parameter vector, on a given wavelength grid.
//
// One traits type per model kind, each with
//   kind                     its ModelKind code;
//   block_length(data)       length of its model block, the index of the free
//                            scale when there is one;
//   compute_irradiance(params, data, wl, n_wl, out, aki, stark_mult)
//                            out = n_wl values of radiance (W m^-3 sr^-1 per
//                            metre of wavelength) on the grid wl (nm).
// The slabs run the templated line-emission kernel on the record's PlasmaData
// with the per-line arrays aki and stark_mult (n_aki values each, line order);
// params, aki, stark_mult and out are of scalar type T (double or a dual
// number). No continuum: the flat path is line emission only. Every layer of
// the layered models uses the record's composition (layer 0's for LTELayers).
// Nothing is checked: the caller guarantees the sizes.
#pragma once

#include <cstdint>
#include <vector>

#include "flat/enzyme_const_data.hpp"
#include "plasma/emission_kernel.hpp"
#include "plasma/slab_transfer.hpp"
#include "plasma/time_profiles.hpp"

namespace plumora {

// Homogeneous slab: T = p[0], n_e = p[1], L = p[2], fractions p + 3.
struct LTEModelTraits {
    static constexpr ModelKind kind = ModelKind::LTEModel;

    static std::int64_t block_length(const EnzymeConstData* data) {
        return model_block_length(kind, data->n_elements, data->n_layers);
    }

    template <class T>
    static void compute_irradiance(const T* params, const EnzymeConstData* data, const double* wl,
                                   std::int64_t n_wl, std::vector<T>& out, const T* aki,
                                   const T* stark_mult) {
        physics::compute_irradiance_lte(params[0], params[1], params[2], params + 3,
                                        data->n_elements, data, wl, n_wl, out, aki, stark_mult);
    }
};

// Radiance carried from zero through the layers i = 0 .. L - 1 in order (layer
// 0 farthest from the observer). Layer i reads T, n_e, length at
// params[base_i], [base_i + 1], [base_i + 2] and its fractions at ratios_i.
template <class T>
void layered_irradiance(const T* params, std::int64_t n_layers, std::int64_t stride,
                        const T* shared_ratios, const EnzymeConstData* data, const double* wl,
                        std::int64_t n_wl, std::vector<T>& out, const T* aki,
                        const T* stark_mult) {
    out.assign(static_cast<std::size_t>(n_wl), T(0.0));
    std::vector<T> emission;
    for (std::int64_t i = 0; i < n_layers; ++i) {
        const T* p = params + i * stride;
        const T* ratios = shared_ratios != nullptr ? shared_ratios : p + 3;
        physics::compute_emission_coeff(p[0], p[1], p[2], ratios, data->n_elements, data, wl, n_wl,
                                        emission, aki, stark_mult);
        transfer_through_slab(wl, static_cast<std::size_t>(n_wl), emission.data(), p[0], p[2],
                              out.data());
    }
}

// Layer i: the block of n + 3 values at i (n + 3), its own ratios of the
// record's elements.
struct LTELayersTraits {
    static constexpr ModelKind kind = ModelKind::LTELayers;

    static std::int64_t block_length(const EnzymeConstData* data) {
        return model_block_length(kind, data->n_elements, data->n_layers);
    }

    template <class T>
    static void compute_irradiance(const T* params, const EnzymeConstData* data, const double* wl,
                                   std::int64_t n_wl, std::vector<T>& out, const T* aki,
                                   const T* stark_mult) {
        layered_irradiance<T>(params, data->n_layers, data->n_elements + 3, nullptr, data, wl,
                              n_wl, out, aki, stark_mult);
    }
};

// Layer i: T, n_e, length at 3i, 3i + 1, 3i + 2; shared fractions at 3 L.
struct LTESharedLayersTraits {
    static constexpr ModelKind kind = ModelKind::LTESharedLayers;

    static std::int64_t block_length(const EnzymeConstData* data) {
        return model_block_length(kind, data->n_elements, data->n_layers);
    }

    template <class T>
    static void compute_irradiance(const T* params, const EnzymeConstData* data, const double* wl,
                                   std::int64_t n_wl, std::vector<T>& out, const T* aki,
                                   const T* stark_mult) {
        layered_irradiance<T>(params, data->n_layers, 3, params + 3 * data->n_layers, data, wl,
                              n_wl, out, aki, stark_mult);
    }
};

// Midpoint average over [0, t_int] of N = integration_points slabs whose T,
// n_e and length relax as (start - end) exp(-t / tau) + end; the values follow
// the LTEModel block: T_start, T_end, tau_T, n_start, n_end, tau_n, L_start,
// L_end, tau_L, t_int. N <= 0 gives zeros. The base T, n_e, length
// (params[0 .. 2]) are not read.
struct LTETimeIntegratedTraits {
    static constexpr ModelKind kind = ModelKind::LTETimeIntegrated;

    static std::int64_t block_length(const EnzymeConstData* data) {
        return model_block_length(kind, data->n_elements, data->n_layers);
    }

    template <class T>
    static void compute_irradiance(const T* params, const EnzymeConstData* data, const double* wl,
                                   std::int64_t n_wl, std::vector<T>& out, const T* aki,
                                   const T* stark_mult) {
        const T* q = params + data->n_elements + 3;
        const std::int32_t points = data->integration_points;
        out.assign(static_cast<std::size_t>(n_wl), T(0.0));
        if (points <= 0) return;
        const T dt = q[9] / static_cast<double>(points);
        const T weight = dt / q[9];
        std::vector<T> sample;
        for (std::int32_t k = 0; k < points; ++k) {
            const T temperature = relaxed_value(q[0], q[1], q[2], k, dt);
            const T density = relaxed_value(q[3], q[4], q[5], k, dt);
            const T length = relaxed_value(q[6], q[7], q[8], k, dt);
            physics::compute_irradiance_lte(temperature, density, length, params + 3,
                                            data->n_elements, data, wl, n_wl, sample, aki,
                                            stark_mult);
            add_weighted_sample(sample.data(), static_cast<std::size_t>(n_wl), weight, out.data());
        }
    }
};

// w I_early + (1 - w) I_late, the states read after the LTEModel block:
// early T, n_e, length, late T, n_e, length, w (not clamped). The base T, n_e,
// length (params[0 .. 2]) are not read.
struct LTETwoTimeTraits {
    static constexpr ModelKind kind = ModelKind::LTETwoTime;

    static std::int64_t block_length(const EnzymeConstData* data) {
        return model_block_length(kind, data->n_elements, data->n_layers);
    }

    template <class T>
    static void compute_irradiance(const T* params, const EnzymeConstData* data, const double* wl,
                                   std::int64_t n_wl, std::vector<T>& out, const T* aki,
                                   const T* stark_mult) {
        const T* q = params + data->n_elements + 3;
        std::vector<T> early;
        std::vector<T> late;
        physics::compute_irradiance_lte(q[0], q[1], q[2], params + 3, data->n_elements, data, wl,
                                        n_wl, early, aki, stark_mult);
        physics::compute_irradiance_lte(q[3], q[4], q[5], params + 3, data->n_elements, data, wl,
                                        n_wl, late, aki, stark_mult);
        out.resize(static_cast<std::size_t>(n_wl));
        mix_two_states(early.data(), late.data(), static_cast<std::size_t>(n_wl), q[6],
                       out.data());
    }
};

}  // namespace plumora
