#include <catch2/catch.hpp>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_plasma.hpp"
#include "instrument_reference.hpp"
#include "instruments/aryelle.hpp"
#include "plasma/voigt_profile.hpp"

using plumora::Aryelle;

namespace {

std::vector<double> to_std(const Eigen::VectorXd& v) { return {v.data(), v.data() + v.size()}; }

}  // namespace

TEST_CASE("Aryelle is the windowed trapezoid convolution at every wavelength") {
    FakePlasma model;
    // Lines inside the window and just beyond both of its ends.
    model.lines = {{500.0, 0.02, 3.0}, {500.4, 0.01, 1.0}, {499.45, 0.02, 2.0}, {501.05, 0.01, 4.0}};
    model.offset = 0.2;
    const Eigen::VectorXd w = Eigen::VectorXd::LinSpaced(400, 499.5, 501.0);
    const Eigen::VectorXd got = Aryelle().calculate_spectrum(w, model);
    // The model is asked once, on the wavelengths and the points beyond their ends.
    const AryellePoints points = aryelle_points(to_std(w));
    REQUIRE(model.irradiance_calls == 1);
    const std::vector<double> asked = to_std(model.grids[0]);
    CHECK(asked == points.w);
    std::vector<double> radiance(asked.size());
    for (std::size_t j = 0; j < asked.size(); ++j) radiance[j] = model.radiance(asked[j]);
    const std::vector<double> expected = direct_aryelle(to_std(w), points.w, radiance);
    CHECK(relative_difference(got, Eigen::Map<const Eigen::VectorXd>(expected.data(), w.size())) < 1e-13);
    // Every wavelength is convolved, the last one included, and the end
    // points see the lines beyond them.
    for (const Eigen::Index i : {Eigen::Index{0}, w.size() - 1}) {
        CAPTURE(i);
        CHECK(got[i] == Approx(expected[i]).epsilon(1e-13));
        CHECK(got[i] > model.radiance(w[i]));
    }
}

TEST_CASE("the Aryelle evaluation points continue each end step out to four widths") {
    // Rows: wavelengths, points added before the first and after the last
    // (4 s(500) = 0.1413 nm, 4 s(300) = 0.0901 nm).
    const auto [wl, lead, trail] = GENERATE(table<std::vector<double>, std::size_t, std::size_t>({
        {{500.0, 500.01, 500.02}, 15, 15},               // 0.1413 / 0.01: 14.13 steps
        {{500.0, 500.05, 500.06, 500.08}, 3, 8},         // different end steps
        {{300.0, 300.09}, 2, 2},                         // a step just below 4 s(300)
        {{300.0, 300.1}, 1, 1},                          // a step beyond 4 s: one point each side
        {{499.0, 500.0, 501.0}, 1, 1},
        // 4 s(2^-7) = 0.0133 nm reaches below 0: the points stop at 2^-9, the
        // last above 0 nm (the next is 0 itself).
        {{0.0078125, 0.009765625}, 3, 7},
        {{0.0078125, 0.5}, 0, 1},                        // a first step beyond 0 nm: none
    }));
    CAPTURE(wl);
    const plumora::AryelleGrid grid =
        plumora::aryelle_simulation_wavelengths(wl.data(), std::int64_t(wl.size()), "Aryelle");
    const AryellePoints expected = aryelle_points(wl);
    CHECK(expected.lead == lead);
    CHECK(expected.w.size() == lead + wl.size() + trail);
    CHECK(grid.wavelengths == expected.w);
    CHECK(grid.lead == std::int64_t(lead));
    // The last point on each side lies at or beyond 4 s, the one before it
    // inside; below, the last point above 0 nm where 4 s reaches beyond it.
    const double reach_left = 4 * aryelle_width(wl.front()), reach_right = 4 * aryelle_width(wl.back());
    CHECK(grid.wavelengths.front() > 0.0);
    if (wl.front() - reach_left > 0.0) {
        CHECK(wl.front() - grid.wavelengths.front() >= reach_left);
    } else {
        CHECK(grid.wavelengths.front() - (wl[1] - wl[0]) <= 0.0);
    }
    CHECK(grid.wavelengths.back() - wl.back() >= reach_right);
    if (lead > 1) CHECK(wl.front() - grid.wavelengths[1] < reach_left);
    if (trail > 1) CHECK(grid.wavelengths[grid.wavelengths.size() - 2] - wl.back() < reach_right);

    // Fewer than two wavelengths add none.
    const std::vector<double> one{500.0};
    CHECK(plumora::aryelle_simulation_wavelengths(one.data(), 1, "Aryelle").wavelengths == one);
    CHECK(plumora::aryelle_simulation_wavelengths(one.data(), 0, "Aryelle").wavelengths.empty());
}

