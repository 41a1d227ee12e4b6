#include <catch2/catch.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "fake_models.hpp"
#include "fitting/losses.hpp"

using namespace plumora;
using plumora::testing::FakeInstrument;
using plumora::testing::FakeModel;

namespace {

constexpr double kRelTol = 1e-12;

Eigen::VectorXd grid(int n) { return Eigen::VectorXd::LinSpaced(n, 400.0, 410.0); }

// The fake model's irradiance, written out again for the reference below.
Eigen::VectorXd fake_irradiance(const Eigen::VectorXd& wl, double amplitude) {
    Eigen::VectorXd y(wl.size());
    for (Eigen::Index i = 0; i < wl.size(); ++i) y[i] = amplitude * (1.5 + std::sin(wl[i]));
    return y;
}

Experiment make_experiment(LossType loss, NormalizationType norm, const Eigen::VectorXd& measured,
                           double amplitude = 2.0) {
    Spectrum s{grid(static_cast<int>(measured.size())), measured};
    return Experiment(loss, FakeModel(amplitude), FakeInstrument(), s, norm);
}

// Independent re-derivation of the reference loss, element by element.
double expected_loss(int loss, int norm, const Eigen::VectorXd& y, const Eigen::VectorXd& m,
                     double scale, const Eigen::VectorXd& w) {
    const auto n = y.size();
    double m_max = m[0], y_max = y[0], yy = 0.0, ym = 0.0;
    for (Eigen::Index i = 0; i < n; ++i) {
        m_max = std::max(m_max, m[i]);
        y_max = std::max(y_max, y[i]);
        yy += y[i] * y[i];
        ym += y[i] * m[i];
    }
    double total = 0.0, weight_total = 0.0;
    for (Eigen::Index i = 0; i < n; ++i) {
        double a = y[i] / y_max;
        if (norm == 2) a = y[i] / (scale * m_max);
        if (norm == 1) a = y[i] / ((yy / (ym + 1e-30)) * m_max);
        const double b = m[i] / m_max;
        switch (loss) {
            case 1: total += std::pow(a - b, 2) / (a * a + 0.05); break;
            case 2: total += std::fabs(a - b); break;
            case 3: total += std::pow(std::log1p(a) - std::log1p(b), 2); break;
            case 4:
                if (w.size() > 0) {
                    total += w[i] * std::pow(a - b, 2);
                    weight_total += w[i];
                    break;
                }
                [[fallthrough]];
            default: total += std::pow(a - b, 2);
        }
    }
    return loss == 4 && w.size() > 0 ? total / (weight_total + 1e-30) : total;
}

}  // namespace

TEST_CASE("loss_func matches a re-derivation for every loss and normalisation") {
    const int loss = GENERATE(0, 1, 2, 3, 4);
    const int norm = GENERATE(0, 1, 2);
    const bool weighted = GENERATE(false, true);
    CAPTURE(loss, norm, weighted);

    const Eigen::VectorXd wl = grid(9);
    Eigen::VectorXd measured(9);
    measured << 3.0, 1.0, 4.0, 1.5, 5.0, 9.0, 2.0, 6.0, 5.5;
    Experiment e = make_experiment(static_cast<LossType>(loss),
                                   static_cast<NormalizationType>(norm), measured);
    e.scale_factor = 0.7;
    Eigen::VectorXd w(0);
    if (weighted) {
        w = Eigen::VectorXd::LinSpaced(12, 0.5, 3.0);  // longer than the spectrum
        e.loss_weights = w;
    }
    const double expected = expected_loss(loss, norm, fake_irradiance(wl, 2.0), measured, 0.7, w);
    CHECK(loss_func(e) == Approx(expected).epsilon(kRelTol));
}

