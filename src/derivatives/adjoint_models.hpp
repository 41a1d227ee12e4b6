// Adjoints of the flat forward models (the model traits' compute_irradiance).
//
// ModelAdjoint<M>::adjoint(params, data, wl, n_wl, seed, aki, stark_mult,
// grads) adds to `grads` the gradient of sum_k seed[k] out[k], out =
// M::compute_irradiance(params, data, wl, n_wl, out, aki, stark_mult), with
// respect to the model block of the parameter vector and each line's aki and
// stark_mult. Every pointer of `grads` may be null. The primal is recomputed
// in double inside the call; the record is a constant.
//
// ModelAdjoint<M>::forward(params, data, wl, n_wl, aki, stark_mult, radiance,
// tape) computes the same radiance and keeps in `tape` what the adjoint would
// otherwise recompute (emission coefficients, drawn lines and their spans,
// incoming radiances); passing it to adjoint() spares that work.
//
// Stages, composed in reverse order of the primal:
//   LTEModel           the slab transfer, then the line kernel
//   LTELayers,         the layer recursion from the last layer back to the
//   LTESharedLayers    first (the primal's emission coefficients and incoming
//                      radiances are kept: O(layers x grid)), each layer's
//                      line kernel as it is reached
//   LTETimeIntegrated  each time sample independently (the average is linear),
//                      then the relaxation laws and the step and weight
//   LTETwoTime         both states, then the mixture weight
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "derivatives/adjoint_line_kernel.hpp"
#include "derivatives/adjoint_transfer.hpp"
#include "flat/enzyme_const_data.hpp"
#include "flat/models.hpp"
#include "plasma/slab_transfer.hpp"
#include "plasma/time_profiles.hpp"

