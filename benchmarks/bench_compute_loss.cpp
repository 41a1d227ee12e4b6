// Time per call of compute_loss with each instrument, and how one evaluation
// splits between its stages; or, with --split, how the loss, the gradient and
// the Jacobian of one pipeline split between theirs.
//
// Usage: bench_compute_loss DATABASE_DIR [N_WAVELENGTHS]
//        bench_compute_loss --split DATABASE_DIR [N_WAVELENGTHS] [REPEAT]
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
//
// --split: an LTEModel of every element with lines in the database, equal
// mass ratios, at 10000 K, 1e23 m^-3 and 1 mm, seen through
// GenericSpectrometer(0.05, 0.01), MaxNorm and L2Loss, N_WAVELENGTHS (default
// 5000) measured wavelengths over 200-800 nm. Medians of REPEAT runs
// (default 7; the Jacobian's stages 3) of
//   record           build_const_data + build_param_vector, the kernel in the
//                    cache (as in every call after the first of a fit);
//   kernel           the kernel transform alone (a cache miss adds it);
//   line kernel      compute_emission_coeff on the fine grid;
//   transfer         the slab radiance;
//   convolution      convolution with the kernel and resampling;
//   loss             the normalised loss;
// for the gradient each stage's primal plus its adjoint, and for the Jacobian
// the stages of its forward passes (eight directions per pass) summed over
// the passes; then each call as a whole.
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
#include "atomic/settings.hpp"
#include "derivatives/adjoint_instruments.hpp"
#include "derivatives/adjoint_line_kernel.hpp"
#include "derivatives/adjoint_loss.hpp"
#include "derivatives/adjoint_transfer.hpp"
#include "derivatives/dual.hpp"
#include "derivatives/entry_points.hpp"
#include "flat/voigt_kernel_cache.hpp"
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

