/*
 * Checks the two width validators against tables of rows, where an empty `words` means the call
 * must pass and any other row must throw with those words. Voigt widths pass when finite and not
 * negative. Sloping widths pass when both coefficients are finite and the FWHM stays positive and
 * finite at both ends of the range.
 */
#include <catch2/catch.hpp>

#include <cmath>
#include <stdexcept>
#include <string>

#include "instruments/instrument_widths.hpp"

using plumora::require_sloping_widths;
using plumora::require_voigt_widths;

TEST_CASE("Voigt instrument widths: finite and not negative, zero included") {
    // The -0.0 row must pass, so a negative sign on zero alone is not refused.
    const auto [sigma, gamma, words] = GENERATE(table<double, double, std::string>({
        {0.05, 0.01, ""},
        {0.0, 0.01, ""},  // Lorentzian
        {0.0, 0.0, ""},   // no broadening
        {-0.0, 0.0, ""},
        {-1e-9, 0.01, "sigma = -1e-09 nm"},
        {0.05, -0.01, "gamma = -0.01 nm"},
        {std::nan(""), 0.0, "sigma = nan nm"},
        {0.05, INFINITY, "gamma = inf nm"},
    }));
    CAPTURE(sigma, gamma);
    if (words.empty()) {
        CHECK_NOTHROW(require_voigt_widths(sigma, gamma, "caller"));
    } else {
        CHECK_THROWS_AS(require_voigt_widths(sigma, gamma, "caller"), std::invalid_argument);
        // The message must begin with the caller's name, a colon and the offending width.
        CHECK_THROWS_WITH(require_voigt_widths(sigma, gamma, "caller"),
                          Catch::StartsWith("caller: " + words) && Catch::Contains("finite and not negative"));
    }
}

TEST_CASE("sloping widths: finite coefficients, a positive finite FWHM at both ends") {
    // Worked ends: 1e-4 * 200 - 0.03 = -0.01 at 200 nm, -1e-4 * 400 + 0.03 = -0.01 at 400 nm, and
    // 1e306 * 200 overflows to inf.
    const auto [slope, intercept, words] = GENERATE(table<double, double, std::string>({
        {1e-4, 0.05, ""},
        {-1e-4, 0.05, ""},    // narrowing, still positive at 400 nm
        {1e300, 0.05, ""},    // huge but finite: the spectrum may overflow, not the check
        {1e-4, -0.03, "is -0.01 nm at w = 200 nm"},
        {-1e-4, 0.03, "is -0.01 nm at w = 400 nm"},
        {1e306, 0.0, "is inf nm at w = 200 nm"},
        {std::nan(""), 0.05, "fwhm_slope = nan"},
        {1e-4, -INFINITY, "fwhm_intercept = -inf"},
    }));
    CAPTURE(slope, intercept);
    if (words.empty()) {
        CHECK_NOTHROW(require_sloping_widths(slope, intercept, 200.0, 400.0, "caller"));
    } else {
        CHECK_THROWS_WITH(require_sloping_widths(slope, intercept, 200.0, 400.0, "caller"),
                          Catch::StartsWith("caller: ") && Catch::Contains(words));
    }
}
