// LTB Aryelle echelle spectrometer: a Gaussian whose width grows linearly
// with wavelength, applied by direct convolution on the requested wavelengths.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Dense>

#include "instruments/instrument.hpp"

namespace plumora {

// Gaussian standard deviation s(w) = ARYELLE_SIGMA_SLOPE * w + ARYELLE_SIGMA_INTERCEPT, nm.
inline constexpr double ARYELLE_SIGMA_SLOPE = 6.3984e-5;
inline constexpr double ARYELLE_SIGMA_INTERCEPT = 0.0033232;

// The wavelengths on which the model is evaluated for n requested ones: the
// requested wavelengths and, beyond each end, points continuing the end step
// (w[0] - j (w[1] - w[0]) and w[n - 1] + j (w[n - 1] - w[n - 2]), j = 1, 2, ...)
// up to the first at or beyond 4 s of the end wavelength, so that the window
// of every requested point holds the points an inner one's does; the lower
// ones stop at the last point above 0 nm, as no light comes from there.
// Fewer than two wavelengths add none. `lead` points come before w[0]. A grid
// beyond the memory budget (grid_too_large.hpp: an end step far below the
// width) throws GridTooLarge naming `who`, with the points and the step,
// before anything is allocated.
struct AryelleGrid {
    std::vector<double> wavelengths;
    std::int64_t lead = 0;
};
AryelleGrid aryelle_simulation_wavelengths(const double* wavelengths, std::int64_t n, const char* who);

// Gaussian standard deviation of the profile at wavelength w, nm.
inline double aryelle_sigma(double w) { return ARYELLE_SIGMA_SLOPE * w + ARYELLE_SIGMA_INTERCEPT; }

class Aryelle : public Instrument {
public:
    // result[i] = trapezoid rule, over the intervals between consecutive
    // wavelengths that lie strictly inside the open window (w_i - 4 s, w_i + 4 s),
    // of G(w_i - w) times the model's radiance at w, G the area-normalised
    // Gaussian of width s(w_i); nothing is renormalised. The model is evaluated
    // on the wavelengths and beyond both ends (aryelle_simulation_wavelengths),
    // so the windows of the first and last points are as complete as an inner
    // point's. Every wavelength is convolved; one whose window holds no
    // interval gets 0. std::invalid_argument, before the model is asked, for
    // fewer than two wavelengths (no interval to sum over) and wavelengths
    // that are not finite, above 0 nm and strictly ascending (naming the
    // first offending index).
    Eigen::VectorXd calculate_spectrum(const Eigen::VectorXd& wavelengths,
                                       const PlasmaModel& model) const override;
    std::shared_ptr<Instrument> clone() const override;
};

}  // namespace plumora
