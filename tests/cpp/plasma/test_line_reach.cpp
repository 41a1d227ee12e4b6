#include <catch2/catch.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "adjoint_fixtures.hpp"
#include "plasma/line_quantities.hpp"
#include "plasma/line_reach.hpp"
#include "plasma/voigt_profile.hpp"

using namespace plumora::physics;
using plumora::voigt_profile;

TEST_CASE("a profile stays at or below the cut-off beyond its reach") {
    // The bound the first pass passes lines over by, from pure Gaussian to
    // pure Lorentzian widths: beyond sqrt(reach_squared), amplitude a times
    // the profile is not above the cut-off c. Offsets from the reach to 1e4
    // times it, 40 a decade.
    const auto [sigma, gamma] = GENERATE(table<double, double>({
        {0.01, 0.0},
        {1e-3, 1e-9},
        {0.004, 0.002},
        {1e-4, 0.05},
        {0.0, 0.003},
        {2.0, 1e-3},
    }));
    for (const double a : {1.0, 1e6}) {
        for (const double c : {1e-6, 1e-2, 10.0}) {
            const double reach = std::sqrt(reach_squared(a, sigma, gamma, c));
            double worst = 0.0, at = 0.0;  // largest a V(d) / c beyond the reach
            for (int k = 0; k <= 160; ++k) {
                const double d = reach * std::pow(10.0, k / 40.0);
                const double v = a * std::max(voigt_profile(d, sigma, gamma), voigt_profile(-d, sigma, gamma)) / c;
                if (v > worst) worst = v, at = d;
            }
            CAPTURE(sigma, gamma, a, c, reach, at);
            CHECK(worst <= 1.0);
        }
    }
    // The bound is not loose by orders of magnitude (lines would then never
    // be passed over): in a Voigt profile's Lorentzian wing d^2 V(d) tends to
    // WING_GAMMA gamma, and a Gaussian core reaches a good part of WING_SIGMA
    // sigma.
    CHECK(1e6 * voigt_profile(1e3, 1e-3, 1.0) == Approx(WING_GAMMA).epsilon(1e-3));
    double core = 0.0;
    for (int k = 1; k < 400; ++k) core = std::max(core, std::pow(0.01 * k, 2) * voigt_profile(0.01 * k, 1.0, 0.0));
    CHECK(core > 0.5 * WING_SIGMA);
}

TEST_CASE("exp_upper bounds exp from above, at most 6.2 % over it") {
    // 2^f <= 1 + f on [0, 1], the excess largest at f = 1 / ln 2 - 1:
    // 1.0614757. y = x log2(e) is rounded, so near x = k ln 2 the bound may
    // fall below exp(x) by the rounding of y, 4.8e-14 of it at most for
    // |x| <= 700 (measured), far inside reach_squared's 1 %.
    constexpr double kRounding = 1e-13;
    constexpr double kExcess = 1.0614757;
    // Offsets 0.1 apart, between them, and on k ln 2, over [-700, 700].
    double lowest = 2.0, largest = 0.0, x_lowest = 0.0, x_largest = 0.0;
    for (int k = -7000; k <= 7000; ++k) {
        for (const double x : {0.1 * k, 0.1 * k + 0.0314159, k * 0.6931471805599453}) {
            if (std::abs(x) > 700.0) continue;
            const double ratio = exp_upper(x) / std::exp(x);
            if (ratio < lowest) lowest = ratio, x_lowest = x;
            if (ratio > largest) largest = ratio, x_largest = x;
        }
    }
    CAPTURE(x_lowest, x_largest);
    CHECK(lowest >= 1.0 - kRounding);
    CHECK(largest <= kExcess);
    CHECK(largest > 1.06);  // as tight as stated, no looser
    CHECK(exp_upper(0.0) == 1.0);
    CHECK(std::isnan(exp_upper(std::nan(""))));
    CHECK(exp_upper(INFINITY) == INFINITY);
    // Beyond the double range: infinity, as exp gives.
    for (const double x : {709.8, 1000.0, 1e300}) CHECK(exp_upper(x) == INFINITY);
    // Below the denormals: the smallest one, still not below exp(x) = 0.
    CHECK(exp_upper(-746.0) == 0x1p-1074);
    CHECK(exp_upper(-1e300) == 0x1p-1074);
}

