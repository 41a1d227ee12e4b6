#include <catch2/catch.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "derivatives/adjoint_transfer.hpp"
#include "derivatives/dual.hpp"
#include "plasma/slab_transfer.hpp"

namespace {

// Planck radiance re-derived from its constants (2hc^2, hc, k), W m^-3 sr^-1.
double planck(double wavelength_nm, double temperature) {
    const double l = wavelength_nm * 1e-9;
    return 1.1910429723971884e-16 / std::pow(l, 5) /
           std::expm1(1.9864458571489286e-25 / (l * 1.380649e-23 * temperature));
}

}  // namespace

TEST_CASE("one slab from zero radiance is the homogeneous slab radiance") {
    const std::vector<double> wl = {300.0, 500.0, 700.0};
    const std::vector<double> eps = {1e10, 3e12, 0.0};
    std::vector<double> out(3, 0.0);
    plumora::transfer_through_slab(wl.data(), wl.size(), eps.data(), 9000.0, 2e-3, out.data());
    for (std::size_t i = 0; i < wl.size(); ++i) {
        CAPTURE(i);
        const double b = planck(wl[i], 9000.0);
        // 1 - exp(-x) without cancellation: the first point is optically thin.
        CHECK(out[i] == Approx(-std::expm1(-eps[i] / b * 2e-3) * b).epsilon(1e-14));
    }
    CHECK(out[2] == 0.0);
}

TEST_CASE("two identical slabs give B (1 - t^2)") {
    const std::vector<double> wl = {400.0, 600.0};
    const std::vector<double> eps = {5e11, 2e13};
    std::vector<double> out(2, 0.0);
    for (int k = 0; k < 2; ++k)
        plumora::transfer_through_slab(wl.data(), wl.size(), eps.data(), 11000.0, 1e-3,
                                       out.data());
    for (std::size_t i = 0; i < wl.size(); ++i) {
        const double b = planck(wl[i], 11000.0);
        const double x = eps[i] / b * 1e-3;
        // 1 - t^2 = (1 - t)(1 + t), 1 - t formed without cancellation.
        CHECK(out[i] == Approx(-std::expm1(-x) * (1.0 + std::exp(-x)) * b).epsilon(1e-14));
    }
}

TEST_CASE("a slab of zero depth passes the incoming radiance unchanged") {
    const std::vector<double> wl = {350.0, 450.0};
    const std::vector<double> eps = {1e14, 1e9};
    std::vector<double> out = {1.25e13, 7.0e11};
    const std::vector<double> before = out;
    plumora::transfer_through_slab(wl.data(), wl.size(), eps.data(), 8000.0, 0.0, out.data());
    CHECK(out == before);
}

TEST_CASE("an optically thick slab radiates its Planck radiance whatever enters") {
    const std::vector<double> wl = {500.0};
    const std::vector<double> eps = {1e30};
    std::vector<double> out = {123.0};
    plumora::transfer_through_slab(wl.data(), wl.size(), eps.data(), 10000.0, 1.0, out.data());
    CHECK(out[0] == Approx(planck(500.0, 10000.0)).epsilon(1e-12));
}

namespace {

constexpr double kRelativeStep = 1e-5;
constexpr double kTolerance = 1e-6;

}  // namespace

TEST_CASE("the dual instance of a slab step matches central differences") {
    using D = plumora::Dual<4>;
    struct Case {
        double wavelength, depth, temperature, length, incoming;
    };
    // Optical depths from thin to thick, with and without incoming light.
    // (Far thinner slabs lose their temperature sensitivity to the rounding
    // of 1 - t, which no finite difference resolves.)
    const Case cases[] = {{400.0, 0.05, 9000.0, 1e-3, 0.0},
                          {393.4, 1.0, 12000.0, 2e-3, 4e13},
                          {656.3, 5.0, 7000.0, 5e-4, 1e13}};
    for (const Case& c : cases) {
        CAPTURE(c.wavelength, c.depth);
        const double b = planck(c.wavelength, c.temperature);
        // Inputs in lane order: eps, temperature, length, incoming radiance.
        const double x0[4] = {c.depth * b / c.length, c.temperature, c.length, c.incoming};
        const auto step = [&](const double* x) {
            double out = x[3];
            plumora::transfer_through_slab(&c.wavelength, 1, &x[0], x[1], x[2], &out);
            return out;
        };
        const D eps = D::variable(x0[0], 0);
        D out = D::variable(x0[3], 3);
        plumora::transfer_through_slab(&c.wavelength, 1, &eps, D::variable(x0[1], 1),
                                       D::variable(x0[2], 2), &out);
        CHECK(out.v == step(x0));
        for (int lane = 0; lane < 4; ++lane) {
            CAPTURE(lane);
            double x[4] = {x0[0], x0[1], x0[2], x0[3]};
            const double h = kRelativeStep * (x[lane] != 0.0 ? x[lane] : b);
            x[lane] = x0[lane] + h;
            const double up = step(x);
            x[lane] = x0[lane] - h;
            const double down = step(x);
            CHECK(out.d[lane] == Approx((up - down) / (2.0 * h)).epsilon(kTolerance));
        }
        // d out / d I = t, the slab's transmission.
        CHECK(out.d[3] == Approx(std::exp(-c.depth)).epsilon(1e-12));
    }
}

