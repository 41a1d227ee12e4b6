#include <catch2/catch.hpp>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "derivatives/dual.hpp"
#include "flat/enzyme_const_data.hpp"
#include "flat/instrument_kernels.hpp"
#include "instrument_reference.hpp"
#include "plasma/voigt_profile.hpp"

using namespace plumora;

namespace {

// A kernel transform of length fft_size: the three-tap average [1/4, 1/2, 1/4]
// in wrap-around layout.
std::vector<std::complex<double>> three_tap(std::int64_t fft_size) {
    std::vector<std::complex<double>> k(fft_size);
    k[0] = 0.5;
    k[1] = 0.25;
    k[fft_size - 1] = 0.25;
    fft_inplace(k.data(), fft_size);
    return k;
}

// The same average as an even kernel, for signals of up to n_signal values.
EvenKernelConvolution three_tap_even(std::int64_t n_signal) {
    return EvenKernelConvolution({0.25, 0.5, 0.25}, n_signal);
}

// An Aryelle record whose evaluation wavelengths are `points`.
EnzymeConstData aryelle_record(const std::vector<double>& points) {
    EnzymeConstData data;
    data.aryelle_sigma_slope = 6.3984e-5;
    data.aryelle_sigma_intercept = 0.0033232;
    data.grid = points;
    data.grid_size = static_cast<std::int64_t>(points.size());
    return data;
}

}  // namespace

TEST_CASE("fft_convolve: one clamped value per signal value, whatever the length") {
    const std::vector<double> signal{0.0, 4.0, 0.0, -8.0, 0.0};
    // A transform of a power-of-two length, or an even kernel padded for
    // signals of n values (a longer signal's tail is not transformed).
    const std::int64_t size = GENERATE(8, 16, 64);
    const bool even = GENERATE(false, true);
    CAPTURE(size, even);
    auto convolve = [&](const std::vector<double>& x, std::vector<double>& out) {
        if (even) {
            fft_convolve(x, three_tap_even(size), out);
        } else {
            fft_convolve(x, three_tap(size), size, out);
        }
    };
    std::vector<double> out{7.0};
    convolve(signal, out);
    REQUIRE(out.size() == signal.size());
    // Linear convolution [1, 2, 1, -2, -4, -2] / ... clamped at 0; with a
    // length >= 7 nothing wraps.
    const std::vector<double> expected{1.0, 2.0, 0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < out.size(); ++i) CHECK(out[i] == Approx(expected[i]).margin(1e-14));
    std::vector<double> with_nan = signal;
    with_nan[1] = std::numeric_limits<double>::quiet_NaN();
    convolve(with_nan, out);
    for (double v : out) CHECK(std::isnan(v));  // NaN spreads over the transform and stays NaN
}

TEST_CASE("sloping kernel clamps its result at 0") {
    // A record over 16 sloping wavelengths with its own transformed kernel.
    EnzymeConstData data;
    data.sloping_sigma_slope = 1e-4;
    data.sloping_sigma_intercept = 0.004;
    data.sloping_n = 16;
    data.grid_window = 16;
    data.fft_size = 16;
    for (int k = 0; k < 16; ++k) data.sloping_wavelengths.push_back(500.0 + 0.01 * k);
    data.kernel_fft = three_tap(16);
    std::vector<double> radiance(16);
    for (int k = 0; k < 16; ++k) radiance[k] = 1.0 + std::sin(0.7 * k);
    std::vector<double> y(16, 0.0);
    sloping_convolve_and_interpolate(radiance, &data, data.sloping_wavelengths.data(), 16, y);
    for (double v : y) CHECK(v > 0.0);
    // The object class would return the negated values; the flat kernel zeros.
    for (double& r : radiance) r = -r;
    std::vector<double> negated(16, 5.0);
    sloping_convolve_and_interpolate(radiance, &data, data.sloping_wavelengths.data(), 16, negated);
    for (double v : negated) CHECK(v == 0.0);
}

