// The flat forward models against the object path, for all twenty pairs of
// model and instrument, and the differences between the two roads.
#include <catch2/catch.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "flat/enzyme_const_data.hpp"
#include "atomic/element_table.hpp"
#include "atomic/line_overrides.hpp"
#include "flat/dispatch.hpp"
#include <stdexcept>
#include "flat_test_support.hpp"
#include "instruments/aryelle.hpp"
#include "instruments/chemcam.hpp"
#include "instruments/generic_spectrometer.hpp"
#include "instruments/sloping_spectrometer.hpp"
#include "plasma/lte_layers.hpp"
#include "plasma/lte_model.hpp"
#include "plasma/lte_time_models.hpp"

using namespace plumora;
using plumora::flat_testing::linspace;
using plumora::flat_testing::SampleDatabase;
using plumora::flat_testing::make_experiment;

namespace {

// The flat spectrum of the record's pair at `params`, from n_out zeros.
std::vector<double> flat_spectrum(const EnzymeConstData& data, const std::vector<double>& params) {
    // compute_y_sim writes only the pixels it covers (see the prefilled ChemCam check), so the
    // buffer starts as zeros of the record's output length.
    std::vector<double> y(static_cast<std::size_t>(data.n_out), 0.0);
    const bool found = visit_flat_pair(data.model_kind, data.instrument_kind,
                                       [&]<class I, class M>() {
                                           I::template compute_y_sim<M>(
                                               params.data(), data.aki.data(),
                                               data.stark_mult.data(), &data, y);
                                       });
    REQUIRE(found);
    return y;
}

std::vector<double> object_spectrum(const Experiment& experiment) {
    // The object road: the instrument computes the spectrum from the plasma model at the measured
    // wavelengths. The Eigen result is then copied into a std::vector for element-wise comparison.
    const Eigen::VectorXd y = experiment.instrument->calculate_spectrum(
        experiment.true_spectrum.wavelengths, *experiment.plasma_model);
    return {y.data(), y.data() + y.size()};
}

double max_abs(const std::vector<double>& y) {
    double m = 0.0;
    for (double v : y) m = std::max(m, std::abs(v));
    return m;
}

// Largest difference relative to the largest value of `b`.
double relative_difference(const std::vector<double>& a, const std::vector<double>& b) {
    // Dividing by max_abs(b) makes the bound independent of scale. An all-zero b would divide by
    // zero, which is why the first pair test REQUIREs a positive maximum first.
    REQUIRE(a.size() == b.size());
    double d = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d / max_abs(b);
}

std::shared_ptr<PlasmaModel> make_model(int kind) {
    // std::map keeps its keys sorted, so the elements come in the order Ca, Fe, Mg. The line-table
    // test relies on this order.
    const std::map<std::string, double> ca_fe{{"Ca", 0.6}, {"Fe", 0.3}, {"Mg", 0.1}};
    // The kinds match the record's model_kind, as the first test REQUIREs: 0 is a single slab, 2
    // two layers, 3 time-integrated and 4 two-time. Any other value gives shared layers; the tests
    // use 5.
    switch (kind) {
        case 0: return std::make_shared<LTEModel>(ca_fe, 9500.0, 1.5e23, 1.2e-3);
        case 2:
            return std::make_shared<LTELayers>(
                std::vector<std::map<std::string, double>>{ca_fe, {{"Ca", 0.2}, {"Fe", 0.7}, {"Mg", 0.1}}},
                std::vector<double>{11000.0, 7000.0}, std::vector<double>{3e23, 8e22},
                std::vector<double>{1e-3, 5e-4});
        case 3:
            return std::make_shared<LTETimeIntegrated>(ca_fe, 12000.0, 7000.0, 2e-6, 3e23, 5e22,
                                                       3e-6, 8e-4, 1.5e-3, 4e-6, 5e-6, 4);
        case 4:
            return std::make_shared<LTETwoTime>(ca_fe, 12000.0, 3e23, 8e-4, 7500.0, 7e22, 1.5e-3,
                                                0.35);
        default:
            return std::make_shared<LTESharedLayers>(ca_fe, std::vector<double>{11000.0, 7000.0},
                                                     std::vector<double>{3e23, 8e22},
                                                     std::vector<double>{1e-3, 5e-4});
    }
}

std::shared_ptr<Instrument> make_instrument(int kind) {
    // The codes match the record's instrument_kind: 0 generic, 1 sloping, 2 ChemCam, and any other
    // value Aryelle. The tests use 3.
    switch (kind) {
        case 0: return std::make_shared<GenericSpectrometer>(0.03, 0.005);
        case 1: return std::make_shared<SlopingSpectrometer>(1.5e-4, 0.01);
        case 2: {
            auto chemcam = std::make_shared<ChemCam>();
            // Range scales other than 1, so that the comparison of all pairs also exercises the
            // ChemCam scale parameters.
            chemcam->scale_vio = 1.3;
            chemcam->scale_visnir = 0.8;
            return chemcam;
        }
        default: return std::make_shared<Aryelle>();
    }
}

// Measured wavelengths: around the Ca II H and K lines, steps near the
// instrument widths; for ChemCam across all three detectors and both gaps.
Eigen::VectorXd wavelengths_for(int instrument_kind) {
    // ChemCam gets a wide grid so that every detector range and both gaps contain pixels.
    if (instrument_kind == 2) return linspace(330.0, 480.0, 1201);
    return linspace(382.0, 398.0, 641);
}

}  // namespace