TEST_CASE("codes outside the enumerations are refused, naming the value and the members") {
    Eigen::VectorXd measured(4);
    measured << 1.0, 3.0, 2.0, 0.5;
    const std::uint32_t code = GENERATE(5u, 7u, 0xFFFFFFFFu);
    CAPTURE(code);
    const std::string value = std::to_string(code);
    CHECK_THROWS_WITH(loss_func(make_experiment(static_cast<LossType>(code), MaxNorm, measured)),
                      "loss: loss_type = " + value +
                          " is no LossType; the members are L2Loss (0), IntensityWeightedLoss (1), L1Loss (2), "
                          "LogL2Loss (3) and WeightedL2Loss (4)");
    if (code >= 3) {
        CHECK_THROWS_WITH(loss_func(make_experiment(L2Loss, static_cast<NormalizationType>(code), measured)),
                          "loss: normalization_type = " + value +
                              " is no NormalizationType; the members are MaxNorm (0), AnalyticNorm (1) and "
                              "OptimizedScaleNorm (2)");
    }
    CHECK_THROWS_AS(loss_func(make_experiment(static_cast<LossType>(code), MaxNorm, measured)), std::invalid_argument);
}

TEST_CASE("a measured spectrum proportional to the simulation scores 0 under MaxNorm and AnalyticNorm") {
    const int loss = GENERATE(0, 1, 2, 3, 4);
    const auto norm = GENERATE(MaxNorm, AnalyticNorm);
    const double factor = GENERATE(1e-6, 0.37, 250.0);
    CAPTURE(loss, norm, factor);
    const Eigen::VectorXd measured = factor * fake_irradiance(grid(20), 2.0);
    CHECK(loss_func(make_experiment(static_cast<LossType>(loss), norm, measured)) ==
          Approx(0.0).margin(1e-13));  // L1 sums rounding errors unsquared
}

TEST_CASE("OptimizedScaleNorm divides the simulation by scale_factor") {
    const Eigen::VectorXd wl = grid(15);
    const Eigen::VectorXd y = fake_irradiance(wl, 2.0);
    Experiment e = make_experiment(L2Loss, OptimizedScaleNorm, y);
    CHECK(loss_func(e) == 0.0);

    // With scale 2 the normalised simulation is half the normalised measurement.
    e.scale_factor = 2.0;
    const Eigen::VectorXd b = y / y.maxCoeff();
    CHECK(loss_func(e) == Approx((0.5 * b - b).squaredNorm()).epsilon(kRelTol));
    e.loss_type = L1Loss;
    CHECK(loss_func(e) == Approx(0.5 * b.sum()).epsilon(kRelTol));
}

TEST_CASE("IntensityWeightedLoss of an all-zero simulation under OptimizedScaleNorm") {
    Eigen::VectorXd measured(3);
    measured << 1.0, 4.0, 2.0;
    Experiment e = make_experiment(IntensityWeightedLoss, OptimizedScaleNorm, measured, 0.0);
    const Eigen::VectorXd b = measured / 4.0;
    CHECK(loss_func(e) == Approx(b.squaredNorm() / 0.05).epsilon(kRelTol));
}

TEST_CASE("WeightedL2Loss: empty weights, unit weights, longer weights") {
    Eigen::VectorXd measured(5);
    measured << 1.0, 2.0, 0.5, 3.0, 1.5;
    Experiment e = make_experiment(WeightedL2Loss, MaxNorm, measured);
    const double l2 = loss_func(make_experiment(L2Loss, MaxNorm, measured));
    CHECK(loss_func(e) == l2);

    e.loss_weights = Eigen::VectorXd::Ones(5);
    CHECK(loss_func(e) == Approx(l2 / (5 + 1e-30)).epsilon(kRelTol));

    // Only the first n weights are read (and checked): a huge or negative
    // tail changes nothing.
    Eigen::VectorXd longer(8);
    longer << 1.0, 1.0, 1.0, 1.0, 1.0, 1e9, -3.0, 42.0;
    e.loss_weights = longer;
    CHECK(loss_func(e) == Approx(l2 / 5).epsilon(kRelTol));

    // Weights that score nothing or reward a misfit are refused.
    e.loss_weights = Eigen::VectorXd::Zero(5);
    CHECK_THROWS_WITH(loss_func(e), Catch::Contains("all 5 loss_weights are 0"));
    e.loss_weights = Eigen::VectorXd::Ones(5);
    e.loss_weights[3] = -1.0;
    CHECK_THROWS_WITH(loss_func(e), Catch::Contains("loss_weights[3] = -1 is negative"));
}

