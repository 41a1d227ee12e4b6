#include <catch2/catch.hpp>

#include <cmath>
#include <complex>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "flat/enzyme_const_data.hpp"
#include "flat/fft.hpp"
#include "flat/mixed_radix_fft.hpp"
#include "flat/voigt_kernel_cache.hpp"
#include "flat_test_support.hpp"
#include "instruments/aryelle.hpp"
#include "instruments/chemcam.hpp"
#include "instruments/chemcam_ranges.hpp"
#include "instruments/generic_spectrometer.hpp"
#include "instruments/kernel_extent.hpp"
#include "instruments/sloping_spectrometer.hpp"
#include "plasma/lte_layers.hpp"
#include "plasma/lte_model.hpp"
#include "plasma/lte_time_models.hpp"

using namespace plumora;
using plumora::flat_testing::linspace;
using plumora::flat_testing::SampleDatabase;
using plumora::flat_testing::make_experiment;
using Names = std::vector<std::string>;

namespace {

const Eigen::VectorXd WAVELENGTHS = linspace(380.0, 400.0, 41);
const GenericSpectrometer GENERIC(0.05, 0.01);
const LTEModel CA_FE({{"Fe", 0.3}, {"Ca", 0.7}}, 9000.0, 2e23, 1.5e-3);

}  // namespace

TEST_CASE("LTEModel block: Ca and Fe with MaxNorm and a generic spectrometer") {
    const SampleDatabase database;
    const Experiment experiment = make_experiment(CA_FE, GENERIC, WAVELENGTHS);
    const EnzymeConstData data = build_const_data(experiment);
    CHECK(data.model_kind == 0);
    CHECK(data.instrument_kind == 0);
    CHECK(data.n_params == 5);
    CHECK_FALSE(data.fit_scale);
    CHECK(get_element_names(experiment) == Names{"Ca", "Fe"});
    CHECK(build_param_names(experiment, data) ==
          Names{"temperature", "electron_density", "length", "Ca", "Fe"});
    CHECK(build_param_vector(experiment, data) == std::vector<double>{9000.0, 2e23, 1.5e-3, 0.7, 0.3});
}

TEST_CASE("the free scale and the ChemCam range scales follow the model block") {
    const SampleDatabase database;
    ChemCam chemcam;
    chemcam.scale_vio = 1.25;
    chemcam.scale_visnir = 0.75;
    Experiment experiment = make_experiment(CA_FE, chemcam, linspace(300.0, 500.0, 101), L2Loss,
                                            OptimizedScaleNorm);
    experiment.scale_factor = 3.5;
    const EnzymeConstData data = build_const_data(experiment);
    CHECK(data.instrument_kind == 2);
    CHECK(data.fit_scale);
    CHECK(data.n_params == 8);
    const Names names = build_param_names(experiment, data);
    CHECK(Names(names.begin() + 5, names.end()) == Names{"scale_factor", "scale_vio", "scale_visnir"});
    const std::vector<double> params = build_param_vector(experiment, data);
    CHECK(std::vector<double>(params.begin() + 5, params.end()) == std::vector<double>{3.5, 1.25, 0.75});
}

