// ChemCam: three CCD spectrometers, each a Gaussian generic spectrometer on
// its own wavelength range; the gaps between the detectors stay dark.
#pragma once

#include <memory>

#include <Eigen/Dense>

#include "instruments/instrument.hpp"

namespace plumora {

class ChemCam : public Instrument {
public:
    double scale_vio = 1.0;     // factor on the VIO range (UV is the reference)
    double scale_visnir = 1.0;  // factor on the VISNIR range

    // For each row of CHEMCAM_CCD_RANGES, the span of wavelengths from the
    // first to the last one inside the range goes through a
    // GenericSpectrometer(FWHM / 2.3548..., 0) and is written, times the
    // range's factor, into the result; a later row overwrites an earlier one
    // where spans overlap, and wavelengths outside every range stay 0. A range
    // holding a single wavelength w is computed on the pair {w, w + reach} (see
    // chemcam_range_grid_wavelengths) and keeps the value at w. Wavelengths
    // that are not finite, above 0 nm and strictly ascending (across the gaps too):
    // std::invalid_argument.
    Eigen::VectorXd calculate_spectrum(const Eigen::VectorXd& wavelengths,
                                       const PlasmaModel& model) const override;
    std::shared_ptr<Instrument> clone() const override;
};

}  // namespace plumora
