#include <catch2/catch.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "atomic/databases.hpp"
#include "adjoint_fixtures.hpp"
#include "atomic_tables.hpp"
#include "derivatives/dual.hpp"
#include "plasma/emission_kernel.hpp"
#include "plasma/line_drawing.hpp"
#include "plasma/plasma_data.hpp"

using namespace plumora::physics;

namespace {

std::vector<double> linspace(double a, double b, long n) {
    std::vector<double> x(n);
    for (long i = 0; i < n; ++i) x[i] = a + (b - a) * static_cast<double>(i) / static_cast<double>(n - 1);
    return x;
}

// The wing walks read literally: one point at a time, outwards from the line.
std::vector<double> naive_draw(const LineProfile<double>& p, double cutoff, const std::vector<double>& wl,
                               long idx) {
    const long n = static_cast<long>(wl.size());
    std::vector<double> out(n, 0.0);
    for (long k = std::min(idx, n - 1); k >= 0; --k) {
        const double v = p(wl[k]);
        if (!(v > cutoff)) break;
        out[k] += v;
    }
    for (long k = idx + 1; k < n; ++k) {
        const double v = p(wl[k]);
        if (!(v > cutoff)) break;
        out[k] += v;
    }
    return out;
}

struct State {
    double t = 10000.0;
    double ne = 1e23;
    double length = 1e-3;
};

std::vector<double> emission(const PlasmaData& data, const std::vector<double>& ratios, const std::vector<double>& wl,
                             const State& s = {}, const double* aki = nullptr, const double* stark = nullptr) {
    std::vector<double> out{-1.0};
    compute_emission_coeff(s.t, s.ne, s.length, ratios.data(), static_cast<int>(ratios.size()), &data, wl.data(),
                           static_cast<long>(wl.size()), out, aki, stark);
    return out;
}

// Table values of every line, by global line index.
std::vector<double> table_values(const PlasmaData& data, double plumora::EmissionLine::*field) {
    std::vector<double> values;
    for (const auto& group : data.line_groups)
        for (const auto& line : group.lines) values.push_back(line.*field);
    return values;
}

}  // namespace

TEST_CASE("block-wise wing walks equal the point-by-point walks") {
    const auto wl = linspace(400.0, 401.0, 1001);
    const double sigma = 0.004, gamma = 0.002;
    // Cut-offs from "everything" to "only the core"; line centres on the first
    // point, the last point, a grid point, between points, outside the grid,
    // and a shifted centre.
    const double centres[][2] = {{400.0, 400.0}, {401.0, 401.0}, {400.5, 400.5}, {400.5003, 400.5003},
                                 {399.9, 399.9}, {401.2, 401.2}, {400.3, 400.31}};
    for (double cutoff : {0.0, 1e-3, 1.0, 30.0, 1e9}) {
        for (const auto& c : centres) {
            CAPTURE(cutoff, c[0], c[1]);
            const LineProfile<double> p{c[1], 1.0, plumora::VoigtShape<double>(sigma, gamma)};
            const long idx = grid_position(wl.data(), 1001, c[0]);
            std::vector<double> out(wl.size(), 0.0);
            const LineSpan span = draw_line(p, cutoff, wl.data(), 1001, idx, out.data());
            const auto expected = naive_draw(p, cutoff, wl, idx);
            REQUIRE(out == expected);
            // Without an output the same span is found and nothing written.
            const LineSpan found = draw_line(p, cutoff, wl.data(), 1001, idx, static_cast<double*>(nullptr));
            CHECK(found.left_begin == span.left_begin);
            CHECK(found.left_end == span.left_end);
            CHECK(found.right_begin == span.right_begin);
            CHECK(found.right_end == span.right_end);
            // The span is exactly the set of points that received a value.
            for (long k = 0; k < 1001; ++k) {
                const bool in_span = (k >= span.left_begin && k < span.left_end) ||
                                     (k >= span.right_begin && k < span.right_end);
                CHECK(in_span == (expected[k] != 0.0));
            }
        }
    }
}

