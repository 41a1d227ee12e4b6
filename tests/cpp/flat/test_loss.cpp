/*
 * Compares compute_loss with the reference loss_func across loss types, normalisations,
 * instruments and a one-zone versus a layered plasma model. It also checks that
 * IntensityWeightedLoss follows its own formula rather than the reference's, that a record error
 * is thrown through unchanged, and how the LOSS_OBJECTIVES table is laid out. The near_experiment
 * helper builds each measured spectrum from the instrument's own simulation of a shared model.
 */
#include <catch2/catch.hpp>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "flat/loss.hpp"
#include "fitting/losses.hpp"
#include "flat_test_support.hpp"
#include "instruments/aryelle.hpp"
#include "instruments/chemcam.hpp"
#include "instruments/generic_spectrometer.hpp"
#include "instruments/sloping_spectrometer.hpp"
#include "plasma/lte_layers.hpp"
#include "plasma/lte_model.hpp"

using namespace plumora;
using plumora::flat_testing::linspace;
using plumora::flat_testing::SampleDatabase;

namespace {

// A single Ca/Fe model that every case below simulates.
const LTEModel MODEL({{"Ca", 0.6}, {"Fe", 0.4}}, 9500.0, 1.5e23, 1.2e-3);

// A measured spectrum near the model's own: the simulation times 1.7 plus a
// positive ripple, so every normalisation has something to fit.
Experiment near_experiment(const Instrument& instrument, const Eigen::VectorXd& wl,
                           LossType loss, NormalizationType norm) {
    const Eigen::VectorXd y = instrument.calculate_spectrum(wl, MODEL);
    Eigen::VectorXd measured(wl.size());
    for (Eigen::Index i = 0; i < wl.size(); ++i) {
        // The ripple lies between 0 and 0.1 of the peak, so the measured values stay positive; at
        // i = 0 it adds 0.05 of the peak.
        measured[i] = 1.7 * y[i] + 0.05 * y.maxCoeff() * (1.0 + std::sin(0.1 * double(i)));
    }
    return Experiment(loss, MODEL, instrument, Spectrum{wl, measured}, norm);
}

}  // namespace

TEST_CASE("compute_loss equals the reference loss where the two agree") {
    const SampleDatabase database;
    const GenericSpectrometer generic(0.03, 0.005);
    const Eigen::VectorXd wl = linspace(382.0, 398.0, 321);
    const LossType loss = GENERATE(L2Loss, L1Loss, LogL2Loss, WeightedL2Loss);
    const NormalizationType norm = GENERATE(MaxNorm, AnalyticNorm, OptimizedScaleNorm);
    CAPTURE(loss, norm);
    Experiment experiment = near_experiment(generic, wl, loss, norm);
    // Both routes see the same non-unit scale_factor.
    experiment.scale_factor = 0.8;
    // The 321 weights match the 321 wavelengths; a length mismatch is the error tested further
    // down.
    if (loss == WeightedL2Loss) experiment.loss_weights = Eigen::VectorXd::LinSpaced(321, 0.5, 2.0);
    // The roads differ by the object road's radix-2 transform, whose
    // twiddles come from running products: on this fine grid widened by the
    // kernel's reach (7,421 points) its spectrum is off by 2.7e-13 of the
    // maximum, the flat road's by 1.1e-15 (both against a direct sum in long
    // double), and the losses differ by 2.7e-13 to 1.1e-12 (measured).
    constexpr double kRoadAgreement = 5e-12;
    const double flat = compute_loss(experiment);
    CHECK(flat > 0.0);
    // A relative tolerance, taken from the route difference measured above.
    CHECK(flat == Approx(loss_func(experiment)).epsilon(kRoadAgreement));
}

