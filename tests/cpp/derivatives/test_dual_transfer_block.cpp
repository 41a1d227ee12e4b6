#include <catch2/catch.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "derivatives/dual.hpp"
#include "plasma/planck.hpp"
#include "plasma/slab_transfer.hpp"

using plumora::Dual;

namespace {

// Lanes against the dual evaluation, to kRounding of each value: a margin on
// a lane's largest value would pass anything at the points where the lane is
// small, such as the partials through t of an opaque slab (down to 1e-31 of
// the lane's largest at depth 30).
constexpr double kRounding = 1e-12;

// One slab step over a few wavelengths: optical depth at the first, the
// state, the incoming radiance as a fraction of B (negative: none), and
// whether the lanes move T and L (the state's lanes) or only eps and I.
struct StepCase {
    double depth, temperature, length, incoming;
    bool state_moves;
};

const StepCase CASES[] = {
    {1e-4, 9000.0, 1e-3, -1.0, true},  {0.7, 12000.0, 2e-3, -1.0, true}, {30.0, 7000.0, 5e-4, -1.0, false},
    {0.05, 9000.0, 1e-3, 0.4, true},   {2.0, 15000.0, 1e-2, 1.3, true},  {0.3, 8000.0, 1e-3, 0.2, false},
};

const double WAVELENGTHS[] = {250.0, 393.4, 500.0, 656.3, 880.0};

template <int N>
Dual<N> seeded(double value, double size, int input, bool moves) {
    Dual<N> x(value);
    for (int l = 0; moves && l < N; ++l) x.d[l] = size * (0.25 + 0.13 * l - 0.07 * input * (l % 2));
    return x;
}

}  // namespace

// Reference: the step's formula in dual arithmetic, (1 - t) B from zero
// radiance and t I + (1 - t) B from I (slab_transfer.hpp), for the lanes,
// which the block forms from its partials; the values are those of the
// double step bit for bit.
TEMPLATE_TEST_CASE_SIG("the slab step from partials equals the dual slab step lane by lane", "", ((int N), N), 1, 2,
                       4, 8) {
    using D = Dual<N>;
    for (const StepCase& c : CASES) {
        CAPTURE(c.depth, c.temperature, c.incoming, c.state_moves);
        const D t = seeded<N>(c.temperature, c.temperature, 0, c.state_moves);
        const D length = seeded<N>(c.length, c.length, 1, c.state_moves);
        const std::size_t n = std::size(WAVELENGTHS);
        std::vector<D> eps(n), incoming(n), expected(n);
        std::vector<double> eps_values(n), values(n);
        const double b0 = plumora::physics::planck_radiance(WAVELENGTHS[0], c.temperature);
        for (std::size_t i = 0; i < n; ++i) {
            const double e = c.depth * b0 / c.length * (1.0 + 0.3 * i);
            eps[i] = seeded<N>(e, e, 2 + static_cast<int>(i), true);
            const double b = plumora::physics::planck_radiance(WAVELENGTHS[i], c.temperature);
            incoming[i] = seeded<N>(c.incoming * b, b, 7 + static_cast<int>(i), c.incoming >= 0.0);
            const D planck = plumora::physics::planck_radiance(WAVELENGTHS[i], t);
            const D x = -eps[i] / planck * length;
            const D absorbed = plumora::physics::absorption(x);  // 1 - t without cancellation
            expected[i] = c.incoming < 0.0 ? absorbed * planck : exp(x) * incoming[i] + absorbed * planck;
            eps_values[i] = e;
            values[i] = c.incoming < 0.0 ? 0.0 : incoming[i].v;
        }
        plumora::transfer_through_slab(WAVELENGTHS, n, eps_values.data(), c.temperature, c.length, values.data());
        std::vector<D> got(n);
        if (c.incoming < 0.0) {
            plumora::slab_step_block(WAVELENGTHS, n, eps.data(), t, length, nullptr, got.data());
        } else {
            got = incoming;  // the step in place, as the layer recursion takes it
            plumora::transfer_through_slab(WAVELENGTHS, n, eps.data(), t, length, got.data());
        }
        for (int l = 0; l < N; ++l) {
            for (std::size_t i = 0; i < n; ++i) {
                CAPTURE(l, i);
                REQUIRE(got[i].v == values[i]);  // bit for bit
                CHECK(got[i].v == Approx(expected[i].v).epsilon(kRounding));
                CHECK(got[i].d[l] == Approx(expected[i].d[l]).epsilon(kRounding));
            }
        }
    }
}