TEST_CASE("walks beside the shifted centre draw what walks beside lambda drew, and the lines they lost") {
    // Above these cut-offs each profile is unimodal (the approximation's far
    // wings dip below 0 and rise to a bump of about 4e-6 of the peak at 12
    // sigma when gamma << sigma), so the points above the cut-off form one run
    // around its peak. Walks started beside the unshifted lambda find that run
    // only when it reaches them; walks started beside the centre c always do.
    // Rows: sigma, gamma (nm), shift c - lambda (nm), cut-off (peak 1 /
    // (sigma sqrt(2 pi)) or below), and whether the walks beside lambda lost
    // the line.
    const auto wl = linspace(400.0, 401.0, 1001);
    const double lambda = 400.5003;
    const auto [sigma, gamma, shift, cutoff, lost] = GENERATE(table<double, double, double, double, bool>({
        {0.004, 0.002, 0.0, 1.0, false},
        {0.004, 0.002, 0.0004, 1.0, false},
        {0.004, 0.002, -0.003, 30.0, false},
        {0.004, 0.002, 0.02, 1.0, false},     // lambda inside the wings: found either way
        {0.004, 0.002, 0.02, 30.0, true},     // lambda under the cut-off
        {0.0008, 0.0, 0.004, 0.05, false},
        {0.0008, 0.0, -0.006, 0.05, true},    // a Gaussian shifted by 7.5 sigma
        {0.0008, 1e-6, 0.02, 0.05, true},
        {0.002, 0.0005, -0.3, 0.5, true},
        {0.002, 0.0005, 0.45, 1e-2, true},    // c 50 points before the end
        {0.002, 0.0005, 0.45, 1e-4, false},   // lambda in the Lorentzian wing
        {0.0002, 0.0, -0.0002, 20.0, true},   // only the point just below c is above the cut-off
        {0.0002, 0.0, 0.0007, 20.0, false},   // only the point just above c
    }));
    CAPTURE(sigma, gamma, shift, cutoff);
    const LineProfile<double> p{lambda + shift, 1.0, plumora::VoigtShape<double>(sigma, gamma)};
    const std::vector<double> beside_lambda = naive_draw(p, cutoff, wl, grid_position(wl.data(), 1001, lambda));
    std::vector<double> beside_centre(wl.size(), 0.0);
    draw_line_at_centre(p, cutoff, wl.data(), 1001, beside_centre.data());
    // Every point above the cut-off, and nothing else, evaluated alone.
    std::vector<double> above(wl.size(), 0.0);
    for (long k = 0; k < 1001; ++k) above[k] = p(wl[k]) > cutoff ? p(wl[k]) : 0.0;
    REQUIRE(std::count(above.begin(), above.end(), 0.0) < 1001);
    CHECK(beside_centre == above);
    const bool drew_nothing = std::count(beside_lambda.begin(), beside_lambda.end(), 0.0) == 1001;
    CHECK(drew_nothing == lost);
    if (!lost) CHECK(beside_lambda == beside_centre);  // bit for bit
}

TEST_CASE("profile values equal the Voigt function bit for bit") {
    const plumora::VoigtShape<double> shape(0.0031, 0.0007);
    for (double offset : {0.0, -0.01, 0.004, 1.5, -30.0}) {
        CHECK(shape(offset) == plumora::voigt_profile(offset, 0.0031, 0.0007));
    }
    CHECK(plumora::voigt_profile(0.0, 1.0, 0.0) * std::sqrt(2 * 3.141592653589793) == Approx(1.0000245).epsilon(1e-7));
}

TEST_CASE("kernel edge cases") {
    plumora::testing::ScopedTables tables;
    plumora::testing::fill_calcium();
    const auto data = build_data_from_elements({"Ca"}, 1e-3);
    const std::vector<double> ratios{1.0};

    SECTION("an empty grid gives an empty result") {
        CHECK(emission(data, ratios, {}).empty());
        std::vector<double> radiance{1.0};
        compute_irradiance_lte(1e4, 1e23, 1e-3, ratios.data(), 1, &data, nullptr, 0, radiance, nullptr, nullptr);
        CHECK(radiance.empty());
    }
    SECTION("L = 0 draws every line over the whole grid and radiates nothing") {
        const auto wl = linspace(390.0, 450.0, 3001);
        const auto eps = emission(data, ratios, wl, State{10000.0, 1e23, 0.0});
        for (double v : eps) CHECK(v > 0.0);
        std::vector<double> radiance;
        compute_irradiance_lte(1e4, 1e23, 0.0, ratios.data(), 1, &data, wl.data(), 3001, radiance, nullptr,
                               nullptr);
        for (double v : radiance) CHECK(v == 0.0);
    }
    SECTION("accuracy 1 draws only the tallest line, whose peak equals the threshold") {
        auto one = data;
        one.accuracy = 1.0;
        const auto wl = linspace(390.0, 450.0, 6001);
        const auto eps = emission(one, ratios, wl);
        // Each line alone is the tallest and is drawn; exactly one of these
        // single-line results is the result of all lines together.
        int matches = 0;
        for (std::size_t g = 0; g < one.line_groups.size(); ++g) {
            for (std::size_t i = 0; i < one.line_groups[g].lines.size(); ++i) {
                auto single = one;
                for (auto& group : single.line_groups) group.lines.clear();
                single.line_groups[g].lines = {one.line_groups[g].lines[i]};
                const auto alone = emission(single, ratios, wl);
                if (one.line_groups[g].lines[i].wavelength < 450.0) CHECK(alone != std::vector<double>(6001, 0.0));
                if (alone == eps) ++matches;
            }
        }
        CHECK(matches == 1);
    }
    SECTION("a composition without line groups emits nothing") {
        const auto h = build_data_from_elements({"H"}, 1e-3);
        const std::vector<double> one{1.0};
        for (double v : emission(h, one, linspace(390.0, 450.0, 11))) CHECK(v == 0.0);
    }
}

