// The choices of loss and of normalisation of an experiment.
//
// Both are unscoped so that Python compares members with ints by value; the
// fixed 32-bit storage keeps any code, including ones outside the lists, which
// every evaluation then reads as L2Loss and MaxNorm respectively.
#pragma once

#include <cstdint>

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

}  // namespace plumora
