// Spectrometer with a fixed Voigt instrument profile, applied by FFT
// convolution on the model's fine wavelength grid.
#pragma once

#include <memory>

#include <Eigen/Dense>

#include "instruments/instrument.hpp"

namespace plumora {

class GenericSpectrometer : public Instrument {
public:
    double sigma;  // Gaussian standard deviation, nm; 0: pure Lorentzian
    double gamma;  // Lorentzian half width at half maximum, nm; 0: pure Gaussian

    GenericSpectrometer(double sigma, double gamma) : sigma(sigma), gamma(gamma) {}

    // Broadens the model's radiance with the Voigt kernel, truncated where it
    // falls to ACCURACY times its peak and normalised to unit sum, then
    // interpolates linearly onto the wavelengths (nm). The radiance is taken
    // on the model's fine grid of `wavelengths` widened on both sides by the
    // kernel's half width in whole fine steps, and the convolution is linear
    // over that grid, so every wavelength collects the light its profile
    // reaches beyond the first and last one. The convolution, not the
    // interpolation, is clamped at 0. sigma = 0 uses the profile's Lorentzian limit, sigma =
    // gamma = 0 no kernel at all (the resampled radiance). std::invalid_argument,
    // before the model is asked, for fewer than two wavelengths, wavelengths
    // that are not finite, above 0 nm and strictly ascending, and widths that are
    // negative or not finite; also when the fine grid has a zero step.
    Eigen::VectorXd calculate_spectrum(const Eigen::VectorXd& wavelengths,
                                       const PlasmaModel& model) const override;
    std::shared_ptr<Instrument> clone() const override;
};

}  // namespace plumora
