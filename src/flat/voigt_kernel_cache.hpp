// The Voigt instrument kernels of the flat records, kept between calls.
//
// A record's kernel transform depends only on the kernel's widths, the
// accuracy setting, the grid step and the signal length; fits call the flat
// functions again and again with the same ones. The process-wide cache holds
// the kernels of the most recently built record (one, or one per ChemCam
// range: each h + 1 doubles for a padded length 2 h, so memory stays of the
// order of the last grid) and hands the same object out again when all five
// values are bit-identical. The objects are immutable; a record shares them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "flat/even_kernel_convolution.hpp"

namespace plumora {

// The convolution with the truncated Voigt kernel of Gaussian width sigma and
// Lorentzian half width gamma (nm): half width e = ceil(extent / step)
// samples, extent at `accuracy` of the peak, unit sum (kernel_extent.hpp),
// for signals of n_signal values on a grid of spacing `step` nm. Errors of the
// extent pass through.
std::shared_ptr<const EvenKernelConvolution> voigt_kernel_convolution(std::int64_t n_signal,
                                                                      double sigma, double gamma,
                                                                      double accuracy, double step);

// Drops every cached kernel but these (null entries are ignored).
void keep_only_voigt_kernels(const std::vector<const EvenKernelConvolution*>& used);

}  // namespace plumora