namespace plumora {

// Gradient accumulators of one reverse pass; null pointers are skipped.
struct PipelineGradients {
    double* params = nullptr;      // n_params values
    double* aki = nullptr;         // n_aki values
    double* stark_mult = nullptr;  // n_aki values
};

namespace model_adjoint_detail {

inline SlabGradients slab_gradients(const PipelineGradients& g, std::int64_t t, std::int64_t ne, std::int64_t len,
                                    std::int64_t ratios) {
    SlabGradients s;
    if (g.params) {
        s.temperature = g.params + t;
        s.electron_density = g.params + ne;
        s.length = g.params + len;
        s.ratios = g.params + ratios;
    }
    s.aki = g.aki;
    s.stark_mult = g.stark_mult;
    return s;
}

// The layer recursion's primal (layered_irradiance's operations), keeping each
// layer's line-kernel primal and incoming radiance.
struct LayeredTape {
    std::vector<EmissionPrimal> layers;
    std::vector<std::vector<double>> incoming;
};

// Layer i reads T, n_e and length at params[i stride + 0, 1, 2]; its ratios at
// params + i stride + 3, or at shared_ratios when not null.
inline void layered_forward(const double* params, std::int64_t n_layers, std::int64_t stride,
                            const double* shared_ratios, const EnzymeConstData* data, const double* wl,
                            std::int64_t n_wl, const double* aki, const double* stark_mult,
                            std::vector<double>& radiance, LayeredTape& tape) {
    const std::size_t n = static_cast<std::size_t>(std::max<std::int64_t>(n_wl, 0));
    radiance.assign(n, 0.0);
    const std::size_t layers = static_cast<std::size_t>(std::max<std::int64_t>(n_layers, 0));
    tape.layers.assign(layers, EmissionPrimal{});
    tape.incoming.assign(layers, std::vector<double>{});
    for (std::size_t i = 0; i < layers; ++i) {
        const double* p = params + i * stride;
        const double* ratios = shared_ratios ? shared_ratios : p + 3;
        emission_coeff_primal(p[0], p[1], p[2], ratios, data->n_elements, data, wl, n_wl, aki, stark_mult,
                              tape.layers[i]);
        tape.incoming[i] = radiance;
        transfer_through_slab(wl, n, tape.layers[i].emission.data(), p[0], p[2], radiance.data());
    }
}

// The recursion reversed, from the last layer to the first; the ratios'
// gradient of a shared composition goes to params[shared_offset ..].
inline void layered_adjoint(const double* params, std::int64_t n_layers, std::int64_t stride,
                            const double* shared_ratios, std::int64_t shared_offset, const EnzymeConstData* data,
                            const double* wl, std::int64_t n_wl, const double* seed, const double* aki,
                            const double* stark_mult, const PipelineGradients& grads, const LayeredTape* known) {
    if (n_layers <= 0 || n_wl <= 0) return;
    LayeredTape recomputed;
    if (!known) {
        std::vector<double> radiance;
        layered_forward(params, n_layers, stride, shared_ratios, data, wl, n_wl, aki, stark_mult, radiance,
                        recomputed);
        known = &recomputed;
    }
    const std::size_t n = static_cast<std::size_t>(n_wl);
    std::vector<double> g(seed, seed + n), d_eps(n), d_in(n);
    for (std::int64_t i = n_layers - 1; i >= 0; --i) {
        const double* p = params + i * stride;
        const double* ratios = shared_ratios ? shared_ratios : p + 3;
        double d_t = 0.0, d_ne = 0.0, d_len = 0.0;
        slab_step_adjoint(wl, n_wl, p[0], p[2], known->layers[i].emission.data(), known->incoming[i].data(),
                          g.data(), d_eps.data(), d_in.data(), d_t, d_len);
        EmissionGradients eg;
        if (grads.params) {
            eg.temperature = &d_t;
            eg.electron_density = &d_ne;
            eg.ratios = grads.params + (shared_ratios ? shared_offset : i * stride + 3);
        }
        eg.aki = grads.aki;
        eg.stark_mult = grads.stark_mult;
        emission_coeff_adjoint(p[0], p[1], p[2], ratios, data->n_elements, data, wl, n_wl, d_eps.data(), aki,
                               stark_mult, eg, &known->layers[i]);
        if (grads.params) {
            grads.params[i * stride] += d_t;
            grads.params[i * stride + 1] += d_ne;
            grads.params[i * stride + 2] += d_len;
        }
        g.swap(d_in);
    }
}

// X_k = (start - end) exp((k + 0.5)(-dt) / tau) + end and its partials.
struct RelaxedPartials {
    double value, d_start, d_end, d_tau, d_dt;
};

inline RelaxedPartials relaxed_partials(double start, double end, double tau, int k, double dt) {
    const Dual<4> x = relaxed_value(Dual<4>::variable(start, 0), Dual<4>::variable(end, 1),
                                    Dual<4>::variable(tau, 2), k, Dual<4>::variable(dt, 3));
    return {x.v, x.d[0], x.d[1], x.d[2], x.d[3]};
}

}  // namespace model_adjoint_detail

template <class M>
struct ModelAdjoint;

template <>
struct ModelAdjoint<LTEModelTraits> {
    using Tape = EmissionPrimal;

    static void forward(const double* params, const EnzymeConstData* data, const double* wl, std::int64_t n_wl,
                        const double* aki, const double* stark_mult, std::vector<double>& radiance, Tape& tape) {
        irradiance_lte_primal(params[0], params[1], params[2], params + 3, data->n_elements, data, wl, n_wl, aki,
                              stark_mult, radiance, tape);
    }

    static void adjoint(const double* params, const EnzymeConstData* data, const double* wl, std::int64_t n_wl,
                        const double* seed, const double* aki, const double* stark_mult,
                        const PipelineGradients& grads, const Tape* tape = nullptr) {
        irradiance_lte_adjoint(params[0], params[1], params[2], params + 3, data->n_elements, data, wl, n_wl, seed,
                               aki, stark_mult, model_adjoint_detail::slab_gradients(grads, 0, 1, 2, 3), nullptr,
                               tape);
    }
};

template <>
struct ModelAdjoint<LTELayersTraits> {
    using Tape = model_adjoint_detail::LayeredTape;

