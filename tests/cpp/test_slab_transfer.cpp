/*
 * Tests transfer_through_slab, which updates the radiance in out in place across one homogeneous
 * slab given its emission coefficients, temperature and depth. Every expectation fits out = out t
 * + B (1 - t), with B the Planck radiance and t = exp(-eps depth / B). The cases cover one slab
 * from zero, two stacked slabs, zero depth and the optically thick limit, all against a Planck
 * function re-derived here.
 */
#include <catch2/catch.hpp>

#include <cmath>
#include <vector>

#include "plasma/slab_transfer.hpp"

namespace {

// Planck radiance re-derived from its constants (2hc^2, hc, k), W m^-3 sr^-1.
double planck(double wavelength_nm, double temperature) {
    // Wavelengths are given in nm and converted to metres for the constants in SI units.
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
        // The optical depth is eps / B times the depth, so absorption follows from emission and
        // temperature alone.
        CHECK(out[i] == Approx((1.0 - std::exp(-eps[i] / b * 2e-3)) * b).epsilon(1e-12));
    }
    // Zero emission means zero optical depth, so nothing is added and the radiance stays exactly
    // zero.
    CHECK(out[2] == 0.0);
}

TEST_CASE("two identical slabs give B (1 - t^2)") {
    const std::vector<double> wl = {400.0, 600.0};
    const std::vector<double> eps = {5e11, 2e13};
    std::vector<double> out(2, 0.0);
    // The second call takes the first slab's output as its incoming radiance, so the two calls
    // stack two slabs.
    for (int k = 0; k < 2; ++k)
        plumora::transfer_through_slab(wl.data(), wl.size(), eps.data(), 11000.0, 1e-3,
                                       out.data());
    for (std::size_t i = 0; i < wl.size(); ++i) {
        const double b = planck(wl[i], 11000.0);
        const double x = eps[i] / b * 1e-3;
        // 1 - t^2 = (1 - t)(1 + t), 1 - t formed without cancellation; the
        // transfer step itself forms 1 - t directly, good to about 1e-16 / x.
        CHECK(out[i] == Approx(-std::expm1(-x) * (1.0 + std::exp(-x)) * b).epsilon(1e-9));
    }
}

TEST_CASE("a slab of zero depth passes the incoming radiance unchanged") {
    const std::vector<double> wl = {350.0, 450.0};
    const std::vector<double> eps = {1e14, 1e9};
    std::vector<double> out = {1.25e13, 7.0e11};
    const std::vector<double> before = out;
    plumora::transfer_through_slab(wl.data(), wl.size(), eps.data(), 8000.0, 0.0, out.data());
    // Zero depth makes t exactly 1, so the incoming radiance passes bit for bit.
    CHECK(out == before);
}

TEST_CASE("an optically thick slab radiates its Planck radiance whatever enters") {
    const std::vector<double> wl = {500.0};
    const std::vector<double> eps = {1e30};
    std::vector<double> out = {123.0};
    // An emission of 1e30 over 1 m drives t to zero, so the incoming 123 leaves no trace.
    plumora::transfer_through_slab(wl.data(), wl.size(), eps.data(), 10000.0, 1.0, out.data());
    CHECK(out[0] == Approx(planck(500.0, 10000.0)).epsilon(1e-12));
}