TEST_CASE("LTELayers: every layer's block with layer 0's elements") {
    const SampleDatabase database;
    const LTELayers layers({{{"Ca", 1.0}, {"Fe", 2.0}}, {{"Fe", 4.0}, {"Ca", 3.0}, {"Mg", 5.0}}},
                           {9000.0, 8000.0}, {1e23, 2e23}, {1e-3, 2e-3});
    const Experiment experiment = make_experiment(layers, GENERIC, WAVELENGTHS);
    const EnzymeConstData data = build_const_data(experiment);
    CHECK(data.model_kind == 2);
    CHECK(data.n_layers == 2);
    CHECK(data.n_elements == 2);  // Mg, held by layer 1 only, is absent
    CHECK(data.n_params == 10);
    CHECK(build_param_names(experiment, data) ==
          Names{"layer_0_temperature", "layer_0_electron_density", "layer_0_length", "layer_0_Ca",
                "layer_0_Fe", "layer_1_temperature", "layer_1_electron_density", "layer_1_length",
                "layer_1_Ca", "layer_1_Fe"});
    CHECK(build_param_vector(experiment, data) ==
          std::vector<double>{9000.0, 1e23, 1e-3, 1.0, 2.0, 8000.0, 2e23, 2e-3, 3.0, 4.0});

    const LTELayers missing({{{"Ca", 1.0}, {"Fe", 2.0}}, {{"Ca", 3.0}}}, {9000.0, 8000.0},
                            {1e23, 2e23}, {1e-3, 2e-3});
    const Experiment bad = make_experiment(missing, GENERIC, WAVELENGTHS);
    const EnzymeConstData bad_data = build_const_data(bad);
    CHECK_THROWS_MATCHES(build_param_vector(bad, bad_data), std::out_of_range,
                         Catch::Message("map::at: layer 1 of the LTELayers has no ratio for 'Fe', which layer 0 "
                                        "holds: the flat pipeline gives every layer layer 0's elements; add 'Fe' "
                                        "to that layer (a ratio of 0 is allowed)"));
}

TEST_CASE("LTESharedLayers: three layer triples, then the shared ratios unprefixed") {
    const SampleDatabase database;
    const LTESharedLayers shared({{"Fe", 2.0}, {"Ca", 1.0}}, {9000.0, 8000.0, 7000.0},
                                 {1e23, 2e23, 3e23}, {1e-3, 2e-3, 3e-3});
    const Experiment experiment = make_experiment(shared, GENERIC, WAVELENGTHS);
    const EnzymeConstData data = build_const_data(experiment);
    CHECK(data.model_kind == 5);
    CHECK(data.n_layers == 3);
    CHECK(data.n_params == 11);
    const Names names = build_param_names(experiment, data);
    CHECK(names.size() == 11);
    CHECK(names[3] == "layer_1_temperature");
    CHECK(names[8] == "layer_2_length");
    CHECK(Names(names.begin() + 9, names.end()) == Names{"Ca", "Fe"});
    CHECK(build_param_vector(experiment, data) ==
          std::vector<double>{9000.0, 1e23, 1e-3, 8000.0, 2e23, 2e-3, 7000.0, 3e23, 3e-3, 1.0, 2.0});
}

TEST_CASE("time models: the LTEModel block, then the time values") {
    const SampleDatabase database;
    SECTION("LTETimeIntegrated with one element") {
        const LTETimeIntegrated model({{"Fe", 1.0}}, 11000.0, 6000.0, 1e-6, 3e23, 5e22, 2e-6,
                                      1e-3, 2e-3, 3e-6, 5e-6, 7);
        const Experiment experiment = make_experiment(model, GENERIC, WAVELENGTHS);
        const EnzymeConstData data = build_const_data(experiment);
        CHECK(data.model_kind == 3);
        CHECK(data.n_params == 14);
        CHECK(data.integration_points == 7);
        CHECK(data.n_layers == 0);
        const Names names = build_param_names(experiment, data);
        CHECK(names.front() == "temperature");
        CHECK(names[3] == "Fe");
        CHECK(names[4] == "start_temperature");
        CHECK(names.back() == "integration_time");
        CHECK(build_param_vector(experiment, data) ==
              std::vector<double>{11000.0, 3e23, 1e-3, 1.0, 11000.0, 6000.0, 1e-6, 3e23, 5e22,
                                  2e-6, 1e-3, 2e-3, 3e-6, 5e-6});
    }
    SECTION("LTETwoTime with two elements") {
        const LTETwoTime model({{"Fe", 1.0}, {"Ca", 2.0}}, 11000.0, 3e23, 1e-3, 7000.0, 1e23,
                               2e-3, 0.25);
        const Experiment experiment = make_experiment(model, GENERIC, WAVELENGTHS);
        const EnzymeConstData data = build_const_data(experiment);
        CHECK(data.model_kind == 4);
        CHECK(data.n_params == 12);
        const Names names = build_param_names(experiment, data);
        CHECK(names[5] == "early_temperature");
        CHECK(names.back() == "weight_early");
        CHECK(build_param_vector(experiment, data) ==
              std::vector<double>{11000.0, 3e23, 1e-3, 2.0, 1.0, 11000.0, 3e23, 1e-3, 7000.0,
                                  1e23, 2e-3, 0.25});
    }
}