TEST_CASE("sloping response: a linear convolution over the widened grid, read at the own points") {
    // 6 margin points on each side of 16 own points; an uneven five-tap
    // kernel by offset m = -2 .. 2 (a reversed kernel would show), in
    // wrap-around order on 64 >= 28 + 2 * 2 points.
    const std::int64_t lead = 6, own = 16, size = own + 2 * lead, d = 64;
    const double taps[5] = {0.05, 0.2, 0.4, 0.25, 0.1};
    EnzymeConstData data;
    data.sloping_sigma_slope = 1e-4;
    data.sloping_sigma_intercept = 0.004;
    data.sloping_n = size;
    data.grid_lead = lead;
    data.grid_window = own;
    data.fft_size = d;
    for (std::int64_t k = 0; k < size; ++k) {
        data.sloping_wavelengths.push_back(499.9 + 0.01 * double(k) + 1e-4 * double(k * k));
    }
    data.kernel_fft.assign(d, 0.0);
    for (int m = -2; m <= 2; ++m) data.kernel_fft[(m + d) % d] = taps[m + 2];
    fft_inplace(data.kernel_fft.data(), d);
    std::vector<double> radiance(size);
    for (std::int64_t k = 0; k < size; ++k) radiance[k] = 1.0 + std::sin(0.7 * double(k)) + (k < lead ? 3.0 : 0.0);

    // Sample m is the weight of point j in the value at point j + m.
    const double* mu = data.sloping_wavelengths.data();
    auto width = [&](std::int64_t j) { return 1e-4 * mu[j] + 0.004; };
    std::vector<double> expected(own);
    for (std::int64_t l = 0; l < own; ++l) {
        double sum = 0.0;
        for (int m = -2; m <= 2; ++m) sum += taps[m + 2] * width(lead + l - m) * radiance[lead + l - m];
        expected[l] = sum / width(lead + l);
    }
    std::vector<double> y;
    sloping_profile_values(radiance, &data, y);
    REQUIRE(y.size() == std::size_t(own));
    for (std::int64_t l = 0; l < own; ++l) {
        CAPTURE(l);
        CHECK(y[l] == Approx(expected[l]).epsilon(1e-13));
    }
    // Resampled at the own points themselves, the values come back.
    std::vector<double> at_own(own, 0.0);
    sloping_convolve_and_interpolate(radiance, &data, mu + lead, own, at_own);
    for (std::int64_t l = 0; l < own; ++l) CHECK(at_own[l] == Approx(expected[l]).epsilon(1e-13));
}

TEST_CASE("generic response on a widened grid interpolates from its own window only") {
    // 300 grid points, the own window the 260 from point 20; measured points
    // inside, on the window's ends and beyond them, where the window's end
    // intervals are extended (the margin's values are not interpolated).
    EnzymeConstData data;
    data.grid_size = 300;
    data.grid_step = 0.01;
    data.grid_lead = 20;
    data.grid_window = 260;
    for (std::int64_t k = 0; k < data.grid_size; ++k) data.grid.push_back(399.8 + 0.01 * double(k));
    const std::vector<double> samples{0.25, 0.5, 0.25};
    data.kernel = std::make_shared<const EvenKernelConvolution>(samples, data.grid_size);
    std::vector<double> radiance(300);
    for (int k = 0; k < 300; ++k) radiance[k] = 1.5 + std::sin(0.05 * k) + 0.01 * k;
    std::vector<double> conv(300);
    for (int k = 0; k < 300; ++k) {
        conv[k] = 0.5 * radiance[k] + 0.25 * ((k > 0 ? radiance[k - 1] : 0.0) + (k < 299 ? radiance[k + 1] : 0.0));
    }
    const std::vector<double> wl{399.85, 400.0, 400.013, 401.234, 402.59, 402.6, 402.75};
    std::vector<double> y(wl.size(), 0.0), in_place(wl.size(), 0.0);
    convolve_and_interpolate(radiance, &data, wl.data(), std::int64_t(wl.size()), y);
    std::vector<double> storage = radiance;
    convolve_and_interpolate_in_place(storage, &data, wl.data(), std::int64_t(wl.size()), in_place);
    CHECK(in_place == y);
    for (std::size_t i = 0; i < wl.size(); ++i) {
        // Position on the window, whose point 0 is grid point 20 (400.0 nm).
        const double t = (wl[i] - data.grid[20]) / 0.01;
        const std::int64_t u = std::clamp<std::int64_t>(std::int64_t(std::floor(t)), 0, 258);
        const double f = t - double(u);
        CAPTURE(wl[i]);
        CHECK(y[i] == Approx((1 - f) * conv[20 + u] + f * conv[21 + u]).epsilon(1e-13));
    }
}

