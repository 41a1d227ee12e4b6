/*
 * Checks compute_normalized_loss, which divides the simulated spectrum by a divisor chosen by the
 * norm code and the measured spectrum by its positive maximum m, then sums a per-pixel loss chosen
 * by the loss code. flat_loss adapts std::vector arguments to the function's pointer-and-count
 * signature. by_hand recomputes the expected sum from an already normalised simulation against the
 * fixed B, so each test only has to supply the divisor. The cases cover every code, including
 * undefined ones, as well as empty input, the weight-count fallback, non-positive and NaN values,
 * the scale argument and a first derivative taken through Dual numbers.
 */
#include <catch2/catch.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "derivatives/dual.hpp"
#include "flat/normalized_loss.hpp"

using plumora::compute_normalized_loss;

namespace {

// A missing weight vector is passed as a null pointer with count 0. Scale defaults to 1, which
// only OptimizedScaleNorm reads.
double flat_loss(const std::vector<double>& y_sim, const std::vector<double>& y_true,
                 std::int32_t norm, std::int32_t loss, const std::vector<double>* weights = nullptr,
                 double scale = 1.0) {
    return compute_normalized_loss(y_sim.data(), y_sim.size(), y_true.data(), norm, loss,
                                   weights ? weights->data() : nullptr, scale,
                                   weights ? weights->size() : 0);
}

// y_sim = {1, 2, 4}, y_true = {2, 4, 4}: m = 4, b = {1/2, 1, 1}.
const std::vector<double> Y_SIM{1.0, 2.0, 4.0};
const std::vector<double> Y_TRUE{2.0, 4.0, 4.0};
// B is Y_TRUE divided by its maximum 4: 2/4, 4/4, 4/4.
const std::vector<double> B{0.5, 1.0, 1.0};

// Loss of the normalised simulated spectrum a against B, derived by hand.
double by_hand(const std::vector<double>& a, std::int32_t loss) {
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double d = a[i] - B[i];
        switch (loss) {
            // Code 1 divides each squared difference by b^2 + 0.05. A pixel with b = 0 therefore
            // weighs 1/0.05 = 20, and one with b = 1 weighs 1/1.05.
            case 1: sum += d * d / (B[i] * B[i] + 0.05); break;
            case 2: sum += std::abs(d); break;
            // Code 3 compares log(x + 1), so values of 0 stay finite.
            case 3: sum += std::pow(std::log(a[i] + 1.0) - std::log(B[i] + 1.0), 2); break;
            // The test below expects every other code to use the plain squared difference: code 0,
            // code 4 without usable weights, and unknown codes such as 5, 99 and -1.
            default: sum += d * d;
        }
    }
    return sum;
}

}  // namespace

TEST_CASE("every normalisation and loss code, the undefined ones included") {
    // Simulated divisors: MaxNorm 4 (the largest value); OptimizedScaleNorm
    // scale 0.5 times m = 4; AnalyticNorm c = (1 + 4 + 16) / (2 + 8 + 16) = 21/26
    // times m.
    struct Norm {
        std::int32_t code;
        double divisor;
    };
    // Codes 3 and -1 are expected to act like MaxNorm (code 0). With the scale of 0.5 passed
    // below, code 2 divides by 2, giving a = {0.5, 1, 2}.
    const Norm norm = GENERATE(Norm{0, 4.0}, Norm{3, 4.0}, Norm{-1, 4.0}, Norm{2, 0.5 * 4.0},
                               Norm{1, 21.0 / 26.0 * 4.0});
    const std::int32_t loss = GENERATE(0, 1, 2, 3, 4, 5, 99, -1);
    CAPTURE(norm.code, loss);
    std::vector<double> a(3);
    for (int i = 0; i < 3; ++i) a[i] = Y_SIM[i] / norm.divisor;
    // No weights are passed, so code 4 must equal plain L2 here. MaxNorm and AnalyticNorm must
    // ignore the 0.5 scale.
    CHECK(flat_loss(Y_SIM, Y_TRUE, norm.code, loss, nullptr, 0.5) ==
          Approx(by_hand(a, loss)).epsilon(1e-14));
}