TEST_CASE("all twenty pairs equal the object path at the record's values") {
    const SampleDatabase database;
    // Five model codes times four instrument codes give the twenty pairs.
    const int model_kind = GENERATE(0, 2, 3, 4, 5);
    const int instrument_kind = GENERATE(0, 1, 2, 3);
    CAPTURE(model_kind, instrument_kind);
    const Experiment experiment = make_experiment(*make_model(model_kind),
                                                  *make_instrument(instrument_kind),
                                                  wavelengths_for(instrument_kind));
    // The record must carry the same pair codes the helpers were given, and build_param_vector
    // fills the parameter array the flat traits read.
    const EnzymeConstData data = build_const_data(experiment);
    REQUIRE(data.model_kind == model_kind);
    REQUIRE(data.instrument_kind == instrument_kind);
    const std::vector<double> flat = flat_spectrum(data, build_param_vector(experiment, data));
    const std::vector<double> object = object_spectrum(experiment);
    // Guards relative_difference against a zero maximum.
    REQUIRE(max_abs(object) > 0.0);
    // The sloping clamp removes only FFT ringing here, far below this bound.
    CHECK(relative_difference(flat, object) < 1e-11);
    if (instrument_kind == 1) {
        // On the sloping road, the clamp keeps every pixel at 0 or above.
        CHECK(*std::min_element(flat.begin(), flat.end()) >= 0.0);
    }
    if (instrument_kind == 2) {
        // The gaps 342.2 .. 382.1 and 469.3 .. 474 nm stay 0 on both roads.
        for (std::size_t i = 0; i < flat.size(); ++i) {
            const double w = data.wavelengths[i];
            // Gap pixels must be exactly 0, not just small.
            if ((w > 342.2 && w < 382.1) || (w > 469.3 && w < 474.0)) CHECK(flat[i] == 0.0);
        }
    }
    // A second call on fresh zeros gives the same values.
    CHECK(flat_spectrum(data, build_param_vector(experiment, data)) == flat);
}

TEST_CASE("no continuum on the flat road") {
    const SampleDatabase database;
    const GenericSpectrometer instrument(0.03, 0.005);
    const Eigen::VectorXd wl = wavelengths_for(0);
    // An LTEModel with continuum, and an LTELayers whose nearer layer has it.
    const int model_kind = GENERATE(0, 2);
    const std::shared_ptr<PlasmaModel> with_continuum = make_model(model_kind);
    // Continuum is switched on after construction. Only the object road honours include_continuum,
    // so the flat result must match a model built without it.
    if (model_kind == 0) {
        std::dynamic_pointer_cast<LTEModel>(with_continuum)->include_continuum = true;
    } else {
        std::dynamic_pointer_cast<LTELayers>(with_continuum)->layers[1].include_continuum = true;
    }
    const Experiment experiment = make_experiment(*with_continuum, instrument, wl);
    const EnzymeConstData data = build_const_data(experiment);
    const std::vector<double> flat = flat_spectrum(data, build_param_vector(experiment, data));

    const Experiment without = make_experiment(*make_model(model_kind), instrument, wl);
    CHECK(relative_difference(flat, object_spectrum(without)) < 1e-11);
    // The object road adds the continuum everywhere, between the lines too.
    const std::vector<double> object = object_spectrum(experiment);
    // The object road with continuum must differ clearly, and lie above the flat spectrum at the
    // first pixel.
    CHECK(relative_difference(flat, object) > 1e-6);
    CHECK(object.front() > flat.front());
}

