// The reference loss of an experiment, evaluated on its model and instrument
// objects, and the small loss helpers.
//
// Vectors are intensities on one wavelength grid. Length rules: the helpers
// and optimal_scale_factor take two spectra of equal length (a weight vector
// may be longer and is then read up to the spectrum's length); anything else
// throws std::invalid_argument. Empty spectra give 0.
#pragma once

#include <Eigen/Dense>

#include "fitting/experiment.hpp"

namespace plumora {

// The experiment's loss: its instrument's spectrum of its model on the
// measured wavelengths, normalised by normalization_type, scored against the
// measured spectrum by loss_type, summed over pixels (not a mean). Throws
// std::invalid_argument for a loss_type or normalization_type outside its
// enumeration (first), an empty measured spectrum, one whose fields differ in
// length, wavelengths that are not finite, above 0 nm and strictly ascending,
// or, under WeightedL2Loss, non-empty weights shorter than the spectrum or
// whose first n values are negative, not finite or all 0; errors of the
// model or instrument pass through unchanged.
double loss_func(const Experiment& experiment);

// (y_sim · y_sim) / (y_sim · y_ref + 1e-30): the factor c for which y_sim / c
// matches y_ref best in the least-squares sense.
double optimal_scale_factor(const Eigen::VectorXd& y_sim, const Eigen::VectorXd& y_ref);

// The model's calculate_irradiance on these wavelengths, and nothing else.
Eigen::VectorXd calculate_irradiance_test(PlasmaModel& model, Eigen::VectorXd& wavelengths);

// Σ (a_i − b_i)²
double l2loss(const Eigen::VectorXd& a, const Eigen::VectorXd& b);
// Σ (a_i − b_i)² / (a_i² + 0.05): the weight comes from the first argument.
double intensity_weighted_loss(const Eigen::VectorXd& a, const Eigen::VectorXd& b);
// Σ |a_i − b_i|
double l1loss(const Eigen::VectorXd& a, const Eigen::VectorXd& b);
// Σ (ln(a_i + 1) − ln(b_i + 1))²
double log_l2loss(const Eigen::VectorXd& a, const Eigen::VectorXd& b);
// w empty: l2loss; otherwise Σ w_i (a_i − b_i)² / (Σ w_i + 1e-30), i < length of a.
double weighted_l2loss(const Eigen::VectorXd& a, const Eigen::VectorXd& b,
                       const Eigen::VectorXd& w);

}  // namespace plumora
