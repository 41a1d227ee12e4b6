/*
 * Checks that the forward-mode Dual type carries derivatives correctly. Unary functions and
 * arithmetic are compared with central differences in every lane, and compound assignment with
 * hand-derived product and quotient rules. Comparisons, max, min and abs branch on values alone,
 * and pow at a negative base keeps a finite slope. voigt_profile instantiated with duals is
 * compared with differences of its double instantiation. central_difference supplies the numerical
 * reference, and each UnaryCase pairs a dual and a double version of one function at one point.
 */
#include <catch2/catch.hpp>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "derivatives/dual.hpp"
#include "plasma/voigt_profile.hpp"

using plumora::Dual;

namespace {

constexpr double kStep = 1e-6;       // relative central-difference step
// Rounding in the difference is about 2e-16 / kStep = 2e-10 relative, and truncation is of order
// kStep squared, both well inside this.
constexpr double kTolerance = 1e-7;  // relative agreement with the difference

// Central difference of f at x with a step relative to |x|.
double central_difference(const std::function<double(double)>& f, double x) {
    // The step never falls below kStep: at x = 8600 h is 8.6e-3, while at x = 1.7e-3 it stays
    // 1e-6.
    const double h = kStep * std::max(1.0, std::abs(x));
    return (f(x + h) - f(x - h)) / (2.0 * h);
}

// The dual and plain members must compute the same function, since the plain one supplies both the
// expected value and the numerical slope.
struct UnaryCase {
    std::string name;
    std::function<Dual<2>(const Dual<2>&)> dual;
    std::function<double(double)> plain;
    double x;
};

}  // namespace

TEST_CASE("dual unary functions match central differences in every lane") {
    // Each function evaluated as a dual with lanes (1, -2.5) against its own
    // double version differentiated numerically.
    const std::vector<UnaryCase> cases = {
        {"exp", [](const Dual<2>& a) { return exp(a); }, [](double a) { return std::exp(a); }, 0.7},
        {"log", [](const Dual<2>& a) { return log(a); }, [](double a) { return std::log(a); }, 3.2},
        {"log10", [](const Dual<2>& a) { return log10(a); }, [](double a) { return std::log10(a); }, 8600.0},
        {"sqrt", [](const Dual<2>& a) { return sqrt(a); }, [](double a) { return std::sqrt(a); }, 1.7e-3},
        {"cbrt", [](const Dual<2>& a) { return cbrt(a); }, [](double a) { return std::cbrt(a); }, 27.5},
        {"pow(x, 2.5)", [](const Dual<2>& a) { return pow(a, 2.5); }, [](double a) { return std::pow(a, 2.5); }, 1.3},
        {"pow(x, 3)", [](const Dual<2>& a) { return pow(a, 3.0); }, [](double a) { return std::pow(a, 3.0); }, -1.3},
        {"pow(10, x)", [](const Dual<2>& a) { return pow(10.0, a); }, [](double a) { return std::pow(10.0, a); }, 0.37},
        {"pow(x, x)", [](const Dual<2>& a) { return pow(a, a); }, [](double a) { return std::pow(a, a); }, 1.9},
        {"abs(-x)", [](const Dual<2>& a) { return abs(a); }, [](double a) { return std::abs(a); }, -2.0},
        {"fabs(+x)", [](const Dual<2>& a) { return fabs(a); }, [](double a) { return std::fabs(a); }, 2.0},
        {"1/x", [](const Dual<2>& a) { return 1.0 / a; }, [](double a) { return 1.0 / a; }, 0.4},
        {"3 - x", [](const Dual<2>& a) { return 3.0 - a; }, [](double a) { return 3.0 - a; }, 0.4},
        {"x/7 + 2x", [](const Dual<2>& a) { return a / 7.0 + 2.0 * a; }, [](double a) { return a / 7.0 + 2.0 * a; }, 0.4},
        {"-x*x", [](const Dual<2>& a) { return -(a * a); }, [](double a) { return -(a * a); }, 1.1},
        {"x/(1+x)", [](const Dual<2>& a) { return a / (1.0 + a); }, [](double a) { return a / (1.0 + a); }, 0.8},
        {"sin(x)cos(x)", [](const Dual<2>& a) { return sin(a) * cos(a); },
         [](double a) { return std::sin(a) * std::cos(a); }, 0.3},
    };
    for (const auto& c : cases) {
        CAPTURE(c.name);
        Dual<2> x(c.x);
        // The lanes are seeded 1 and -2.5, so by the chain rule's linearity lane 1 must be exactly
        // -2.5 times lane 0.
        x.d = {1.0, -2.5};
        const Dual<2> y = c.dual(x);
        const double slope = central_difference(c.plain, c.x);
        // The value lane runs the same double operations as the plain version, hence the
        // near-exact tolerance.
        CHECK(y.v == Approx(c.plain(c.x)).epsilon(1e-15));
        CHECK(y.d[0] == Approx(slope).epsilon(kTolerance));
        CHECK(y.d[1] == Approx(-2.5 * slope).epsilon(kTolerance));
    }
}