TEST_CASE("measured data: weights, extra irradiance, too few values") {
    const SampleDatabase database;
    const Eigen::VectorXd five = linspace(390.0, 394.0, 5);
    Experiment experiment = make_experiment(CA_FE, GENERIC, five);
    experiment.loss_weights = Eigen::VectorXd::Ones(3);
    CHECK_THROWS_MATCHES(build_const_data(experiment), std::runtime_error,
                         Catch::Message("Experiment.loss_weights length (3) must match "
                                        "true_spectrum length (5)"));
    experiment.loss_weights = Eigen::VectorXd::LinSpaced(5, 1.0, 5.0);
    CHECK(build_const_data(experiment).loss_weights == std::vector<double>{1, 2, 3, 4, 5});
    experiment.loss_weights.resize(0);
    CHECK(build_const_data(experiment).loss_weights.empty());

    experiment.true_spectrum.irradiance = Eigen::VectorXd::LinSpaced(7, 10.0, 70.0);
    const EnzymeConstData data = build_const_data(experiment);
    CHECK(data.n_out == 5);
    CHECK(data.y_true == std::vector<double>{10, 20, 30, 40, 50});

    experiment.true_spectrum.irradiance = Eigen::VectorXd::Ones(4);
    CHECK_THROWS_AS(build_const_data(experiment), std::invalid_argument);
    experiment.true_spectrum = Spectrum{linspace(390.0, 390.0, 1), Eigen::VectorXd::Ones(1)};
    CHECK_THROWS_AS(build_const_data(experiment), std::invalid_argument);

    const LTEModel unknown({{"Xx", 1.0}}, 9000.0, 1e23, 1e-3);
    CHECK_THROWS_MATCHES(build_const_data(make_experiment(unknown, GENERIC, five)), std::out_of_range,
                         Catch::Message("unordered_map::at: 'Xx' is not an element symbol (symbols are "
                                        "case-sensitive, e.g. 'Fe')"));
}

TEST_CASE("per-line arrays copy every line of the line groups in line order") {
    const SampleDatabase database;
    const EnzymeConstData data = build_const_data(make_experiment(CA_FE, GENERIC, WAVELENGTHS));
    std::vector<double> aki;
    std::vector<double> stark;
    for (const auto& group : data.line_groups) {
        for (const auto& line : group.lines) {
            aki.push_back(line.aki);
            stark.push_back(line.stark_mult);
        }
    }
    CHECK(data.n_aki > 0);
    CHECK(data.n_aki == static_cast<std::int64_t>(aki.size()));
    CHECK(data.aki == aki);
    CHECK(data.stark_mult == stark);
}