TEST_CASE("Aryelle: every wavelength convolved over the evaluation points, window edges excluded") {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> jitter(0.0, 0.004);
    std::vector<double> wl;
    double w = 400.0;
    for (int k = 0; k < 200; ++k) {
        wl.push_back(w);
        w += 0.004 + jitter(rng);
    }
    const AryellePoints points = aryelle_points(wl);
    REQUIRE(points.lead > 0);
    const EnzymeConstData data = aryelle_record(points.w);
    std::vector<double> radiance(points.w.size());
    for (std::size_t k = 0; k < radiance.size(); ++k) radiance[k] = 2.0 + std::cos(0.3 * double(k));
    std::vector<double> y(wl.size(), 0.0);
    direct_convolve_variable_width(radiance, &data, wl.data(), std::int64_t(wl.size()), y);
    const std::vector<double> reference = direct_aryelle(wl, points.w, radiance);
    for (std::size_t i = 0; i < wl.size(); ++i) {
        CAPTURE(i);
        CHECK(y[i] == Approx(reference[i]).epsilon(1e-13));
    }
    // The first and last wavelengths read the radiance beyond them: their
    // windows are as full as an inner one's (about 2 on a radiance near 2).
    CHECK(y.front() > 1.5);
    CHECK(y.back() > 1.5);
}

TEST_CASE("Aryelle window: bisection and linear scans agree on ascending wavelengths") {
    const std::vector<double> wl{1.0, 1.0, 1.1, 1.2, 1.2, 1.2, 1.5, 1.6, 2.0, 2.0};
    // Centres on the points, between them and beyond both ends.
    std::vector<double> centres{0.5, 0.95, 1.15, 1.35, 1.9, 2.3};
    centres.insert(centres.end(), wl.begin(), wl.end());
    for (double sigma : {0.01, 0.025, 0.05, 0.2}) {
        for (const double x : centres) {
            CAPTURE(sigma, x);
            const AryelleWindow a = aryelle_window(wl.data(), std::int64_t(wl.size()), x, sigma, true);
            const AryelleWindow b = aryelle_window(wl.data(), std::int64_t(wl.size()), x, sigma, false);
            CHECK(a.j0 == b.j0);
            CHECK(a.j1 == b.j1);
        }
    }
    // The window's terms are the intervals strictly inside x +- 4 sigma.
    const AryelleWindow window = aryelle_window(wl.data(), std::int64_t(wl.size()), 1.35, 0.05, true);
    CHECK(window.j0 == 4);  // wl[3] = 1.2 is the first point above 1.15: terms from (wl[3], wl[4])
    CHECK(window.j1 == 7);  // wl[6] = 1.5 is the last point below 1.55: terms up to (wl[5], wl[6])
}

