// The choices of loss and of normalisation of an experiment.
//
// Both are unscoped so that Python compares members with ints by value; the
// fixed 32-bit storage keeps any code, including ones outside the lists (the
// setters store what they are given), and every evaluation refuses such a
// code with require_known_loss_settings before computing anything.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace plumora {

enum LossType : std::uint32_t {
    L2Loss = 0,
    IntensityWeightedLoss = 1,
    L1Loss = 2,
    LogL2Loss = 3,
    WeightedL2Loss = 4,
};

enum NormalizationType : std::uint32_t {
    MaxNorm = 0,
    AnalyticNorm = 1,
    OptimizedScaleNorm = 2,
};

// Throws std::invalid_argument naming `caller`, the field, its value and the
// enumeration's members when either code is none of them.
inline void require_known_loss_settings(LossType loss_type, NormalizationType normalization_type,
                                        const char* caller) {
    if (loss_type > WeightedL2Loss) {
        throw std::invalid_argument(std::string(caller) + ": loss_type = " + std::to_string(loss_type) +
                                    " is no LossType; the members are L2Loss (0), IntensityWeightedLoss (1), "
                                    "L1Loss (2), LogL2Loss (3) and WeightedL2Loss (4)");
    }
    if (normalization_type > OptimizedScaleNorm) {
        throw std::invalid_argument(std::string(caller) + ": normalization_type = " +
                                    std::to_string(normalization_type) +
                                    " is no NormalizationType; the members are MaxNorm (0), AnalyticNorm (1) "
                                    "and OptimizedScaleNorm (2)");
    }
}

}  // namespace plumora
