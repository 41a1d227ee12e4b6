/*
 * Tests extract_real_clamp. It writes the real parts of the first n complex entries into an output
 * vector, turns negatives into 0 and passes NaN through. It reuses the output buffer when the size
 * already fits, and throws std::invalid_argument when n is negative or larger than the input.
 */
#include <catch2/catch.hpp>

#include <cmath>
#include <stdexcept>

#include "instruments/extract_real_clamp.hpp"

TEST_CASE("extract_real_clamp keeps the first n real parts, negatives as 0 and NaN as NaN") {
    Eigen::VectorXcd input(5);
    using c = std::complex<double>;
    input << c(1.5, 9.0), c(-2.0, 1.0), c(std::nan(""), 0.0), c(0.25, -3.0), c(7.0, 0.0);
    Eigen::VectorXd out = Eigen::VectorXd::Constant(4, 99.0);
    const double* buffer = out.data();
    // n = 4 of 5 inputs; the fifth, 7.0, is left out.
    plumora::extract_real_clamp<double>(input, 4, out);
    REQUIRE(out.size() == 4);
    CHECK(out.data() == buffer);  // same size: not reallocated
    CHECK(out[0] == 1.5);
    CHECK(out[1] == 0.0);
    CHECK(std::isnan(out[2]));  // a broken simulation is not passed off as dark
    CHECK(out[3] == 0.25);

    // n = 0 resizes the output to empty rather than leaving the old values.
    plumora::extract_real_clamp<double>(input, 0, out);
    CHECK(out.size() == 0);
    // 6 exceeds the 5 inputs.
    CHECK_THROWS_AS(plumora::extract_real_clamp<double>(input, 6, out), std::invalid_argument);
    CHECK_THROWS_AS(plumora::extract_real_clamp<double>(input, -1, out), std::invalid_argument);
}