TEST_CASE("Aryelle edge cases: isolated point, one wavelength, none") {
    // 500 nm has s = 0.0353 nm; its neighbours, and the points continuing
    // the ends, lie beyond 4 s.
    const std::vector<double> wl{499.0, 500.0, 501.0};
    const EnzymeConstData data = aryelle_record(aryelle_points(wl).w);
    REQUIRE(data.grid == std::vector<double>{498.0, 499.0, 500.0, 501.0, 502.0});
    const std::vector<double> radiance(5, 1.0);
    std::vector<double> y(3, 9.0);
    direct_convolve_variable_width(radiance, &data, wl.data(), 3, y);
    CHECK(y == std::vector<double>{0.0, 0.0, 0.0});
    const EnzymeConstData lone = aryelle_record({500.0});
    std::vector<double> one{9.0};
    direct_convolve_variable_width(std::vector<double>{1.0}, &lone, wl.data() + 1, 1, one);
    CHECK(one == std::vector<double>{0.0});
    std::vector<double> none;
    direct_convolve_variable_width(std::vector<double>{}, &lone, wl.data(), 0, none);
    CHECK(none.empty());
}

TEST_CASE("fft_convolve of dual numbers: each lane convolved, the clamp decided by the value") {
    using D = plumora::Dual<2>;
    const std::int64_t fft_size = 16;
    const bool even = GENERATE(false, true);
    CAPTURE(even);
    const std::vector<double> value{0.0, 4.0, 0.0, -8.0, 1.0, 2.0};
    const std::vector<double> lane0{1.0, 0.5, -2.0, 3.0, 0.0, 1.0};
    const std::vector<double> lane1{0.0, 0.0, 1.0, 1.0, -1.0, 0.0};
    std::vector<D> signal(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        signal[i] = D(value[i]);
        signal[i].d = {lane0[i], lane1[i]};
    }
    std::vector<D> out;
    if (even) {
        fft_convolve(signal, three_tap_even(std::int64_t(value.size())), out);
    } else {
        fft_convolve(signal, three_tap(fft_size), fft_size, out);
    }
    // Unclamped linear convolutions of each lane, by hand: (x[i-1] + 2x[i] + x[i+1]) / 4.
    auto smooth = [](const std::vector<double>& x, std::size_t i) {
        const double left = i > 0 ? x[i - 1] : 0.0;
        const double right = i + 1 < x.size() ? x[i + 1] : 0.0;
        return (left + 2.0 * x[i] + right) / 4.0;
    };
    REQUIRE(out.size() == value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        CAPTURE(i);
        const double v = smooth(value, i);
        const bool kept = v > 1e-12;
        CHECK(out[i].v == Approx(kept ? v : 0.0).margin(1e-14));
        CHECK(out[i].d[0] == Approx(kept ? smooth(lane0, i) : 0.0).margin(1e-14));
        CHECK(out[i].d[1] == Approx(kept ? smooth(lane1, i) : 0.0).margin(1e-14));
    }
}

TEST_CASE("generic convolution in the radiance's own storage gives the same bits") {
    EnzymeConstData data;
    data.grid_size = 300;
    data.grid_window = 300;
    data.grid_step = 0.01;
    for (std::int64_t k = 0; k < data.grid_size; ++k) data.grid.push_back(400.0 + 0.01 * double(k));
    std::vector<double> samples(41);
    for (int t = -20; t <= 20; ++t) samples[t + 20] = std::exp(-0.02 * t * t) / 12.5;
    data.kernel = std::make_shared<const EvenKernelConvolution>(samples, data.grid_size);
    // Wavelengths before, inside and beyond the grid; a radiance with a dip
    // below 0 so that the clamp acts.
    const std::vector<double> wl{399.5, 400.0, 400.013, 401.234, 401.5, 402.5, 402.99, 403.7};
    std::vector<double> radiance(300);
    for (int k = 0; k < 300; ++k) radiance[k] = std::sin(0.05 * k) + (k == 150 ? -30.0 : 0.2);
    std::vector<double> expected(wl.size(), 0.0), in_place(wl.size(), 0.0);
    convolve_and_interpolate(radiance, &data, wl.data(), std::int64_t(wl.size()), expected);
    std::vector<double> storage = radiance;
    convolve_and_interpolate_in_place(storage, &data, wl.data(), std::int64_t(wl.size()), in_place);
    CHECK(in_place == expected);
    CHECK(expected[4] == 0.0);  // 401.5 nm: the dip, clamped
    CHECK(expected[3] > 0.0);
}
