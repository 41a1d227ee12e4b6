/*
 * Splits the requested wavelengths among the three CCD ranges. Each range's span goes through its
 * own Gaussian GenericSpectrometer, and the scaled values are written back at the span's indices.
 * The wavelengths are checked before any range is computed.
 */
#include "instruments/chemcam.hpp"

#include "atomic/settings.hpp"
#include "instruments/chemcam_ranges.hpp"
#include "instruments/generic_spectrometer.hpp"
#include "plasma/ascending_wavelengths.hpp"

namespace plumora {

Eigen::VectorXd ChemCam::calculate_spectrum(const Eigen::VectorXd& wavelengths,
                                            const PlasmaModel& model) const {
    require_spectrum_wavelengths(wavelengths.data(), wavelengths.size(), "ChemCam.calculate_spectrum",
                                 "wavelengths");
    Eigen::VectorXd result = Eigen::VectorXd::Zero(wavelengths.size());
    // Indexed by row r, so UV keeps factor 1 as the intensity reference.
    const double factors[3] = {1.0, scale_vio, scale_visnir};
    for (int r = 0; r < 3; ++r) {
        const double* row = CHEMCAM_CCD_RANGES[r];
        const auto span = chemcam_range_span(wavelengths, row[0], row[1]);
        if (!span) continue;
        const auto [first, last] = *span;
        // The row's FWHM becomes a standard deviation, e.g. UV: 0.15 nm × 0.42466 ≈ 0.0637 nm.
        const double sigma = row[2] * CHEMCAM_FWHM_TO_SIGMA;
        const Eigen::VectorXd sub =
            chemcam_range_grid_wavelengths(wavelengths, first, last, sigma, checked_accuracy());
        const Eigen::VectorXd y = GenericSpectrometer(sigma, 0.0).calculate_spectrum(sub, model);
        // Only the span's last - first + 1 values are copied, so for a single-wavelength pair only
        // the value at w is kept. A later row overwrites an earlier one on shared indices.
        for (Eigen::Index k = 0; k <= last - first; ++k) result[first + k] = y[k] * factors[r];
    }
    return result;
}

std::shared_ptr<Instrument> ChemCam::clone() const { return std::make_shared<ChemCam>(*this); }

}  // namespace plumora
