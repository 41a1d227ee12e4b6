// Time per call of compute_loss with each instrument, and how one evaluation
// splits between its stages.
//
// Usage: bench_compute_loss DATABASE_DIR [N_WAVELENGTHS]
//
// Loads the database and builds, for each of the four instruments, an
// Experiment of an LTEModel with six elements at 10000 K, 1e23 m^-3 and 1 mm
// whose measured spectrum has N_WAVELENGTHS (default 5000) points over 200 to
// 900 nm. Prints the best of several runs of
//   compute_loss     the whole call: record, parameter vector, evaluation;
//   record           build_const_data + build_param_vector;
//   evaluation       the LOSS_OBJECTIVES entry on the built record;
// and the stages of the evaluation, each timed alone on the same data:
//   line kernel      compute_emission_coeff on the instrument's grid(s);
//   transfer         slab radiance (1 - exp(-eps / B L)) B from eps;
//   convolution      the instrument kernel (FFT convolution and
//                    interpolation, or the Aryelle direct sum);
//   loss             compute_normalized_loss of the simulated spectrum.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "atomic/databases.hpp"
#include "flat/enzyme_const_data.hpp"
#include "flat/instruments.hpp"
#include "flat/loss.hpp"
#include "flat/normalized_loss.hpp"
#include "instruments/aryelle.hpp"
#include "instruments/chemcam.hpp"
#include "instruments/generic_spectrometer.hpp"
#include "instruments/sloping_spectrometer.hpp"
#include "plasma/emission_kernel.hpp"
#include "plasma/lte_model.hpp"
#include "plasma/slab_transfer.hpp"

using namespace plumora;