TEST_CASE("LogL2Loss with a normalised value of -1 is infinite") {
    Eigen::VectorXd measured(3);
    measured << 1.0, 2.0, 3.0;
    Experiment e = make_experiment(LogL2Loss, OptimizedScaleNorm, measured);
    // a = y / (scale * 3) = -1 at the largest simulated point.
    const Eigen::VectorXd y = fake_irradiance(e.true_spectrum.wavelengths, 2.0);
    e.scale_factor = -y.maxCoeff() / 3.0;
    CHECK(std::isinf(loss_func(e)));
}

TEST_CASE("unguarded maxima give non-finite losses") {
    const Eigen::VectorXd zeros = Eigen::VectorXd::Zero(4);
    CHECK_FALSE(std::isfinite(loss_func(make_experiment(L2Loss, MaxNorm, zeros))));
    Eigen::VectorXd measured(4);
    measured << 1.0, 2.0, 3.0, 4.0;
    CHECK_FALSE(std::isfinite(loss_func(make_experiment(L2Loss, AnalyticNorm, measured, 0.0))));
    Experiment e = make_experiment(L2Loss, OptimizedScaleNorm, measured);
    e.scale_factor = 0.0;
    CHECK_FALSE(std::isfinite(loss_func(e)));
}

TEST_CASE("MaxNorm divides a simulation without a value above 0 by 1, as the flat loss does") {
    Eigen::VectorXd measured(4);
    measured << 1.0, 2.0, 3.0, 4.0;
    // a = 0, b = measured / 4: the sum of b^2.
    CHECK(loss_func(make_experiment(L2Loss, MaxNorm, measured, 0.0)) == 1.875);
}

TEST_CASE("loss_func refuses measured spectra it cannot score") {
    Eigen::VectorXd measured(4);
    measured << 1.0, 2.0, 3.0, 4.0;
    Experiment e = make_experiment(L2Loss, MaxNorm, measured);

    e.true_spectrum.irradiance.resize(3);
    CHECK_THROWS_MATCHES(loss_func(e), std::invalid_argument,
                         Catch::Message("loss: measured spectrum has 4 wavelengths but 3 "
                                        "irradiance values"));
    e.true_spectrum.irradiance = Eigen::VectorXd::Ones(6);
    CHECK_THROWS_MATCHES(loss_func(e), std::invalid_argument,
                         Catch::Message("loss: measured spectrum has 4 wavelengths but 6 "
                                        "irradiance values"));
    e.true_spectrum = Spectrum{};
    CHECK_THROWS_MATCHES(loss_func(e), std::invalid_argument,
                         Catch::Message("loss: measured spectrum is empty"));
}

TEST_CASE("WeightedL2Loss refuses weights shorter than the spectrum, other losses ignore them") {
    Eigen::VectorXd measured(4);
    measured << 1.0, 2.0, 3.0, 4.0;
    Experiment e = make_experiment(WeightedL2Loss, MaxNorm, measured);
    e.loss_weights = Eigen::VectorXd::Ones(2);
    CHECK_THROWS_MATCHES(loss_func(e), std::invalid_argument,
                         Catch::Message("loss: 2 weights for a spectrum of 4 values"));
    e.loss_type = L2Loss;
    CHECK(std::isfinite(loss_func(e)));
}

