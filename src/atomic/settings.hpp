// Process-wide numerical settings, stored unchanged and never validated.
#pragma once

namespace plumora {

// Fraction of the tallest line peak below which lines are dropped and wings
// cut; also the truncation level of instrument kernels. Initially 1e-5.
void set_accuracy(double accuracy);
double get_accuracy();

// Fine-grid samples per narrowest Voigt FWHM. Initially 5.0.
void set_fine_samples_per_fwhm(double samples);
double get_fine_samples_per_fwhm();

}  // namespace plumora
