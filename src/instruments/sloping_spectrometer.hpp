// Spectrometer whose Gaussian resolution degrades linearly with wavelength:
// FWHM(w) = fwhm_slope * w + fwhm_intercept.
#pragma once

#include <cstdint>
#include <memory>

#include <Eigen/Dense>

#include "instruments/instrument.hpp"

namespace plumora {

inline constexpr double FWHM_PER_SIGMA = 2.3548200450309493;  // 2 sqrt(2 ln 2)

// Length of the circular convolution for n samples: the smallest power of two
// g >= n (not >= 2n: radiance near one end wraps into the other through the
// kernel's tails). n <= 1 gives 1.
std::int64_t sloping_fft_length(std::int64_t n);

// Unit-sum Gaussian exp(-x^2/2) in natural order at g positions evenly spaced
// from -h to +h (h = g/2) with both ends included, x = position * du: the
// spacing is g/(g - 1) grid steps, and zero falls between indices h - 1 and h
// (g = 4: -2, -2/3, 2/3, 2). g = 1 gives the single position 0. When every
// sample underflows (steps of tens of widths) the samples are scaled by the
// largest before the normalisation, so the kernel keeps its narrow limit.
Eigen::VectorXcd sloping_kernel(std::int64_t g, double du);

class SlopingSpectrometer : public Instrument {
public:
    double fwhm_slope;      // nm per nm
    double fwhm_intercept;  // nm

    SlopingSpectrometer(double fwhm_slope, double fwhm_intercept)
        : fwhm_slope(fwhm_slope), fwhm_intercept(fwhm_intercept) {}

    // With sigma(w) = a w + b, the variable u = ln(sigma(w)) / a makes the
    // profile equally wide everywhere: the model is sampled on n points evenly
    // spaced in u between the first and last wavelength, convolved circularly
    // over g >= n points (g a power of two) with a unit-sum Gaussian, and
    // interpolated back with a segment index carried along the (ascending)
    // wavelengths. No clamp at 0. std::invalid_argument, before the model is
    // asked, for fewer than two wavelengths, wavelengths that are not finite
    // and strictly ascending, fwhm_slope = 0, coefficients that are not
    // finite, and a FWHM that is not positive and finite at the first or the
    // last wavelength.
    Eigen::VectorXd calculate_spectrum(const Eigen::VectorXd& wavelengths,
                                       const PlasmaModel& model) const override;
    std::shared_ptr<Instrument> clone() const override;
};

}  // namespace plumora
