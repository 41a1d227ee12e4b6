#include <catch2/catch.hpp>

#include <cmath>
#include <limits>
#include <vector>

#include "derivatives/adjoint_loss.hpp"
#include "derivatives/dual.hpp"

using plumora::Dual;

namespace {

constexpr double kStep = 1e-6;
constexpr double kTolerance = 1e-6;

// Independent reference of the normalised loss, generic over the scalar so the
// same code gives forward-mode derivatives.
template <class T>
T reference_loss(const std::vector<T>& y, const std::vector<double>& yt, int norm, int loss,
                 const std::vector<double>& w, const T& scale) {
    using std::abs;
    using std::log;
    const std::size_t n = y.size();
    double m = 0.0;
    for (double v : yt) m = v > m ? v : m;
    std::vector<T> a(n);
    if (norm == 2) {
        for (std::size_t i = 0; i < n; ++i) a[i] = y[i] / (scale * m);
    } else if (norm == 1) {
        T syy = 0.0, sym = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            syy += y[i] * y[i];
            sym += yt[i] * y[i];
        }
        const T c = syy / (sym + 1e-30);
        for (std::size_t i = 0; i < n; ++i) a[i] = y[i] / (c * m);
    } else {
        T f = 0.0;
        for (const T& v : y)
            if (v > f) f = v;
        if (f <= 0.0) f = 1.0;
        for (std::size_t i = 0; i < n; ++i) a[i] = y[i] / f;
    }
    T sum = 0.0;
    const bool weighted = loss == 4 && w.size() == n;
    double wsum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double b = yt[i] / m;
        const T d = a[i] - b;
        switch (weighted ? 4 : (loss >= 0 && loss <= 3 ? loss : 0)) {
            case 1: sum += d * d / (b * b + 0.05); break;
            case 2: sum += abs(d); break;
            case 3: {
                const T l = log(a[i] + 1.0) - log(b + 1.0);
                sum += l * l;
                break;
            }
            case 4:
                sum += w[i] * d * d;
                wsum += w[i];
                break;
            default: sum += d * d;
        }
    }
    return weighted ? sum / (wsum + 1e-30) : sum;
}

}  // namespace

TEST_CASE("normalised loss adjoint equals forward mode and central differences") {
    const int norm = GENERATE(0, 1, 2, 3, -1);
    const int loss = GENERATE(0, 1, 2, 3, 4, 5, -1);
    const bool with_weights = GENERATE(false, true);
    CAPTURE(norm, loss, with_weights);
    // Five points with a unique simulated maximum (index 2) and no ties a = b.
    const std::vector<double> y = {0.3, 1.1, 2.5, 0.7, 1.9};
    const std::vector<double> yt = {0.2, 1.4, 2.0, 0.9, 1.3};
    const std::vector<double> w = with_weights ? std::vector<double>{1.0, 0.5, 2.0, 0.1, 3.0} : std::vector<double>{};
    const double scale = 1.7;
    const std::size_t n = y.size();

    std::vector<double> dy(n, 0.0);
    double dscale = 0.0;
    plumora::normalized_loss_adjoint(y.data(), n, yt.data(), norm, loss, w.empty() ? nullptr : w.data(), scale,
                                     w.size(), 1.0, dy.data(), &dscale);

    // Forward mode: one lane per y value, one for the scale.
    std::vector<Dual<6>> yd(n);
    for (std::size_t i = 0; i < n; ++i) yd[i] = Dual<6>::variable(y[i], static_cast<int>(i));
    const Dual<6> Ld = reference_loss(yd, yt, norm, loss, w, Dual<6>::variable(scale, 5));
    for (std::size_t i = 0; i < n; ++i) {
        CAPTURE(i);
        CHECK(dy[i] == Approx(Ld.d[i]).epsilon(1e-12).margin(1e-14));
        std::vector<double> yp = y, ym = y;
        yp[i] += kStep;
        ym[i] -= kStep;
        const double fd = (reference_loss(yp, yt, norm, loss, w, scale) - reference_loss(ym, yt, norm, loss, w, scale)) /
                          (2 * kStep);
        CHECK(dy[i] == Approx(fd).epsilon(kTolerance).margin(1e-8));
    }
    CHECK(dscale == Approx(Ld.d[5]).epsilon(1e-12).margin(1e-14));
    if (norm != 2) CHECK(dscale == 0.0);
}

