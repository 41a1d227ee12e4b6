#include <catch2/catch.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "derivatives/dual.hpp"
#include "plasma/emission_kernel.hpp"
#include "plasma/line_drawing.hpp"

using plumora::Dual;
using plumora::VoigtShape;
using plumora::physics::LineProfile;

namespace {

// Lanes against the dual evaluation: to kRounding of each value, or where a
// lane vanishes but for rounding, of the lane's largest value times the
// point's profile value over the largest (far from the centre a lane is as
// small as the profile: 1e-136 of its largest in the case beyond the paired form).
constexpr double kRounding = 1e-12;

// A drawn line's inputs and which of them the lanes move: the amplitude alone
// (a ratio's lane), the Lorentzian width and the amplitude (the density's),
// or everything (the temperature's).
struct ProfileCase {
    std::string name;
    double sigma, gamma, centre, amplitude;
    bool widths_move, centre_moves;
    double first, last;  // grid, nm
    int points;
};

const ProfileCase CASES[] = {
    {"amplitude only", 0.004, 0.002, 400.0, 3e12, false, false, 399.95, 400.06, 37},
    {"widths and amplitude", 0.004, 0.002, 400.0, 3e12, true, false, 399.9, 400.1, 41},
    {"everything, Doppler only", 0.003, 0.0, 400.013, 1e10, true, true, 399.97, 400.05, 23},
    {"everything, Lorentzian wings", 0.001, 0.02, 400.0, 5e11, true, true, 398.0, 402.0, 401},
    // |x| beyond 2^200 past the first points: each term divided alone there.
    {"everything, beyond the paired form", 1e-70, 0.0, 400.0, 2.0, true, true, 400.0, 400.01, 19},
};

// Lane l of an input: its own size times a pattern that differs per input.
template <int N>
Dual<N> seeded(double value, double size, int input, bool moves) {
    Dual<N> x(value);
    for (int l = 0; moves && l < N; ++l) x.d[l] = size * (0.3 + 0.17 * l - 0.11 * input * (l % 3));
    return x;
}

template <int N>
LineProfile<Dual<N>> dual_profile(const ProfileCase& c) {
    const Dual<N> sigma = seeded<N>(c.sigma, c.sigma, 0, c.widths_move);
    const Dual<N> gamma = seeded<N>(c.gamma, c.gamma > 0.0 ? c.gamma : 1e-3, 1, c.widths_move);
    const Dual<N> centre = seeded<N>(c.centre, 1e-3, 2, c.centre_moves);
    const Dual<N> amplitude = seeded<N>(c.amplitude, c.amplitude, 3, true);
    return LineProfile<Dual<N>>{centre, amplitude, VoigtShape<Dual<N>>(sigma, gamma)};
}

std::vector<double> grid(const ProfileCase& c) {
    std::vector<double> wl(c.points);
    for (int k = 0; k < c.points; ++k) wl[k] = c.first + (c.last - c.first) * k / (c.points - 1);
    return wl;
}

template <int N>
void check_lanes(const std::vector<Dual<N>>& got, const std::vector<Dual<N>>& expected) {
    double peak = 0.0;
    for (const auto& e : expected) peak = std::max(peak, std::abs(e.v));
    for (int l = 0; l < N; ++l) {
        double size = 0.0;
        for (const auto& e : expected) size = std::max(size, std::abs(e.d[l]));
        for (std::size_t j = 0; j < expected.size(); ++j) {
            CAPTURE(l, j);
            REQUIRE(got[j].v == expected[j].v);  // bit for bit
            const double margin = peak > 0.0 ? kRounding * size * std::abs(expected[j].v) / peak : 0.0;
            CHECK(got[j].d[l] == Approx(expected[j].d[l]).epsilon(kRounding).margin(margin));
        }
    }
}

}  // namespace

// Reference: the profile's own templated arithmetic in dual numbers, which the
// blocks replace on the drawn points.
TEMPLATE_TEST_CASE_SIG("the chain-rule profile block equals the dual profile lane by lane", "", ((int N), N), 1, 2,
                       4, 8) {
    for (const ProfileCase& c : CASES) {
        CAPTURE(c.name);
        const LineProfile<Dual<N>> p = dual_profile<N>(c);
        const std::vector<double> wl = grid(c);
        std::vector<Dual<N>> got(wl.size()), expected(wl.size());
        plumora::evaluate_profile_block(p, wl.data(), static_cast<long>(wl.size()), got.data());
        for (std::size_t j = 0; j < wl.size(); ++j) expected[j] = p(wl[j]);
        check_lanes<N>(got, expected);
    }
}

TEMPLATE_TEST_CASE_SIG("a dual line walks in its own blocks to the double walk's span and values", "", ((int N), N),
                       1, 8) {
    for (const ProfileCase& c : CASES) {
        CAPTURE(c.name);
        const LineProfile<Dual<N>> p = dual_profile<N>(c);
        const LineProfile<double> values{p.centre.v, p.amplitude.v, VoigtShape<double>::value_shape(p.shape)};
        const std::vector<double> wl = grid(c);
        const long n = static_cast<long>(wl.size());
        for (double cutoff : {0.0, 1e-3 * c.amplitude, 0.3 * c.amplitude}) {
            CAPTURE(cutoff);
            std::vector<double> plain(wl.size(), 0.0);
            std::vector<Dual<N>> dual(wl.size(), Dual<N>(0.0)), expected(wl.size(), Dual<N>(0.0));
            const auto s = plumora::physics::draw_line_at_centre(values, cutoff, wl.data(), n, plain.data());
            const auto t = plumora::physics::draw_line_at_centre(p, cutoff, wl.data(), n, dual.data());
            CHECK((s.left_begin == t.left_begin && s.left_end == t.left_end && s.right_begin == t.right_begin &&
                   s.right_end == t.right_end));
            for (long k = 0; k < n; ++k) {
                const bool drawn = (k >= s.left_begin && k < s.left_end) || (k >= s.right_begin && k < s.right_end);
                if (drawn) expected[k] = p(wl[k]);
                CHECK(dual[k].v == plain[k]);
            }
            check_lanes<N>(dual, expected);
        }
    }
}
