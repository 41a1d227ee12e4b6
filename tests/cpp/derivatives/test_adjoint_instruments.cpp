// Instrument adjoints against the forward-mode instantiation of the same flat
// kernels: for a seed w, the adjoint of every radiance entry must equal
// sum_i w[i] dy[i]/dradiance[l], one dual lane per radiance entry.
#include <catch2/catch.hpp>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <vector>

#include "derivatives/adjoint_instruments.hpp"
#include "derivatives/dual.hpp"
#include "flat/enzyme_const_data.hpp"
#include "flat/fft.hpp"
#include "flat/instrument_kernels.hpp"
#include "instrument_reference.hpp"

using namespace plumora;

namespace {

constexpr double kRounding = 1e-12;
using D = Dual<8>;

// A radiance with sharp features and a negative dip, so the convolutions'
// clamps at 0 are active somewhere.
std::vector<double> test_radiance(std::int64_t n) {
    std::vector<double> r(static_cast<std::size_t>(n));
    for (std::int64_t k = 0; k < n; ++k) {
        const double x = static_cast<double>(k);
        r[k] = std::exp(-0.5 * (x - 0.3 * n) * (x - 0.3 * n) / 4.0) + 0.6 * std::exp(-std::abs(x - 0.7 * n)) -
               (k == n / 2 ? 2.5 : 0.0);
    }
    return r;
}

std::vector<double> test_seed(std::int64_t n) {
    std::vector<double> w(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) w[i] = std::sin(0.7 * static_cast<double>(i)) + 0.4;
    return w;
}

// The forward-mode gradient of sum_i w[i] y[i](radiance), y = apply(radiance).
std::vector<double> forward_gradient(const std::vector<double>& radiance, const std::vector<double>& w,
                                     const std::function<void(const std::vector<D>&, std::vector<D>&)>& apply) {
    const std::size_t n = radiance.size();
    std::vector<double> g(n, 0.0);
    for (std::size_t first = 0; first < n; first += 8) {
        std::vector<D> r(radiance.begin(), radiance.end());
        for (std::size_t l = 0; l < 8 && first + l < n; ++l) r[first + l].d[l] = 1.0;
        std::vector<D> y(w.size(), D(0.0));
        apply(r, y);
        for (std::size_t l = 0; l < 8 && first + l < n; ++l)
            for (std::size_t i = 0; i < w.size(); ++i) g[first + l] += w[i] * y[i].d[l];
    }
    return g;
}

void require_equal(const std::vector<double>& rev, const std::vector<double>& fwd) {
    double scale = 0.0;
    for (double v : fwd) scale = std::max(scale, std::abs(v));
    REQUIRE(scale > 0.0);
    for (std::size_t k = 0; k < fwd.size(); ++k) {
        CAPTURE(k);
        CHECK(rev[k] == Approx(fwd[k]).epsilon(kRounding).margin(kRounding * scale));
    }
}

// Unit-sum Gaussian of `width` samples in wrap-around layout, transformed.
std::vector<std::complex<double>> gaussian_kernel_fft(std::int64_t size, double width) {
    std::vector<std::complex<double>> k(static_cast<std::size_t>(size));
    double sum = 0.0;
    for (std::int64_t j = 0; j < size; ++j) {
        const double x = static_cast<double>(j <= size / 2 ? j : j - size);
        k[j] = std::exp(-0.5 * x * x / (width * width));
        sum += k[j].real();
    }
    for (auto& v : k) v /= sum;
    fft_inplace(k.data(), size);
    return k;
}

// Unit-sum Gaussian of `width` samples, half width 4 width, as an even kernel.
std::shared_ptr<const EvenKernelConvolution> gaussian_even_kernel(std::int64_t n_signal, double width) {
    const auto e = static_cast<std::int64_t>(std::ceil(4.0 * width));
    std::vector<double> k(static_cast<std::size_t>(2 * e + 1));
    double sum = 0.0;
    for (std::int64_t j = -e; j <= e; ++j) sum += (k[e + j] = std::exp(-0.5 * double(j * j) / (width * width)));
    for (double& v : k) v /= sum;
    return std::make_shared<const EvenKernelConvolution>(k, n_signal);
}

}  // namespace

