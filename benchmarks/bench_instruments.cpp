// Native timings of the instrument FFT pair and of the generic spectrometer.
//
//   bench_instruments [REPEAT]
//
// Prints one line per figure, "name: best <ms> ms, median <ms> ms", for
//   fft+ifft 2^20 and 2^21 (in place, random complex input),
//   the generic spectrometer on a fine grid of exactly 2^20 points
//   (sigma 0.05 nm, gamma 0.01 nm; its padded transform length is 2^21),
//   and the synthetic model's radiance on that grid alone.
// benchmarks/bench_instruments.py runs this beside numpy.fft.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "atomic/settings.hpp"
#include "instruments/fft.hpp"
#include "instruments/generic_spectrometer.hpp"
#include "plasma/plasma_model.hpp"

namespace {

// Gaussian lines every 0.7 nm on a flat continuum; a narrowest FWHM chosen
// so that the fine grid over [200, 900] nm has exactly 2^20 points.
class SyntheticPlasma : public plumora::PlasmaModel {
public:
    double minimum_fwhm = 0.0;

    Eigen::VectorXd calculate_irradiance(const Eigen::VectorXd& w) const override {
        Eigen::VectorXd out(w.size());
        for (Eigen::Index i = 0; i < w.size(); ++i) {
            const double nearest = 200.35 + 0.7 * std::round((w[i] - 200.35) / 0.7);
            const double z = (w[i] - nearest) / 0.004;
            out[i] = 1.0 + 50.0 * std::exp(-0.5 * z * z);
        }
        return out;
    }
    double& get_parameter(const std::string&) override { return minimum_fwhm; }
    void set_parameter(const std::string&, double) override {}
    std::vector<std::string> get_parameter_names() const override { return {}; }
    double get_minimum_voigt_fwhm(const Eigen::VectorXd&) const override { return minimum_fwhm; }
    std::shared_ptr<plumora::PlasmaModel> clone() const override {
        return std::make_shared<SyntheticPlasma>(*this);
    }
};

void report(const char* name, const std::function<void()>& run, int repeat) {
    run();  // warm up: page faults, twiddle table
    std::vector<double> ms;
    for (int r = 0; r < repeat; ++r) {
        const auto start = std::chrono::steady_clock::now();
        run();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%s: best %.2f ms, median %.2f ms\n", name, ms.front(), ms[ms.size() / 2]);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int repeat = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

    for (int bits : {20, 21}) {
        const Eigen::Index n = Eigen::Index{1} << bits;
        std::mt19937_64 rng(bits);
        std::normal_distribution<double> normal;
        Eigen::VectorXcd x(n);
        for (Eigen::Index i = 0; i < n; ++i) x[i] = {normal(rng), normal(rng)};
        const std::string name = "fft+ifft 2^" + std::to_string(bits);
        report(name.c_str(), [&] { fft(x); ifft(x); }, repeat);
    }

    const Eigen::Index fine_points = Eigen::Index{1} << 20;
    const Eigen::VectorXd wavelengths = Eigen::VectorXd::LinSpaced(5000, 200.0, 900.0);
    SyntheticPlasma model;
    // Step just above 700 / (2^20 - 1), so ceil(700 / step) = 2^20 - 1.
    model.minimum_fwhm = plumora::get_fine_samples_per_fwhm() * 700.0 /
                         static_cast<double>(fine_points - 1) * (1.0 + 1e-12);
    const Eigen::VectorXd fine = model.build_fine_wavelength_grid(wavelengths);
    if (fine.size() != fine_points) {
        std::fprintf(stderr, "fine grid has %ld points, not 2^20\n", static_cast<long>(fine.size()));
        return 1;
    }
    const plumora::GenericSpectrometer instrument(0.05, 0.01);
    report("model radiance on the 2^20 fine grid", [&] { model.calculate_irradiance(fine); }, repeat);
    report("generic spectrometer, 2^20 fine grid",
           [&] { instrument.calculate_spectrum(wavelengths, model); }, repeat);
    return 0;
}