TEST_CASE("compute_loss weights intensity by the measured value, unlike loss") {
    const SampleDatabase database;
    const GenericSpectrometer generic(0.03, 0.005);
    const Eigen::VectorXd wl = linspace(382.0, 398.0, 321);
    const Experiment experiment = near_experiment(generic, wl, IntensityWeightedLoss, MaxNorm);
    const Eigen::VectorXd y = generic.calculate_spectrum(wl, MODEL);
    const Eigen::VectorXd& measured = experiment.true_spectrum.irradiance;
    double expected = 0.0;
    for (Eigen::Index i = 0; i < wl.size(); ++i) {
        const double a = y[i] / y.maxCoeff();
        const double b = measured[i] / measured.maxCoeff();
        // Each spectrum is normalised by its own maximum, and each squared difference is divided
        // by b^2 + 0.05.
        expected += (a - b) * (a - b) / (b * b + 0.05);
    }
    CHECK(compute_loss(experiment) == Approx(expected).epsilon(1e-12));
    // The reference loss_func must differ from compute_loss by more than 1e-6 relative.
    CHECK(compute_loss(experiment) != Approx(loss_func(experiment)).epsilon(1e-6));
}

TEST_CASE("compute_loss equals loss for every pair under MaxNorm and L2") {
    const SampleDatabase database;
    ChemCam chemcam;
    chemcam.scale_vio = 1.5;
    const GenericSpectrometer generic(0.03, 0.005);
    const SlopingSpectrometer sloping(1.5e-4, 0.01);
    const Aryelle aryelle;
    const LTELayers layers({{{"Ca", 0.6}, {"Fe", 0.4}}, {{"Ca", 0.1}, {"Fe", 0.9}}},
                           {11000.0, 7000.0}, {3e23, 8e22}, {1e-3, 5e-4});
    for (const Instrument* instrument :
         std::vector<const Instrument*>{&generic, &sloping, &chemcam, &aryelle}) {
        // ChemCam gets a wider range of 601 points; the others share the 321-point grid.
        const Eigen::VectorXd wl = instrument == &chemcam ? linspace(330.0, 480.0, 601)
                                                          : linspace(382.0, 398.0, 321);
        const Eigen::VectorXd y = instrument->calculate_spectrum(wl, MODEL);
        // The measured spectrum is the simulation offset by 0.1 of its peak.
        const Eigen::VectorXd measured = (y.array() + 0.1 * y.maxCoeff()).matrix();
        for (const PlasmaModel* model : std::vector<const PlasmaModel*>{&MODEL, &layers}) {
            const Experiment experiment(L2Loss, *model, *instrument, Spectrum{wl, measured}, MaxNorm);
            CHECK(compute_loss(experiment) == Approx(loss_func(experiment)).epsilon(1e-12));
        }
    }
}

TEST_CASE("compute_loss passes the record's errors on") {
    const SampleDatabase database;
    const GenericSpectrometer generic(0.03, 0.005);
    Experiment experiment = near_experiment(generic, linspace(390.0, 394.0, 5), L2Loss, MaxNorm);
    // Three weights against five spectrum values; the message must match exactly, including both
    // lengths.
    experiment.loss_weights = Eigen::VectorXd::Ones(3);
    CHECK_THROWS_MATCHES(compute_loss(experiment), std::runtime_error,
                         Catch::Message("Experiment.loss_weights length (3) must match "
                                        "true_spectrum length (5)"));
}

TEST_CASE("LOSS_OBJECTIVES: row 1 empty, twenty distinct instances") {
    // Row 1 is null for every instrument kind.
    for (std::size_t i = 0; i < N_INSTRUMENT_KINDS; ++i) CHECK(LOSS_OBJECTIVES[1][i] == nullptr);
    std::vector<LossObjectiveFn> seen;
    // Every entry in rows 0, 2, 3, 4 and 5 must be non-null and must appear in no other slot.
    for (std::size_t m : {0, 2, 3, 4, 5}) {
        for (std::size_t i = 0; i < N_INSTRUMENT_KINDS; ++i) {
            CHECK(LOSS_OBJECTIVES[m][i] != nullptr);
            CHECK(std::find(seen.begin(), seen.end(), LOSS_OBJECTIVES[m][i]) == seen.end());
            seen.push_back(LOSS_OBJECTIVES[m][i]);
        }
    }
    // Row 5, column 2 is the ChemCam instantiation with LTESharedLayersTraits over double.
    CHECK(LOSS_OBJECTIVES[5][2] == &loss_objective<ChemCamInstrumentTraits, LTESharedLayersTraits, double>);
}
