/*
 * Tests ChemCam against the detector table CHEMCAM_CCD_RANGES. Only wavelengths inside a range
 * (bounds inclusive) get light. Each range is a Gaussian generic spectrometer of that range's
 * FWHM, run on the range's span alone and multiplied by 1, scale_vio or scale_visnir. The checks
 * compare against the direct reference convolution. Bad input must throw before FakePlasma's
 * irradiance counter moves. The last test checks that clone keeps both factors.
 */
#include <catch2/catch.hpp>

#include <cmath>
#include <vector>

#include "atomic/settings.hpp"
#include "fake_plasma.hpp"
#include "instrument_reference.hpp"
#include "instruments/chemcam.hpp"
#include "instruments/chemcam_ranges.hpp"
#include "instruments/generic_spectrometer.hpp"
#include "instruments/kernel_extent.hpp"

using plumora::CHEMCAM_CCD_RANGES;
using plumora::ChemCam;

namespace {

// A line in each range, one in the gap just above UV that reaches the UV
// range's last wavelengths, and a baseline everywhere; fine step 0.01 nm.
FakePlasma three_ranges() {
    FakePlasma model;
    // 300, 420 and 600 fall in UV, VIO and VISNIR. 342.3 lies 0.1 nm above UV's upper bound 342.2,
    // so it reaches UV wavelengths only through the kernel.
    model.lines = {{300.0, 0.02, 4.0}, {420.0, 0.02, 3.0}, {600.0, 0.05, 2.0}, {342.3, 0.02, 2.0}};
    model.offset = 1.0;
    model.minimum_fwhm = 0.05;
    return model;
}

// Gaussian FWHM to standard deviation, 1 / (2 sqrt(2 ln 2)); for example, UV's 0.15 nm FWHM gives
// sigma ≈ 0.0637 nm.
constexpr double FWHM_TO_SIGMA = 0.42466090014400953;

}  // namespace

// The list holds each range bound (240.1, 342.2, 382.1, 469.3, 474.0, 906.5), its neighbour 0.1 nm
// outside, and 360 and 472 in the gaps.
TEST_CASE("ChemCam range bounds are inclusive and the gaps stay dark") {
    const FakePlasma model = three_ranges();
    // Every bound, a point just outside each, and points in both gaps.
    std::vector<double> points = {240.0, 240.1, 300.0, 342.2, 342.3, 360.0, 382.0, 382.1,
                                  420.0, 469.3, 469.4, 472.0, 473.9, 474.0, 600.0, 906.5, 906.6};
    const Eigen::VectorXd wavelengths = Eigen::Map<Eigen::VectorXd>(points.data(), points.size());
    const Eigen::VectorXd got = ChemCam().calculate_spectrum(wavelengths, model);
    REQUIRE(got.size() == wavelengths.size());
    for (Eigen::Index i = 0; i < wavelengths.size(); ++i) {
        const double w = wavelengths[i];
        bool inside = false;
        for (const auto& row : CHEMCAM_CCD_RANGES) inside = inside || (row[0] <= w && w <= row[1]);
        CAPTURE(w);
        if (inside) {
            // The baseline offset of 1 makes every in-range value positive, bounds included.
            CHECK(got[i] > 0.0);
        } else {
            CHECK(got[i] == 0.0);
        }
    }
}

TEST_CASE("ChemCam wavelengths only in the gaps: zeros, and the model is never asked") {
    const FakePlasma model = three_ranges();
    Eigen::VectorXd wavelengths(5);
    // 100 and 950 lie beyond the table; 350, 380 and 470 lie in the two gaps.
    wavelengths << 100.0, 350.0, 380.0, 470.0, 950.0;
    CHECK(ChemCam().calculate_spectrum(wavelengths, model) == Eigen::VectorXd::Zero(5));
    CHECK(ChemCam().calculate_spectrum(Eigen::VectorXd(0), model).size() == 0);
    // The count covers both calls, the empty input included.
    CHECK(model.irradiance_calls == 0);
}