TEST_CASE("clamped FFT convolution and interpolation: adjoint equals forward mode") {
    // A grid that is its own window, and a grid widened by 8 points on each
    // side of its own 24, the instruments' layout.
    const auto [lead, window] = GENERATE(table<std::int64_t, std::int64_t>({{0, 40}, {8, 24}}));
    CAPTURE(lead, window);
    EnzymeConstData data;
    data.grid_size = 40;
    data.grid_step = 0.05;
    data.grid_lead = lead;
    data.grid_window = window;
    for (std::int64_t k = 0; k < data.grid_size; ++k)
        data.grid.push_back(400.0 + 0.05 * static_cast<double>(k - lead));
    data.kernel = gaussian_even_kernel(data.grid_size, 1.5);
    // Measured points inside, on and beyond both ends of the (own) grid.
    const std::vector<double> wl = {399.93, 400.0, 400.12, 400.51, 401.0, 401.37, 401.95, 402.1};
    const auto radiance = test_radiance(data.grid_size);
    const auto w = test_seed(static_cast<std::int64_t>(wl.size()));

    std::vector<double> conv;
    fft_convolve(radiance, *data.kernel, conv);
    bool clamped = false;
    for (double v : conv) clamped = clamped || v == 0.0;
    CHECK(clamped);  // the dip drives part of the convolution below 0
    std::vector<double> rev(radiance.size(), 0.0);
    convolve_and_interpolate_adjoint(w.data(), conv, &data, wl.data(), static_cast<std::int64_t>(wl.size()),
                                     rev.data());
    require_equal(rev, forward_gradient(radiance, w, [&](const std::vector<D>& r, std::vector<D>& y) {
                      convolve_and_interpolate(r, &data, wl.data(), static_cast<std::int64_t>(wl.size()), y);
                  }));
    // The margin reaches the measured points through the kernel's 6 samples
    // on each side only (beyond them, the transforms' rounding).
    if (lead > 0) {
        const double top = std::abs(*std::max_element(rev.begin(), rev.end(), [](double x, double y) {
            return std::abs(x) < std::abs(y);
        }));
        CHECK(std::abs(rev[lead - 1]) > 1e-3 * top);
        CHECK(std::abs(rev[0]) < kRounding * top);
    }
}

TEST_CASE("sloping response: adjoint equals forward mode") {
    // A grid that is its own window, and a grid widened by 5 points on each side
    // of its own 14; a transform of 64 >= 2 x 24 points, so the convolution
    // of the 24 values is linear, as the record's.
    const auto [lead, window] = GENERATE(table<std::int64_t, std::int64_t>({{0, 24}, {5, 14}}));
    CAPTURE(lead, window);
    EnzymeConstData data;
    data.sloping_sigma_slope = 1e-3;
    data.sloping_sigma_intercept = 0.05;
    data.sloping_n = 24;
    data.grid_lead = lead;
    data.grid_window = window;
    for (std::int64_t k = 0; k < data.sloping_n; ++k) {
        const double x = static_cast<double>(k - lead);
        data.sloping_wavelengths.push_back(300.0 + 0.4 * x + 0.002 * x * x);
    }
    data.fft_size = 64;
    data.kernel_fft = gaussian_kernel_fft(64, 2.0);
    const std::vector<double> wl = {299.9, 300.0, 301.3, 303.05, 305.5, 308.0, 310.2, 311.2};
    const auto radiance = test_radiance(data.sloping_n);
    const auto w = test_seed(static_cast<std::int64_t>(wl.size()));

    std::vector<double> profile;
    sloping_profile_values(radiance, &data, profile);
    REQUIRE(profile.size() == static_cast<std::size_t>(window > 0 ? window : data.sloping_n));
    std::vector<double> y_ref(wl.size(), 0.0), y_resampled(wl.size(), 0.0);
    sloping_convolve_and_interpolate(radiance, &data, wl.data(), static_cast<std::int64_t>(wl.size()), y_ref);
    sloping_resample(profile, &data, wl.data(), static_cast<std::int64_t>(wl.size()), y_resampled.data());
    for (std::size_t i = 0; i < wl.size(); ++i) CHECK(y_resampled[i] == Approx(y_ref[i]).epsilon(1e-14).margin(1e-300));

    std::vector<double> rev(radiance.size(), 0.0);
    sloping_adjoint(w.data(), profile, &data, wl.data(), static_cast<std::int64_t>(wl.size()), rev.data());
    require_equal(rev, forward_gradient(radiance, w, [&](const std::vector<D>& r, std::vector<D>& y) {
                      sloping_convolve_and_interpolate(r, &data, wl.data(), static_cast<std::int64_t>(wl.size()), y);
                  }));
}

