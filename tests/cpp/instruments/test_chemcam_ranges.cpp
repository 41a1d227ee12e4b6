/*
 * Checks the ChemCam detector table and two helpers. chemcam_range_span finds the first and last
 * index matching a range. chemcam_range_grid_wavelengths builds the simulation grid of a span,
 * which for a lone wavelength is widened by one kernel extent.
 */
#include <catch2/catch.hpp>

#include <cmath>

#include "instruments/chemcam_ranges.hpp"
#include "instruments/kernel_extent.hpp"

using plumora::chemcam_range_grid_wavelengths;
using plumora::chemcam_range_span;

TEST_CASE("the detector table: three ranges in order UV, VIO, VISNIR") {
    // Columns: lower bound nm, upper bound nm, FWHM nm.
    const double expected[3][3] = {{240.1, 342.2, 0.15}, {382.1, 469.3, 0.20}, {474.0, 906.5, 0.61}};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) CHECK(plumora::CHEMCAM_CCD_RANGES[r][c] == expected[r][c]);
    }
    // 2.3548... is 2 sqrt(2 ln 2), so this product checks the Gaussian conversion.
    CHECK(plumora::CHEMCAM_FWHM_TO_SIGMA * 2.3548200450309493 == Approx(1.0).epsilon(1e-15));
}

TEST_CASE("a range's span runs from its first to its last matching index") {
    Eigen::VectorXd w(7);
    // The NaN at index 2 and 500 at index 4 match no range but sit between matches.
    w << 100.0, 240.1, std::nan(""), 300.0, 500.0, 342.2, 342.3;
    const auto span = chemcam_range_span(w, 240.1, 342.2);
    REQUIRE(span);
    CHECK(span->first == 1);
    CHECK(span->second == 5);  // 500 lies inside the span though outside the range
    // No wavelength falls in [343, 380], so the optional is empty; an empty vector likewise.
    CHECK_FALSE(chemcam_range_span(w, 343.0, 380.0));
    CHECK_FALSE(chemcam_range_span(Eigen::VectorXd(0), 0.0, 1.0));
}

TEST_CASE("the grid of a one-wavelength range reaches one kernel extent past it") {
    Eigen::VectorXd w(3);
    w << 250.0, 400.0, 401.0;
    const Eigen::VectorXd span = chemcam_range_grid_wavelengths(w, 1, 2, 0.1, 1e-5);
    CHECK(span == w.tail(2));
    const Eigen::VectorXd lone = chemcam_range_grid_wavelengths(w, 0, 0, 0.1, 1e-5);
    REQUIRE(lone.size() == 2);
    CHECK(lone[0] == 250.0);
    // The only added point lies one Gaussian extent (gamma 0) above the lone wavelength.
    CHECK(lone[1] == 250.0 + plumora::compute_kernel_extent(0.1, 0.0, 1e-5));
    // An accuracy that leaves no kernel still gives two distinct points.
    const Eigen::VectorXd degenerate = chemcam_range_grid_wavelengths(w, 0, 0, 0.1, 2.0);
    // The second point then falls 0.1 nm, one sigma, past the first.
    CHECK(degenerate[1] == 250.1);
}
