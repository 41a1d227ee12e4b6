// A spectrum: one intensity per wavelength.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include <Eigen/Dense>

namespace plumora {

struct Spectrum {
    Eigen::VectorXd wavelengths;  // nm
    Eigen::VectorXd irradiance;   // measured or simulated intensity at each wavelength
};

// The setters can leave the two fields with different lengths, and nothing
// sensible can be scored on an empty grid; every evaluation that reads a
// measured spectrum checks it first. Throws std::invalid_argument naming the
// caller and, for a mismatch, both lengths.
inline void require_scorable(const Spectrum& measured, std::string_view caller) {
    const auto n_wl = measured.wavelengths.size();
    const auto n_irr = measured.irradiance.size();
    if (n_wl != n_irr) {
        throw std::invalid_argument(std::string(caller) + ": measured spectrum has " +
                                    std::to_string(n_wl) + " wavelengths but " +
                                    std::to_string(n_irr) + " irradiance values");
    }
    if (n_wl == 0) {
        throw std::invalid_argument(std::string(caller) + ": measured spectrum is empty");
    }
}

}  // namespace plumora
