// Checks of the instrument widths a spectrum, a loss or a derivative is about
// to use (constructors and attribute setters accept any value). Each throws
// std::invalid_argument naming `caller` and the width.
#pragma once

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

namespace plumora {

// Voigt instrument: sigma and gamma (nm) finite and not negative. sigma = 0
// is the Lorentzian instrument, sigma = gamma = 0 no broadening.
inline void require_voigt_widths(double sigma, double gamma, const char* caller) {
    const char* names[2] = {"sigma", "gamma"};
    const double values[2] = {sigma, gamma};
    for (int i = 0; i < 2; ++i) {
        if (std::isfinite(values[i]) && values[i] >= 0.0) continue;
        std::ostringstream msg;
        msg << caller << ": " << names[i] << " = " << values[i]
            << " nm; the widths must be finite and not negative (sigma = 0 with gamma > 0 is a "
               "Lorentzian instrument, sigma = gamma = 0 no broadening)";
        throw std::invalid_argument(msg.str());
    }
}

// Sloping instrument: fwhm_slope and fwhm_intercept finite, and the FWHM
// fwhm_slope w + fwhm_intercept finite and above 0 at the first and the last
// wavelength, hence everywhere between.
inline void require_sloping_widths(double fwhm_slope, double fwhm_intercept, double first,
                                   double last, const char* caller) {
    std::ostringstream msg;
    msg << caller << ": ";
    if (!std::isfinite(fwhm_slope) || !std::isfinite(fwhm_intercept)) {
        msg << "fwhm_slope = " << fwhm_slope << " and fwhm_intercept = " << fwhm_intercept
            << " nm must be finite";
        throw std::invalid_argument(msg.str());
    }
    for (const double w : {first, last}) {
        const double fwhm = fwhm_slope * w + fwhm_intercept;
        if (std::isfinite(fwhm) && fwhm > 0.0) continue;
        msg << "the FWHM fwhm_slope * w + fwhm_intercept is " << fwhm << " nm at w = " << w
            << " nm; it must be positive and finite over the wavelengths (choose fwhm_slope and "
               "fwhm_intercept so that it is)";
        throw std::invalid_argument(msg.str());
    }
}

}  // namespace plumora