// Runs f repeat times and returns the fastest run in milliseconds, so one slow run (a page fault,
// a preempted thread) does not move the figure; with repeat 0 or less it returns the 1e300 start
// value.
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
    // Returns the arrays compute_emission_coeff is run on, chosen by instrument kind. ChemCam gets
    // one fine grid per CCD range that has points. Aryelle gets the measured wavelengths
    // themselves. Every other kind gets the single shared fine grid. Each pair is a pointer into
    // data plus a point count, so data must outlive the result.
    switch (static_cast<InstrumentKind>(data.instrument_kind)) {
        case InstrumentKind::ChemCam: {
            std::vector<std::pair<const double*, std::int64_t>> grids;
            for (const auto& range : data.ccd_ranges) {
                // Ranges with no points get no grid; convolve skips them by the same test, so the
                // k-th radiance vector still belongs to the k-th non-empty range.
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
    // Repeats the instrument step of the evaluation on radiance that is already computed: one
    // input vector for the three single-grid kinds, and one per non-empty CCD range for ChemCam.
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
            // Range r is scaled by scales[r]: the first range by 1, the second and third by the
            // last two parameters. With 12 parameters these are 1, params[10] and params[11].
            const double scales[3] = {1.0, params[params.size() - 2], params.back()};
            std::vector<double> conv;
            // k advances only over non-empty ranges and so indexes radiance, while r keeps
            // indexing ranges and scales; conv is scratch reused by each range.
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

// Same timing loop as best_ms, but returns the median, which the stage split uses. For runs of 3,
// 1, 2 and 5 ms the sorted list is 1, 2, 3, 5, h is 2, and the result is the mean of 2 and 3,
// which is 2.5 ms. For an odd count it is the middle entry. repeat must be at least 1, since an
// empty list has no middle.
template <class F>
double median_ms(F&& f, int repeat) {
    std::vector<double> times;
    for (int i = 0; i < repeat; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const std::chrono::duration<double, std::milli> elapsed =
            std::chrono::steady_clock::now() - start;
        times.push_back(elapsed.count());
    }
    std::sort(times.begin(), times.end());
    const std::size_t h = times.size() / 2;
    return times.size() % 2 ? times[h] : 0.5 * (times[h - 1] + times[h]);
}

// Per-stage times in milliseconds for one kind of call. The record time is kept apart and added by
// print_stages, so total covers the evaluation stages only.
struct Stages {
    double line_kernel = 0.0;
    double transfer = 0.0;
    double convolution = 0.0;
    double loss = 0.0;
    double total() const { return line_kernel + transfer + convolution + loss; }
};

// The Jacobian's stages for the passes of N directions starting at column
// `first`, as get_jacobian runs them.
template <int N>
void jacobian_pass_stages(const EnzymeConstData& data, const std::vector<double>& params,
                          std::int64_t first, int repeat, Stages& stages) {
    using D = Dual<N>;
    // Forward-mode seeding: the pass covers parameters first to first + N - 1, and direction l
    // gets derivative 1 in parameter first + l, so each of the N tangent slots carries one
    // Jacobian column. With N = 8 and first = 16, p[16].d[0] through p[23].d[7] are set to 1.
    std::vector<D> p(params.begin(), params.end());
    for (int l = 0; l < N; ++l) p[first + l].d[l] = 1.0;
    // The line data become duals too, so the kernel is called with one scalar type throughout; no
    // direction is seeded in them.
    const std::vector<D> aki(data.aki.begin(), data.aki.end());
    const std::vector<D> stark(data.stark_mult.begin(), data.stark_mult.end());
    std::vector<D> emission, radiance, y(static_cast<std::size_t>(data.n_out), D(0.0));
    // Times are added, not assigned: the caller runs one call per pass into the same Stages, so
    // each field ends as the sum over all passes. The line kernel is timed first because transfer
    // reads the emission it leaves.
    stages.line_kernel += median_ms(
        [&] {
            physics::compute_emission_coeff(p[0], p[1], p[2], p.data() + 3, data.n_elements, &data,
                                            data.grid.data(), data.grid_size, emission, aki.data(),
                                            stark.data());
        },
        repeat);
    stages.transfer += median_ms(
        [&] {
            // assign resizes radiance to the emission's size and zeroes it before each run, so
            // every timed run starts from the same buffer.
            radiance.assign(emission.size(), D(0.0));
            transfer_through_slab(data.grid.data(), emission.size(), emission.data(), p[0], p[2],
                                  radiance.data());
        },
        repeat);
    // The passes time no loss stage, so the Jacobian row prints a loss of 0.
    stages.convolution += median_ms(
        [&] { convolve_and_interpolate(radiance, &data, data.wavelengths.data(), data.n_out, y); },
        repeat);
}

// One table row: record, the four stages, record plus the stage sum, then the whole call timed on
// its own. The gap between the last two columns is the part of the call that the separate stages
// do not account for.
void print_stages(const char* call, double record, const Stages& s, double whole) {
    std::printf("  %-9s %8.1f %8.1f %8.1f %8.1f %8.2f | %8.1f %8.1f\n", call, record, s.line_kernel,
                s.transfer, s.convolution, s.loss, record + s.total(), whole);
}

// Builds the all-element experiment and times the record, the kernel transform and each evaluation
// stage for the loss, gradient and Jacobian paths, then prints one row per path. Stages run in
// data-flow order, each leaving in shared buffers the input of the next, so their order here must
// not change.
int stage_split(const char* database, Eigen::Index n_out, int repeat) {
    set_database_path(database);
    load_databases(0);
    std::map<std::string, double> ratios;
    // An element is an ion name up to its first space, taken only from ions with at least one
    // line. The map merges the ions of one element, so two keys such as "Fe I" and "Fe II" give
    // the one entry "Fe"; a name without a space is taken whole.
    for (const auto& [ion, lines] : LINES) {
        if (!lines.empty()) ratios[ion.substr(0, ion.find(' '))] = 1.0;
    }
    // Every element gets 1 / count: with 20 elements, 0.05 each.
    for (auto& [symbol, ratio] : ratios) ratio = 1.0 / static_cast<double>(ratios.size());
    const LTEModel model(ratios, 10000.0, 1e23, 1e-3);
    const GenericSpectrometer instrument(0.05, 0.01);
    const Eigen::VectorXd wavelengths = Eigen::VectorXd::LinSpaced(n_out, 200.0, 800.0);
    // The measured spectrum is the simulated one scaled by 1.1 plus 1% of its maximum, so the
    // residual is not zero and the loss and its derivatives are not evaluated at an exact fit.
    const Eigen::VectorXd simulated = instrument.calculate_spectrum(wavelengths, model);
    const Eigen::VectorXd measured =
        (1.1 * simulated.array() + 0.01 * simulated.maxCoeff()).matrix();
    const Experiment experiment(L2Loss, model, instrument, Spectrum{wavelengths, measured},
                                MaxNorm);

    // Built once, outside any timing; this build also leaves the kernel in the cache that the
    // record timing below relies on.
    const EnzymeConstData data = build_const_data(experiment);
    const std::vector<double> params = build_param_vector(experiment, data);
    std::size_t n_lines = 0;
    for (const auto& group : data.line_groups) n_lines += group.lines.size();
    std::printf("%s: %zu lines, %d elements, %ld measured wavelengths over 200-800 nm, fine grid "
                "%lld points, padded length %lld, %d parameters; median of %d (ms)\n",
                database, n_lines, data.n_elements, static_cast<long>(n_out),
                static_cast<long long>(data.grid_size),
                static_cast<long long>(data.kernel->length()), data.n_params, repeat);
    std::printf("  %-9s %8s %8s %8s %8s %8s | %8s %8s\n", "call", "record", "lines", "transfer",
                "convolve", "loss", "sum", "call");

    // Record time with the kernel already cached by the build above, as every call of a fit after
    // the first would see it.
    const double record = median_ms(
        [&] {
            const EnzymeConstData d = build_const_data(experiment);
            (void)build_param_vector(experiment, d);
        },
        repeat);
    // Each run first keeps no Voigt kernels, emptying the cache. It then builds the transform for
    // the spectrometer's 0.05 and 0.01 widths on this fine grid, so the figure is the cost a cache
    // miss adds to the record.
    const double kernel = median_ms(
        [&] {
            keep_only_voigt_kernels({});
            (void)voigt_kernel_convolution(data.grid_size, 0.05, 0.01, get_accuracy(),
                                           data.grid_step);
        },
        repeat);
    (void)build_const_data(experiment);  // the record's kernel back in the cache

    // Loss.
    Stages loss;
    // Buffers shared by the loss stages: emission feeds transfer, radiance feeds the convolution,
    // and y, filled by the convolution, is what the loss stage reads. The gradient section below
    // reuses radiance and y.
    std::vector<double> emission, radiance, y(static_cast<std::size_t>(data.n_out), 0.0);
    const double* wl = data.grid.data();
    const long n = static_cast<long>(data.grid_size);
    loss.line_kernel = median_ms(
        [&] {
            // Parameters 0, 1 and 2 go in as temperature, electron density and length, and the
            // element ratios start at parameter 3; every kernel call in this file uses that
            // layout.
            physics::compute_emission_coeff(params[0], params[1], params[2], params.data() + 3,
                                            data.n_elements, &data, wl, n, emission,
                                            data.aki.data(), data.stark_mult.data());
        },
        repeat);
    loss.transfer = median_ms(
        [&] {
            radiance.assign(emission.size(), 0.0);
            transfer_through_slab(wl, emission.size(), emission.data(), params[0], params[2],
                                  radiance.data());
        },
        repeat);
    loss.convolution = median_ms(
        [&] { convolve_and_interpolate(radiance, &data, data.wavelengths.data(), data.n_out, y); },
        repeat);
    loss.loss = median_ms(
        [&] {
            (void)compute_normalized_loss(y.data(), static_cast<std::uint64_t>(data.n_out),
                                          data.y_true.data(), data.normalization_type,
                                          data.loss_type, nullptr, 0.0, 0);
        },
        repeat);
    // The whole compute_loss call, record build included, to set beside the stage sum.
    const double loss_call = median_ms([&] { (void)compute_loss(experiment); }, repeat);

    // Gradient: each stage's primal and adjoint.
    Stages gradient;
    std::vector<double> d_params(params.size(), 0.0);
    // Holds what the forward line kernel computes. The transfer adjoint reads its emission and the
    // line-kernel adjoint takes it whole, so this primal must run before both.
    EmissionPrimal primal;
    gradient.line_kernel = median_ms(
        [&] {
            emission_coeff_primal(params[0], params[1], params[2], params.data() + 3, data.n_elements,
                                  &data, wl, n, data.aki.data(), data.stark_mult.data(), primal);
        },
        repeat);
    std::vector<double> conv;
    std::vector<double> dy(static_cast<std::size_t>(data.n_out), 0.0);
    std::vector<double> d_radiance(static_cast<std::size_t>(n), 0.0);
    std::vector<double> d_eps(static_cast<std::size_t>(n), 0.0);
    // The gradient path's convolution primal keeps the full FFT convolution in conv, which the
    // adjoint below needs. It then interpolates linearly at each measured wavelength from its
    // fine-grid segment. With f = 0.25, conv[u] = 4 and conv[u + 1] = 8, y[i] is 0.75 * 4 + 0.25 *
    // 8 = 5.
    gradient.convolution = median_ms(
        [&] {
            fft_convolve(radiance, *data.kernel, conv);
            for (std::int64_t i = 0; i < data.n_out; ++i) {
                const UniformSegment s = fine_segment(&data, data.wavelengths[i]);
                y[i] = (1.0 - s.f) * conv[s.u] + s.f * conv[s.u + 1];
            }
        },
        repeat);
    // dy is zeroed before each run so every timed adjoint starts from the same buffer; the dy left
    // here seeds the convolution adjoint.
    gradient.loss = median_ms(
        [&] {
            std::fill(dy.begin(), dy.end(), 0.0);
            normalized_loss_adjoint(y.data(), static_cast<std::uint64_t>(data.n_out),
                                    data.y_true.data(), data.normalization_type, data.loss_type,
                                    nullptr, 0.0, 0, 1.0, dy.data(), nullptr);
        },
        repeat);
    // Adjoint of the convolution, added to its primal time; it reads dy from the loss adjoint and
    // conv from the primal above, and writes d_radiance.
    gradient.convolution += median_ms(
        [&] {
            std::fill(d_radiance.begin(), d_radiance.end(), 0.0);
            convolve_and_interpolate_adjoint(dy.data(), conv, &data, data.wavelengths.data(),
                                             data.n_out, d_radiance.data());
        },
        repeat);
    // The transfer primal reuses the loss path's own timing. To it is added the slab adjoint,
    // which turns d_radiance into d_eps. The adjoints d_t and d_l, for parameters 0 and 2, are
    // local and dropped.
    gradient.transfer = loss.transfer + median_ms(
        [&] {
            double d_t = 0.0, d_l = 0.0;
            slab_step_adjoint(wl, n, params[0], params[2], primal.emission.data(), nullptr,
                              d_radiance.data(), d_eps.data(), nullptr, d_t, d_l);
        },
        repeat);
    // The line-kernel adjoint comes last because it needs d_eps from the slab adjoint and the
    // stored primal. It writes into d_params through pointers to entry 0 (temperature), entry 1
    // (electron density) and entries 3 onward (ratios).
    gradient.line_kernel += median_ms(
        [&] {
            EmissionGradients g;
            g.temperature = &d_params[0];
            g.electron_density = &d_params[1];
            g.ratios = &d_params[3];
            emission_coeff_adjoint(params[0], params[1], params[2], params.data() + 3,
                                   data.n_elements, &data, wl, n, d_eps.data(), data.aki.data(),
                                   data.stark_mult.data(), g, &primal);
        },
        repeat);
    const double gradient_call = median_ms([&] { (void)get_gradients(experiment); }, repeat);

    // Jacobian: the passes of get_jacobian (8 directions, then 4, 2, 1).
    Stages jacobian;
    // The Jacobian's stages run at least once and at most 3 times: REPEAT 7 gives 3, 2 gives 2,
    // and 0 gives 1.
    const int jacobian_repeat = std::max(1, std::min(repeat, 3));
    // Passes follow the header's account of get_jacobian: 8 columns while 8 remain, then at most
    // one pass each of 4, 2 and 1. With 23 parameters, passes of 8 start at 0 and 8, then 4 at 16,
    // 2 at 20 and 1 at 22, covering all 23 columns.
    std::int64_t first = 0;
    for (; data.n_params - first >= 8; first += 8)
        jacobian_pass_stages<8>(data, params, first, jacobian_repeat, jacobian);
    if (data.n_params - first >= 4) {
        jacobian_pass_stages<4>(data, params, first, jacobian_repeat, jacobian);
        first += 4;
    }
    if (data.n_params - first >= 2) {
        jacobian_pass_stages<2>(data, params, first, jacobian_repeat, jacobian);
        first += 2;
    }
    if (data.n_params - first >= 1) jacobian_pass_stages<1>(data, params, first, jacobian_repeat, jacobian);
    // The whole get_jacobian call, timed with the same reduced repeat.
    const double jacobian_call = median_ms([&] { (void)get_jacobian(experiment); }, jacobian_repeat);

    print_stages("loss", record, loss, loss_call);
    print_stages("gradient", record, gradient, gradient_call);
    print_stages("Jacobian", record, jacobian, jacobian_call);
    // The kernel transform is printed apart, since every record figure above was timed on a cache
    // hit.
    std::printf("  record with the kernel cached; the kernel transform of a cache miss adds %.1f ms\n\n",
                kernel);
    return 0;
}

}  // namespace

// With --split followed by a database directory, runs stage_split; otherwise times compute_loss
// and its stages for each of four instruments on a six-element model.
int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--split") {
        // Missing arguments default to 5000 wavelengths and 7 repeats; atol and atoi give 0 for
        // text that is not a number.
        return stage_split(argv[2], argc > 3 ? std::atol(argv[3]) : 5000,
                           argc > 4 ? std::atoi(argv[4]) : 7);
    }
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s DATABASE_DIR [N_WAVELENGTHS]\n"
                     "       %s --split DATABASE_DIR [N_WAVELENGTHS] [REPEAT]\n",
                     argv[0], argv[0]);
        return 2;
    }
    set_database_path(argv[1]);
    load_databases(0);
    const Eigen::Index n_out = argc > 2 ? std::atol(argv[2]) : 5000;

    // The mass ratios sum to 1: 0.1 + 0.1 + 0.4 + 0.1 + 0.2 + 0.1.
    const LTEModel model({{"Al", 0.1}, {"Ca", 0.1}, {"Fe", 0.4}, {"Mg", 0.1}, {"Si", 0.2}, {"Ti", 0.1}},
                         10000.0, 1e23, 1e-3);
    const Eigen::VectorXd wavelengths = Eigen::VectorXd::LinSpaced(n_out, 200.0, 900.0);
    // Each instrument is paired with the name its row prints; shared pointers to the base type let
    // instruments of different types share one loop.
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
        // Each instrument's own simulated spectrum plus 1 at every wavelength serves as the
        // measurement, so the loss is evaluated away from an exact fit.
        const Eigen::VectorXd measured =
            (instrument->calculate_spectrum(wavelengths, model).array() + 1.0).matrix();
        const Experiment experiment(L2Loss, model, *instrument, Spectrum{wavelengths, measured},
                                    MaxNorm);
        const int repeat = 5;
        // The whole call is timed first; the record is then built separately so each later figure
        // times only its own work.
        const double call = best_ms([&] { (void)compute_loss(experiment); }, repeat);
        const double record = best_ms(
            [&] {
                const EnzymeConstData d = build_const_data(experiment);
                (void)build_param_vector(experiment, d);
            },
            repeat);
        // Built once outside timing and shared by the objective and all the stage timings.
        const EnzymeConstData data = build_const_data(experiment);
        const std::vector<double> params = build_param_vector(experiment, data);
        // The objective comes from a table indexed by model kind, then instrument kind. Timing it
        // on the prebuilt record gives the evaluation without the record build.
        const LossObjectiveFn objective = LOSS_OBJECTIVES[data.model_kind][data.instrument_kind];
        const double evaluate = best_ms(
            [&] { (void)objective(params.data(), data.aki.data(), data.stark_mult.data(), &data); },
            repeat);

        // points totals the samples over all grids, so ChemCam reports the sum over its ranges.
        const auto grids = radiance_grids(data);
        std::vector<std::vector<double>> emission(grids.size());
        std::vector<std::vector<double>> radiance(grids.size());
        std::int64_t points = 0;
        for (const auto& grid : grids) points += grid.second;
        // Each grid gets its own emission vector; the transfer stage below reads these, so the
        // line kernel must be timed first.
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
        // radiance[k] is zeroed to emission[k]'s size before each run, then filled from that
        // grid's emission with parameters 0 and 2.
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
        // y, written here, is the simulated spectrum the loss stage reads.
        const double convolution = best_ms([&] { convolve(data, radiance, params, y); }, repeat);
        const double loss = best_ms(
            [&] {
                (void)compute_normalized_loss(y.data(), static_cast<std::uint64_t>(data.n_out),
                                              data.y_true.data(), data.normalization_type,
                                              data.loss_type, nullptr, 0.0, 0);
            },
            repeat);
        // One row: the whole call, record, evaluation and the four stages, then the total grid
        // points and data.n_aki as the line count.
        std::printf("%-32s %9.2f %9.2f %9.2f | %9.2f %9.2f %9.2f %9.3f | %lld in %zu grid(s), "
                    "%lld lines\n",
                    name, call, record, evaluate, lines, transfer, convolution, loss,
                    static_cast<long long>(points), grids.size(),
                    static_cast<long long>(data.n_aki));
    }
    return 0;
}