TEST_CASE("LTELayers on the flat road: layer 0's composition for every layer") {
    const SampleDatabase database;
    using Ratios = std::map<std::string, double>;
    const GenericSpectrometer instrument(0.03, 0.005);
    // Layer 1 holds Na, which layer 0 lacks: the flat road leaves it out.
    const LTELayers extra({Ratios{{"Ca", 0.5}, {"Fe", 0.5}}, Ratios{{"Ca", 0.5}, {"Fe", 0.5}, {"Na", 0.4}}},
                          {10000.0, 8000.0}, {2e23, 1e23}, {1e-3, 1e-3});
    const LTELayers without({Ratios{{"Ca", 0.5}, {"Fe", 0.5}}, Ratios{{"Ca", 0.5}, {"Fe", 0.5}}},
                            {10000.0, 8000.0}, {2e23, 1e23}, {1e-3, 1e-3});
    // Na I lines at 515.0 and 515.4 nm, an Fe II line at 517.0 nm.
    const Eigen::VectorXd wl = linspace(513.0, 519.0, 241);
    const Experiment experiment = make_experiment(extra, instrument, wl);
    const EnzymeConstData data = build_const_data(experiment);
    const std::vector<double> flat = flat_spectrum(data, build_param_vector(experiment, data));
    // The flat result matches the Na-free model, and it departs from the object road, which does
    // draw layer 1's Na.
    CHECK(relative_difference(flat, object_spectrum(make_experiment(without, instrument, wl))) < 1e-11);
    CHECK(relative_difference(flat, object_spectrum(experiment)) > 1e-3);
}

TEST_CASE("ChemCam range scales come from the parameter vector") {
    const SampleDatabase database;
    const ChemCam chemcam;  // both factors 1
    const Eigen::VectorXd wl = wavelengths_for(2);
    const Experiment experiment = make_experiment(*make_model(0), chemcam, wl);
    const EnzymeConstData data = build_const_data(experiment);
    std::vector<double> params = build_param_vector(experiment, data);
    const std::vector<double> unscaled = flat_spectrum(data, params);
    // The last two parameters are the ChemCam scales. The loop shows that n_params - 2 multiplies
    // the 382.1 to 469.3 nm range and n_params - 1 the range from 474 nm. Below 342.2 nm the
    // values stay unscaled.
    params[data.n_params - 2] = 2.0;
    params[data.n_params - 1] = 3.0;
    const std::vector<double> scaled = flat_spectrum(data, params);
    int checked[3] = {0, 0, 0};
    for (std::size_t i = 0; i < scaled.size(); ++i) {
        const double w = wl[Eigen::Index(i)];
        // Range codes: 0 up to 342.2, 1 from 382.1 to 469.3, 2 from 474, and -1 inside a gap.
        const int range = w <= 342.2 ? 0 : (w >= 382.1 && w <= 469.3 ? 1 : (w >= 474.0 ? 2 : -1));
        if (range < 0) {
            CHECK(scaled[i] == 0.0);
            continue;
        }
        // The comparison is exact, so a scaled pixel must be its unscaled value times one factor,
        // bit for bit.
        CHECK(scaled[i] == unscaled[i] * (range == 0 ? 1.0 : range == 1 ? 2.0 : 3.0));
        ++checked[range];
    }
    // Every range must hold pixels, so that no range passes without being checked.
    CHECK(checked[0] > 0);
    CHECK(checked[1] > 0);
    CHECK(checked[2] > 0);

    // On a spectrum that is not zeroed only the ranges' positions change.
    std::vector<double> prefilled(scaled.size(), 7.0);
    // The buffer is filled with 7 instead of zeros. Gap pixels keep 7, which shows that
    // compute_y_sim never writes them and relies on the caller's zeros.
    ChemCamInstrumentTraits::compute_y_sim<LTEModelTraits>(params.data(), data.aki.data(),
                                                           data.stark_mult.data(), &data, prefilled);
    for (std::size_t i = 0; i < scaled.size(); ++i) {
        const double w = wl[Eigen::Index(i)];
        const bool in_gap = (w > 342.2 && w < 382.1) || (w > 469.3 && w < 474.0);
        CHECK(prefilled[i] == (in_gap ? 7.0 : scaled[i]));
    }
}

