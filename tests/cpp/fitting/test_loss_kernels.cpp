/*
 * Tests loss_kernels::score and its helpers. A Dual<1> tangent with respect to a scale on the
 * simulated spectrum must agree with a central difference. The third argument decides which
 * spectrum weights IntensityWeightedLoss, and empty input gives 0. scaled_loss is templated on T,
 * so one function gives both the dual result and the double reference.
 */
#include <catch2/catch.hpp>

#include <vector>

#include "derivatives/dual.hpp"
#include "fitting/loss_kernels.hpp"

using namespace plumora;
using namespace plumora::loss_kernels;

namespace {

constexpr double kStep = 1e-6;
constexpr double kTolerance = 1e-7;

// The spectra are equal at index 3, and the last measured value is 0, which reaches the weight's
// 0.05 floor.
const std::vector<double> kSimulated = {0.2, 0.9, 0.45, 1.0, 0.05};
const std::vector<double> kMeasured = {0.25, 0.8, 0.5, 1.0, 0.0};
const std::vector<double> kWeights = {1.0, 2.0, 0.5, 1.5, 3.0};

// The loss of `type` with the simulated spectrum scaled by s, in scalar T.
// Under IntensityWeightedLoss the weight follows the simulated side (as the
// reference loss does) when `weight_from_simulated`, the measured side otherwise.
template <class T>
T scaled_loss(LossType type, const T& s, bool weight_from_simulated, const double* weights) {
    std::vector<T> a;
    for (double y : kSimulated) a.push_back(s * y);
    const std::size_t n = a.size();
    // The third argument is the spectrum the intensity weight is taken from: here the scaled
    // simulated one, whose weight then also depends on s.
    if (weight_from_simulated) return score(type, a.data(), kMeasured.data(), a.data(), weights, n);
    return score(type, a.data(), kMeasured.data(), kMeasured.data(), weights, n);
}

}  // namespace

TEST_CASE("loss kernels: dual tangents match central differences") {
    // GENERATE crosses six type codes, two weight sources and two weight arrays, giving 24 runs.
    const auto type = static_cast<LossType>(GENERATE(0, 1, 2, 3, 4, 9));
    const bool from_simulated = GENERATE(true, false);
    const double* weights = GENERATE(as<const double*>{}, nullptr, kWeights.data());
    CAPTURE(type, from_simulated, weights != nullptr);
    const double s = 1.3;
    const Dual<1> value = scaled_loss(type, Dual<1>::variable(s, 0), from_simulated, weights);
    // The step is absolute here since s = 1.3 is near 1.
    const double fd = (scaled_loss(type, s + kStep, from_simulated, weights) -
                       scaled_loss(type, s - kStep, from_simulated, weights)) /
                      (2 * kStep);
    // Exact equality: the dual's value lane must run the same double arithmetic as the plain call.
    CHECK(value.v == scaled_loss(type, s, from_simulated, weights));
    CHECK(tangent_of(value, 0) == Approx(fd).epsilon(kTolerance));
}

TEST_CASE("loss kernels: which spectrum weights IntensityWeightedLoss") {
    const double b[] = {0.0, 1.0};
    const double c[] = {0.5, 0.0};
    // Squared differences 0.25 and 1, weighted by 1 / (s^2 + 0.05).
    CHECK(intensity_weighted_sum(c, b, c, 2) == Approx(0.25 / 0.3 + 20.0));
    CHECK(intensity_weighted_sum(c, b, b, 2) == Approx(0.25 / 0.05 + 1.0 / 1.05));
}

TEST_CASE("loss kernels: empty input gives 0") {
    // With a count of 0 the null pointers must never be read.
    const double* none = nullptr;
    CHECK(squared_error_sum(none, none, 0) == 0.0);
    CHECK(optimal_scale(none, none, 0) == 0.0);
    CHECK(score(WeightedL2Loss, none, none, none, none, 0) == 0.0);
}
