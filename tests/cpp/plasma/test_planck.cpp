#include <catch2/catch.hpp>

#include <cmath>

#include "derivatives/dual.hpp"
#include "plasma/planck.hpp"

using plumora::Dual;

namespace {

constexpr double kTwoHc2 = 1.1910429723971884e-16;  // 2 h c^2, W m^2
constexpr double kHcOverK = 1.9864458571489286e-25 / 1.380649e-23;  // h c / k, m K

}  // namespace

TEST_CASE("the temperature derivative of Planck's law holds from a hot plasma to one B barely represents") {
    // (wavelength nm, temperature K): x = hc / (lambda k T) from 1.4 to 700.
    const auto [wavelength, temperature] = GENERATE(table<double, double>({
        {500.0, 20000.0},  // x = 1.4
        {390.0, 9000.0},   // x = 4.1
        {390.0, 300.0},    // x = 123
        {390.0, 100.0},    // x = 369: B / (e^x - 1) lies below the smallest double
        {390.0, 90.0},     // x = 410
        {900.0, 40.0},     // x = 400
        {200.0, 120.0},    // x = 600: the tangent of e^x is near overflow
        {400.0, 51.5},     // x = 698: B near the smallest double
    }));
    CAPTURE(wavelength, temperature);
    const double l = wavelength * 1e-9;
    const double x = kHcOverK / (l * temperature);
    // dB/dT = B x / T e^x / (e^x - 1), written as B x / T / (1 - e^-x).
    const double b = kTwoHc2 / std::pow(l, 5) / std::expm1(x);
    const double slope = b * x / temperature / -std::expm1(-x);
    REQUIRE(slope > 0.0);
    using plumora::physics::planck_radiance;
    using plumora::physics::planck_radiance_pow;
    for (const auto planck : {planck_radiance<Dual<1>>, planck_radiance_pow<Dual<1>>}) {
        const Dual<1> r = planck(wavelength, Dual<1>::variable(temperature, 0));
        CHECK(r.v == Approx(b).epsilon(1e-12));
        CHECK(r.d[0] == Approx(slope).epsilon(1e-12));
    }
}
