#include <catch2/catch.hpp>

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "derivatives/dual.hpp"
#include "flat/enzyme_const_data.hpp"
#include "flat/instrument_kernels.hpp"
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

EnzymeConstData aryelle_record() {
    EnzymeConstData data;
    data.aryelle_sigma_slope = 6.3984e-5;
    data.aryelle_sigma_intercept = 0.0033232;
    return data;
}

// Trapezoid sum over the intervals whose both ends lie strictly inside
// (w_i - 4 s, w_i + 4 s), for ascending wavelengths.
std::vector<double> aryelle_reference(const std::vector<double>& wl, const std::vector<double>& r) {
    const std::size_t n = wl.size();
    std::vector<double> y(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double s = 6.3984e-5 * wl[i] + 0.0033232;
        for (std::size_t j = 1; j < n; ++j) {
            const bool inside = wl[j - 1] > wl[i] - 4 * s && wl[j] < wl[i] + 4 * s;
            if (!inside) continue;
            y[i] += (voigt_profile(wl[i] - wl[j - 1], s, 0.0) * r[j - 1] +
                     voigt_profile(wl[i] - wl[j], s, 0.0) * r[j]) *
                    (wl[j] - wl[j - 1]) * 0.5;
        }
    }
    return y;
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

TEST_CASE("Aryelle: every wavelength convolved, window edges excluded") {
    const EnzymeConstData data = aryelle_record();
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> jitter(0.0, 0.004);
    std::vector<double> wl;
    double w = 400.0;
    for (int k = 0; k < 200; ++k) {
        wl.push_back(w);
        w += 0.004 + jitter(rng);
    }
    std::vector<double> radiance(wl.size());
    for (std::size_t k = 0; k < wl.size(); ++k) radiance[k] = 2.0 + std::cos(0.3 * double(k));
    std::vector<double> y(wl.size(), 0.0);
    direct_convolve_variable_width(radiance, &data, wl.data(), std::int64_t(wl.size()), y);
    const std::vector<double> reference = aryelle_reference(wl, radiance);
    for (std::size_t i = 0; i < wl.size(); ++i) CHECK(y[i] == Approx(reference[i]).epsilon(1e-13));
    CHECK(y.back() > 0.0);  // the last wavelength too
}

TEST_CASE("Aryelle window: bisection and linear scans agree on ascending wavelengths") {
    std::vector<double> wl{1.0, 1.0, 1.1, 1.2, 1.2, 1.2, 1.5, 1.6, 2.0, 2.0};
    for (double sigma : {0.01, 0.025, 0.05, 0.2}) {
        for (std::int64_t i = 0; i < std::int64_t(wl.size()); ++i) {
            const AryelleWindow a = aryelle_window(wl.data(), std::int64_t(wl.size()), i, sigma, true);
            const AryelleWindow b = aryelle_window(wl.data(), std::int64_t(wl.size()), i, sigma, false);
            CHECK(a.j0 == b.j0);
            CHECK(a.j1 == b.j1);
        }
    }
}

TEST_CASE("Aryelle edge cases: isolated point, one wavelength, none") {
    const EnzymeConstData data = aryelle_record();
    // 500 nm has s = 0.0353 nm; its neighbours lie beyond 4 s.
    const std::vector<double> wl{499.0, 500.0, 501.0};
    const std::vector<double> radiance{1.0, 1.0, 1.0};
    std::vector<double> y(3, 9.0);
    direct_convolve_variable_width(radiance, &data, wl.data(), 3, y);
    CHECK(y == std::vector<double>{0.0, 0.0, 0.0});
    std::vector<double> one{9.0};
    direct_convolve_variable_width(std::vector<double>{1.0}, &data, wl.data(), 1, one);
    CHECK(one == std::vector<double>{0.0});
    std::vector<double> none;
    direct_convolve_variable_width(std::vector<double>{}, &data, wl.data(), 0, none);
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
