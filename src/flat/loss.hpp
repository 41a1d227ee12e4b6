// The flat loss: the loss of one flattened experiment, per (instrument, model)
// pair, and the exported compute_loss.
//
// loss_objective<I, M>(params, aki, stark_mult, data): simulates the spectrum
// with I::compute_y_sim<M> on n_out zeros and scores it with
// compute_normalized_loss against the record's measured spectrum, settings
// and weights; the free scale is params[M::block_length(data)] when fit_scale
// is set. aki and stark_mult are the per-line arrays of the record's line
// order (the record's own or copies being differentiated).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "flat/enzyme_const_data.hpp"
#include "fitting/experiment.hpp"
#include "flat/dispatch.hpp"
#include "flat/normalized_loss.hpp"

namespace plumora {

template <class I, class M, class T>
T loss_objective(const T* params, const T* aki, const T* stark_mult, const EnzymeConstData* data) {
    std::vector<T> y_sim(static_cast<std::size_t>(data->n_out), T(0.0));
    I::template compute_y_sim<M>(params, aki, stark_mult, data, y_sim);
    const T scale = data->fit_scale ? params[M::block_length(data)] : T(0.0);
    const double* weights = data->loss_weights.empty() ? nullptr : data->loss_weights.data();
    return compute_normalized_loss(y_sim.data(), static_cast<std::uint64_t>(data->n_out),
                                   data->y_true.data(), data->normalization_type, data->loss_type,
                                   weights, scale,
                                   static_cast<std::uint64_t>(data->loss_weights.size()));
}

using LossObjectiveFn = double (*)(const double* params, const double* aki,
                                   const double* stark_mult, const EnzymeConstData* data);

template <class I, class M>
struct LossObjectiveEntry {
    static constexpr LossObjectiveFn value = &loss_objective<I, M, double>;
};

// [model_kind][instrument_kind]; the row of code 1 holds null entries.
extern const std::array<std::array<LossObjectiveFn, N_INSTRUMENT_KINDS>, N_MODEL_KINDS>
    LOSS_OBJECTIVES;

// The experiment's loss on the flat pipeline: build the record and the
// parameter vector, evaluate the table entry of its kinds. Errors of the
// record and vector builders pass through unchanged.
double compute_loss(const Experiment& experiment);

}  // namespace plumora
