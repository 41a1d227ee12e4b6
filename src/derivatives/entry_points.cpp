/*
 * Turns an experiment into derivatives by one path: each public call builds the constant record
 * and the parameter vector, dispatches on the (model kind, instrument kind) pair through
 * visit_flat_pair, and runs one templated forward or reverse routine. The Jacobian is filled by
 * forward passes that each seed up to eight parameter directions and write their columns straight
 * into the matrix. Gradients and vector-Jacobian products each take one reverse pass; the per-line
 * ones share helpers that differentiate either aki or stark_mult while passing the other array as
 * a constant. Results are then copied into Eigen vectors or a name-keyed map.
 */
#include "derivatives/entry_points.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "derivatives/adjoint_families.hpp"
#include "flat/convolution_scratch.hpp"
#include "flat/enzyme_const_data.hpp"
#include "flat/dispatch.hpp"

namespace plumora {

namespace {

// Directions carried per forward pass of the Jacobian.
constexpr int JACOBIAN_LANES = 8;

// Columns first .. first + N - 1 of the Jacobian in one forward pass.
template <class I, class M, int N>
void jacobian_columns(const std::vector<double>& params, const EnzymeConstData& data, std::int64_t first,
                      Eigen::MatrixXd& jacobian) {
    // Every direction is a row of n_params values; lane l has a single 1 at parameter first + l.
    const std::int64_t n_params = data.n_params;
    const std::int64_t n_out = data.n_out;
    std::vector<double> directions(static_cast<std::size_t>(N * n_params), 0.0);
    // Example: with first = 8 and N = 4, the ones sit at 8, n_params + 9, 2 n_params + 10 and 3
    // n_params + 11.
    for (int l = 0; l < N; ++l) directions[l * n_params + first + l] = 1.0;
    y_sim_objective_lanes<I, M, N>(params.data(), directions.data(), data.aki.data(), data.stark_mult.data(), &data,
                                   nullptr, jacobian.data() + first * n_out);
}

std::vector<double> per_line_reverse(const Experiment& experiment, bool stark) {
    const EnzymeConstData data = build_const_data(experiment);
    const std::vector<double> params = build_param_vector(experiment, data);
    // The differentiated array is copied, so the record's aki and stark_mult stay untouched as the
    // constant inputs; the gradient has one entry per line.
    std::vector<double> values = stark ? data.stark_mult : data.aki;
    std::vector<double> gradient(values.size(), 0.0);
    visit_flat_pair(data.model_kind, data.instrument_kind, [&]<class I, class M>() {
        if (stark)
            loss_objective_rev_stark<I, M>(params.data(), data.aki.data(), values.data(), gradient.data(), &data);
        else
            loss_objective_rev_aki<I, M>(params.data(), values.data(), gradient.data(), data.stark_mult.data(),
                                         &data);
    });
    return gradient;
}

Eigen::VectorXd per_line_vjp(const Experiment& experiment, const Eigen::VectorXd& adjoint, bool stark) {
    const EnzymeConstData data = build_const_data(experiment);
    const std::vector<double> params = build_param_vector(experiment, data);
    // The reverse routine reads one adjoint value per measured output, so a shorter or longer
    // adjoint is rejected before any pass.
    if (adjoint.size() != data.n_out) {
        throw std::runtime_error(std::string(stark ? "spectrum_vjp_stark" : "spectrum_vjp_aki") +
                                 ": adjoint length (" + std::to_string(adjoint.size()) + ") must equal n_out (" +
                                 std::to_string(data.n_out) + ")");
    }
    std::vector<double> values = stark ? data.stark_mult : data.aki;
    std::vector<double> gradient(values.size(), 0.0);
    // The adjoint is copied into a mutable buffer, and d_adj is a zeroed buffer of the same length
    // that the routine takes beside it.
    std::vector<double> adj(adjoint.data(), adjoint.data() + adjoint.size());
    std::vector<double> d_adj(adj.size(), 0.0);
    visit_flat_pair(data.model_kind, data.instrument_kind, [&]<class I, class M>() {
        if (stark)
            vjp_objective_rev_stark<I, M>(params.data(), data.aki.data(), values.data(), gradient.data(), &data,
                                          adj.data(), d_adj.data());
        else
            vjp_objective_rev_aki<I, M>(params.data(), values.data(), gradient.data(), data.stark_mult.data(), &data,
                                        adj.data(), d_adj.data());
    });
    // Converting the Map into the returned VectorXd copies the gradient out of the local vector
    // before that vector is freed.
    return Eigen::Map<const Eigen::VectorXd>(gradient.data(), static_cast<Eigen::Index>(gradient.size()));
}

}  // namespace

Eigen::MatrixXd get_jacobian(const Experiment& experiment) {
    const EnzymeConstData data = build_const_data(experiment);
    const std::vector<double> params = build_param_vector(experiment, data);
    // The matrix starts at zero and is column-major, so column first begins at data() + first *
    // n_out.
    Eigen::MatrixXd jacobian = Eigen::MatrixXd::Zero(data.n_out, data.n_params);
    const ConvolutionScratchScope scratch;  // one buffer for every pass's convolutions
    visit_flat_pair(data.model_kind, data.instrument_kind, [&]<class I, class M>() {
        // Example: n_params = 15 gives a pass of 8 (columns 0..7), then 4 (8..11), 2 (12..13) and
        // 1 (14). With n_params = 0, no pass runs and the zero matrix is returned.
        std::int64_t first = 0;
        // Full passes of eight directions, then the rest in passes of 4, 2 and 1.
        for (; data.n_params - first >= JACOBIAN_LANES; first += JACOBIAN_LANES)
            jacobian_columns<I, M, JACOBIAN_LANES>(params, data, first, jacobian);
        if (data.n_params - first >= 4) {
            jacobian_columns<I, M, 4>(params, data, first, jacobian);
            first += 4;
        }
        if (data.n_params - first >= 2) {
            jacobian_columns<I, M, 2>(params, data, first, jacobian);
            first += 2;
        }
        if (data.n_params - first >= 1) jacobian_columns<I, M, 1>(params, data, first, jacobian);
    });
    return jacobian;
}

std::map<std::string, double> get_gradients(const Experiment& experiment) {
    const EnzymeConstData data = build_const_data(experiment);
    const std::vector<std::string> names = build_param_names(experiment, data);
    const std::vector<double> params = build_param_vector(experiment, data);
    std::vector<double> gradient(params.size(), 0.0);
    visit_flat_pair(data.model_kind, data.instrument_kind, [&]<class I, class M>() {
        loss_objective_rev_params<I, M>(params.data(), gradient.data(), data.aki.data(), data.stark_mult.data(),
                                        &data);
    });
    std::map<std::string, double> result;
    // The map orders entries by name, and the loop stops at the shorter of the two lists. If two
    // parameters share a name, the later one's gradient replaces the earlier.
    for (std::size_t j = 0; j < gradient.size() && j < names.size(); ++j) result[names[j]] = gradient[j];
    return result;
}

// Returns the plain std::vector, and get_aki_gradient wraps the same result in an Eigen vector.
std::vector<double> get_aki_gradient_impl(const Experiment& experiment) { return per_line_reverse(experiment, false); }

Eigen::VectorXd get_aki_gradient(const Experiment& experiment) {
    const std::vector<double> g = get_aki_gradient_impl(experiment);
    return Eigen::Map<const Eigen::VectorXd>(g.data(), static_cast<Eigen::Index>(g.size()));
}

Eigen::VectorXd get_stark_gradient(const Experiment& experiment) {
    const std::vector<double> g = per_line_reverse(experiment, true);
    return Eigen::Map<const Eigen::VectorXd>(g.data(), static_cast<Eigen::Index>(g.size()));
}

Eigen::VectorXd spectrum_vjp_aki(const Experiment& experiment, const Eigen::VectorXd& adjoint) {
    return per_line_vjp(experiment, adjoint, false);
}

Eigen::VectorXd spectrum_vjp_stark(const Experiment& experiment, const Eigen::VectorXd& adjoint) {
    return per_line_vjp(experiment, adjoint, true);
}

}  // namespace plumora