TEST_CASE("Aryelle on a window gives the values of a wider window at the same wavelengths") {
    // Steps of 2^-8 nm: the window's points beyond its ends are those of the
    // wider window, bit for bit, so every sum is the same sum.
    FakePlasma model;
    model.lines = {{399.97, 0.01, 5.0}, {400.5, 0.02, 1.0}, {401.04, 0.015, 3.0}};
    model.offset = 0.1;
    Eigen::VectorXd narrow(257), wide(769);
    for (Eigen::Index k = 0; k < narrow.size(); ++k) narrow[k] = 400.0 + static_cast<double>(k) / 256.0;
    for (Eigen::Index k = 0; k < wide.size(); ++k) wide[k] = 399.0 + static_cast<double>(k) / 256.0;
    REQUIRE(wide.segment(256, 257) == narrow);
    const Eigen::VectorXd got = Aryelle().calculate_spectrum(narrow, model);
    CHECK(got == Aryelle().calculate_spectrum(wide, model).segment(256, 257));
    CHECK(got[0] > 2.0 * model.offset);  // the line below the window reaches its first point
}

TEST_CASE("Aryelle on a fine grid and a constant radiance returns that constant everywhere") {
    FakePlasma model;
    model.offset = 2.0;
    const Eigen::VectorXd w = Eigen::VectorXd::LinSpaced(2001, 399.0, 401.0);  // step 0.001 nm
    const Eigen::VectorXd got = Aryelle().calculate_spectrum(w, model);
    // Nothing is renormalised: each value is the constant times the area of
    // the profile over +-4 s (s(400) = 0.0289 nm), here by Simpson's rule on
    // 2^14 intervals, less up to one step of the profile at 4 s (4.6e-6 of
    // the area) at each edge (7e-7 to 1.8e-6 measured). The end points'
    // windows run over the points beyond the ends and are as full as the
    // inner ones.
    constexpr double kEdges = 1e-5;
    for (Eigen::Index i : {0, 1, 7, 200, 997, 1800, 1999, 2000}) {
        CAPTURE(i);
        const double s = aryelle_width(w[i]);
        const int intervals = 1 << 14;
        const double h = 8.0 * s / intervals;
        long double area = 0;
        for (int k = 0; k <= intervals; ++k) {
            const int weight = k == 0 || k == intervals ? 1 : (k % 2 == 1 ? 4 : 2);
            area += weight * plumora::voigt_profile(-4.0 * s + k * h, s, 0.0);
        }
        area *= h / 3.0;
        CHECK(got[i] <= 2.0 * static_cast<double>(area));
        CHECK(got[i] == Approx(2.0 * static_cast<double>(area)).epsilon(kEdges));
    }
}

TEST_CASE("Aryelle window cases") {
    FakePlasma model;
    model.offset = 1.0;
    SECTION("a wavelength whose neighbours lie 4 s or more away gives 0") {
        Eigen::VectorXd w(5);
        // s(500) = 0.0353 nm, 4 s = 0.141 nm.
        w << 499.0, 499.001, 500.0, 501.0, 501.001;
        const Eigen::VectorXd got = Aryelle().calculate_spectrum(w, model);
        CHECK(got[2] == 0.0);
        CHECK(got[0] > 0.0);
        CHECK(got[1] > 0.0);  // the interval (499, 499.001) lies inside both windows
        CHECK(got[4] > 0.0);
    }
    SECTION("an interval that crosses the window edge is left out") {
        Eigen::VectorXd w(3);
        w << 499.9, 500.0, 500.1;  // both neighbours inside +-0.141 nm
        const double inside = Aryelle().calculate_spectrum(w, model)[1];
        w[2] = 500.2;  // now outside: only the left interval counts
        const double cut = Aryelle().calculate_spectrum(w, model)[1];
        CHECK(cut < inside);
        CHECK(cut == Approx(inside / 2).epsilon(1e-12));
    }
}

TEST_CASE("Aryelle refuses wavelengths out of order, not finite, at or below 0 nm, or fewer than two before asking "
          "the model") {
    FakePlasma model;
    model.offset = 1.0;
    Eigen::VectorXd w(8);
    w << 500.0, 500.01, 499.99, std::nan(""), 500.02, 499.98, 500.03, 400.0;
    CHECK_THROWS_WITH(Aryelle().calculate_spectrum(w, model), Catch::Contains("wavelengths[2] = 499.99"));
    w[2] = 500.015;
    CHECK_THROWS_WITH(Aryelle().calculate_spectrum(w, model), Catch::Contains("wavelengths[3] = nan is not finite"));
    const Eigen::VectorXd from_zero = Eigen::VectorXd::LinSpaced(5, 0.0, 1.0);
    CHECK_THROWS_WITH(Aryelle().calculate_spectrum(from_zero, model),
                      Catch::Contains("wavelengths[0] = 0 is not above 0 nm"));
    // No interval to sum over: one wavelength gave 0 whatever the radiance.
    for (const Eigen::Index n : {0, 1}) {
        CAPTURE(n);
        CHECK_THROWS_AS(Aryelle().calculate_spectrum(Eigen::VectorXd::Constant(n, 500.0), model),
                        std::invalid_argument);
        CHECK_THROWS_WITH(Aryelle().calculate_spectrum(Eigen::VectorXd::Constant(n, 500.0), model),
                          "Aryelle.calculate_spectrum: at least two wavelengths are needed, got " + std::to_string(n));
    }
    CHECK(model.irradiance_calls == 0);
}