TEST_CASE("normalised loss adjoint: seed scales, shadows accumulate, n = 0 adds nothing") {
    const std::vector<double> y = {0.3, 1.1, 2.5}, yt = {0.2, 1.4, 2.0};
    std::vector<double> once(3, 0.0), twice(3, 1.0);
    double s1 = 0.0, s2 = 0.0;
    plumora::normalized_loss_adjoint(y.data(), 3, yt.data(), 2, 0, nullptr, 1.3, 0, 1.0, once.data(), &s1);
    plumora::normalized_loss_adjoint(y.data(), 3, yt.data(), 2, 0, nullptr, 1.3, 0, 2.0, twice.data(), &s2);
    for (int i = 0; i < 3; ++i) CHECK(twice[i] == Approx(1.0 + 2.0 * once[i]));
    CHECK(s2 == Approx(2.0 * s1));
    double s0 = 5.0;
    plumora::normalized_loss_adjoint(nullptr, 0, nullptr, 2, 0, nullptr, 1.3, 0, 1.0, nullptr, &s0);
    CHECK(s0 == 5.0);
}

TEST_CASE("MaxNorm adjoint with no positive simulated value uses the constant divisor") {
    // f = 1: a = y, so dL/dy = 2 (y - b) for L2.
    const std::vector<double> y = {-0.5, 0.0, -0.2}, yt = {1.0, 2.0, 4.0};
    std::vector<double> dy(3, 0.0);
    plumora::normalized_loss_adjoint(y.data(), 3, yt.data(), 0, 0, nullptr, 0.0, 0, 1.0, dy.data(), nullptr);
    for (int i = 0; i < 3; ++i) CHECK(dy[i] == Approx(2.0 * (y[i] - yt[i] / 4.0)));
}

TEST_CASE("normalised loss adjoint at a NaN spectrum is NaN, never a finite slope") {
    // A NaN measured value makes the measured maximum NaN: every adjoint is
    // NaN. A NaN simulated value at least makes its own adjoint NaN (every one
    // under MaxNorm and AnalyticNorm, whose divisors it sets).
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const int norm = GENERATE(0, 1, 2);
    const int loss = GENERATE(0, 1, 2, 3, 4);
    const bool in_measured = GENERATE(false, true);
    CAPTURE(norm, loss, in_measured);
    std::vector<double> y = {0.3, 1.1, 2.5}, yt = {0.2, 1.4, 2.0};
    (in_measured ? yt : y)[1] = nan;
    const std::vector<double> w = {1.0, 0.5, 2.0};
    std::vector<double> dy(3, 0.0);
    double dscale = 0.0;
    plumora::normalized_loss_adjoint(y.data(), 3, yt.data(), norm, loss, w.data(), 1.7, 3, 1.0, dy.data(), &dscale);
    CHECK(std::isnan(dy[1]));
    if (in_measured || norm != 2) {
        CHECK(std::isnan(dy[0]));
        CHECK(std::isnan(dy[2]));
    }
    if (norm == 2) CHECK(std::isnan(dscale));
}

namespace {

// The L2 loss under AnalyticNorm in long double, whose exponent range holds
// what double cannot: a reference for a simulation far below the measured
// scale.
long double analytic_l2_loss(const std::vector<long double>& y, const std::vector<double>& yt) {
    long double m = 0.0L, syy = 0.0L, sym = 0.0L;
    for (std::size_t i = 0; i < y.size(); ++i) {
        m = std::max(m, static_cast<long double>(yt[i]));
        syy += y[i] * y[i];
        sym += yt[i] * y[i];
    }
    const long double divisor = syy / (sym + 1e-30L) * m;
    long double sum = 0.0L;
    for (std::size_t i = 0; i < y.size(); ++i) {
        const long double d = y[i] / divisor - yt[i] / m;
        sum += d * d;
    }
    return sum;
}

}  // namespace