TEST_CASE("the time models' base values do not enter the flat spectrum") {
    const SampleDatabase database;
    const int model_kind = GENERATE(3, 4);
    const Experiment experiment =
        make_experiment(*make_model(model_kind), GenericSpectrometer(0.03, 0.005), wavelengths_for(0));
    const EnzymeConstData data = build_const_data(experiment);
    std::vector<double> params = build_param_vector(experiment, data);
    const std::vector<double> before = flat_spectrum(data, params);
    // The first three parameters are the base T, n_e and L. The time models take their states from
    // the appended start, end and tau values instead, so the spectrum must stay bit-identical.
    params[0] *= 1.5;
    params[1] *= 0.5;
    params[2] *= 2.0;
    CHECK(flat_spectrum(data, params) == before);
}

TEST_CASE("model traits: relations between the models") {
    const SampleDatabase database;
    const Experiment experiment =
        make_experiment(*make_model(0), GenericSpectrometer(0.03, 0.005), wavelengths_for(0));
    const EnzymeConstData data = build_const_data(experiment);
    const std::vector<double> lte_params = build_param_vector(experiment, data);
    const double* wl = data.grid.data();
    const std::int64_t n = data.grid_size;
    std::vector<double> lte;
    // compute_irradiance works on the record's grid of grid_size points, one step before the
    // instrument's compute_y_sim.
    LTEModelTraits::compute_irradiance(lte_params.data(), &data, wl, n, lte, data.aki.data(),
                                       data.stark_mult.data());
    REQUIRE(max_abs(lte) > 0.0);
    // Catch2 reruns the test body for each section, so each section starts from a fresh copy of
    // data to change.
    EnzymeConstData layered = data;
    // out starts with two junk values. Each check therefore also shows that the traits resize out
    // to n and overwrite it.
    std::vector<double> out{1.0, 2.0};

    SECTION("one layer equals the slab; two identical layers lie between it and B") {
        // A single layer reads the same T, n_e, L and ratios block as the slab, and must reproduce
        // it exactly.
        layered.n_layers = 1;
        LTELayersTraits::compute_irradiance(lte_params.data(), &layered, wl, n, out,
                                            data.aki.data(), data.stark_mult.data());
        CHECK(out == lte);
        // Rebuilt element by element, shared_params holds the same values as lte_params.
        std::vector<double> shared_params{lte_params[0], lte_params[1], lte_params[2]};
        shared_params.insert(shared_params.end(), lte_params.begin() + 3, lte_params.end());
        LTESharedLayersTraits::compute_irradiance(shared_params.data(), &layered, wl, n, out,
                                                  data.aki.data(), data.stark_mult.data());
        CHECK(out == lte);

        layered.n_layers = 2;
        // Two layers read two consecutive copies of the slab block.
        std::vector<double> two = lte_params;
        two.insert(two.end(), lte_params.begin(), lte_params.end());
        LTELayersTraits::compute_irradiance(two.data(), &layered, wl, n, out, data.aki.data(),
                                            data.stark_mult.data());
        for (std::int64_t j = 0; j < n; ++j) {
            // Pixels where the slab gives 0 or less are skipped. Elsewhere, a second identical
            // layer must not lower the result.
            if (lte[j] <= 0.0) continue;
            CHECK(out[j] >= lte[j]);
        }
    }
    SECTION("no layers give zeros") {
        // Even with no layers, the two junk values must be replaced by n zeros.
        layered.n_layers = 0;
        LTELayersTraits::compute_irradiance(lte_params.data(), &layered, wl, n, out,
                                            data.aki.data(), data.stark_mult.data());
        CHECK(out == std::vector<double>(n, 0.0));
        LTESharedLayersTraits::compute_irradiance(lte_params.data(), &layered, wl, n, out,
                                                  data.aki.data(), data.stark_mult.data());
        CHECK(out == std::vector<double>(n, 0.0));
    }
    SECTION("time integration: N <= 0 gives zeros, N = 1 the midpoint state") {
        // Block: T, n_e, L, ratios, then start/end/tau of T, n_e, L and t_int.
        const double t_int = 2e-6;
        std::vector<double> p(lte_params.begin(), lte_params.end());
        // Start, end and tau for T (9500, 6000, 1e-6), n_e (1.5e23, 5e22, 2e-6) and L (1.2e-3,
        // 2e-3, 3e-6), followed by t_int = 2e-6.
        for (double v : {9500.0, 6000.0, 1e-6, 1.5e23, 5e22, 2e-6, 1.2e-3, 2e-3, 3e-6, t_int}) {
            p.push_back(v);
        }
        EnzymeConstData timed = data;
        // GENERATE reruns the section for a zero and a negative point count, and both must give an
        // all-zero spectrum.
        timed.integration_points = GENERATE(0, -2);
        LTETimeIntegratedTraits::compute_irradiance(p.data(), &timed, wl, n, out, data.aki.data(),
                                                    data.stark_mult.data());
        CHECK(out == std::vector<double>(n, 0.0));
        timed.integration_points = 1;
        LTETimeIntegratedTraits::compute_irradiance(p.data(), &timed, wl, n, out, data.aki.data(),
                                                    data.stark_mult.data());
        // One point samples t = t_int / 2 = 1e-6, where each quantity relaxes exponentially from
        // start to end. For example, T = 3500 e^-1 + 6000 ≈ 7288, n_e ≈ 1.107e23 and L ≈ 1.427e-3.
        const double t = 0.5 * t_int;
        std::vector<double> mid_params = lte_params;
        mid_params[0] = (9500.0 - 6000.0) * std::exp(-t / 1e-6) + 6000.0;
        mid_params[1] = (1.5e23 - 5e22) * std::exp(-t / 2e-6) + 5e22;
        mid_params[2] = (1.2e-3 - 2e-3) * std::exp(-t / 3e-6) + 2e-3;
        std::vector<double> mid;
        LTEModelTraits::compute_irradiance(mid_params.data(), &data, wl, n, mid, data.aki.data(),
                                           data.stark_mult.data());
        CHECK(relative_difference(out, mid) < 1e-14);
        // tau far above t_int: the start state.
        for (int k : {2, 5, 8}) p[lte_params.size() + k] = 1e3;
        timed.integration_points = 3;
        LTETimeIntegratedTraits::compute_irradiance(p.data(), &timed, wl, n, out, data.aki.data(),
                                                    data.stark_mult.data());
        CHECK(relative_difference(out, lte) < 1e-8);
    }
    SECTION("two-time mixture: w = 1, 0 and 1.5") {
        std::vector<double> p(lte_params.begin(), lte_params.end());
        // The early T, n_e and L equal the slab's, the late state is 7000, 5e22 and 2e-3, and the
        // weight w comes last.
        for (double v : {9500.0, 1.5e23, 1.2e-3, 7000.0, 5e22, 2e-3, 1.0}) p.push_back(v);
        LTETwoTimeTraits::compute_irradiance(p.data(), &data, wl, n, out, data.aki.data(),
                                             data.stark_mult.data());
        CHECK(out == lte);
        std::vector<double> late_params = lte_params;
        late_params[0] = 7000.0;
        late_params[1] = 5e22;
        late_params[2] = 2e-3;
        std::vector<double> late;
        LTEModelTraits::compute_irradiance(late_params.data(), &data, wl, n, late,
                                           data.aki.data(), data.stark_mult.data());
        // w = 0 gives the late state alone, exactly.
        p.back() = 0.0;
        LTETwoTimeTraits::compute_irradiance(p.data(), &data, wl, n, out, data.aki.data(),
                                             data.stark_mult.data());
        CHECK(out == late);
        p.back() = 1.5;
        LTETwoTimeTraits::compute_irradiance(p.data(), &data, wl, n, out, data.aki.data(),
                                             data.stark_mult.data());
        for (std::int64_t j = 0; j < n; ++j) {
            // w = 1.5 is not clamped. The mixture w early + (1 - w) late becomes 1.5 early - 0.5
            // late.
            CHECK(out[j] == Approx(1.5 * lte[j] - 0.5 * late[j]).margin(1e-12 * max_abs(lte)));
        }
    }
}

