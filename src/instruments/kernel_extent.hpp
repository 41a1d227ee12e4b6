// Half width of a truncated Voigt instrument kernel.
#pragma once

#include <cstdint>
#include <vector>

namespace plumora {

// Offset (nm) at which the Voigt profile of Gaussian standard deviation
// `sigma` nm and Lorentzian half width `gamma` nm has fallen to `accuracy`
// times its peak: exactly 60 bisection rounds on [0, 4 sigma + 300 gamma],
// returning the upper end of the final bracket. For positive finite widths the
// result lies in (0, 4 sigma + 300 gamma]; a profile that stays above the
// threshold over the whole bracket gives 4 sigma + 300 gamma itself. sigma = 0
// bisects the Lorentzian limit of the profile on [0, 300 gamma]; sigma = gamma
// = 0 (no broadening) gives 0. A NaN comparison counts as "not above", so NaN
// widths give NaN or a tiny value.
double compute_kernel_extent(double sigma, double gamma, double accuracy);

// Kernel half width in samples of spacing `step` nm: ceil(extent / |step|).
// The magnitude of the step is used, so a descending grid gets the same
// (symmetric) kernel as an ascending one. A negative or NaN quotient (widths
// for which the profile is undefined) gives 0, a single-sample kernel; a
// quotient above 2^61 (zero step, infinite width) throws std::invalid_argument.
std::int64_t kernel_half_width(double extent, double step);

// The truncated kernel itself: Voigt samples at offsets (t - e) step,
// t = 0 .. 2e, scaled to unit sum on their grid (not to unit area). sigma =
// gamma = 0 gives 1 at the centre and 0 elsewhere.
std::vector<double> normalised_voigt_kernel(double sigma, double gamma, double step, std::int64_t e);

}  // namespace plumora
