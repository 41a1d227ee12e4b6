/*
 * Tests the time-profile helpers: relaxed_value, which returns a start value relaxing
 * exponentially towards an end value with time constant tau, sampled at the midpoint of
 * sub-interval i of width dt; add_weighted_sample, which adds a scaled sample onto a buffer; and
 * mix_two_states, which blends two states linearly by one weight. The last test runs relaxed_value
 * on Dual<4> and checks each forward-mode partial against its closed form.
 */
#include <catch2/catch.hpp>

#include <cmath>
#include <limits>
#include <vector>

#include "derivatives/dual.hpp"
#include "plasma/time_profiles.hpp"

TEST_CASE("relaxed values follow the exponential at sub-interval midpoints") {
    const double dt = 0.25e-6;
    for (int i = 0; i < 4; ++i) {
        CAPTURE(i);
        // The midpoint of sub-interval i, e.g. i = 0 gives t = 0.125e-6 s, about 0.64 tau.
        const double t = (i + 0.5) * dt;
        CHECK(plumora::relaxed_value(13000.0, 6500.0, 195e-9, i, dt) ==
              Approx(6500.0 + 6500.0 * std::exp(-t / 195e-9)).epsilon(1e-14));
    }
}

TEST_CASE("relaxation limits: tau 0 gives the end value, a huge tau the start value") {
    CHECK(plumora::relaxed_value(4e23, 8e22, 0.0, 0, 1e-7) == 8e22);
    // With tau = 1e300, exp(-t/tau) rounds to exactly 1, so the start value comes back bit for
    // bit; equal start and end below give that value whatever tau.
    CHECK(plumora::relaxed_value(13000.0, 6500.0, 1e300, 3, 1e-7) == 13000.0);
    CHECK(plumora::relaxed_value(2e-3, 2e-3, 5e-8, 7, 1e-7) == 2e-3);
}

TEST_CASE("weighted samples accumulate onto what is there") {
    const std::vector<double> sample = {1.0, 2.0, 4.0};
    std::vector<double> out = {10.0, 20.0, 30.0};
    plumora::add_weighted_sample(sample.data(), sample.size(), 0.5, out.data());
    // Each entry gains 0.5 times its sample: 10 + 0.5, 20 + 1, 30 + 2.
    CHECK(out == std::vector<double>{10.5, 21.0, 32.0});
}

TEST_CASE("two-state mixture: weights 1 and 0 pick one state, others extrapolate") {
    const std::vector<double> early = {2.0, 8.0};
    const std::vector<double> late = {1.0, 4.0};
    std::vector<double> out(2);
    plumora::mix_two_states(early.data(), late.data(), 2, 1.0, out.data());
    CHECK(out == early);
    plumora::mix_two_states(early.data(), late.data(), 2, 0.0, out.data());
    CHECK(out == late);
    plumora::mix_two_states(early.data(), late.data(), 2, 1.5, out.data());
    // Weight 1.5 gives 1.5 early - 0.5 late: 1.5*2 - 0.5*1 = 2.5 and 1.5*8 - 0.5*4 = 10.
    CHECK(out == std::vector<double>{2.5, 10.0});
}

TEST_CASE("the dual instance of a relaxed value carries the exact partials") {
    using D = plumora::Dual<4>;
    const double start = 13000.0, end = 6500.0, tau = 195e-9, dt = 199e-9;
    const int i = 2;
    // Each input is seeded as its own variable, so index 0 to 3 of d holds the partial by start,
    // end, tau and dt.
    const D x = plumora::relaxed_value(D::variable(start, 0), D::variable(end, 1),
                                       D::variable(tau, 2), i, D::variable(dt, 3));
    const double t = (i + 0.5) * dt;
    const double decay = std::exp(-t / tau);
    CHECK(x.v == plumora::relaxed_value(start, end, tau, i, dt));
    CHECK(x.d[0] == Approx(decay).epsilon(1e-14));         // d/d start = exp(-t/tau)
    CHECK(x.d[1] == Approx(1.0 - decay).epsilon(1e-14));   // d/d end = 1 - exp(-t/tau)
    // d/d tau = (start - end) exp(-t/tau) t / tau^2
    CHECK(x.d[2] == Approx((start - end) * decay * t / (tau * tau)).epsilon(1e-13));
    // d/d dt = -(start - end) exp(-t/tau) (i + 0.5) / tau
    CHECK(x.d[3] == Approx(-(start - end) * decay * (i + 0.5) / tau).epsilon(1e-13));
}
