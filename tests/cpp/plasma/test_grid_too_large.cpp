#include <catch2/catch.hpp>

#include <cmath>
#include <limits>
#include <new>
#include <string>

#include "plasma/grid_too_large.hpp"

TEST_CASE("the memory budget refuses counts no allocation holds, NaN and beyond 64 bits included") {
    const auto require = [](double points) {
        plumora::require_allocatable_points(points, "who", "a grid", 0.5, "nm", "the source: advice");
    };
    // Small grids pass; the probe is released at once.
    for (const double points : {0.0, 2.0, 1e6}) CHECK_NOTHROW(require(points));
    // Rows: count, its words. 2^56 points are 2^63 bytes, which no 64-bit
    // address space holds; a count that a 64-bit integer would wrap, infinity
    // and NaN are refused the same way (never converted).
    const auto [points, words] = GENERATE(table<double, std::string>({
        {72057594037927936.0, "72057594037927936"},
        {1e19, "1e+19"},
        {1e300, "1.0000000000000001e+300"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {std::nan(""), "nan"},
        {-1.0, "-1"},
    }));
    CAPTURE(points);
    CHECK_THROWS_AS(require(points), plumora::GridTooLarge);
    CHECK_THROWS_AS(require(points), std::bad_alloc);
    CHECK_THROWS_WITH(require(points), "who: a grid of " + words +
                                           " points at a step of 0.5 nm is too large to allocate (128 bytes a point); "
                                           "the step is the source: advice");
}