TEST_CASE("n = 0 gives 0 for every code") {
    const std::int32_t norm = GENERATE(0, 1, 2, 7);
    const std::int32_t loss = GENERATE(0, 1, 2, 3, 4, -3);
    const double w = 1.0;
    // With n = 0, null spectra are accepted. A one-entry weight array and a zero scale still give
    // 0.
    CHECK(compute_normalized_loss<double>(nullptr, 0, nullptr, norm, loss, &w, 0.0, 1) == 0.0);
}

TEST_CASE("weighted L2 uses the weights only when there are exactly n of them") {
    const std::vector<double> weights{1.0, 2.0, 3.0};
    const std::vector<double> a{0.25, 0.5, 1.0};
    // (1 * 1/16 + 2 * 1/4 + 0) / (6 + 1e-30)
    CHECK(flat_loss(Y_SIM, Y_TRUE, 0, 4, &weights) == Approx(0.5625 / 6.0).epsilon(1e-15));
    const std::vector<double> short_weights{1.0, 2.0};
    // Two weights for three pixels are ignored, which gives the unweighted 1/16 + 1/4 = 0.3125.
    CHECK(flat_loss(Y_SIM, Y_TRUE, 0, 4, &short_weights) == by_hand(a, 0));
    CHECK(flat_loss(Y_SIM, Y_TRUE, 0, 4, nullptr) == by_hand(a, 0));
    const std::vector<double> zeros(3, 0.0);
    // All-zero weights give 0 / (0 + 1e-30) = 0 rather than a division by zero.
    CHECK(flat_loss(Y_SIM, Y_TRUE, 0, 4, &zeros) == 0.0);
}

TEST_CASE("MaxNorm divides by 1 when no simulated value is positive") {
    const std::vector<double> y_sim{-1.0, -0.5, 0.0};
    // With divisor 1, the normalised spectrum is y_sim itself.
    const std::vector<double> a = y_sim;
    CHECK(flat_loss(y_sim, Y_TRUE, 0, 0) == Approx(by_hand(a, 0)).epsilon(1e-15));
    // Here a = {0, 0, 0} against B = {0.5, 1, 1}, so the loss is 0.25 + 1 + 1.
    CHECK(flat_loss(std::vector<double>(3, 0.0), Y_TRUE, 0, 0) == Approx(2.25));
}

TEST_CASE("the measured maximum is max(0, largest value), or NaN with a NaN value") {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> y_true = {1.0, nan, 4.0};
    CHECK(std::isnan(plumora::positive_maximum(y_true.data(), 3)));
    CHECK(plumora::positive_maximum(Y_TRUE.data(), 3) == 4.0);
    CHECK(std::isnan(flat_loss(Y_SIM, {nan, 4.0, 4.0}, 0, 0)));
    // All measured values <= 0: m = 0 and the loss is not finite.
    CHECK(plumora::positive_maximum(std::vector<double>{-1.0, 0.0, -2.0}.data(), 3) == 0.0);
    // Dividing the measured values by m = 0 makes b non-finite, and the loss with it.
    CHECK_FALSE(std::isfinite(flat_loss(Y_SIM, {-1.0, 0.0, -2.0}, 0, 0)));
}