    static void forward(const double* params, const EnzymeConstData* data, const double* wl, std::int64_t n_wl,
                        const double* aki, const double* stark_mult, std::vector<double>& radiance, Tape& tape) {
        model_adjoint_detail::layered_forward(params, data->n_layers, data->n_elements + 3, nullptr, data, wl, n_wl,
                                              aki, stark_mult, radiance, tape);
    }

    static void adjoint(const double* params, const EnzymeConstData* data, const double* wl, std::int64_t n_wl,
                        const double* seed, const double* aki, const double* stark_mult,
                        const PipelineGradients& grads, const Tape* tape = nullptr) {
        model_adjoint_detail::layered_adjoint(params, data->n_layers, data->n_elements + 3, nullptr, 0, data, wl,
                                              n_wl, seed, aki, stark_mult, grads, tape);
    }
};

template <>
struct ModelAdjoint<LTESharedLayersTraits> {
    using Tape = model_adjoint_detail::LayeredTape;

    static void forward(const double* params, const EnzymeConstData* data, const double* wl, std::int64_t n_wl,
                        const double* aki, const double* stark_mult, std::vector<double>& radiance, Tape& tape) {
        const std::int64_t offset = 3 * static_cast<std::int64_t>(data->n_layers);
        model_adjoint_detail::layered_forward(params, data->n_layers, 3, params + offset, data, wl, n_wl, aki,
                                              stark_mult, radiance, tape);
    }

    static void adjoint(const double* params, const EnzymeConstData* data, const double* wl, std::int64_t n_wl,
                        const double* seed, const double* aki, const double* stark_mult,
                        const PipelineGradients& grads, const Tape* tape = nullptr) {
        const std::int64_t offset = 3 * static_cast<std::int64_t>(data->n_layers);
        model_adjoint_detail::layered_adjoint(params, data->n_layers, 3, params + offset, offset, data, wl, n_wl,
                                              seed, aki, stark_mult, grads, tape);
    }
};

// The time samples are recomputed on the reverse pass, one at a time: memory
// stays O(grid) whatever the number of samples.
template <>
struct ModelAdjoint<LTETimeIntegratedTraits> {
    struct Tape {};

    static void forward(const double* params, const EnzymeConstData* data, const double* wl, std::int64_t n_wl,
                        const double* aki, const double* stark_mult, std::vector<double>& radiance, Tape&) {
        LTETimeIntegratedTraits::compute_irradiance(params, data, wl, n_wl, radiance, aki, stark_mult);
    }

