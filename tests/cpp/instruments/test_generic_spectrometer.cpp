#include <catch2/catch.hpp>

#include <cmath>
#include <stdexcept>

#include "fake_plasma.hpp"
#include "instrument_reference.hpp"
#include "instruments/generic_spectrometer.hpp"

using plumora::GenericSpectrometer;

namespace {

// Two narrow lines on a sloping baseline; fine step 0.004 nm.
FakePlasma two_lines() {
    FakePlasma model;
    model.lines = {{400.3, 0.01, 5.0}, {401.2, 0.03, 2.0}};
    model.offset = 0.5;
    model.slope = 0.1;
    model.minimum_fwhm = 0.02;
    return model;
}

Eigen::VectorXd linspace(Eigen::Index n, double a, double b) {
    return Eigen::VectorXd::LinSpaced(n, a, b);
}

}  // namespace

TEST_CASE("generic spectrometer equals a direct convolution of the fine-grid radiance") {
    const FakePlasma model = two_lines();
    // sigma, gamma: kernels shorter and longer than the grid, pure Gaussian.
    const auto [sigma, gamma] = GENERATE(table<double, double>({
        {0.02, 0.005},
        {0.05, 0.0},
        {0.003, 0.0},
        {0.01, 0.1},
    }));
    CAPTURE(sigma, gamma);
    const GenericSpectrometer instrument(sigma, gamma);
    Eigen::VectorXd wavelengths = linspace(300, 400.0, 402.0);
    const Eigen::VectorXd got = instrument.calculate_spectrum(wavelengths, model);
    REQUIRE(got.size() == 300);
    CHECK(relative_difference(got, direct_generic_spectrum(wavelengths, model, sigma, gamma)) < 1e-12);
    CHECK(got.minCoeff() >= 0.0);
}

TEST_CASE("generic spectrometer on wavelengths out of order stays in bounds") {
    const FakePlasma model = two_lines();
    const GenericSpectrometer instrument(0.02, 0.005);
    // Rows: unsorted (values beyond both ends are extrapolated), descending
    // (a negative fine step), a last wavelength below the first (a two-point grid).
    Eigen::VectorXd unsorted(6), descending = linspace(200, 402.0, 400.0), short_grid(3);
    unsorted << 400.0, 401.0, 402.0, 399.5, 400.7, 401.9;
    short_grid << 400.0, 400.5, 399.0;
    for (const Eigen::VectorXd& wavelengths : {unsorted, descending, short_grid}) {
        CAPTURE(wavelengths.transpose());
        const Eigen::VectorXd got = instrument.calculate_spectrum(wavelengths, model);
        REQUIRE(got.size() == wavelengths.size());
        CHECK(got.allFinite());
        CHECK(relative_difference(got, direct_generic_spectrum(wavelengths, model, 0.02, 0.005)) <
              1e-12);
    }
}

TEST_CASE("a kernel narrower than a fine step returns the clamped radiance, interpolated") {
    FakePlasma model = two_lines();
    model.offset = -1.0;  // negative radiance away from the lines
    model.slope = 0.0;
    const GenericSpectrometer instrument(1e-5, 0.0);
    Eigen::VectorXd wavelengths = linspace(501, 400.0, 402.0);  // the fine grid itself
    const Eigen::VectorXd got = instrument.calculate_spectrum(wavelengths, model);
    // The two outer samples carry the profile's far tail, about 2e-11 of the centre.
    for (Eigen::Index i = 0; i < wavelengths.size(); ++i) {
        CAPTURE(wavelengths[i]);
        CHECK(got[i] == Approx(std::max(0.0, model.radiance(wavelengths[i]))).margin(1e-8));
    }
}

TEST_CASE("a wavelength beyond the fine grid is extrapolated, not clamped") {
    FakePlasma model;
    model.offset = 1.0;
    model.slope = 2.0;  // linear radiance: the convolution keeps it linear inside
    model.minimum_fwhm = 0.05;
    const GenericSpectrometer instrument(0.001, 0.0);
    Eigen::VectorXd wavelengths(4);
    wavelengths << 500.0, 500.5, 501.0, 499.0;  // last below the first: grid {500, 500.01}
    const Eigen::VectorXd got = instrument.calculate_spectrum(wavelengths, model);
    // Extrapolated along the line through the two grid points (the kernel is
    // three samples wide; the grid edges see half of it, which the unit-sum
    // normalisation does not restore, so compare with the reference).
    CHECK(relative_difference(got, direct_generic_spectrum(wavelengths, model, 0.001, 0.0)) < 1e-12);
    CHECK(got[3] < got[0]);
}

TEST_CASE("generic spectrometer refuses fewer than two wavelengths and a zero step") {
    FakePlasma model = two_lines();
    const GenericSpectrometer instrument(0.02, 0.0);
    CHECK_THROWS_AS(instrument.calculate_spectrum(Eigen::VectorXd(0), model), std::invalid_argument);
    CHECK_THROWS_AS(instrument.calculate_spectrum(Eigen::VectorXd::Constant(1, 400.0), model),
                    std::invalid_argument);
    Eigen::VectorXd repeated(3);
    repeated << 400.0, 400.0, 401.0;
    CHECK_THROWS_AS(instrument.calculate_spectrum(repeated, model), std::invalid_argument);
    CHECK(model.irradiance_calls == 0);
}

TEST_CASE("NaN widths and wavelengths propagate without a crash") {
    const FakePlasma model = two_lines();
    Eigen::VectorXd wavelengths = linspace(50, 400.0, 402.0);
    const Eigen::VectorXd nan_sigma =
        GenericSpectrometer(std::nan(""), 0.0).calculate_spectrum(wavelengths, model);
    CHECK(nan_sigma.cwiseAbs().maxCoeff() == 0.0);  // a NaN convolution clamps to 0
    wavelengths[10] = std::nan("");
    const Eigen::VectorXd got = GenericSpectrometer(0.02, 0.0).calculate_spectrum(wavelengths, model);
    CHECK(std::isnan(got[10]));
    CHECK(std::isfinite(got[11]));
}

TEST_CASE("the model is asked once, for its own fine grid, and clone copies the widths") {
    const FakePlasma model = two_lines();
    const GenericSpectrometer instrument(0.02, 0.005);
    const Eigen::VectorXd wavelengths = linspace(30, 400.0, 402.0);
    instrument.calculate_spectrum(wavelengths, model);
    REQUIRE(model.irradiance_calls == 1);
    CHECK(model.grids[0] == model.build_fine_wavelength_grid(wavelengths));

    const auto copy = instrument.clone();
    const auto* generic = dynamic_cast<const GenericSpectrometer*>(copy.get());
    REQUIRE(generic != nullptr);
    CHECK(generic->sigma == 0.02);
    CHECK(generic->gamma == 0.005);
}