TEST_CASE("a line within reach, or whose shift may carry it to the point, is kept") {
    // Rows: distance to the point, largest shift, squared reach, kept.
    const auto [distance, shift, reach2, kept] = GENERATE(table<double, double, double, bool>({
        {1.0, 0.0, 0.81, false},
        {1.0, 0.0, 1.0, false},   // at the reach: the profile is at or below the cut-off
        {1.0, 0.0, 1.21, true},
        {1.0, 0.2, 0.81, true},   // shifted by 0.2 nm, 0.8 nm away
        {1.0, 1.5, 0.0, true},    // the shift may carry the centre past the point
        {1.0, 0.0, std::nan(""), true},
        {std::nan(""), 0.0, 1.0, true},
    }));
    CAPTURE(distance, shift, reach2);
    CHECK(may_reach(distance, shift, reach2) == kept);
}

TEST_CASE("chunk summaries bound every line of their chunk") {
    using adjoint_fixtures::make_line;
    // 19 lines: two full chunks and one of three; Stark data on all but the
    // lines of the last chunk, and a NaN wavelength in a copy.
    std::vector<plumora::EmissionLine> lines;
    for (int i = 0; i < 19; ++i) {
        plumora::EmissionLine line = make_line(400.0 + 0.37 * i + 0.05 * std::sin(3.0 * i), 1e6 * (1 + (i * 7) % 11),
                                               3.0 + 0.1 * ((i * 5) % 13), 1.0 + i % 4, -1.5 + 0.1 * (i % 6),
                                               -0.3 + 0.07 * (i % 9));
        line.electron_a1 = -0.2 + 0.05 * (i % 8);
        line.electron_b1 = 0.02 * ((i % 5) - 2);
        line.stark_mult = 0.5 + 0.25 * (i % 3);
        if (i >= 16) line.stark_ref_density = 0.0;
        lines.push_back(line);
    }
    const std::vector<LineChunk> chunks = summarise_line_chunks(lines);
    REQUIRE(chunks.size() == 3);
    CHECK(chunks_cover(chunks, 19));
    CHECK_FALSE(chunks_cover(chunks, 25));
    CHECK(chunks_cover({}, 0));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const LineChunk& c = chunks[i / LINE_CHUNK];
        const plumora::EmissionLine& l = lines[i];
        CAPTURE(i);
        CHECK(c.lowest <= l.wavelength);
        CHECK(l.wavelength <= c.highest);
        CHECK(std::abs((l.ek - l.ei) * l.g_k) <= c.strength);
        CHECK(std::abs(l.aki) <= c.aki);
        CHECK(c.upper_energy <= l.ek);
        CHECK(c.stark == (i < 16));
        if (!has_stark_data(l)) continue;
        CHECK(l.electron_a0 <= c.a0);
        CHECK(c.a1_min <= l.electron_a1);
        CHECK(l.electron_a1 <= c.a1_max);
        CHECK(l.electron_a2 <= c.a2);
        CHECK(std::abs(l.electron_b0) <= c.b0);
        CHECK(std::abs(l.electron_b1) <= c.b1);
        CHECK(std::abs(l.electron_b2) <= c.b2);
        CHECK(c.ref_density <= l.stark_ref_density);
        CHECK(std::abs(l.stark_mult) <= c.stark_mult);
    }
    CHECK_FALSE(chunks[2].stark);
    // A NaN wavelength makes its chunk's range NaN, which no distance passes over.
    lines[9].wavelength = std::numeric_limits<double>::quiet_NaN();
    const std::vector<LineChunk> with_nan = summarise_line_chunks(lines);
    CHECK(std::isnan(with_nan[1].lowest));
    CHECK(std::isnan(with_nan[1].highest));
    CHECK(with_nan[0].lowest == chunks[0].lowest);
    CHECK(may_reach(1e3 - with_nan[1].highest, 0.0, 1.0));
}
