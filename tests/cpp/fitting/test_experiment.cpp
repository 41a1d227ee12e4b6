/*
 * Checks that an Experiment keeps its own copies of the model, instrument and measured spectrum.
 * Changes made afterwards to the caller's objects must not reach those copies. A new Experiment
 * has scale 1 and empty loss weights, and enum codes outside the named members are stored
 * unchanged.
 */
#include <catch2/catch.hpp>

#include "fake_models.hpp"
#include "fitting/experiment.hpp"

using namespace plumora;
using plumora::testing::FakeInstrument;
using plumora::testing::FakeModel;

namespace {

Spectrum three_points() {
    Spectrum s;
    s.wavelengths = Eigen::Vector3d(400.0, 500.0, 600.0);
    s.irradiance = Eigen::Vector3d(1.0, 2.0, 3.0);
    return s;
}

}  // namespace

TEST_CASE("an experiment keeps its own copies of what it is given") {
    FakeModel model(2.0);
    FakeInstrument instrument(3.0);
    Spectrum measured = three_points();
    Experiment e(L1Loss, model, instrument, measured, AnalyticNorm);

    CHECK(e.loss_type == L1Loss);
    CHECK(e.normalization_type == AnalyticNorm);
    CHECK(e.scale_factor == 1.0);
    CHECK(e.loss_weights.size() == 0);
    // Distinct addresses show the experiment holds clones, not references to the caller's objects.
    CHECK(&e.get_plasma_model() != &model);
    CHECK(&e.get_instrument() != &instrument);
    CHECK(&e.get_plasma_model() == e.plasma_model.get());
    CHECK(&e.get_instrument() == e.instrument.get());

    model.set_parameter("amplitude", 5.0);
    instrument.gain = 7.0;
    measured.irradiance[0] = -1.0;
    CHECK(e.get_plasma_model().get_parameter("amplitude") == 2.0);
    // The cast holds because FakeInstrument::clone makes another FakeInstrument.
    CHECK(static_cast<FakeInstrument&>(e.get_instrument()).gain == 3.0);
    CHECK(e.true_spectrum.irradiance[0] == 1.0);

    // The accessor returns the owned object itself, so a write through it shows in plasma_model.
    e.get_plasma_model().set_parameter("amplitude", 4.0);
    CHECK(e.plasma_model->get_parameter("amplitude") == 4.0);
}

TEST_CASE("any stored code is kept, members or not") {
    // Codes 7 and 5 name no enumerator, and the constructor keeps them without checking.
    Experiment e(static_cast<LossType>(7), FakeModel(1.0), FakeInstrument(),
                 three_points(), static_cast<NormalizationType>(5));
    CHECK(static_cast<std::uint32_t>(e.loss_type) == 7);
    CHECK(static_cast<std::uint32_t>(e.normalization_type) == 5);
}