// The limits of a slab step where its formula would form 0/0 or inf * 0, in
// every scalar mode: doubles, dual lanes (eps, T, L, I) and the adjoint. A
// slab whose Planck radiance underflows to 0 (10 K at 400 nm, or any
// temperature at a wavelength whose fifth power in m^5 underflows as well,
// where B was inf / inf) emits nothing, passes the incoming radiance where
// eps = 0 or L = 0 and absorbs it where eps > 0; an opaque slab (t = 0, eps
// overflowing) radiates B, which only T moves; a slab of depth 0 passes the
// radiance whatever eps. Every partial is finite.
TEST_CASE("a slab step's limits where B underflows, t underflows or L is 0, in every scalar mode") {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double subnormal = 5e-324, tiny = 1e-60;  // nm
    struct Case {
        double wl, temperature, length, eps, incoming;
        double out;           // expected radiance; NaN: B at the temperature
        double transmission;  // expected d out / d I
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {400.0, 10.0, 1e-3, 0.0, 5.0, 5.0, 1.0},     {400.0, 10.0, 1e-3, 1e10, 5.0, 0.0, 0.0},
        {400.0, 10.0, 1e-3, inf, 5.0, 0.0, 0.0},     {400.0, 10.0, 1e-3, 0.0, 0.0, 0.0, 1.0},
        {400.0, 10.0, 0.0, 1e10, 5.0, 5.0, 1.0},     {400.0, 1e4, 1e-3, inf, 5.0, nan, 0.0},
        {400.0, 1e4, 1e-3, 1e40, 0.0, nan, 0.0},     {400.0, 1e4, 0.0, inf, 5.0, 5.0, 1.0},
        {subnormal, 1e4, 1e-3, 0.0, 5.0, 5.0, 1.0},  {subnormal, 1e4, 1e-3, 1e10, 5.0, 0.0, 0.0},
        {subnormal, 1e4, 1e-3, 0.0, 0.0, 0.0, 1.0},  {tiny, 1e4, 1e-3, 0.0, 5.0, 5.0, 1.0},
        {tiny, 3e7, 1e-3, 1e10, 5.0, 0.0, 0.0},
    };
    using D = plumora::Dual<4>;
    for (const Case& c : cases) {
        CAPTURE(c.wl, c.temperature, c.length, c.eps, c.incoming);
        const double wl = c.wl;
        const bool dark = c.temperature < 100.0 || wl < 1e-50;  // B is 0
        const double expected = std::isnan(c.out) ? planck(wl, c.temperature) : c.out;
        if (dark) REQUIRE(plumora::physics::planck_radiance(wl, c.temperature) == 0.0);
        double out = c.incoming;
        plumora::transfer_through_slab(&wl, 1, &c.eps, c.temperature, c.length, &out);
        CHECK(out == Approx(expected).epsilon(1e-12));

        const D eps = D::variable(c.eps, 0);
        D dual = D::variable(c.incoming, 3);
        plumora::transfer_through_slab(&wl, 1, &eps, D::variable(c.temperature, 1), D::variable(c.length, 2), &dual);
        CHECK(dual.v == out);

        double d_eps = 0.0, d_in = 0.0, d_t = 0.0, d_len = 0.0;
        const double seed = 1.0;
        plumora::slab_step_adjoint(&wl, 1, c.temperature, c.length, &c.eps, &c.incoming, &seed, &d_eps, &d_in, d_t,
                                   d_len);
        const double adjoint[4] = {d_eps, d_t, d_len, d_in};
        for (int lane = 0; lane < 4; ++lane) {
            CAPTURE(lane);
            REQUIRE(std::isfinite(dual.d[lane]));
            CHECK(dual.d[lane] == Approx(adjoint[lane]).epsilon(1e-12));
        }
        CHECK(d_in == c.transmission);
        if (c.transmission == 0.0 && !dark) {
            // Opaque: the radiance is B, dB/dT = B x e^x / (e^x - 1) / T.
            const double x = 1.9864458571489286e-25 / (wl * 1e-9 * 1.380649e-23 * c.temperature);
            const double slope = expected * x / -std::expm1(-x) / c.temperature;
            CHECK(d_t == Approx(slope).epsilon(1e-12));
            CHECK(d_eps == 0.0);
            CHECK(d_len == 0.0);
        }
        if (dark) CHECK((d_eps == 0.0 && d_t == 0.0 && d_len == 0.0));
    }
}

