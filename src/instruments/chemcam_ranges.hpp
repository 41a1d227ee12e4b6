// The three CCD spectrometers of the ChemCam LIBS instrument (Mars Science
// Laboratory), and how a measured spectrum is split among them.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include <Eigen/Dense>

namespace plumora {

// Rows UV, VIO, VISNIR: {lower bound, upper bound, FWHM}, all nm. Both bounds
// belong to the range. The UV row is the intensity reference (factor 1); VIO
// and VISNIR carry the factors scale_vio and scale_visnir.
inline constexpr double CHEMCAM_CCD_RANGES[3][3] = {
    {240.1, 342.2, 0.15},
    {382.1, 469.3, 0.20},
    {474.0, 906.5, 0.61},
};

// Gaussian standard deviation per FWHM: 1 / (2 sqrt(2 ln 2)).
inline constexpr double CHEMCAM_FWHM_TO_SIGMA = 0.42466090014400953;

// First and last index of the wavelengths with lower <= w <= upper (NaN never
// matches), or nothing when none does. For wavelengths that do not ascend the
// span first..last may hold wavelengths outside the range.
std::optional<std::pair<Eigen::Index, Eigen::Index>> chemcam_range_span(
    const Eigen::VectorXd& wavelengths, double lower, double upper);

// The wavelengths from which a range's fine grid is built: the span
// first..last itself, or, when the span holds a single wavelength w, the pair
// {w, w + reach} with reach = max(kernel extent, sigma), so that the lone
// wavelength is broadened by the range's profile. Only the first value of the
// convolved result belongs to the spectrum then. It is coarser than that of a
// longer range: the pair's fine step is the reach itself unless a line on the
// pair sets a narrower one.
Eigen::VectorXd chemcam_range_grid_wavelengths(const Eigen::VectorXd& wavelengths,
                                               Eigen::Index first, Eigen::Index last,
                                               double sigma, double accuracy);

}  // namespace plumora