TEST_CASE("Aryelle direct convolution: adjoint equals forward mode") {
    EnzymeConstData data;
    data.aryelle_sigma_slope = 6.3984e-5;
    data.aryelle_sigma_intercept = 0.0033232;
    std::vector<double> wl;
    for (int k = 0; k < 30; ++k) wl.push_back(500.0 + 0.011 * k + (k > 20 ? 0.02 : 0.0));
    // The record's grid: the evaluation wavelengths, the measured ones and
    // the points continuing each end step; one radiance value per point.
    const AryellePoints points = aryelle_points(wl);
    data.grid = points.w;
    data.grid_size = static_cast<std::int64_t>(points.w.size());
    data.grid_lead = static_cast<std::int64_t>(points.lead);
    data.grid_window = static_cast<std::int64_t>(wl.size());
    const auto radiance = test_radiance(data.grid_size);
    const auto w = test_seed(static_cast<std::int64_t>(wl.size()));
    std::vector<double> rev(radiance.size(), 0.0);
    direct_convolve_adjoint(w.data(), &data, wl.data(), static_cast<std::int64_t>(wl.size()), rev.data());
    require_equal(rev, forward_gradient(radiance, w, [&](const std::vector<D>& r, std::vector<D>& y) {
                      direct_convolve_variable_width(r, &data, wl.data(), static_cast<std::int64_t>(wl.size()), y);
                  }));
    // The points beyond the ends carry gradient, the outermost (at or beyond
    // 4 s) none.
    CHECK(rev[points.lead - 1] != 0.0);
    CHECK(rev.front() == 0.0);
    CHECK(rev.back() == 0.0);
}

TEST_CASE("instrument adjoints add to their output") {
    EnzymeConstData data;
    data.aryelle_sigma_slope = 6.3984e-5;
    data.aryelle_sigma_intercept = 0.0033232;
    std::vector<double> wl;
    for (int k = 0; k < 12; ++k) wl.push_back(500.0 + 0.01 * k);
    data.grid = aryelle_points(wl).w;
    data.grid_size = static_cast<std::int64_t>(data.grid.size());
    const std::size_t size = data.grid.size();
    const auto w = test_seed(12);
    std::vector<double> once(size, 0.0), twice(size, 0.0);
    direct_convolve_adjoint(w.data(), &data, wl.data(), 12, once.data());
    direct_convolve_adjoint(w.data(), &data, wl.data(), 12, twice.data());
    direct_convolve_adjoint(w.data(), &data, wl.data(), 12, twice.data());
    CHECK(std::count(once.begin(), once.end(), 0.0) < static_cast<std::ptrdiff_t>(size));
    for (std::size_t k = 0; k < size; ++k) CHECK(twice[k] == Approx(2.0 * once[k]));
}

TEST_CASE("a NaN radiance passes the clamps at 0, forward and in the adjoint") {
    // One NaN radiance value spreads over the whole transform; the clamps
    // pass it on, for the generic and the sloping responses alike. The
    // adjoint of these linear maps does not read the radiance: where the
    // clamped value is NaN it passes the seed as where it is positive (it
    // used to stop it, giving zero gradients).
    EnzymeConstData data;
    data.grid_size = data.sloping_n = data.grid_window = 24;
    data.grid_step = 0.05;
    data.sloping_sigma_slope = 1e-3;
    data.sloping_sigma_intercept = 0.05;
    for (std::int64_t k = 0; k < 24; ++k) {
        data.grid.push_back(400.0 + 0.05 * static_cast<double>(k));
        data.sloping_wavelengths.push_back(data.grid.back());
    }
    data.fft_size = 32;
    data.kernel_fft = gaussian_kernel_fft(32, 1.5);  // sloping
    data.kernel = gaussian_even_kernel(24, 1.5);     // generic
    const std::vector<double> wl = {400.0, 400.33, 400.6, 401.1};
    auto radiance = test_radiance(24);
    radiance[7] = std::nan("");
    const auto w = test_seed(4);
    std::vector<double> y(4, 0.0), clamped, rev(24, 0.0), open(24, 0.0);
    const std::vector<double> kept(24, 1.0);  // every value above 0
    const bool sloping = GENERATE(false, true);
    CAPTURE(sloping);
    if (sloping) {
        sloping_convolve_and_interpolate(radiance, &data, wl.data(), 4, y);
        sloping_profile_values(radiance, &data, clamped);
        sloping_adjoint(w.data(), clamped, &data, wl.data(), 4, rev.data());
        sloping_adjoint(w.data(), kept, &data, wl.data(), 4, open.data());
    } else {
        convolve_and_interpolate(radiance, &data, wl.data(), 4, y);
        fft_convolve(radiance, *data.kernel, clamped);
        convolve_and_interpolate_adjoint(w.data(), clamped, &data, wl.data(), 4, rev.data());
        convolve_and_interpolate_adjoint(w.data(), kept, &data, wl.data(), 4, open.data());
    }
    for (double v : y) CHECK(std::isnan(v));
    for (double v : clamped) CHECK(std::isnan(v));
    CHECK(std::count(open.begin(), open.end(), 0.0) < 24);
    CHECK(rev == open);
    // The dual instance takes the same branch.
    std::vector<D> yd(4, D(0.0));
    const std::vector<D> rd(radiance.begin(), radiance.end());
    if (sloping) {
        sloping_convolve_and_interpolate(rd, &data, wl.data(), 4, yd);
    } else {
        convolve_and_interpolate(rd, &data, wl.data(), 4, yd);
    }
    for (const D& v : yd) CHECK(std::isnan(v.v));
}
