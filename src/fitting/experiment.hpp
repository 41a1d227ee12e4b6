// What a fit needs: a plasma model, an instrument, a measured spectrum, the
// choice of loss and normalisation, a free intensity scale and pixel weights.
#pragma once

#include <memory>

#include <Eigen/Dense>

#include "fitting/loss_types.hpp"
#include "fitting/spectrum.hpp"
#include "instruments/instrument.hpp"
#include "plasma/plasma_model.hpp"

namespace plumora {

class Experiment {
public:
    // Keeps its own deep copies (clone()) of the model and the instrument and a
    // copy of the spectrum: later changes to the arguments do not reach it.
    Experiment(LossType loss_type, const PlasmaModel& plasma_model, const Instrument& instrument,
               const Spectrum& true_spectrum, NormalizationType normalization_type);

    // The held objects themselves, valid while the experiment holds them.
    PlasmaModel& get_plasma_model() { return *plasma_model; }
    const PlasmaModel& get_plasma_model() const { return *plasma_model; }
    Instrument& get_instrument() { return *instrument; }
    const Instrument& get_instrument() const { return *instrument; }

    LossType loss_type;
    NormalizationType normalization_type;
    std::shared_ptr<PlasmaModel> plasma_model;
    std::shared_ptr<Instrument> instrument;
    Spectrum true_spectrum;  // its wavelengths are the output grid of every simulation
    double scale_factor = 1.0;  // intensity scale of OptimizedScaleNorm
    Eigen::VectorXd loss_weights;  // WeightedL2Loss pixel weights; empty means uniform
};

}  // namespace plumora