TEST_CASE("per-line arrays stand in for the table values") {
    plumora::testing::ScopedTables tables;
    plumora::testing::fill_calcium();
    const auto wl = linspace(392.0, 440.0, 4001);  // Ca I 445.48 and Ca II 849.8 lie outside
    const std::vector<double> ratios{1.0};
    const auto data = build_data_from_elements({"Ca"}, 1e-4);
    auto aki = table_values(data, &plumora::EmissionLine::aki);
    auto stark = table_values(data, &plumora::EmissionLine::stark_mult);
    const auto base = emission(data, ratios, wl);

    // Arrays holding the table values change nothing.
    CHECK(emission(data, ratios, wl, {}, aki.data(), stark.data()) == base);

    // Global index: Ca I 422.67, 430.25, 445.48, then Ca II 393.37, 396.85, 849.8.
    // Entries of lines outside the window are never read.
    aki[2] = aki[5] = std::numeric_limits<double>::quiet_NaN();
    stark[2] = stark[5] = std::numeric_limits<double>::quiet_NaN();
    CHECK(emission(data, ratios, wl, {}, aki.data(), stark.data()) == base);

    // A changed entry acts like the same change in the table, which the array
    // then overrides.
    aki[1] *= 3.0;
    stark[3] = 2.5;
    plumora::LINES["Ca I"][1].aki *= 3.0;
    plumora::LINES["Ca II"][0].stark_mult = 2.5;
    const auto changed = build_data_from_elements({"Ca"}, 1e-4);
    const auto expected = emission(changed, ratios, wl);
    CHECK(expected != base);
    CHECK(emission(data, ratios, wl, {}, aki.data(), stark.data()) == expected);
    auto table_aki = table_values(data, &plumora::EmissionLine::aki);
    auto table_stark = table_values(data, &plumora::EmissionLine::stark_mult);
    CHECK(emission(changed, ratios, wl, {}, table_aki.data(), table_stark.data()) == base);
}

TEST_CASE("the kernel instantiated with dual numbers gives the double values and their derivatives") {
    using D = plumora::Dual<3>;
    plumora::testing::ScopedTables tables;
    plumora::testing::fill_calcium();
    auto data = build_data_from_elements({"Ca"}, 1e-4);
    const auto wl = linspace(392.0, 432.0, 801);
    const std::vector<double> ratios{1.0};
    const State s{9000.0, 5e22, 2e-3};

    const D t = D::variable(s.t, 0), ne = D::variable(s.ne, 1), length = D::variable(s.length, 2);
    const std::vector<D> dual_ratios{D(1.0)};
    std::vector<D> out;
    compute_irradiance_lte(t, ne, length, dual_ratios.data(), 1, &data, wl.data(), 801, out,
                           static_cast<const D*>(nullptr), static_cast<const D*>(nullptr));

    std::vector<double> plain;
    compute_irradiance_lte(s.t, s.ne, s.length, ratios.data(), 1, &data, wl.data(), 801, plain, nullptr, nullptr);
    REQUIRE(out.size() == plain.size());
    for (std::size_t k = 0; k < plain.size(); ++k) REQUIRE(out[k].v == plain[k]);

    // Central differences with every line drawn over the whole grid (no
    // threshold or cut-off decision can flip under the step).
    data.accuracy = 0.0;
    compute_irradiance_lte(t, ne, length, dual_ratios.data(), 1, &data, wl.data(), 801, out,
                           static_cast<const D*>(nullptr), static_cast<const D*>(nullptr));
    const double kStep = 1e-6;
    const double kTolerance = 1e-6;
    const double x0[3] = {s.t, s.ne, s.length};
    for (int lane = 0; lane < 3; ++lane) {
        double xp[3] = {x0[0], x0[1], x0[2]}, xm[3] = {x0[0], x0[1], x0[2]};
        const double h = kStep * x0[lane];
        xp[lane] += h;
        xm[lane] -= h;
        std::vector<double> up, down;
        compute_irradiance_lte(xp[0], xp[1], xp[2], ratios.data(), 1, &data, wl.data(), 801, up, nullptr, nullptr);
        compute_irradiance_lte(xm[0], xm[1], xm[2], ratios.data(), 1, &data, wl.data(), 801, down, nullptr,
                               nullptr);
        double scale = 0.0;
        for (std::size_t k = 0; k < up.size(); ++k) scale = std::max(scale, std::abs(out[k].d[lane]));
        for (std::size_t k = 0; k < up.size(); k += 20) {
            CAPTURE(lane, k);
            CHECK(out[k].d[lane] == Approx((up[k] - down[k]) / (2 * h)).margin(kTolerance * scale).epsilon(1e-4));
        }
    }
}

