/*
 * Constructs an experiment from its loss and normalisation choices, a cloned model and instrument
 * and a copied measured spectrum; scale_factor stays 1.0 and loss_weights stay empty until set.
 */
#include "fitting/experiment.hpp"

namespace plumora {

Experiment::Experiment(LossType loss_type, const PlasmaModel& plasma_model,
                       const Instrument& instrument, const Spectrum& true_spectrum,
                       NormalizationType normalization_type)
    : loss_type(loss_type),
      normalization_type(normalization_type),
      plasma_model(plasma_model.clone()),
      instrument(instrument.clone()),
      true_spectrum(true_spectrum) {}

}  // namespace plumora
