// Derivative entry points of the flat pipeline.
//
// Each call flattens the experiment (build_const_data, then
// build_param_vector), runs one derivative family of the pair (model kind,
// instrument kind) (adjoint_families.hpp) and releases the record on return,
// also when an exception passes. Per-line results follow the record's line
// order (line groups in record order, each group's lines in order); `n_aki`
// values, empty when there are no lines.
//
//   get_jacobian        n_out x n_params, d y_sim[i] / d params[j], forward
//                       mode (several parameters per pass)
//   get_gradients       d loss / d params by parameter name (ascending byte
//                       order of the names), one reverse pass
//   get_aki_gradient    d loss / d aki[l], one reverse pass
//   get_stark_gradient  d loss / d stark_mult[l], one reverse pass
//   spectrum_vjp_aki    J_aki^T adjoint, one reverse pass
//   spectrum_vjp_stark  J_stark^T adjoint, one reverse pass
// The VJPs throw std::runtime_error when the adjoint's length differs from the
// number of measured wavelengths. Errors of the record and parameter builders
// pass unchanged.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "fitting/experiment.hpp"

namespace plumora {

Eigen::MatrixXd get_jacobian(const Experiment& experiment);
std::map<std::string, double> get_gradients(const Experiment& experiment);
std::vector<double> get_aki_gradient_impl(const Experiment& experiment);
Eigen::VectorXd get_aki_gradient(const Experiment& experiment);
Eigen::VectorXd get_stark_gradient(const Experiment& experiment);
Eigen::VectorXd spectrum_vjp_aki(const Experiment& experiment, const Eigen::VectorXd& adjoint);
Eigen::VectorXd spectrum_vjp_stark(const Experiment& experiment, const Eigen::VectorXd& adjoint);

}  // namespace plumora
