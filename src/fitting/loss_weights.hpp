// The check of WeightedL2Loss pixel weights before a loss or a derivative
// uses them: the loss divides by their sum, so a negative weight rewards a
// misfit, a NaN or infinite one makes every loss NaN, and all-zero weights
// score every simulation 0. One pass, no allocation unless it throws.
#pragma once

#include <cmath>
#include <cstdint>
#include <sstream>
#include <stdexcept>

namespace plumora {

// Throws std::invalid_argument naming `caller` and the first index i < n whose
// weight is negative or not finite, or saying that all n weights are 0.
inline void require_valid_loss_weights(const double* w, std::int64_t n, const char* caller) {
    bool any_positive = false;
    for (std::int64_t i = 0; i < n; ++i) {
        if (std::isfinite(w[i]) && w[i] >= 0.0) {
            any_positive = any_positive || w[i] > 0.0;
            continue;
        }
        std::ostringstream msg;
        msg << caller << ": loss_weights[" << i << "] = " << w[i] << " is "
            << (std::isfinite(w[i]) ? "negative" : "not finite")
            << "; WeightedL2Loss weights must be finite and not negative, at least one of them "
               "above 0";
        throw std::invalid_argument(msg.str());
    }
    if (n > 0 && !any_positive) {
        std::ostringstream msg;
        msg << caller << ": all " << n
            << " loss_weights are 0; WeightedL2Loss needs at least one weight above 0 (or empty "
               "loss_weights for uniform weights)";
        throw std::invalid_argument(msg.str());
    }
}

}  // namespace plumora
