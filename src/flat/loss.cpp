/*
 * Fills a table with the double-typed loss objective of each model and instrument pair, then
 * scores one experiment through the entry its record's kinds select.
 */
#include "flat/loss.hpp"

namespace plumora {

const std::array<std::array<LossObjectiveFn, N_INSTRUMENT_KINDS>, N_MODEL_KINDS> LOSS_OBJECTIVES =
    make_pair_table<LossObjectiveFn, LossObjectiveEntry>();

double compute_loss(const Experiment& experiment) {
    const EnzymeConstData data = build_const_data(experiment);
    // The parameter vector is built from the record, so the record must exist first.
    const std::vector<double> params = build_param_vector(experiment, data);
    const LossObjectiveFn objective = LOSS_OBJECTIVES[data.model_kind][data.instrument_kind];
    return objective(params.data(), data.aki.data(), data.stark_mult.data(), &data);
}

}  // namespace plumora