TEST_CASE("lines are drawn in wavelength order across the groups, the lines of the plan") {
    // Two elements' groups plus one whose first line ties with a line of the
    // first group and whose last lies beyond the grid.
    PlasmaData data = adjoint_fixtures::two_element_record(1e-4);
    data.line_groups.push_back(IonLineData{1, 1, 55.845,
                                           {adjoint_fixtures::make_line(400.31, 5e7, 3.6, 4.0, -1.0, 0.1),
                                            adjoint_fixtures::make_line(401.3, 8e7, 3.3, 6.0, -1.2, 0.0),
                                            adjoint_fixtures::make_line(405.0, 1e8, 3.1, 2.0, -1.1, 0.0)},
                                           {}});
    const std::vector<double> ratios{0.7, 0.3};
    const auto wl = linspace(399.8, 401.9, 2101);
    const long n = static_cast<long>(wl.size());
    const State s;
    const EmissionContext<double> ctx(&data, s.t, s.ne, s.length, ratios.data(), 2);

    std::vector<std::pair<double, long>> by_group, by_wavelength;
    auto record = [](std::vector<std::pair<double, long>>& into) {
        return [&into](const plumora::EmissionLine& line, const LineQuantities<double>&, long g) {
            into.emplace_back(line.wavelength, g);
        };
    };
    const DrawPlan plan = plan_drawing<double>(ctx, wl.data(), n, nullptr, nullptr);
    for_each_planned_line(ctx, plan.runs, static_cast<const double*>(nullptr), static_cast<const double*>(nullptr),
                          record(by_group));
    for_each_planned_line_by_wavelength(ctx, plan.runs, static_cast<const double*>(nullptr),
                                        static_cast<const double*>(nullptr), record(by_wavelength));
    // The same lines, ascending in wavelength, a tie in group order.
    std::vector<std::pair<double, long>> expected = by_group;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    CHECK(by_wavelength == expected);
    REQUIRE(by_wavelength.size() == 10);  // seven inside, three outside reaching in

    // The emission equals the lines drawn in group order, to the rounding of
    // the sums' order.
    std::vector<double> in_group_order(wl.size(), 0.0);
    for_each_planned_line(ctx, plan.runs, static_cast<const double*>(nullptr), static_cast<const double*>(nullptr),
                          [&](const plumora::EmissionLine& line, const LineQuantities<double>& q, long) {
                              if (!is_drawn(q, plan.limits)) return;
                              draw_line_at_centre(line_profile(line, q, ctx.state), plan.limits.cutoff, wl.data(),
                                                  n, in_group_order.data());
                          });
    const std::vector<double> got = emission(data, ratios, wl, s);
    const double top = *std::max_element(in_group_order.begin(), in_group_order.end());
    for (long k = 0; k < n; ++k) {
        CAPTURE(k);
        CHECK(got[k] == Approx(in_group_order[k]).epsilon(0.0).margin(1e-14 * top));
        CHECK((got[k] == 0.0) == (in_group_order[k] == 0.0));
    }
}

