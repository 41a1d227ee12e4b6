#include <catch2/catch.hpp>

#include <cmath>

#include "fake_plasma.hpp"
#include "instrument_reference.hpp"
#include "instruments/aryelle.hpp"
#include "plasma/voigt_profile.hpp"

using plumora::Aryelle;

namespace {

// Trapezoid rule over the intervals strictly inside the open window
// (w_i - 4 s, w_i + 4 s), found by a linear scan of sorted wavelengths, with
// the profile G(d) = voigt_profile(d, s, 0).
Eigen::VectorXd direct_aryelle(const Eigen::VectorXd& w, const Eigen::VectorXd& irr) {
    const Eigen::Index n = w.size();
    Eigen::VectorXd out = Eigen::VectorXd::Zero(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        const double s = 6.3984e-5 * w[i] + 0.0033232;
        long double sum = 0;
        for (Eigen::Index j = 1; j < n; ++j) {
            const bool inside = w[j - 1] > w[i] - 4 * s && w[j] < w[i] + 4 * s;
            if (!inside) continue;
            const double g0 = plumora::voigt_profile(w[i] - w[j - 1], s, 0.0);
            const double g1 = plumora::voigt_profile(w[i] - w[j], s, 0.0);
            sum += 0.5L * (g0 * irr[j - 1] + g1 * irr[j]) * (w[j] - w[j - 1]);
        }
        out[i] = static_cast<double>(sum);
    }
    return out;
}

}  // namespace

TEST_CASE("Aryelle is the windowed trapezoid convolution at every wavelength") {
    FakePlasma model;
    model.lines = {{500.0, 0.02, 3.0}, {500.4, 0.01, 1.0}};
    model.offset = 0.2;
    const Eigen::VectorXd w = Eigen::VectorXd::LinSpaced(400, 499.5, 501.0);
    const Eigen::VectorXd got = Aryelle().calculate_spectrum(w, model);
    const Eigen::VectorXd expected = direct_aryelle(w, model.calculate_irradiance(w));
    CHECK(relative_difference(got, expected) < 1e-13);
    // Every wavelength is convolved, the last one included.
    CHECK(got[w.size() - 1] == Approx(expected[w.size() - 1]).epsilon(1e-13));
    CHECK(got[w.size() - 1] > 0.0);
}

TEST_CASE("Aryelle on a fine grid and a constant radiance returns that constant inside") {
    FakePlasma model;
    model.offset = 2.0;
    const Eigen::VectorXd w = Eigen::VectorXd::LinSpaced(2001, 399.0, 401.0);  // step 0.001 nm
    const Eigen::VectorXd got = Aryelle().calculate_spectrum(w, model);
    // s(400) = 0.0289 nm: the window of +-4 s holds all but 6e-5 of the area,
    // less up to one step at each edge.
    for (Eigen::Index i = 200; i < 1800; i += 97) CHECK(got[i] == Approx(2.0).epsilon(3e-2));
    CHECK(got[0] == Approx(1.0).epsilon(3e-2));  // half the window lies off the grid
    CHECK(got[2000] == Approx(1.0).epsilon(3e-2));
}

TEST_CASE("Aryelle window cases") {
    FakePlasma model;
    model.offset = 1.0;
    SECTION("one wavelength gives 0, and the model is still asked") {
        CHECK(Aryelle().calculate_spectrum(Eigen::VectorXd::Constant(1, 500.0), model)[0] == 0.0);
        CHECK(model.irradiance_calls == 1);
    }
    SECTION("no wavelength gives an empty result") {
        CHECK(Aryelle().calculate_spectrum(Eigen::VectorXd(0), model).size() == 0);
    }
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

TEST_CASE("Aryelle refuses wavelengths out of order or not finite before asking the model") {
    FakePlasma model;
    model.offset = 1.0;
    Eigen::VectorXd w(8);
    w << 500.0, 500.01, 499.99, std::nan(""), 500.02, 499.98, 500.03, 400.0;
    CHECK_THROWS_WITH(Aryelle().calculate_spectrum(w, model), Catch::Contains("wavelengths[2] = 499.99"));
    w[2] = 500.015;
    CHECK_THROWS_WITH(Aryelle().calculate_spectrum(w, model), Catch::Contains("wavelengths[3] = nan is not finite"));
    CHECK(model.irradiance_calls == 0);
}
