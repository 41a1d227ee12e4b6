// The interface of every spectrometer model.
#pragma once

#include <memory>

#include <Eigen/Dense>

#include "plasma/plasma_model.hpp"

namespace plumora {

class Instrument {
public:
    // The spectrum this instrument records for the model on exactly these
    // wavelengths (nm), one value per wavelength.
    virtual Eigen::VectorXd calculate_spectrum(const Eigen::VectorXd& wavelengths,
                                               const PlasmaModel& model) const = 0;
    virtual std::shared_ptr<Instrument> clone() const = 0;
    virtual ~Instrument() = default;
};

}  // namespace plumora
