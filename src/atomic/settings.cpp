/*
 * Keeps two file-local settings behind setter and getter pairs that store any value. Only
 * checked_accuracy validates what it reads.
 */
#include "atomic/settings.hpp"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace plumora {

namespace {
double ACCURACY = 1e-5;
double FINE_SAMPLES_PER_FWHM = 5.0;
}  // namespace

void set_accuracy(double accuracy) { ACCURACY = accuracy; }
double get_accuracy() { return ACCURACY; }

double checked_accuracy() {
    // NaN fails this comparison and so reaches the throw.
    if (ACCURACY >= 0.0) return ACCURACY;  // also +inf
    char value[32];
    // %.6g fits the 32-byte buffer; for example, -0.001 prints as -0.001.
    std::snprintf(value, sizeof value, "%.6g", ACCURACY);
    throw std::invalid_argument(std::string("the accuracy setting must be at least 0 (0: no cut-off), got ") + value +
                                "; set it with set_accuracy(), e.g. set_accuracy(1e-5)");
}

void set_fine_samples_per_fwhm(double samples) { FINE_SAMPLES_PER_FWHM = samples; }
double get_fine_samples_per_fwhm() { return FINE_SAMPLES_PER_FWHM; }

}  // namespace plumora
