// Process-wide numerical settings. The setters store any value; the
// computations that read the accuracy refuse one without a meaning
// (checked_accuracy).
#pragma once

namespace plumora {

// Fraction of the tallest line peak below which lines are dropped and wings
// cut; also the truncation level of instrument kernels. Initially 1e-5. 0 is
// the limit of a small accuracy (no cut-off); values of 1 or more keep only
// the tallest lines.
void set_accuracy(double accuracy);
double get_accuracy();

// The accuracy for a computation: std::invalid_argument, naming the value and
// set_accuracy, when it is NaN or negative.
double checked_accuracy();

// Fine-grid samples per narrowest Voigt FWHM. Initially 5.0.
void set_fine_samples_per_fwhm(double samples);
double get_fine_samples_per_fwhm();

}  // namespace plumora