namespace {

// Two elements' four groups of `per_group` lines each, ascending over
// [lo, hi] nm, with Einstein coefficients over four decades, Stark widths
// over five (up to 8 angstrom at the reference density near 10^4 K),
// shifts of either sign, and every fifth line without Stark data. No chunk
// summaries.
PlasmaData crowded_record(unsigned seed, int per_group, double lo, double hi) {
    PlasmaData data = adjoint_fixtures::two_element_record();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    data.line_groups.clear();
    const int groups[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (const auto& [element, stage] : groups) {
        std::vector<double> wavelengths(per_group);
        for (double& w : wavelengths) w = lo + (hi - lo) * unit(rng);
        std::sort(wavelengths.begin(), wavelengths.end());
        IonLineData group{element, stage, data.masses[element], {}, {}};
        for (int i = 0; i < per_group; ++i) {
            plumora::EmissionLine line = adjoint_fixtures::make_line(
                wavelengths[i], std::pow(10.0, 5.0 + 4.0 * unit(rng)), 3.0 + 3.0 * unit(rng),
                1.0 + std::floor(9.0 * unit(rng)), -3.0 + 3.0 * unit(rng), -0.6 + 1.2 * unit(rng));
            line.electron_a1 = -0.3 + 0.6 * unit(rng);
            line.electron_b1 = -0.05 + 0.1 * unit(rng);
            line.stark_mult = 0.5 + unit(rng);
            if (i % 5 == 4) line.stark_ref_density = 0.0;
            group.lines.push_back(line);
        }
        data.line_groups.push_back(group);
    }
    return data;
}

void summarise(PlasmaData& data) {
    for (IonLineData& group : data.line_groups) group.chunks = summarise_line_chunks(group.lines);
}

bool same_plan(const DrawPlan& a, const DrawPlan& b) {
    if (a.limits.threshold != b.limits.threshold || a.limits.cutoff != b.limits.cutoff) return false;
    if (a.runs.size() != b.runs.size()) return false;
    for (std::size_t r = 0; r < a.runs.size(); ++r) {
        const LineRun& x = a.runs[r];
        const LineRun& y = b.runs[r];
        if (x.group != y.group || x.base != y.base || x.begin != y.begin || x.end != y.end) return false;
    }
    return true;
}

}  // namespace

TEST_CASE("chunk summaries pass over lines without changing a result") {
    // The same record with and without summaries: the summaries only let the
    // first pass skip chunks whose lines cannot reach the grid above the
    // cut-off, so the plan and the emission must be the same bit for bit.
    PlasmaData without = crowded_record(11, 120, 370.0, 430.0);
    PlasmaData with = without;
    summarise(with);
    const std::vector<double> ratios{0.7, 0.3};
    std::size_t n_lines = 0;
    for (const IonLineData& group : without.line_groups) n_lines += group.lines.size();

    // Overrides: none, or Einstein coefficients and Stark multipliers raised
    // far above the table's for every seventh line (the chunks' own bounds
    // would then be too low).
    std::vector<double> aki = table_values(without, &plumora::EmissionLine::aki);
    std::vector<double> stark = table_values(without, &plumora::EmissionLine::stark_mult);
    for (std::size_t g = 0; g < n_lines; g += 7) {
        aki[g] *= 1e4;
        stark[g] *= 40.0;
    }
    // Windows: narrow ones among the lines, at both ends of the lines' span,
    // beyond all of them, far from them, and a wide one.
    const double windows[][3] = {{399.0, 399.4, 401}, {409.95, 410.05, 101}, {369.9, 371.0, 221},
                                 {429.5, 430.5, 201}, {431.0, 432.0, 101}, {300.0, 300.5, 51},
                                 {380.0, 420.0, 4001}};
    // States: T (K), n_e (m^-3), L (m); L = 0 considers no line outside.
    const State states[] = {{8000.0, 1e22, 1e-3}, {15000.0, 3e23, 5e-3}, {25000.0, 2e24, 1e-4},
                            {12000.0, 1e23, 0.0}};
    bool reached_in = false;
    for (const double accuracy : {1e-3, 1e-5, 1.0}) {
        with.accuracy = without.accuracy = accuracy;
        for (const auto& window : windows) {
            const auto wl = linspace(window[0], window[1], static_cast<long>(window[2]));
            const long n = static_cast<long>(wl.size());
            for (const State& s : states) {
                for (const bool overrides : {false, true}) {
                    CAPTURE(accuracy, window[0], window[1], s.t, s.ne, s.length, overrides);
                    const double* a = overrides ? aki.data() : nullptr;
                    const double* m = overrides ? stark.data() : nullptr;
                    const EmissionContext<double> ctx_with(&with, s.t, s.ne, s.length, ratios.data(), 2);
                    const EmissionContext<double> ctx_without(&without, s.t, s.ne, s.length, ratios.data(), 2);
                    const DrawPlan plan = plan_drawing<double>(ctx_with, wl.data(), n, a, m);
                    CHECK(same_plan(plan, plan_drawing<double>(ctx_without, wl.data(), n, a, m)));
                    CHECK(emission(with, ratios, wl, s, a, m) == emission(without, ratios, wl, s, a, m));
                    for (const LineRun& run : plan.runs) {
                        const auto& lines = with.line_groups[run.group].lines;
                        reached_in |= lines[run.begin].wavelength < wl.front() ||
                                      lines[run.end - 1].wavelength > wl.back();
                    }
                }
            }
        }
    }
    CHECK(reached_in);  // the table holds lines outside that reach the grid
}

TEST_CASE("a line beyond the grid adds to its points what it adds to a wider grid's") {
    // Grid steps of 2^-10 nm: the window [400, 401] is points 512 .. 1536 of
    // [399.5, 401.5], bit for bit. A tall line inside both sets the same
    // threshold and cut-off on both; lines just below and above the window
    // are drawn on the window from its end points, on the wider grid from
    // their centres, and must give the window's points the same values.
    using adjoint_fixtures::make_line;
    PlasmaData data = adjoint_fixtures::two_element_record(1e-5);
    const plumora::EmissionLine tall = make_line(400.5, 5e8, 3.2, 9.0, -1.0, 0.0);
    const plumora::EmissionLine below = make_line(399.97, 3e7, 3.4, 5.0, -0.8, 0.0);
    const plumora::EmissionLine above = make_line(401.03, 2e7, 3.6, 7.0, -1.0, 0.3);
    std::vector<double> narrow(1025), wide(2049);
    for (long k = 0; k < 1025; ++k) narrow[k] = 400.0 + static_cast<double>(k) / 1024.0;
    for (long k = 0; k < 2049; ++k) wide[k] = 399.5 + static_cast<double>(k) / 1024.0;
    REQUIRE(std::equal(narrow.begin(), narrow.end(), wide.begin() + 512));
    const std::vector<double> ratios{0.6, 0.4};
    const State s{11000.0, 1e23, 2e-3};
    // Rows: the lines beyond the window, in one group with the tall line or
    // in the other element's group; with and without chunk summaries.
    const auto [with_below, with_above, same_group, chunked] = GENERATE(table<bool, bool, bool, bool>({
        {true, false, true, false},
        {false, true, true, true},
        {true, true, true, true},
        {true, true, false, false},
        {true, true, false, true},
    }));
    CAPTURE(with_below, with_above, same_group, chunked);
    std::vector<plumora::EmissionLine> own{tall}, other;
    std::vector<plumora::EmissionLine>& outer = same_group ? own : other;
    if (with_below) outer.insert(outer.begin(), below);
    if (with_above) outer.push_back(above);
    data.line_groups = {IonLineData{0, 0, data.masses[0], own, {}}, IonLineData{1, 0, data.masses[1], other, {}}};
    if (chunked) summarise(data);

    // The premise: the same threshold and cut-off on both grids.
    const EmissionContext<double> ctx(&data, s.t, s.ne, s.length, ratios.data(), 2);
    const DrawPlan on_narrow = plan_drawing<double>(ctx, narrow.data(), 1025, nullptr, nullptr);
    const DrawPlan on_wide = plan_drawing<double>(ctx, wide.data(), 2049, nullptr, nullptr);
    REQUIRE(on_narrow.limits.threshold == on_wide.limits.threshold);
    REQUIRE(on_narrow.limits.cutoff == on_wide.limits.cutoff);

    const std::vector<double> got = emission(data, ratios, narrow, s);
    const std::vector<double> wider = emission(data, ratios, wide, s);
    CHECK(got == std::vector<double>(wider.begin() + 512, wider.begin() + 1537));

    // The lines beyond do reach the window: without them its end points differ.
    PlasmaData alone = data;
    alone.line_groups = {IonLineData{0, 0, data.masses[0], {tall}, {}}};
    if (chunked) summarise(alone);
    const std::vector<double> tall_only = emission(alone, ratios, narrow, s);
    if (with_below) CHECK(got.front() > tall_only.front());
    if (with_above) CHECK(got.back() > tall_only.back());
    // Without a slab depth (L = 0) no line outside is drawn.
    const State thin{s.t, s.ne, 0.0};
    CHECK(emission(data, ratios, narrow, thin) == emission(alone, ratios, narrow, thin));
}