TEST_CASE("each ChemCam range is a Gaussian generic spectrometer times its factor") {
    const FakePlasma model = three_ranges();
    const Eigen::VectorXd wavelengths = Eigen::VectorXd::LinSpaced(3000, 235.0, 910.0);
    ChemCam instrument;
    // The rows are the defaults, VIO switched off, and both factors changed.
    const auto [scale_vio, scale_visnir] = GENERATE(table<double, double>({
        {1.0, 1.0},
        {0.0, 2.0},
        {2.5, 0.5},
    }));
    instrument.scale_vio = scale_vio;
    instrument.scale_visnir = scale_visnir;
    const Eigen::VectorXd got = instrument.calculate_spectrum(wavelengths, model);
    // UV has no factor of its own in this test, so 1.0 stands in the first slot.
    const double factors[3] = {1.0, scale_vio, scale_visnir};
    for (int r = 0; r < 3; ++r) {
        CAPTURE(r);
        const auto span = plumora::chemcam_range_span(wavelengths, CHEMCAM_CCD_RANGES[r][0],
                                                      CHEMCAM_CCD_RANGES[r][1]);
        REQUIRE(span);
        const auto [first, last] = *span;
        const Eigen::VectorXd sub = wavelengths.segment(first, last - first + 1);
        // The reference sees only the range's own wavelengths, with gamma 0 for a pure Gaussian.
        const Eigen::VectorXd expected =
            direct_generic_spectrum(sub, model, CHEMCAM_CCD_RANGES[r][2] * FWHM_TO_SIGMA, 0.0) *
            factors[r];
        const Eigen::VectorXd part = got.segment(first, last - first + 1);
        // With an all-zero reference, relative_difference would divide by its 1e-300 floor, so a
        // zero factor is checked exactly.
        if (factors[r] == 0.0) {
            CHECK(part.cwiseAbs().maxCoeff() == 0.0);
        } else {
            CHECK(relative_difference(part, expected) < 1e-12);
        }
    }
}

TEST_CASE("a ChemCam range holding one wavelength is broadened as a range's first wavelength") {
    const FakePlasma model = three_ranges();
    // One wavelength in VIO (on the line's flank), many in UV.
    Eigen::VectorXd wavelengths(4);
    wavelengths << 299.0, 300.0, 301.0, 420.01;
    const Eigen::VectorXd got = ChemCam().calculate_spectrum(wavelengths, model);
    // The same wavelength as the first of a dense range reaching past the kernel.
    const Eigen::VectorXd dense = Eigen::VectorXd::LinSpaced(201, 420.01, 422.01);
    const Eigen::VectorXd in_range =
        plumora::GenericSpectrometer(0.20 * FWHM_TO_SIGMA, 0.0).calculate_spectrum(dense, model);
    CHECK(got[3] > 0.0);
    CHECK(got[3] == Approx(in_range[0]).epsilon(1e-9));
    // The UV span is computed on its own wavelengths alone.
    const Eigen::VectorXd uv = Eigen::VectorXd(wavelengths.head(3));
    // The lone VIO wavelength must leave the three UV values untouched.
    CHECK(relative_difference(got.head(3), direct_generic_spectrum(uv, model, 0.15 * FWHM_TO_SIGMA, 0.0)) <
          1e-12);
}

TEST_CASE("ChemCam refuses wavelengths out of order or not finite before asking the model") {
    const FakePlasma model = three_ranges();
    Eigen::VectorXd wavelengths(7);
    // Spans would mix ranges; NaN matches no range.
    wavelengths << 300.0, 600.0, std::nan(""), 350.0, 250.0, 420.0, 241.0;
    // The first fault is reported; NaN at index 2 comes before the order break at index 3.
    CHECK_THROWS_WITH(ChemCam().calculate_spectrum(wavelengths, model),
                      Catch::Contains("ChemCam.calculate_spectrum: wavelengths[2] = nan is not finite"));
    wavelengths[2] = 700.0;
    // With the NaN gone, the order check names the pair 700, 350.
    CHECK_THROWS_WITH(ChemCam().calculate_spectrum(wavelengths, model),
                      Catch::Contains("wavelengths[3] = 350 is not above wavelengths[2] = 700"));
    CHECK(model.irradiance_calls == 0);
}

TEST_CASE("ChemCam clone copies both factors") {
    ChemCam instrument;
    CHECK(instrument.scale_vio == 1.0);
    CHECK(instrument.scale_visnir == 1.0);
    instrument.scale_vio = 0.3;
    instrument.scale_visnir = 4.0;
    // clone returns a base-class pointer; the cast shows the dynamic type is kept.
    const auto copy = instrument.clone();
    const auto* chemcam = dynamic_cast<const ChemCam*>(copy.get());
    REQUIRE(chemcam != nullptr);
    CHECK(chemcam->scale_vio == 0.3);
    CHECK(chemcam->scale_visnir == 4.0);
}
