/*
 * Tests two wavelength-grid validators through Catch2 data tables. Each row pairs a grid with the
 * expected start of the refusal message, and an empty string marks a grid that must pass. The
 * first case checks finiteness and strict ascent. The second adds that values must lie above 0 nm,
 * but order and finiteness are checked first, so a NaN or a descent later in the array is reported
 * before a non-positive first value.
 */
#include <catch2/catch.hpp>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "plasma/ascending_wavelengths.hpp"

using plumora::require_ascending_wavelengths;

// Only the first offender is named: in {500, 501, 502, 501.5, nan} the descent at index 3 is
// reported, not the NaN after it.
TEST_CASE("wavelengths must be finite and strictly ascending; the message names the first offender") {
    const double nan = std::nan("");
    // Rows: grid, words of the refusal ("" for a grid that passes).
    const auto [grid, words] = GENERATE_COPY(table<std::vector<double>, std::string>({
        {std::vector<double>{}, ""},
        {{nan}, "w[0] = nan is not finite"},
        {{500.0}, ""},
        {{-3.0, 0.0, 1e-300, 2.0}, ""},
        {{500.0, 499.0}, "w[1] = 499 is not above w[0] = 500"},
        {{500.0, 500.0, 501.0}, "w[1] = 500 is not above w[0] = 500"},
        {{500.0, 501.0, 502.0, 501.5, nan}, "w[3] = 501.5 is not above w[2] = 502"},
        {{500.0, nan, 499.0}, "w[1] = nan is not finite"},
        {{-INFINITY, 500.0}, "w[0] = -inf is not finite"},
        {{500.0, 501.0, INFINITY}, "w[2] = inf is not finite"},
    }));
    CAPTURE(grid);
    const auto check = [&] {
        // The size is cast to a signed 64-bit count; "caller" and "w" reappear as the message
        // prefix and the array's name.
        require_ascending_wavelengths(grid.data(), static_cast<std::int64_t>(grid.size()), "caller", "w");
    };
    if (words.empty()) {
        CHECK_NOTHROW(check());
    } else {
        CHECK_THROWS_AS(check(), std::invalid_argument);
        // Each CHECK_THROWS macro calls check() again, so a failing grid is validated twice.
        CHECK_THROWS_WITH(check(), Catch::StartsWith("caller: " + words) &&
                                       Catch::Contains("sort the spectrum by wavelength"));
    }
}

// The bound is strict: -0.0 is refused and printed as "-0", while the subnormal 5e-324 passes.
TEST_CASE("a spectrum's wavelengths must also lie above 0 nm; the message names the array's first value") {
    const double nan = std::nan("");
    // Rows: grid, words of the refusal ("" for a grid that passes).
    const auto [grid, words] = GENERATE_COPY(table<std::vector<double>, std::string>({
        {std::vector<double>{}, ""},
        {{5e-324, 390.0}, ""},  // subnormal, but above 0
        {{500.0}, ""},
        {{0.0}, "w[0] = 0 is not above 0 nm"},
        {{-0.0, 390.0}, "w[0] = -0 is not above 0 nm"},
        {{-3.0, 0.0, 1e-300, 2.0}, "w[0] = -3 is not above 0 nm"},
        // Order and finiteness come first, as for every grid.
        {{-3.0, nan}, "w[1] = nan is not finite"},
        {{0.0, -1.0}, "w[1] = -1 is not above w[0] = 0"},
    }));
    CAPTURE(grid);
    const auto check = [&] {
        plumora::require_spectrum_wavelengths(grid.data(), static_cast<std::int64_t>(grid.size()), "caller", "w");
    };
    if (words.empty()) {
        CHECK_NOTHROW(check());
    } else {
        CHECK_THROWS_AS(check(), std::invalid_argument);
        CHECK_THROWS_WITH(check(), Catch::StartsWith("caller: " + words));
    }
    // Only refusals for values at or below 0 nm must end with this advice; the others are checked
    // by prefix alone.
    if (words.find("0 nm") != std::string::npos) {
        CHECK_THROWS_WITH(check(), Catch::EndsWith("wavelengths must be finite, above 0 nm and strictly ascending: "
                                                   "drop the points at or below 0 nm"));
    }
}