    static void adjoint(const double* params, const EnzymeConstData* data, const double* wl, std::int64_t n_wl,
                        const double* seed, const double* aki, const double* stark_mult,
                        const PipelineGradients& grads, const Tape* = nullptr) {
        using model_adjoint_detail::relaxed_partials;
        const std::int64_t base = data->n_elements + 3;
        const double* q = params + base;
        const std::int32_t points = data->integration_points;
        if (points <= 0 || n_wl <= 0) return;
        const double dt = q[9] / static_cast<double>(points);
        const double weight = dt / q[9];
        std::vector<double> weighted(seed, seed + n_wl);
        for (double& v : weighted) v *= weight;  // out += sample * weight
        double dq[10] = {};
        double d_dt = 0.0, d_weight = 0.0;
        std::vector<double> sample;
        for (std::int32_t k = 0; k < points; ++k) {
            const auto t = relaxed_partials(q[0], q[1], q[2], k, dt);
            const auto ne = relaxed_partials(q[3], q[4], q[5], k, dt);
            const auto len = relaxed_partials(q[6], q[7], q[8], k, dt);
            double d_t = 0.0, d_ne = 0.0, d_len = 0.0;
            SlabGradients sg;
            if (grads.params) {
                sg.temperature = &d_t;
                sg.electron_density = &d_ne;
                sg.length = &d_len;
                sg.ratios = grads.params + 3;
            }
            sg.aki = grads.aki;
            sg.stark_mult = grads.stark_mult;
            irradiance_lte_adjoint(t.value, ne.value, len.value, params + 3, data->n_elements, data, wl, n_wl,
                                   weighted.data(), aki, stark_mult, sg, &sample);
            for (std::int64_t j = 0; j < n_wl; ++j) d_weight += seed[j] * sample[j];
            const model_adjoint_detail::RelaxedPartials* laws[3] = {&t, &ne, &len};
            const double adj[3] = {d_t, d_ne, d_len};
            for (int a = 0; a < 3; ++a) {
                dq[3 * a] += adj[a] * laws[a]->d_start;
                dq[3 * a + 1] += adj[a] * laws[a]->d_end;
                dq[3 * a + 2] += adj[a] * laws[a]->d_tau;
                d_dt += adj[a] * laws[a]->d_dt;
            }
        }
        if (!grads.params) return;
        // weight = dt / t_int, dt = t_int / N
        d_dt += d_weight / q[9];
        dq[9] += -d_weight * weight / q[9] + d_dt / static_cast<double>(points);
        for (int i = 0; i < 10; ++i) grads.params[base + i] += dq[i];
    }
};

template <>
struct ModelAdjoint<LTETwoTimeTraits> {
    struct Tape {
        EmissionPrimal early, late;
    };

    static void forward(const double* params, const EnzymeConstData* data, const double* wl, std::int64_t n_wl,
                        const double* aki, const double* stark_mult, std::vector<double>& radiance, Tape& tape) {
        const std::int64_t base = data->n_elements + 3;
        const double* q = params + base;
        std::vector<double> early, late;
        irradiance_lte_primal(q[0], q[1], q[2], params + 3, data->n_elements, data, wl, n_wl, aki, stark_mult, early,
                              tape.early);
        irradiance_lte_primal(q[3], q[4], q[5], params + 3, data->n_elements, data, wl, n_wl, aki, stark_mult, late,
                              tape.late);
        radiance.resize(static_cast<std::size_t>(std::max<std::int64_t>(n_wl, 0)));
        mix_two_states(early.data(), late.data(), radiance.size(), q[6], radiance.data());
    }

    static void adjoint(const double* params, const EnzymeConstData* data, const double* wl, std::int64_t n_wl,
                        const double* seed, const double* aki, const double* stark_mult,
                        const PipelineGradients& grads, const Tape* tape = nullptr) {
        const std::int64_t base = data->n_elements + 3;
        const double w = params[base + 6];
        if (n_wl <= 0) return;
        // out = late (1 - w) + early w
        std::vector<double> seed_early(seed, seed + n_wl), seed_late(seed, seed + n_wl);
        for (std::int64_t j = 0; j < n_wl; ++j) {
            seed_early[j] *= w;
            seed_late[j] *= 1.0 - w;
        }
        std::vector<double> early, late;
        irradiance_lte_adjoint(params[base], params[base + 1], params[base + 2], params + 3, data->n_elements, data,
                               wl, n_wl, seed_early.data(), aki, stark_mult,
                               model_adjoint_detail::slab_gradients(grads, base, base + 1, base + 2, 3), &early,
                               tape ? &tape->early : nullptr);
        irradiance_lte_adjoint(params[base + 3], params[base + 4], params[base + 5], params + 3, data->n_elements,
                               data, wl, n_wl, seed_late.data(), aki, stark_mult,
                               model_adjoint_detail::slab_gradients(grads, base + 3, base + 4, base + 5, 3), &late,
                               tape ? &tape->late : nullptr);
        if (grads.params) {
            double d_w = 0.0;
            for (std::int64_t j = 0; j < n_wl; ++j) d_w += seed[j] * (early[j] - late[j]);
            grads.params[base + 6] += d_w;
        }
    }
};

}  // namespace plumora