TEST_CASE("degenerate inputs raise or give NaN, never read outside the arrays") {
    const SampleDatabase database;
    const LTEModel model({{"Ca", 1.0}}, 9000.0, 1e23, 1e-3);
    SECTION("a zero first step") {
        Eigen::VectorXd wl(4);
        // The repeated 393.0 makes the first step zero, and both the generic and the ChemCam
        // record builds reject it.
        wl << 393.0, 393.0, 393.5, 394.0;
        const int instrument_kind = GENERATE(0, 2);
        CHECK_THROWS_AS(build_const_data(make_experiment(model, *make_instrument(instrument_kind), wl)),
                        std::invalid_argument);
    }
    SECTION("sloping widths that make the logarithm undefined") {
        // These widths are rejected when the record is built, as is the zero slope below.
        CHECK_THROWS_AS(build_const_data(make_experiment(model, SlopingSpectrometer(1e-4, -0.05),
                                                         linspace(390.0, 398.0, 64))),
                        std::invalid_argument);
    }
    SECTION("a zero sloping slope") {
        CHECK_THROWS_AS(build_const_data(make_experiment(model, SlopingSpectrometer(0.0, 0.01),
                                                         linspace(390.0, 398.0, 64))),
                        std::invalid_argument);
    }
    SECTION("descending wavelengths") {
        const int instrument_kind = GENERATE(0, 1, 2, 3);
        CAPTURE(instrument_kind);
        const Eigen::VectorXd wl = linspace(398.0, 390.0, 81);
        // Each instrument's error names index 1, the first point where a descending grid steps
        // down.
        CHECK_THROWS_WITH(build_const_data(make_experiment(model, *make_instrument(instrument_kind), wl)),
                          Catch::Contains("true_spectrum.wavelengths[1]"));
    }
}