// With a = 2 and b = 5: ab = 10 and a + b = 7, so the value is 10/7 + 4 - 2.5. The a-lane is
// (b(a+b) - ab)/(a+b)^2 = 25/49.
TEST_CASE("dual compound assignment and mixed operands follow the product and quotient rules") {
    auto a = Dual<3>::variable(2.0, 0);
    auto b = Dual<3>::variable(5.0, 1);
    Dual<3> c = a;
    c *= b;          // ab
    c /= a + b;      // ab / (a + b)
    c += 4.0;
    c -= b * 0.5;
    // d/da = b^2/(a+b)^2, d/db = a^2/(a+b)^2 - 0.5
    CHECK(c.v == Approx(10.0 / 7.0 + 4.0 - 2.5));
    CHECK(c.d[0] == Approx(25.0 / 49.0));
    CHECK(c.d[1] == Approx(4.0 / 49.0 - 0.5));
    // No variable seeds lane 2, so every operation must leave it exactly zero.
    CHECK(c.d[2] == 0.0);
}

TEST_CASE("dual branches follow values: comparisons, max, min and abs") {
    auto a = Dual<1>::variable(2.0, 0);
    const Dual<1> b = 3.0;
    CHECK(a < b);
    CHECK(a <= 2.0);
    CHECK(3.0 > a);
    CHECK(a == 2.0);
    CHECK(a != b);
    // b is a constant and the larger value, so max takes b's zero tangent.
    CHECK(max(a, b).d[0] == 0.0);
    CHECK(min(a, b).d[0] == 1.0);
    // With a constant first operand, max still follows the larger value and takes a's unit
    // tangent.
    CHECK(max(0.0, a).d[0] == 1.0);
    CHECK(max(a, 5.0).v == 5.0);
    CHECK(max(a, 5.0).d[0] == 0.0);
    CHECK(min(a, 5.0).d[0] == 1.0);
    // Ties keep the first operand's tangent; abs at 0 has slope +1.
    CHECK(max(a, Dual<1>(2.0)).d[0] == 1.0);
    CHECK(abs(Dual<1>::variable(0.0, 0)).d[0] == 1.0);
    // value_of drops the lanes of a dual and passes a plain double through unchanged.
    CHECK(value_of(a) == 2.0);
    CHECK(plumora::value_of(1.5) == 1.5);
    CHECK(isnan(Dual<1>(std::nan(""))));
    CHECK_FALSE(isfinite(Dual<1>(INFINITY)));
}

TEST_CASE("pow with a constant exponent keeps a finite slope at a negative base") {
    // The exponent lane is zero, so the log of the negative base never enters.
    const auto x = Dual<1>::variable(-2.0, 0);
    // y = x^3, so the expected slope is 3x^2 = 12 at x = -2.
    const Dual<1> y = pow(x, Dual<1>(3.0));
    CHECK(y.v == -8.0);
    CHECK(y.d[0] == Approx(12.0));
    // At base 0 and exponent 0 the slope must come out exactly 0, not NaN.
    CHECK(pow(Dual<1>::variable(0.0, 0), 0.0).d[0] == 0.0);
}

TEST_CASE("voigt_profile instantiated with duals gives its partial derivatives") {
    // Lanes: offset, sigma, gamma. Reference: central differences of the
    // double instantiation at offsets inside, near and far from the core.
    const double sigma = 0.0042, gamma = 0.0031;
    // Offsets 0 and 0.001 lie in the core, -0.0075 about two widths out, and 0.04 and -0.3 in the
    // far wings.
    const std::vector<double> offsets = {0.0, 0.001, -0.0075, 0.04, -0.3};
    for (double offset : offsets) {
        CAPTURE(offset);
        const auto v = plumora::voigt_profile(Dual<3>::variable(offset, 0), Dual<3>::variable(sigma, 1),
                                              Dual<3>::variable(gamma, 2));
        CHECK(v.v == Approx(plumora::voigt_profile(offset, sigma, gamma)).epsilon(1e-14));
        const double fd_offset = central_difference(
            [&](double o) { return plumora::voigt_profile(o, sigma, gamma); }, offset);
        const double fd_sigma = central_difference(
            [&](double s) { return plumora::voigt_profile(offset, s, gamma); }, sigma);
        const double fd_gamma = central_difference(
            [&](double g) { return plumora::voigt_profile(offset, sigma, g); }, gamma);
        // A partial of the profile scales roughly as its value over a width, so this absolute
        // margin tracks how small the partials become in the wings.
        const double scale = std::abs(v.v) / sigma;  // natural size of a partial
        CHECK(v.d[0] == Approx(fd_offset).margin(1e-7 * scale));
        CHECK(v.d[1] == Approx(fd_sigma).margin(1e-7 * scale));
        CHECK(v.d[2] == Approx(fd_gamma).margin(1e-7 * scale));
    }
}