TEST_CASE("generic record: the widened fine grid and the kernel transform") {
    const SampleDatabase database;
    const Experiment experiment = make_experiment(CA_FE, GENERIC, WAVELENGTHS);
    const EnzymeConstData data = build_const_data(experiment);
    // The measured wavelengths' own fine grid, bit for bit, e = ceil(extent /
    // dx) points continuing its step on each side.
    const Eigen::VectorXd fine = experiment.plasma_model->build_fine_wavelength_grid(WAVELENGTHS);
    const std::int64_t m = fine.size();
    const double dx = fine[1] - fine[0];
    const std::int64_t e = static_cast<std::int64_t>(std::ceil(compute_kernel_extent(0.05, 0.01, data.accuracy) / dx));
    REQUIRE(e > 0);
    CHECK(data.grid_step == dx);
    CHECK(data.grid_lead == e);
    CHECK(data.grid_window == m);
    CHECK(data.grid_size == m + 2 * e);
    REQUIRE(data.grid.size() == static_cast<std::size_t>(m + 2 * e));
    CHECK(std::vector<double>(data.grid.begin() + e, data.grid.begin() + e + m) ==
          std::vector<double>(fine.data(), fine.data() + m));
    for (std::int64_t i = 1; i < data.grid_size; ++i) {
        CAPTURE(i);
        CHECK(data.grid[i] - data.grid[i - 1] == Approx(dx).epsilon(1e-9));
    }
    REQUIRE(data.kernel != nullptr);
    CHECK(data.kernel->half_width() == e);
    // Linear over the widened grid: room for the grid and the kernel's spread.
    CHECK(data.kernel->length() >= data.grid_size + 2 * e);
    CHECK(data.kernel->length() < 2 * (data.grid_size + 2 * e));
    CHECK(data.kernel->length() % 2 == 0);
    CHECK(is_smooth_length(data.kernel->length() / 2));
    CHECK(data.kernel_fft.empty());
    CHECK(data.fft_size == 0);
    CHECK(data.ccd_ranges.empty());
    CHECK(data.sloping_u_grid.empty());
}

TEST_CASE("voigt_kernel_convolution: length, unit sum and the kernel's samples") {
    const double step = 0.01;
    const double extent = compute_kernel_extent(0.05, 0.02, 1e-5);
    const std::int64_t e = static_cast<std::int64_t>(std::ceil(extent / step));
    const std::int64_t n_signal = GENERATE(1, 100, 1000);
    const auto kernel = voigt_kernel_convolution(n_signal, 0.05, 0.02, 1e-5, step);
    CHECK(kernel->half_width() == e);
    CHECK(kernel->length() == 2 * smooth_length_at_least((n_signal + 2 * e + 1) / 2));
    CHECK(kernel->transform()[0] == Approx(1.0).epsilon(1e-14));  // the kernel sums to 1
    // A unit impulse comes back as the samples, zeros beyond the half width.
    const std::vector<double> samples = normalised_voigt_kernel(0.05, 0.02, step, e);
    const std::int64_t n = kernel->length();
    std::vector<double> x(static_cast<std::size_t>(n), 0.0);
    x[0] = 1.0;
    kernel->convolve(x.data());
    for (std::int64_t j = 0; j <= e; ++j) {
        CHECK(x[j] == Approx(samples[e + j]).margin(1e-15));
        if (j > 0) CHECK(x[n - j] == Approx(samples[e - j]).margin(1e-15));
    }
    for (std::int64_t j = e + 1; j < n - e; ++j) CHECK(std::abs(x[j]) < 1e-15);
}

