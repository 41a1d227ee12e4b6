/*
 * Sizes and samples the truncated Voigt kernel. The extent in nm comes from bisecting the profile,
 * kernel_half_width turns it into whole samples, and normalised_voigt_kernel fills 2e + 1 values
 * summing to one.
 */
#include "instruments/kernel_extent.hpp"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "plasma/voigt_profile.hpp"

namespace plumora {

double compute_kernel_extent(double sigma, double gamma, double accuracy) {
    // Returning here gives half width 0 and a single-sample kernel.
    if (sigma == 0.0 && gamma == 0.0) return 0.0;  // no broadening
    const double threshold = accuracy * voigt_profile(0.0, sigma, gamma);
    double lo = 0.0;
    // Example: sigma = 0.1, gamma = 0 gives 0.4 nm, and 60 halvings shrink the bracket to 2^-60 of
    // that.
    double hi = 4.0 * sigma + 300.0 * gamma;
    for (int round = 0; round < 60; ++round) {
        const double mid = (lo + hi) * 0.5;
        if (voigt_profile(mid, sigma, gamma) > threshold) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    // The upper end is a point where the profile is no longer above the threshold, unless hi never
    // moved.
    return hi;
}

std::int64_t kernel_half_width(double extent, double step) {
    constexpr double LIMIT = 2305843009213693952.0;  // 2^61
    const double samples = std::ceil(extent / std::abs(step));
    // The negated comparison also sends a NaN quotient to 0.
    if (!(samples >= 0.0)) return 0;
    if (samples > LIMIT) {
        std::ostringstream msg;
        msg << "instrument kernel of half width " << extent << " nm on a grid step of " << step
            << " nm needs more than 2^61 samples";
        throw std::invalid_argument(msg.str());
    }
    // Example: extent 0.25 nm on step 0.1 nm gives ceil(2.5) = 3 samples.
    return static_cast<std::int64_t>(samples);
}

std::vector<double> normalised_voigt_kernel(double sigma, double gamma, double step, std::int64_t e) {
    std::vector<double> k(static_cast<std::size_t>(2 * e + 1));
    if (sigma == 0.0 && gamma == 0.0) {
        // With this identity kernel the convolution returns the radiance unchanged.
        k[e] = 1.0;  // no broadening: the identity
        return k;
    }
    double sum = 0.0;
    for (std::int64_t t = 0; t <= 2 * e; ++t) {
        k[t] = voigt_profile(static_cast<double>(t - e) * step, sigma, gamma);
        sum += k[t];
    }
    for (double& v : k) v = v * step / (sum * step);
    return k;
}

}  // namespace plumora