TEST_CASE("AnalyticNorm adjoint of a simulation far below the measured scale, in units of a power of two") {
    // y of size `level` against a measured spectrum near 1e14: below about
    // 1e-45 the guard 1e-30 sets the scale c, a = y (S_ym + 1e-30) / (S_yy m)
    // is huge and dL/dy grows as 1 / level^3 while L stays finite, down to
    // where S_yy underflows (about 1e-161). Beyond 2^512 (from about 1e-80;
    // beyond the double range from about 1e-132) the adjoint comes in units of
    // 2^e, e > 0, its largest entry below 2, so that the pass after it has
    // room to grow; below 2^512 it comes as it is. Times 2^e it is the
    // long-double derivative (central differences, relative step 1e-7).
    const double level = GENERATE(1e-70, 1e-100, 1e-125, 1e-135, 1e-140, 1e-150, 1e-155);
    CAPTURE(level);
    const std::vector<double> shape = {0.3, 1.1, 2.5, 0.7, 1.9};
    const std::vector<double> yt = {2e13, 1.4e14, 2e14, 9e13, 1.3e14};
    std::vector<double> y(shape.size());
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = shape[i] * level;
    std::vector<double> dy(y.size(), 0.0);
    const plumora::LossAdjointScale reported =
        plumora::normalized_loss_adjoint(y.data(), y.size(), yt.data(), 1, 0, nullptr, 0.0, 0, 1.0, dy.data(), nullptr);
    REQUIRE(reported.finite_loss);
    long double largest = 0.0L;
    for (std::size_t i = 0; i < y.size(); ++i) {
        CAPTURE(i);
        CHECK(std::isfinite(dy[i]));
        std::vector<long double> yp(y.begin(), y.end()), ym(y.begin(), y.end());
        const long double h = 1e-7L * yp[i];
        yp[i] += h;
        ym[i] -= h;
        const long double fd = (analytic_l2_loss(yp, yt) - analytic_l2_loss(ym, yt)) / (2.0L * h);
        largest = std::max(largest, std::abs(fd));
        const long double scaled = std::ldexp(static_cast<long double>(dy[i]), reported.exponent);
        CHECK(static_cast<double>(scaled / fd) == Approx(1.0).epsilon(1e-6));
        if (reported.exponent > 0) CHECK(std::abs(dy[i]) < 2.0);
    }
    CHECK((reported.exponent > 0) == (largest > 0x1p512L));
}

TEST_CASE("normalised loss adjoint: a loss that is not finite adds NaN everywhere and says so") {
    // (normalisation, simulated values, measured values): the loss each gives.
    struct Case {
        const char* what;
        int norm;
        std::vector<double> y, yt;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case c = GENERATE_COPY(values<Case>({
        {"AnalyticNorm of an all-zero simulation (0/0)", 1, {0.0, 0.0, 0.0}, {1.0, 3.0, 2.0}},
        {"AnalyticNorm, S_yy underflowing to 0 (a infinite)", 1, {1e-170, 3e-170, 2e-170}, {1e14, 3e14, 2e14}},
        {"AnalyticNorm, a finite but its squares overflowing", 1, {1e-150, 3e-150, 2e-150}, {1e-40, 3e-40, 2e-40}},
        {"MaxNorm of a NaN measured value", 0, {1.0, 2.0, 3.0}, {1.0, nan, 2.0}},
        {"OptimizedScaleNorm with a zero measured spectrum", 2, {1.0, 2.0, 3.0}, {0.0, 0.0, 0.0}},
    }));
    CAPTURE(c.what);
    std::vector<double> dy(c.y.size(), 0.25);
    double dscale = 0.5;
    const plumora::LossAdjointScale reported = plumora::normalized_loss_adjoint(
        c.y.data(), c.y.size(), c.yt.data(), c.norm, 0, nullptr, 1.3, 0, 1.0, dy.data(), &dscale);
    CHECK_FALSE(reported.finite_loss);
    for (const double v : dy) CHECK(std::isnan(v));
    CHECK(std::isnan(dscale));
}