TEST_CASE("ChemCam ranges: inclusive bounds, spans and empty ranges") {
    const SampleDatabase database;
    const ChemCam chemcam;
    SECTION("all wavelengths between the UV and VIO detectors") {
        const EnzymeConstData data =
            build_const_data(make_experiment(CA_FE, chemcam, linspace(350.0, 380.0, 31)));
        REQUIRE(data.ccd_ranges.size() == 3);
        for (const auto& range : data.ccd_ranges) {
            CHECK(range.first_index == 0);
            CHECK(range.n_points == 0);
            CHECK(range.grid_size == 0);
            CHECK(range.grid_step == 0.0);
            CHECK(range.grid_lead == 0);
            CHECK(range.grid_window == 0);
            CHECK(range.kernel == nullptr);
            CHECK(range.grid.empty());
            CHECK(range.wavelengths.empty());
        }
        CHECK(data.kernel == nullptr);
        CHECK(data.kernel_fft.empty());
        CHECK(data.fft_size == 0);
        CHECK(data.grid.empty());  // no kernel reads the global grid
        CHECK(data.n_params == 7);
    }
    SECTION("240.1 and 342.2 nm lie inside UV; spans count every index between") {
        Eigen::VectorXd wl(6);
        wl << 239.0, 240.1, 300.0, 342.2, 400.0, 401.0;
        const EnzymeConstData data = build_const_data(make_experiment(CA_FE, chemcam, wl));
        const auto& uv = data.ccd_ranges[0];
        CHECK(uv.first_index == 1);
        CHECK(uv.n_points == 3);
        CHECK(uv.wavelengths == std::vector<double>{240.1, 300.0, 342.2});
        // Each range's own fine grid, widened by its Gaussian's half width.
        for (int r : {0, 1}) {
            CAPTURE(r);
            const auto& range = data.ccd_ranges[r];
            const Eigen::VectorXd span = Eigen::Map<const Eigen::VectorXd>(range.wavelengths.data(), range.n_points);
            const Eigen::VectorXd fine = CA_FE.build_fine_wavelength_grid(span);
            const std::int64_t m = fine.size();
            const double sigma = CHEMCAM_CCD_RANGES[r][2] * CHEMCAM_FWHM_TO_SIGMA;
            const auto e = static_cast<std::int64_t>(
                std::ceil(compute_kernel_extent(sigma, 0.0, data.accuracy) / (fine[1] - fine[0])));
            CHECK(range.grid_step == fine[1] - fine[0]);
            CHECK(range.grid_lead == e);
            CHECK(range.grid_window == m);
            CHECK(range.grid_size == m + 2 * e);
            REQUIRE(range.grid.size() == static_cast<std::size_t>(m + 2 * e));
            CHECK(std::vector<double>(range.grid.begin() + e, range.grid.begin() + e + m) ==
                  std::vector<double>(fine.data(), fine.data() + m));
            CHECK(range.grid[e] == range.wavelengths.front());
            CHECK(range.grid.front() < range.wavelengths.front() - 4.0 * sigma);
            REQUIRE(range.kernel != nullptr);
            CHECK(range.kernel->half_width() == e);
            CHECK(range.kernel->length() >= range.grid_size + 2 * e);
        }
        const auto& vio = data.ccd_ranges[1];
        CHECK(vio.first_index == 4);
        CHECK(vio.n_points == 2);
        CHECK(data.ccd_ranges[2].n_points == 0);
    }
}

