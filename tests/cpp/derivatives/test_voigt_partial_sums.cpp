#include <catch2/catch.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "derivatives/adjoint_line_kernel.hpp"

using plumora::VoigtShape;

namespace {

constexpr double kRounding = 1e-13;  // of the sum of the terms' magnitudes

struct SpanCase {
    double sigma, gamma, first, last;
    long points;
};

// Spans shorter and longer than the eight interleaved sums, in the core and
// the wings, and one whose far end is beyond the paired form.
const SpanCase CASES[] = {
    {0.004, 0.002, 400.0, 400.0, 1},     {0.004, 0.002, 399.99, 400.02, 7}, {0.004, 0.002, 399.99, 400.02, 8},
    {0.004, 0.002, 399.99, 400.02, 9},   {0.002, 0.03, 398.5, 401.7, 333},  {0.01, 0.0, 400.05, 400.3, 64},
    {1e-70, 0.0, 400.0, 400.01, 21},
};

}  // namespace

// Reference: the point-by-point sums of the sum v and its partials
// (voigt_sums, the form sum_at chooses), in point order.
TEST_CASE("seed-weighted partial sums equal the point-by-point sums") {
    const double centre = 400.003;
    for (const SpanCase& c : CASES) {
        CAPTURE(c.sigma, c.gamma, c.points);
        const VoigtShape<double> shape(c.sigma, c.gamma);
        std::vector<double> w(c.points), g(c.points);
        for (long k = 0; k < c.points; ++k) {
            w[k] = c.points > 1 ? c.first + (c.last - c.first) * k / (c.points - 1) : c.first;
            g[k] = std::sin(0.37 * k) + 0.3;
        }
        double expected[4] = {}, size[4] = {};
        for (long k = 0; k < c.points; ++k) {
            const double o = w[k] - centre;
            const plumora::VoigtSums s = plumora::voigt_sums(shape, o * shape.r);
            const double terms[4] = {g[k] * s.v, g[k] * s.vx, g[k] * (o * s.vx), g[k] * s.vy};
            for (int q = 0; q < 4; ++q) {
                expected[q] += terms[q];
                size[q] += std::abs(terms[q]);
            }
        }
        double got[4];
        plumora::voigt_partial_sums(shape, centre, w.data(), g.data(), c.points, got);
        for (int q = 0; q < 4; ++q) {
            CAPTURE(q);
            CHECK(got[q] == Approx(expected[q]).epsilon(0.0).margin(kRounding * size[q]));
        }
    }
}
