// Spectrometer whose Gaussian resolution degrades linearly with wavelength:
// FWHM(w) = fwhm_slope * w + fwhm_intercept.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Dense>

#include "instruments/instrument.hpp"

namespace plumora {

inline constexpr double FWHM_PER_SIGMA = 2.3548200450309493;  // 2 sqrt(2 ln 2)

// Length of the circular convolution that the kernel's sample positions are
// laid out for, for n requested wavelengths: the smallest power of two g >= n.
// n <= 1 gives 1.
std::int64_t sloping_fft_length(std::int64_t n);

// Length of the linear convolution over a simulation grid of `size` points
// with a kernel reaching `reach` points on each side: the smallest power of
// two >= size + 2 reach.
std::int64_t sloping_convolution_length(std::int64_t size, std::int64_t reach);

// Half width, in grid steps du, beyond which the kernel's samples fall below
// 2^-53 of its peak (exp(-x^2 / 2) at x = 8.58 units of u): its reach,
// ceil(8.58 / du) + 1 points, as a double (infinite or NaN for a du of 0 or
// NaN; sloping_grid refuses a reach that no memory holds).
double sloping_kernel_reach(double du);

// The simulation grid for n >= 2 requested wavelengths from `first` > 0 to
// `last`: evenly spaced in u = ln(a w + b) / a with the requested points' step
// du = (u(last) - u(first)) / (n - 1), and widened by the kernel's reach on
// both sides, the lower side stopping at its last point above 0 nm. Point i
// lies at u_i = (i - lead) du + u(first), the wavelength (exp(a u_i) - b) / a;
// points lead .. lead + n - 1 are those of the requested wavelengths' own grid
// (lead = reach unless points at or below 0 nm were dropped). Where rounding
// puts the first own point at or below 0 nm (a first wavelength within
// rounding of 0 on the scale b / a), it lies at `first`. Throws GridTooLarge,
// naming `who`, with the points, du and the reach, before anything is
// allocated, for a grid beyond the memory budget (grid_too_large.hpp).
struct SlopingGrid {
    double du = 0.0;
    std::int64_t reach = 0;  // the kernel's half width in points
    std::int64_t lead = 0;   // points before the own grid
    std::vector<double> u;
    std::vector<double> wavelengths;
};
SlopingGrid sloping_grid(double first, double last, std::int64_t n, double a, double b, const char* who);

// The kernel by offset: sample m + reach (m = -reach .. reach) is the weight
// of grid point j in the smoothed value at point j + m. The samples are those
// of a unit Gaussian exp(-x^2/2) at positions spaced g/(g - 1) grid steps
// (g = sloping_fft_length(n), h = g / 2), offset m sitting at position
// -h + (m + h) g/(g - 1), h exactly for m = h - 1, x = position du, scaled to
// unit sum: each smoothed value is centred half a step above its point. When
// every sample underflows (steps of tens of widths) the samples are scaled by
// the largest before the normalisation, so the kernel keeps its narrow limit.
std::vector<double> sloping_kernel_samples(std::int64_t n, double du, std::int64_t reach);

class SlopingSpectrometer : public Instrument {
public:
    double fwhm_slope;      // nm per nm
    double fwhm_intercept;  // nm

    SlopingSpectrometer(double fwhm_slope, double fwhm_intercept)
        : fwhm_slope(fwhm_slope), fwhm_intercept(fwhm_intercept) {}

    // With sigma(w) = a w + b, the variable u = ln(sigma(w)) / a makes the
    // profile equally wide everywhere: the model is sampled on points evenly
    // spaced in u, the n between the first and last wavelength and the
    // kernel's reach beyond each (sloping_grid; none at or below 0 nm: no
    // light comes from there), weighted by the local width,
    // convolved linearly with the unit-sum Gaussian (sloping_kernel_samples),
    // and interpolated back from the n points with a segment index carried
    // along the (ascending) wavelengths. No clamp at 0. std::invalid_argument, before the model is
    // asked, for fewer than two wavelengths, wavelengths that are not finite,
    // above 0 nm and strictly ascending, fwhm_slope = 0, coefficients that are not
    // finite, and a FWHM that is not positive and finite at the first or the
    // last wavelength.
    Eigen::VectorXd calculate_spectrum(const Eigen::VectorXd& wavelengths,
                                       const PlasmaModel& model) const override;
    std::shared_ptr<Instrument> clone() const override;
};

}  // namespace plumora