TEST_CASE("sloping record: widened u grid, own points, transform length and the kernel's transform") {
    const SampleDatabase database;
    const SlopingSpectrometer sloping(2e-4, 0.01);
    // Steps of about a third of the instrument width (sigma near 0.037 nm):
    // du near 0.34, a reach of ceil(8.58 / du) + 1 = 27 points, so the
    // transform needs n + 4 * 27 points: 128 up to n = 20, then 256.
    struct Case {
        Eigen::Index n;
        std::int64_t reach;
        std::int64_t fft_size;
    };
    const Case c = GENERATE(Case{5, 27, 128}, Case{20, 27, 128}, Case{21, 27, 256});
    CAPTURE(c.n);
    const double last = 390.0 + 0.0125 * double(c.n - 1);
    const EnzymeConstData data =
        build_const_data(make_experiment(CA_FE, sloping, linspace(390.0, last, c.n)));
    const double s1 = 2e-4 / 2.3548200450309493, s0 = 0.01 / 2.3548200450309493;
    CHECK(data.instrument_kind == 1);
    CHECK(data.sloping_sigma_slope == s1);
    CHECK(data.sloping_sigma_intercept == s0);
    const double du = (std::log(last * s1 + s0) / s1 - std::log(390.0 * s1 + s0) / s1) / double(c.n - 1);
    CHECK(data.sloping_du == Approx(du).epsilon(1e-12));
    REQUIRE(static_cast<std::int64_t>(std::ceil(8.58 / du)) + 1 == c.reach);
    const std::int64_t size = c.n + 2 * c.reach;
    CHECK(data.grid_lead == c.reach);
    CHECK(data.grid_window == c.n);
    CHECK(data.sloping_n == size);
    REQUIRE(data.sloping_u_grid.size() == static_cast<std::size_t>(size));
    REQUIRE(data.sloping_wavelengths.size() == static_cast<std::size_t>(size));
    // Evenly spaced in u across the margins; the own points run from the
    // first to the last measured wavelength.
    for (std::int64_t k = 1; k < size; ++k) {
        CHECK(data.sloping_u_grid[k] - data.sloping_u_grid[k - 1] == Approx(du).epsilon(1e-9));
    }
    for (std::int64_t k = 0; k < size; ++k) {
        CHECK(data.sloping_wavelengths[k] ==
              Approx((std::exp(data.sloping_u_grid[k] * s1) - s0) / s1).epsilon(1e-13));
    }
    CHECK(data.sloping_wavelengths[c.reach] == Approx(390.0).epsilon(1e-13));
    CHECK(data.sloping_wavelengths[c.reach + c.n - 1] == Approx(last).epsilon(1e-13));
    CHECK(data.grid == data.sloping_wavelengths);
    CHECK(data.grid_size == size);
    CHECK(data.grid_step == data.grid[1] - data.grid[0]);

    // The transform of the kernel's samples by offset m = -reach .. reach in
    // wrap-around order, X[k] = sum_m s[m] exp(+2 pi i m k / d), by a direct sum.
    CHECK(data.fft_size == c.fft_size);
    REQUIRE(data.kernel_fft.size() == static_cast<std::size_t>(c.fft_size));
    const std::vector<double> samples = sloping_kernel_samples(c.n, data.sloping_du, c.reach);
    const long double pi = 3.141592653589793238462643383279502884L;
    for (std::int64_t k = 0; k < c.fft_size; ++k) {
        long double re = 0, im = 0;
        for (std::int64_t m = -c.reach; m <= c.reach; ++m) {
            const long double phase = 2 * pi * static_cast<long double>(m * k) / c.fft_size;
            re += samples[m + c.reach] * std::cos(phase);
            im += samples[m + c.reach] * std::sin(phase);
        }
        CAPTURE(k);
        CHECK(std::abs(data.kernel_fft[k] - std::complex<double>(double(re), double(im))) < 1e-14);
    }
    CHECK(data.kernel_fft[0].real() == Approx(1.0).epsilon(1e-14));
}

TEST_CASE("sloping record: steps of many widths keep the narrow kernel limit") {
    const SampleDatabase database;
    // du of about a hundred unit widths: every Gaussian sample underflows.
    const EnzymeConstData data = build_const_data(
        make_experiment(CA_FE, SlopingSpectrometer(2e-4, 0.01), linspace(380.0, 400.0, 5)));
    CHECK(data.kernel_fft[0].real() == Approx(1.0).epsilon(1e-14));
    for (const auto& entry : data.kernel_fft) CHECK(std::isfinite(std::abs(entry)));
}

TEST_CASE("Aryelle record: width coefficients, no kernel, the evaluation wavelengths as its grid") {
    const SampleDatabase database;
    const EnzymeConstData data = build_const_data(make_experiment(CA_FE, Aryelle(), WAVELENGTHS));
    CHECK(data.instrument_kind == 3);
    CHECK(data.aryelle_sigma_slope == 6.3984e-5);
    CHECK(data.aryelle_sigma_intercept == 0.0033232);
    CHECK(data.kernel == nullptr);
    CHECK(data.kernel_fft.empty());
    CHECK(data.fft_size == 0);
    // Steps of 0.5 nm, beyond 4 s = 0.11 nm: one point continuing each end step.
    std::vector<double> expected{379.5};
    expected.insert(expected.end(), WAVELENGTHS.data(), WAVELENGTHS.data() + WAVELENGTHS.size());
    expected.push_back(400.5);
    CHECK(data.grid == expected);
    CHECK(data.grid_size == 43);
    CHECK(data.grid_lead == 1);
    CHECK(data.grid_window == data.n_out);
    CHECK(data.n_out == 41);
}
