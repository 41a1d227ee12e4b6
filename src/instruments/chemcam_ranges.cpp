/*
 * Finds the index span that a CCD range covers among the requested wavelengths. It also builds the
 * wavelengths handed to that range's spectrometer, widening a lone wavelength into a pair.
 */
#include "instruments/chemcam_ranges.hpp"

#include <cmath>

#include "instruments/kernel_extent.hpp"

namespace plumora {

std::optional<std::pair<Eigen::Index, Eigen::Index>> chemcam_range_span(
    const Eigen::VectorXd& wavelengths, double lower, double upper) {
    std::optional<std::pair<Eigen::Index, Eigen::Index>> span;
    for (Eigen::Index i = 0; i < wavelengths.size(); ++i) {
        const double w = wavelengths[i];
        if (lower <= w && w <= upper) {
            // The first match sets both ends and later matches move only the end, so non-matching
            // wavelengths between matches stay inside the span.
            if (!span) span.emplace(i, i);
            span->second = i;
        }
    }
    return span;
}

Eigen::VectorXd chemcam_range_grid_wavelengths(const Eigen::VectorXd& wavelengths,
                                               Eigen::Index first, Eigen::Index last,
                                               double sigma, double accuracy) {
    if (last > first) return wavelengths.segment(first, last - first + 1);
    // fmax keeps the reach at least sigma, so the pair strictly ascends as GenericSpectrometer
    // requires.
    const double reach = std::fmax(compute_kernel_extent(sigma, 0.0, accuracy), sigma);
    Eigen::VectorXd pair(2);
    pair << wavelengths[first], wavelengths[first] + reach;
    return pair;
}

}  // namespace plumora
