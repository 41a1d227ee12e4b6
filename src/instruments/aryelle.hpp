// LTB Aryelle echelle spectrometer: a Gaussian whose width grows linearly
// with wavelength, applied by direct convolution on the requested wavelengths.
#pragma once

#include <memory>

#include <Eigen/Dense>

#include "instruments/instrument.hpp"

namespace plumora {

// Gaussian standard deviation s(w) = ARYELLE_SIGMA_SLOPE * w + ARYELLE_SIGMA_INTERCEPT, nm.
inline constexpr double ARYELLE_SIGMA_SLOPE = 6.3984e-5;
inline constexpr double ARYELLE_SIGMA_INTERCEPT = 0.0033232;

class Aryelle : public Instrument {
public:
    // result[i] = trapezoid rule, over the intervals between consecutive
    // wavelengths that lie strictly inside the open window (w_i - 4 s, w_i + 4 s),
    // of G(w_i - w) times the model's radiance at w, G the area-normalised
    // Gaussian of width s(w_i); nothing is renormalised. Every wavelength is
    // convolved; one whose window holds no interval gets 0. Wavelengths that
    // are not finite and strictly ascending: std::invalid_argument naming the
    // first offending index, before the model is asked.
    Eigen::VectorXd calculate_spectrum(const Eigen::VectorXd& wavelengths,
                                       const PlasmaModel& model) const override;
    std::shared_ptr<Instrument> clone() const override;
};

}  // namespace plumora