namespace {

template <class F>
double best_ms(F&& f, int repeat) {
    double best = 1e300;
    for (int i = 0; i < repeat; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const std::chrono::duration<double, std::milli> elapsed =
            std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

// The grids on which the instrument asks for radiance.
std::vector<std::pair<const double*, std::int64_t>> radiance_grids(const EnzymeConstData& data) {
    switch (static_cast<InstrumentKind>(data.instrument_kind)) {
        case InstrumentKind::ChemCam: {
            std::vector<std::pair<const double*, std::int64_t>> grids;
            for (const auto& range : data.ccd_ranges) {
                if (range.n_points > 0) grids.emplace_back(range.grid.data(), range.grid_size);
            }
            return grids;
        }
        case InstrumentKind::Aryelle: return {{data.wavelengths.data(), data.n_out}};
        default: return {{data.grid.data(), data.grid_size}};
    }
}

// The instrument stage alone, on radiance already computed per grid.
void convolve(const EnzymeConstData& data, const std::vector<std::vector<double>>& radiance,
              const std::vector<double>& params, std::vector<double>& y) {
    switch (static_cast<InstrumentKind>(data.instrument_kind)) {
        case InstrumentKind::GenericSpectrometer:
            convolve_and_interpolate(radiance[0], &data, data.wavelengths.data(), data.n_out, y);
            break;
        case InstrumentKind::SlopingSpectrometer:
            sloping_convolve_and_interpolate(radiance[0], &data, data.wavelengths.data(),
                                             data.n_out, y);
            break;
        case InstrumentKind::Aryelle:
            direct_convolve_variable_width(radiance[0], &data, data.wavelengths.data(), data.n_out,
                                           y);
            break;
        case InstrumentKind::ChemCam: {
            const double scales[3] = {1.0, params[params.size() - 2], params.back()};
            std::vector<double> conv;
            std::size_t k = 0;
            for (std::size_t r = 0; r < data.ccd_ranges.size(); ++r) {
                const auto& range = data.ccd_ranges[r];
                if (range.n_points <= 0) continue;
                fft_convolve(radiance[k++], *range.kernel, conv);
                chemcam_range_response(conv, range, scales[r], y);
            }
            break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DATABASE_DIR [N_WAVELENGTHS]\n", argv[0]);
        return 2;
    }
    set_database_path(argv[1]);
    load_databases(0);
    const Eigen::Index n_out = argc > 2 ? std::atol(argv[2]) : 5000;

    const LTEModel model({{"Al", 0.1}, {"Ca", 0.1}, {"Fe", 0.4}, {"Mg", 0.1}, {"Si", 0.2}, {"Ti", 0.1}},
                         10000.0, 1e23, 1e-3);
    const Eigen::VectorXd wavelengths = Eigen::VectorXd::LinSpaced(n_out, 200.0, 900.0);
    const std::vector<std::pair<const char*, std::shared_ptr<Instrument>>> instruments = {
        {"GenericSpectrometer(0.05, 0.01)", std::make_shared<GenericSpectrometer>(0.05, 0.01)},
        {"SlopingSpectrometer(1e-4, 0.02)", std::make_shared<SlopingSpectrometer>(1e-4, 0.02)},
        {"ChemCam()", std::make_shared<ChemCam>()},
        {"Aryelle()", std::make_shared<Aryelle>()},
    };
    std::printf("LTEModel of Al, Ca, Fe, Mg, Si, Ti at 10000 K, 1e23 m^-3, 1 mm; %ld measured "
                "wavelengths over 200-900 nm; MaxNorm, L2Loss; best of 5 runs, one core\n\n",
                static_cast<long>(n_out));
    std::printf("%-32s %9s %9s %9s | %9s %9s %9s %9s | %s\n", "instrument", "call ms", "record",
                "evaluate", "lines", "transfer", "convolve", "loss", "grid points");

    for (const auto& [name, instrument] : instruments) {
        const Eigen::VectorXd measured =
            (instrument->calculate_spectrum(wavelengths, model).array() + 1.0).matrix();
        const Experiment experiment(L2Loss, model, *instrument, Spectrum{wavelengths, measured},
                                    MaxNorm);
        const int repeat = 5;
        const double call = best_ms([&] { (void)compute_loss(experiment); }, repeat);
        const double record = best_ms(
            [&] {
                const EnzymeConstData d = build_const_data(experiment);
                (void)build_param_vector(experiment, d);
            },
            repeat);
        const EnzymeConstData data = build_const_data(experiment);
        const std::vector<double> params = build_param_vector(experiment, data);
        const LossObjectiveFn objective = LOSS_OBJECTIVES[data.model_kind][data.instrument_kind];
        const double evaluate = best_ms(
            [&] { (void)objective(params.data(), data.aki.data(), data.stark_mult.data(), &data); },
            repeat);

        const auto grids = radiance_grids(data);
        std::vector<std::vector<double>> emission(grids.size());
        std::vector<std::vector<double>> radiance(grids.size());
        std::int64_t points = 0;
        for (const auto& grid : grids) points += grid.second;
        const double lines = best_ms(
            [&] {
                for (std::size_t k = 0; k < grids.size(); ++k) {
                    physics::compute_emission_coeff(params[0], params[1], params[2], params.data() + 3,
                                                    data.n_elements, &data, grids[k].first,
                                                    grids[k].second, emission[k], data.aki.data(),
                                                    data.stark_mult.data());
                }
            },
            repeat);
        const double transfer = best_ms(
            [&] {
                for (std::size_t k = 0; k < grids.size(); ++k) {
                    radiance[k].assign(emission[k].size(), 0.0);
                    transfer_through_slab(grids[k].first, emission[k].size(), emission[k].data(),
                                          params[0], params[2], radiance[k].data());
                }
            },
            repeat);
        std::vector<double> y(static_cast<std::size_t>(data.n_out), 0.0);
        const double convolution = best_ms([&] { convolve(data, radiance, params, y); }, repeat);
        const double loss = best_ms(
            [&] {
                (void)compute_normalized_loss(y.data(), static_cast<std::uint64_t>(data.n_out),
                                              data.y_true.data(), data.normalization_type,
                                              data.loss_type, nullptr, 0.0, 0);
            },
            repeat);
        std::printf("%-32s %9.2f %9.2f %9.2f | %9.2f %9.2f %9.2f %9.3f | %lld in %zu grid(s), "
                    "%lld lines\n",
                    name, call, record, evaluate, lines, transfer, convolution, loss,
                    static_cast<long long>(points), grids.size(),
                    static_cast<long long>(data.n_aki));
    }
    return 0;
}
