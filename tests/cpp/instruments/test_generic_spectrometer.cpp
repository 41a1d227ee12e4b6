#include <catch2/catch.hpp>

#include <cmath>
#include <stdexcept>

#include "atomic/settings.hpp"
#include "fake_plasma.hpp"
#include "instrument_reference.hpp"
#include "instruments/generic_spectrometer.hpp"
#include "instruments/kernel_extent.hpp"

using plumora::GenericSpectrometer;

namespace {

// Two narrow lines on a sloping baseline that crosses 0 at 400.4 nm, so the
// clamp acts below it; fine step 0.004 nm.
FakePlasma two_lines() {
    FakePlasma model;
    model.lines = {{400.3, 0.01, 5.0}, {401.2, 0.03, 2.0}};
    model.offset = 9.96;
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
    CHECK(got.maxCoeff() > 0.1);  // the lines, not a spectrum clamped away
}

TEST_CASE("the generic spectrometer's grid stops at its last point above 0 nm") {
    // A baseline of 1 and a line at 2 nm under a kernel of sigma 0.25 nm,
    // which reaches beyond 0 nm from the first wavelength, 0.5 nm: the points
    // at or below 0 nm give no light, so the first value falls short of the
    // baseline by the kernel's weight from 2 sigma on (2.3 % and half a
    // sample at 0 nm itself; the line lies 6 sigma away).
    FakePlasma model;
    model.lines = {{2.0, 0.05, 3.0}};
    model.offset = 1.0;
    model.minimum_fwhm = 0.05;
    const GenericSpectrometer instrument(0.25, 0.0);
    const Eigen::VectorXd wavelengths = linspace(101, 0.5, 2.5);
    const Eigen::VectorXd got = instrument.calculate_spectrum(wavelengths, model);
    CHECK(relative_difference(got, direct_generic_spectrum(wavelengths, model, 0.25, 0.0)) < 1e-12);
    REQUIRE(model.irradiance_calls == 2);  // the instrument's and the reference's
    const Eigen::VectorXd& asked = model.grids[0];
    const double dx = asked[1] - asked[0];
    CHECK(asked[0] > 0.0);
    CHECK(asked[0] - dx <= 0.0);
    // The upper margin keeps its reach.
    const double extent = plumora::compute_kernel_extent(0.25, 0.0, plumora::get_accuracy());
    CHECK(asked[asked.size() - 1] - 2.5 >= extent);
    REQUIRE(extent > 0.5);
    CHECK(got[0] > 0.97);
    CHECK(got[0] < 1.0 - 0.0228);
}

TEST_CASE("generic spectrometer refuses wavelengths out of order or not finite, naming the first") {
    const FakePlasma model = two_lines();
    const GenericSpectrometer instrument(0.02, 0.005);
    // Rows: unsorted, descending, a last wavelength below the first, a NaN
    // and an infinity inside; each with the words naming its first offender.
    Eigen::VectorXd unsorted(6), descending = linspace(200, 402.0, 400.0), short_grid(3);
    unsorted << 400.0, 401.0, 402.0, 399.5, 400.7, 401.9;
    short_grid << 400.0, 400.5, 399.0;
    Eigen::VectorXd with_nan = linspace(50, 400.0, 402.0), with_infinity = with_nan;
    with_nan[10] = std::nan("");
    with_infinity[49] = INFINITY;
    const std::vector<std::pair<Eigen::VectorXd, std::string>> cases = {
        {unsorted, "wavelengths[3] = 399.5 is not above wavelengths[2] = 402"},
        {descending, "wavelengths[1] = 401.9899497487437 is not above wavelengths[0] = 402"},
        {short_grid, "wavelengths[2] = 399 is not above wavelengths[1] = 400.5"},
        {with_nan, "wavelengths[10] = nan is not finite"},
        {with_infinity, "wavelengths[49] = inf is not finite"},
    };
    for (const auto& [wavelengths, words] : cases) {
        CAPTURE(wavelengths.transpose());
        CHECK_THROWS_WITH(instrument.calculate_spectrum(wavelengths, model), Catch::Contains(words));
    }
    CHECK(model.irradiance_calls == 0);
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

TEST_CASE("a wavelength below the first, which once was extrapolated, is refused") {
    FakePlasma model;
    model.offset = 1.0;
    model.slope = 2.0;
    model.minimum_fwhm = 0.05;
    const GenericSpectrometer instrument(0.001, 0.0);
    Eigen::VectorXd wavelengths(4);
    wavelengths << 500.0, 500.5, 501.0, 499.0;
    CHECK_THROWS_WITH(instrument.calculate_spectrum(wavelengths, model),
                      Catch::Contains("wavelengths[3] = 499 is not above wavelengths[2] = 501"));
    // Ascending, the same points lie inside the fine grid and match the reference.
    wavelengths << 499.0, 500.0, 500.5, 501.0;
    const Eigen::VectorXd got = instrument.calculate_spectrum(wavelengths, model);
    CHECK(relative_difference(got, direct_generic_spectrum(wavelengths, model, 0.001, 0.0)) < 1e-12);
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

TEST_CASE("widths that are negative or not finite are refused, naming the width") {
    const FakePlasma model = two_lines();
    const Eigen::VectorXd wavelengths = linspace(50, 400.0, 402.0);
    const auto [sigma, gamma, words] = GENERATE(table<double, double, std::string>({
        {std::nan(""), 0.0, "sigma = nan nm"},
        {-0.02, 0.0, "sigma = -0.02 nm"},
        {INFINITY, 0.0, "sigma = inf nm"},
        {0.02, std::nan(""), "gamma = nan nm"},
        {0.02, -1e-3, "gamma = -0.001 nm"},
        {0.0, -INFINITY, "gamma = -inf nm"},
    }));
    CAPTURE(sigma, gamma);
    CHECK_THROWS_WITH(GenericSpectrometer(sigma, gamma).calculate_spectrum(wavelengths, model),
                      Catch::Contains(words) && Catch::Contains("must be finite and not negative"));
    CHECK(model.irradiance_calls == 0);
}

TEST_CASE("the model is asked once, for its fine grid widened by the kernel's reach, and clone copies the widths") {
    const FakePlasma model = two_lines();
    const auto [sigma, gamma] = GENERATE(table<double, double>({{0.02, 0.005}, {0.0, 0.01}, {0.03, 0.0}}));
    CAPTURE(sigma, gamma);
    const GenericSpectrometer instrument(sigma, gamma);
    const Eigen::VectorXd wavelengths = linspace(30, 400.0, 402.0);
    instrument.calculate_spectrum(wavelengths, model);
    REQUIRE(model.irradiance_calls == 1);
    // The own fine grid (m points, step dx) keeps its points bit for bit,
    // with e = ceil(extent / dx) points continuing the step on each side.
    const Eigen::VectorXd own = model.build_fine_wavelength_grid(wavelengths);
    const Eigen::Index m = own.size();
    const double dx = own[1] - own[0];
    const double extent = plumora::compute_kernel_extent(sigma, gamma, plumora::get_accuracy());
    const auto e = static_cast<Eigen::Index>(std::ceil(extent / dx));
    const Eigen::VectorXd& asked = model.grids[0];
    REQUIRE(asked.size() == m + 2 * e);
    CHECK(asked.segment(e, m) == own);
    for (Eigen::Index i = 1; i < asked.size(); ++i) {
        CAPTURE(i);
        CHECK(asked[i] - asked[i - 1] == Approx(dx).epsilon(1e-9));
    }
    // The margin covers the kernel's half width (to the points' rounding), by
    // less than a step more.
    CHECK((own[0] - asked[0]) / dx > extent / dx - 1e-9);
    CHECK((asked[m + 2 * e - 1] - own[m - 1]) / dx > extent / dx - 1e-9);
    CHECK((own[0] - asked[1]) / dx < extent / dx);

    const auto copy = instrument.clone();
    const auto* generic = dynamic_cast<const GenericSpectrometer*>(copy.get());
    REQUIRE(generic != nullptr);
    CHECK(generic->sigma == sigma);
    CHECK(generic->gamma == gamma);
}

TEST_CASE("lines beyond the window reach its first and last wavelengths as on a wider window") {
    // Steps of 2^-8 nm, also the fine step: the window's fine grid and its
    // margins are points of the wider window's grid, bit for bit, so only
    // the transforms' rounding differs.
    FakePlasma model;
    model.lines = {{399.97, 0.01, 5.0}, {400.6, 0.02, 1.0}, {401.03, 0.015, 3.0}};
    model.offset = 0.1;
    model.minimum_fwhm = 5.0 / 256.0;
    Eigen::VectorXd narrow(257), wide(1793);
    for (Eigen::Index k = 0; k < narrow.size(); ++k) narrow[k] = 400.0 + static_cast<double>(k) / 256.0;
    for (Eigen::Index k = 0; k < wide.size(); ++k) wide[k] = 397.0 + static_cast<double>(k) / 256.0;
    REQUIRE(wide.segment(768, 257) == narrow);
    // sigma, gamma: Voigt, pure Lorentzian (a reach of 3 nm), pure Gaussian.
    const auto [sigma, gamma] = GENERATE(table<double, double>({{0.02, 0.005}, {0.0, 0.01}, {0.05, 0.0}}));
    CAPTURE(sigma, gamma);
    const GenericSpectrometer instrument(sigma, gamma);
    const Eigen::VectorXd got = instrument.calculate_spectrum(narrow, model);
    const Eigen::VectorXd wider = instrument.calculate_spectrum(wide, model).segment(768, 257);
    // The radix-2 transforms of the two lengths round differently: 6e-14,
    // 7e-15 and 2e-15 of the maximum measured (rows in order).
    constexpr double kTransformRounding = 1e-12;
    CHECK(relative_difference(got, wider) < kTransformRounding);
    CHECK(relative_difference(got, direct_generic_spectrum(narrow, model, sigma, gamma)) < 1e-12);
    // The first point collects the line below the window.
    CHECK(got[0] > 2.0 * model.offset);
}