TEST_CASE("optimal_scale_factor") {
    Eigen::VectorXd y(3), r(3);
    y << 1.0, 2.0, 3.0;
    r << 2.0, 1.0, 0.5;
    CHECK(optimal_scale_factor(y, r) == Approx(14.0 / 5.5).epsilon(kRelTol));
    // y / c reproduces a proportional reference exactly.
    CHECK(optimal_scale_factor(y, 0.25 * y) == Approx(4.0).epsilon(kRelTol));
    CHECK(optimal_scale_factor(Eigen::VectorXd::Zero(3), Eigen::VectorXd::Zero(3)) == 0.0);
    CHECK(optimal_scale_factor(Eigen::VectorXd(0), Eigen::VectorXd(0)) == 0.0);
    CHECK_THROWS_MATCHES(optimal_scale_factor(y, Eigen::VectorXd::Ones(4)), std::invalid_argument,
                         Catch::Message("optimal_scale_factor: y_sim has 3 values but y_ref has 4"));
}

TEST_CASE("the exported helpers") {
    Eigen::VectorXd a(3), b(3);
    a << 0.5, 2.0, -0.25;
    b << 1.0, 1.5, 0.25;
    // Values worked by hand: differences -0.5, 0.5, -0.5.
    CHECK(l2loss(a, b) == Approx(0.75).epsilon(kRelTol));
    CHECK(l1loss(a, b) == Approx(1.5).epsilon(kRelTol));
    CHECK(intensity_weighted_loss(a, b) ==
          Approx(0.25 / 0.3 + 0.25 / 4.05 + 0.25 / 0.1125).epsilon(kRelTol));
    CHECK(log_l2loss(a, b) ==
          Approx(std::pow(std::log(1.5) - std::log(2.0), 2) +
                 std::pow(std::log(3.0) - std::log(2.5), 2) +
                 std::pow(std::log(0.75) - std::log(1.25), 2))
              .epsilon(kRelTol));
    Eigen::VectorXd w(4);
    w << 1.0, 2.0, 3.0, 100.0;  // the fourth weight is not read
    CHECK(weighted_l2loss(a, b, w) == Approx(6 * 0.25 / (6 + 1e-30)).epsilon(kRelTol));
    CHECK(weighted_l2loss(a, b, Eigen::VectorXd(0)) == l2loss(a, b));

    const Eigen::VectorXd empty(0);
    CHECK(l2loss(empty, empty) == 0.0);
    CHECK(intensity_weighted_loss(empty, empty) == 0.0);
    CHECK(l1loss(empty, empty) == 0.0);
    CHECK(log_l2loss(empty, empty) == 0.0);
    CHECK(weighted_l2loss(empty, empty, w) == 0.0);
}

TEST_CASE("the helpers refuse vectors of different lengths") {
    const Eigen::VectorXd a = Eigen::VectorXd::Ones(3);
    const Eigen::VectorXd b = Eigen::VectorXd::Ones(2);
    CHECK_THROWS_MATCHES(l2loss(a, b), std::invalid_argument,
                         Catch::Message("l2loss: a has 3 values but b has 2"));
    CHECK_THROWS_MATCHES(intensity_weighted_loss(b, a), std::invalid_argument,
                         Catch::Message("intensity_weighted_loss: a has 2 values but b has 3"));
    CHECK_THROWS_AS(l1loss(a, b), std::invalid_argument);
    CHECK_THROWS_AS(log_l2loss(a, b), std::invalid_argument);
    CHECK_THROWS_AS(weighted_l2loss(a, b, a), std::invalid_argument);
    CHECK_THROWS_MATCHES(weighted_l2loss(a, a, b), std::invalid_argument,
                         Catch::Message("weighted_l2loss: 2 weights for a spectrum of 3 values"));
}

TEST_CASE("calculate_irradiance_test forwards to the model") {
    FakeModel model(3.0);
    Eigen::VectorXd wl = grid(7);
    const Eigen::VectorXd expected = model.calculate_irradiance(wl);
    CHECK(calculate_irradiance_test(model, wl) == expected);
}