// At 60 K and 400 nm B is about 1e-247: B^2 underflows, which the adjoint's
// partial in B divided by. Central differences of the double step (its
// values are normal doubles) against the dual lanes and the adjoint; B moves
// by x dT / T with x = 600 here, so the step is a hundredth of the usual one.
TEST_CASE("a slab whose Planck radiance squared underflows has the partials of its differences") {
    constexpr double kColdStep = 1e-7;
    const double wl = 400.0, temperature = 60.0, length = 1e-3;
    const double b = plumora::physics::planck_radiance(wl, temperature);
    REQUIRE(b > 0.0);
    REQUIRE(b * b == 0.0);
    for (const double depth : {0.0, 0.5, 3.0}) {
        for (const double incoming : {0.0, 0.4 * b}) {
            CAPTURE(depth, incoming);
            const double x0[4] = {depth * b / length, temperature, length, incoming};
            const auto step = [&](const double* x) {
                double out = x[3];
                plumora::transfer_through_slab(&wl, 1, &x[0], x[1], x[2], &out);
                return out;
            };
            using D = plumora::Dual<4>;
            const D eps = D::variable(x0[0], 0);
            D dual = D::variable(x0[3], 3);
            plumora::transfer_through_slab(&wl, 1, &eps, D::variable(x0[1], 1), D::variable(x0[2], 2), &dual);
            double d_eps = 0.0, d_in = 0.0, d_t = 0.0, d_len = 0.0;
            const double seed = 1.0;
            plumora::slab_step_adjoint(&wl, 1, temperature, length, &x0[0], &incoming, &seed, &d_eps, &d_in, d_t,
                                       d_len);
            const double adjoint[4] = {d_eps, d_t, d_len, d_in};
            for (int lane = 0; lane < 4; ++lane) {
                CAPTURE(lane);
                double x[4] = {x0[0], x0[1], x0[2], x0[3]};
                const double h = kColdStep * (x[lane] != 0.0 ? x[lane] : b / length);
                x[lane] = x0[lane] + h;
                const double up = step(x);
                x[lane] = x0[lane] - h;
                const double numeric = (up - step(x)) / (2.0 * h);
                // A partial that is 0 is compared on the scale of b per unit of the input.
                const double scale = std::max(std::abs(numeric), b / (x0[lane] != 0.0 ? x0[lane] : b / length));
                CHECK(dual.d[lane] == Approx(numeric).epsilon(kTolerance).margin(kTolerance * scale));
                CHECK(adjoint[lane] == Approx(numeric).epsilon(kTolerance).margin(kTolerance * scale));
            }
        }
    }
}

// An optically thin slab emits eps L: 1 - t is formed without cancellation
// (it used to drift by 1e-4 at an optical depth of 1e-13 and vanish below
// 1e-16), in every scalar mode: doubles, the dual lanes (eps, T, L) and the
// adjoint, from zero radiance and in front of incoming light.
TEST_CASE("an optically thin slab emits eps L in every scalar mode") {
    using D = plumora::Dual<4>;
    const double wl = 500.0, temperature = 9000.0;
    const double eps = 1e6;  // W m^-4 sr^-1: an optical depth of about 1e-20 per metre
    const double b = planck(wl, temperature);
    for (const double incoming : {0.0, 0.3 * b}) {
        for (double length = 1e-12; length >= 1e-30; length /= 10.0) {
            CAPTURE(incoming, length);
            double out = incoming;
            plumora::transfer_through_slab(&wl, 1, &eps, temperature, length, &out);
            // (In front of light, what the slab adds is below the rounding of I.)
            if (incoming == 0.0) CHECK(out / length == Approx(eps).epsilon(1e-12));

            D dual = D::variable(incoming, 3);
            const D e = D::variable(eps, 0);
            plumora::transfer_through_slab(&wl, 1, &e, D::variable(temperature, 1), D::variable(length, 2), &dual);
            CHECK(dual.v == out);
            // d out / d eps = (1 - I / B) t L, d out / d L = (1 - I / B) t eps
            CHECK(dual.d[0] / length == Approx(1.0 - incoming / b).epsilon(1e-12));
            CHECK(dual.d[2] == Approx((1.0 - incoming / b) * eps).epsilon(1e-12));

            double d_eps = 0.0, d_in = 0.0, d_t = 0.0, d_len = 0.0;
            const double seed = 1.0;
            plumora::slab_step_adjoint(&wl, 1, temperature, length, &eps, &incoming, &seed, &d_eps, &d_in, d_t,
                                       d_len);
            CHECK(d_eps == Approx(dual.d[0]).epsilon(1e-12));
            CHECK(d_len == Approx(dual.d[2]).epsilon(1e-12));
            CHECK(d_t == Approx(dual.d[1]).epsilon(1e-9).margin(1e-9 * std::abs(dual.d[2]) * length / temperature));
        }
    }
}
