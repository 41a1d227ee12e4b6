#include "atomic/settings.hpp"

namespace plumora {

namespace {
double ACCURACY = 1e-5;
double FINE_SAMPLES_PER_FWHM = 5.0;
}  // namespace

void set_accuracy(double accuracy) { ACCURACY = accuracy; }
double get_accuracy() { return ACCURACY; }

void set_fine_samples_per_fwhm(double samples) { FINE_SAMPLES_PER_FWHM = samples; }
double get_fine_samples_per_fwhm() { return FINE_SAMPLES_PER_FWHM; }

}  // namespace plumora