TEST_CASE("a NaN in either spectrum makes the loss NaN under every code") {
    // Rows: where the NaN sits. Guards that compare values (the maxima, the
    // divide-by-1 of an all-non-positive MaxNorm simulation) must not turn it
    // into a finite divisor.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto [y_sim, y_true] = GENERATE_COPY(table<std::vector<double>, std::vector<double>>({
        {{nan, nan, nan}, Y_TRUE},
        {{1.0, nan, 4.0}, Y_TRUE},
        {{-1.0, nan, 0.0}, Y_TRUE},
        {Y_SIM, {2.0, 4.0, nan}},
    }));
    const std::int32_t norm = GENERATE(0, 1, 2);
    const std::int32_t loss = GENERATE(0, 1, 2, 3, 4);
    CAPTURE(y_sim, y_true, norm, loss);
    const std::vector<double> weights{0.0, 1.0, 2.0};
    // Weights and a scale of 0.5 are passed so that codes 2 and 4 run their weighted and scaled
    // paths too.
    CHECK(std::isnan(flat_loss(y_sim, y_true, norm, loss, &weights, 0.5)));
    // The MaxNorm divisor is the first NaN, so every normalised value is NaN.
    const std::uint64_t first_nan = std::isnan(y_sim[0]) ? 0 : 1;
    CHECK(plumora::positive_argmax(y_sim.data(), 3) == (y_sim == Y_SIM ? 2 : first_nan));
}

TEST_CASE("intensity weighting reads the measured value: weight 20 where b = 0") {
    const std::vector<double> y_sim{1.0, 1.0};
    const std::vector<double> y_true{0.0, 1.0};
    // a = {1, 1}, b = {0, 1}: (1 - 0)^2 / 0.05 + 0.
    CHECK(flat_loss(y_sim, y_true, 0, 1) == Approx(20.0).epsilon(1e-15));
    // Identical normalised spectra give 0 for every loss.
    const std::int32_t loss = GENERATE(0, 1, 2, 3, 4);
    // Y_TRUE against itself divides both spectra by 4, so a equals b exactly and each difference
    // is 0.
    CHECK(flat_loss(Y_TRUE, Y_TRUE, 0, loss) == 0.0);
}

TEST_CASE("AnalyticNorm ignores a common factor; OptimizedScaleNorm follows the scale") {
    std::vector<double> doubled = Y_SIM;
    for (double& v : doubled) v *= 2.0;
    // Doubling y_sim also doubles c = sum(y^2) / sum(y * y_true), so a = y_sim / (c m) does not
    // change.
    CHECK(flat_loss(doubled, Y_TRUE, 1, 0) == Approx(flat_loss(Y_SIM, Y_TRUE, 1, 0)).epsilon(1e-14));
    // Scale 2 halves every a[i] = y_sim / (scale m).
    const std::vector<double> a{1.0 / 8, 2.0 / 8, 4.0 / 8};
    CHECK(flat_loss(Y_SIM, Y_TRUE, 2, 0, nullptr, 2.0) == Approx(by_hand(a, 0)).epsilon(1e-15));
    // Scale 0: every a[i] is infinite.
    CHECK(std::isinf(flat_loss(Y_SIM, Y_TRUE, 2, 0, nullptr, 0.0)));
}

TEST_CASE("a dual evaluation takes the same branches: the MaxNorm divisor is the largest pixel") {
    using D = plumora::Dual<1>;
    // d/dy2 of sum (y_i / y_2 - b_i)^2 with y_2 the maximum, at Y_SIM.
    std::vector<D> y{D(1.0), D(2.0), D::variable(4.0, 0)};
    // Null weights with count 0, plus a scale that MaxNorm does not use, as the first test shows.
    const D loss = compute_normalized_loss(y.data(), 3, Y_TRUE.data(), 0, 0, nullptr, D(0.0), 0);
    CHECK(loss.v == Approx(by_hand({0.25, 0.5, 1.0}, 0)));
    // a_i = y_i / y_2: da_0/dy_2 = -1/16, da_1/dy_2 = -2/16, da_2/dy_2 = 0.
    const double expected = 2 * (0.25 - 0.5) * (-1.0 / 16) + 2 * (0.5 - 1.0) * (-2.0 / 16);
    CHECK(loss.d[0] == Approx(expected).epsilon(1e-14));
}