TEST_CASE("the flat road reads the per-line arrays it is given, not the line table") {
    const SampleDatabase database;
    const GenericSpectrometer instrument(0.03, 0.005);
    const Experiment experiment = make_experiment(*make_model(0), instrument, wavelengths_for(0));
    const EnzymeConstData data = build_const_data(experiment);
    const std::vector<double> params = build_param_vector(experiment, data);
    // Private copies keep data's arrays as built, so they stay the reference for the factors
    // below.
    std::vector<double> aki = data.aki;
    std::vector<double> stark = data.stark_mult;
    for (std::size_t g = 0; g < aki.size(); ++g) {
        // The perturbations repeat every 7 and every 5 lines, so neighbouring lines get different
        // values.
        aki[g] *= 1.0 + 0.01 * double(g % 7);
        stark[g] = 0.5 + 0.1 * double(g % 5);
    }
    std::vector<double> flat(static_cast<std::size_t>(data.n_out), 0.0);
    GenericInstrumentTraits::compute_y_sim<LTEModelTraits>(params.data(), aki.data(), stark.data(),
                                                           &data, flat);
    // The flat road takes these arrays as given, so it departs from the unchanged object road.
    CHECK(relative_difference(flat, object_spectrum(experiment)) > 1e-3);

    // The same values set in the line table give the same spectrum on the
    // object road, and a record built afterwards copies them.
    PerIonValues aki_factors;
    PerIonValues stark_values;
    std::size_t g = 0;
    // g walks the line groups in the same order as the flat arrays, mapping each entry back to its
    // ion and its position among that ion's lines.
    for (const auto& group : data.line_groups) {
        // The names follow make_model(0)'s sorted composition, which the test takes to be
        // element_index order.
        const std::string ion = ion_name(std::vector<std::string>{"Ca", "Fe", "Mg"}[group.element_index],
                                         static_cast<unsigned>(group.stage));
        for (std::size_t k = 0; k < group.lines.size(); ++k, ++g) {
            // Aki goes into the table as a factor on the record's value, while Stark goes in as
            // the value itself.
            aki_factors[ion].push_back(aki[g] / data.aki[g]);
            stark_values[ion].push_back(stark[g]);
        }
    }
    set_aki_multipliers(aki_factors);
    set_stark_multipliers(stark_values);
    CHECK(relative_difference(flat, object_spectrum(experiment)) < 1e-12);
    // A record built after the change picks the values up: Aki to within rounding, Stark exactly.
    const EnzymeConstData after = build_const_data(experiment);
    for (std::size_t k = 0; k < aki.size(); ++k) {
        CHECK(after.aki[k] == Approx(aki[k]).epsilon(1e-15));
        CHECK(after.stark_mult[k] == stark[k]);
    }
    // The set_* calls change shared line-table state, so it is reset here for later tests.
    reset_aki();
    reset_stark();
}
