// The six derivative families for every (model kind, instrument kind) pair:
// reverse mode against the forward-mode instantiation of the flat kernels
// (one lane per parameter and per line), and both against central differences.
#include <catch2/catch.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "atomic/settings.hpp"
#include "derivatives/adjoint_families.hpp"
#include "derivatives/entry_points.hpp"
#include "derivatives/dual.hpp"
#include "flat/enzyme_const_data.hpp"
#include "flat/dispatch.hpp"
#include "flat/loss.hpp"
#include "flat_test_support.hpp"
#include "instruments/aryelle.hpp"
#include "instruments/chemcam.hpp"
#include "instruments/generic_spectrometer.hpp"
#include "instruments/sloping_spectrometer.hpp"
#include "plasma/lte_layers.hpp"
#include "plasma/lte_model.hpp"
#include "plasma/lte_time_models.hpp"

using namespace plumora;

namespace {

constexpr double kRounding = 1e-9;   // reverse against forward mode, relative
constexpr double kRelStep = 1e-6;    // central-difference step of a parameter, relative
// Central-difference step of a line's aki or stark_mult, relative. A line far
// from the window moves the loss by as little as 4e-11 of it per relative
// change, so its difference is mostly the loss's rounding at kRelStep; at
// 1e-4 truncation stays below 4e-7 for the strongest lines.
constexpr double kLineRelStep = 1e-4;
constexpr double kFdTolerance = 1e-5;
// The loss is reproduced to 2e-15 of itself (measured), so a central
// difference at an absolute step h is good to kLossRounding |loss| / h.
constexpr double kLossRounding = 4e-15;
constexpr int kLanes = 8;
using D = Dual<kLanes>;

const std::map<std::string, double> COMPOSITION = {{"Ca", 0.6}, {"Mg", 0.4}};

std::unique_ptr<PlasmaModel> make_model(int kind) {
    switch (kind) {
        case 2:
            return std::make_unique<LTELayers>(std::vector<std::map<std::string, double>>{COMPOSITION,
                                                                                          {{"Ca", 0.3}, {"Mg", 0.7}}},
                                               std::vector<double>{9000.0, 7000.0}, std::vector<double>{1e23, 5e22},
                                               std::vector<double>{1e-3, 2e-3});
        case 3:
            return std::make_unique<LTETimeIntegrated>(COMPOSITION, 11000.0, 7000.0, 1e-6, 2e23, 5e22, 2e-6, 1e-3,
                                                       3e-3, 3e-6, 4e-6, 3);
        case 4:
            return std::make_unique<LTETwoTime>(COMPOSITION, 11000.0, 2e23, 1e-3, 7000.0, 5e22, 3e-3, 0.6);
        case 5:
            return std::make_unique<LTESharedLayers>(COMPOSITION, std::vector<double>{9000.0, 7000.0},
                                                     std::vector<double>{1e23, 5e22}, std::vector<double>{1e-3, 2e-3});
        default:
            return std::make_unique<LTEModel>(COMPOSITION, 9000.0, 1e23, 2e-3);
    }
}

std::unique_ptr<Instrument> make_instrument(int kind) {
    switch (kind) {
        case 1: return std::make_unique<SlopingSpectrometer>(2e-4, 0.03);
        case 2: {
            auto c = std::make_unique<ChemCam>();
            c->scale_vio = 1.3;
            c->scale_visnir = 0.8;
            return c;
        }
        case 3: return std::make_unique<Aryelle>();
        default: return std::make_unique<GenericSpectrometer>(0.02, 0.01);
    }
}

// Measured wavelengths: 420-450 nm (Ca I and Mg II lines); ChemCam spans its
// VIO and VISNIR ranges and the gap between them; Aryelle samples its
// narrow profile finely (three Ca I lines).
Eigen::VectorXd wavelengths_for(int instrument) {
    if (instrument == 2) return flat_testing::linspace(440.0, 500.0, 121);
    if (instrument == 3) return flat_testing::linspace(421.5, 431.0, 951);
    return flat_testing::linspace(420.0, 450.0, 91);
}

struct Case {
    std::unique_ptr<PlasmaModel> model;
    std::unique_ptr<Instrument> instrument;
    std::unique_ptr<Experiment> experiment;
    EnzymeConstData data;
    std::vector<double> params;
};

void prepare(Case& c, int model_kind, int instrument_kind, NormalizationType norm, LossType loss) {
    c.model = make_model(model_kind);
    c.instrument = make_instrument(instrument_kind);
    const Eigen::VectorXd wl = wavelengths_for(instrument_kind);
    // A measured spectrum with some structure, so the loss is not flat.
    Eigen::VectorXd measured(wl.size());
    for (Eigen::Index i = 0; i < wl.size(); ++i) measured[i] = 1.0 + 0.5 * std::sin(0.3 * static_cast<double>(i));
    c.experiment = std::make_unique<Experiment>(loss, *c.model, *c.instrument, Spectrum{wl, measured}, norm);
    c.experiment->scale_factor = 0.7;
    c.data = build_const_data(*c.experiment);
    c.params = build_param_vector(*c.experiment, c.data);
}

// Forward mode: for each block of up to eight inputs (parameters, then aki,
// then stark_mult), the dual spectrum and loss; calls visit(input, dy, dL).
// Input numbering: params 0 .. P - 1, aki P .. P + A - 1, stark P + A .. .
template <class I, class M>
void forward_all(const Case& c, const std::function<void(std::int64_t, const std::vector<double>&, double)>& visit) {
    const EnzymeConstData& data = c.data;
    const std::int64_t P = data.n_params, A = data.n_aki, total = P + 2 * A;
    for (std::int64_t first = 0; first < total; first += kLanes) {
        std::vector<D> p(c.params.begin(), c.params.end());
        std::vector<D> aki(data.aki.begin(), data.aki.end()), stark(data.stark_mult.begin(), data.stark_mult.end());
        for (int l = 0; l < kLanes && first + l < total; ++l) {
            const std::int64_t k = first + l;
            if (k < P)
                p[k].d[l] = 1.0;
            else if (k < P + A)
                aki[k - P].d[l] = 1.0;
            else
                stark[k - P - A].d[l] = 1.0;
        }
        std::vector<D> y(static_cast<std::size_t>(data.n_out), D(0.0));
        I::template compute_y_sim<M>(p.data(), aki.data(), stark.data(), &data, y);
        const D loss = loss_objective<I, M, D>(p.data(), aki.data(), stark.data(), &data);
        for (int l = 0; l < kLanes && first + l < total; ++l) {
            std::vector<double> dy(y.size());
            for (std::size_t i = 0; i < y.size(); ++i) dy[i] = y[i].d[l];
            visit(first + l, dy, loss.d[l]);
        }
    }
}

// rev against fwd entry by entry, to kRounding of the entry, or for an entry
// that vanishes but for rounding, to 1e-14 of the largest change per relative
// change of an input, max_j |fwd_j x_j|, over |x_k|. The x are the inputs'
// values: gradients in n_e and in L differ by 1e26, but not once each is
// multiplied by its input. Spectra pass no x: the same arithmetic on both
// sides, compared to kRounding of each value.
void compare_entries(const std::vector<double>& rev, const std::vector<double>& fwd, double offset,
                     const std::vector<double>& x, const char* what) {
    auto unit = [&](std::size_t k) { return x[k] == 0.0 ? 1.0 : std::abs(x[k]); };
    double scale = 0.0;
    for (std::size_t k = 0; k < x.size(); ++k) scale = std::max(scale, std::abs(fwd[k]) * unit(k));
    for (std::size_t k = 0; k < fwd.size(); ++k) {
        CAPTURE(what, k, rev[k] - offset, fwd[k]);
        if (std::isnan(fwd[k])) {
            CHECK(std::isnan(rev[k]));
            continue;
        }
        const double margin = x.empty() ? 0.0 : 1e-14 * scale / unit(k);
        CHECK(rev[k] - offset == Approx(fwd[k]).epsilon(kRounding).margin(margin));
    }
}

}  // namespace

TEST_CASE("every family of every pair equals forward mode to rounding") {
    const int model_kind = GENERATE(0, 2, 3, 4, 5);
    const int instrument_kind = GENERATE(0, 1, 2, 3);
    CAPTURE(model_kind, instrument_kind);
    const flat_testing::SampleDatabase database;
    Case c;
    prepare(c, model_kind, instrument_kind, OptimizedScaleNorm, IntensityWeightedLoss);
    const EnzymeConstData& data = c.data;
    const std::int64_t P = data.n_params, A = data.n_aki, n_out = data.n_out;
    REQUIRE(A > 0);

    std::vector<double> adjoint(static_cast<std::size_t>(n_out));
    for (std::int64_t i = 0; i < n_out; ++i) adjoint[i] = std::cos(0.21 * static_cast<double>(i)) + 0.2;

    // Reverse families; shadows start from a constant to check accumulation.
    const double base = 0.25;
    std::vector<double> g_params(P, base), g_aki(A, base), g_stark(A, base), v_aki(A, base), v_stark(A, base);
    std::vector<double> d_adj_aki(n_out, base), d_adj_stark(n_out, base), y(n_out), dy_fwd(n_out);
    std::vector<double> aki = data.aki, stark = data.stark_mult;
    const bool found = visit_flat_pair(data.model_kind, data.instrument_kind, [&]<class I, class M>() {
        loss_objective_rev_params<I, M>(c.params.data(), g_params.data(), aki.data(), stark.data(), &data);
        loss_objective_rev_aki<I, M>(c.params.data(), aki.data(), g_aki.data(), stark.data(), &data);
        loss_objective_rev_stark<I, M>(c.params.data(), aki.data(), stark.data(), g_stark.data(), &data);
        vjp_objective_rev_aki<I, M>(c.params.data(), aki.data(), v_aki.data(), stark.data(), &data, adjoint.data(),
                                    d_adj_aki.data());
        vjp_objective_rev_stark<I, M>(c.params.data(), aki.data(), stark.data(), v_stark.data(), &data,
                                      adjoint.data(), d_adj_stark.data());
        std::vector<double> direction(P, 0.0);
        direction[0 % P] = 1.0;
        y_sim_objective_fwd<I, M>(c.params.data(), direction.data(), aki.data(), stark.data(), &data, y.data(),
                                  dy_fwd.data());

        // Forward references.
        std::vector<double> f_params(P), f_aki(A), f_stark(A), fv_aki(A), fv_stark(A);
        std::vector<double> dy_param0;
        forward_all<I, M>(c, [&](std::int64_t k, const std::vector<double>& dy, double dl) {
            double vjp = 0.0;
            for (std::int64_t i = 0; i < n_out; ++i) vjp += adjoint[i] * dy[i];
            if (k == 0) dy_param0 = dy;
            if (k < P) {
                f_params[k] = dl;
            } else if (k < P + A) {
                f_aki[k - P] = dl;
                fv_aki[k - P] = vjp;
            } else {
                f_stark[k - P - A] = dl;
                fv_stark[k - P - A] = vjp;
            }
        });
        compare_entries(g_params, f_params, base, c.params, "params");
        compare_entries(g_aki, f_aki, base, data.aki, "aki");
        compare_entries(g_stark, f_stark, base, data.stark_mult, "stark");
        compare_entries(v_aki, fv_aki, base, data.aki, "vjp aki");
        compare_entries(v_stark, fv_stark, base, data.stark_mult, "vjp stark");
        compare_entries(dy_fwd, dy_param0, 0.0, {}, "y_sim_objective_fwd");

        // d_adjoint receives the simulated spectrum, which the forward
        // family also returns.
        std::vector<double> y_flat(n_out, 0.0);
        I::template compute_y_sim<M>(c.params.data(), aki.data(), stark.data(), &data, y_flat);
        compare_entries(d_adj_aki, y_flat, base, {}, "d_adjoint aki");
        compare_entries(d_adj_stark, y_flat, base, {}, "d_adjoint stark");
        compare_entries(y, y_flat, 0.0, {}, "y_out");
    });
    CHECK(found);
    // Scale factor: its Jacobian column is zero, its gradient is not.
    const std::int64_t scale_index = model_block_length(data);
    CHECK(g_params[scale_index] - base != 0.0);
}

TEST_CASE("reverse gradients agree with central differences on smooth configurations") {
    const int model_kind = GENERATE(0, 2, 3, 4, 5);
    const int instrument_kind = GENERATE(0, 1, 2, 3);
    CAPTURE(model_kind, instrument_kind);
    const flat_testing::SampleDatabase database;
    // A tiny accuracy draws every line over the whole grid: no cut moves
    // inside a difference step.
    const double saved_accuracy = get_accuracy();
    set_accuracy(1e-14);
    Case c;
    prepare(c, model_kind, instrument_kind, AnalyticNorm, L2Loss);
    set_accuracy(saved_accuracy);
    const EnzymeConstData& data = c.data;
    const std::int64_t P = data.n_params, A = data.n_aki;

    visit_flat_pair(data.model_kind, data.instrument_kind, [&]<class I, class M>() {
        std::vector<double> g_params(P, 0.0), g_aki(A, 0.0), g_stark(A, 0.0);
        loss_objective_rev_params<I, M>(c.params.data(), g_params.data(), data.aki.data(), data.stark_mult.data(),
                                        &data);
        loss_objective_rev_aki<I, M>(c.params.data(), data.aki.data(), g_aki.data(), data.stark_mult.data(), &data);
        loss_objective_rev_stark<I, M>(c.params.data(), data.aki.data(), data.stark_mult.data(), g_stark.data(),
                                       &data);
        auto loss_at = [&](const std::vector<double>& p, const std::vector<double>& a, const std::vector<double>& s) {
            return loss_objective<I, M, double>(p.data(), a.data(), s.data(), &data);
        };
        const double l0 = std::abs(loss_at(c.params, data.aki, data.stark_mult));
        std::vector<double> a = data.aki, s = data.stark_mult;
        // The difference's rounding at a relative step of an input x.
        auto rounding = [&](double step, double x) { return kLossRounding * l0 / (step * std::abs(x)); };
        // Central difference in entry k of v (a or s).
        auto fd = [&](std::vector<double>& v, std::size_t k) {
            const double x = v[k];
            const double h = kLineRelStep * std::abs(x);
            v[k] = x + h;
            const double plus = loss_at(c.params, a, s);
            v[k] = x - h;
            const double minus = loss_at(c.params, a, s);
            v[k] = x;
            return (plus - minus) / (2.0 * h);
        };
        for (std::int64_t j = 0; j < P; ++j) {
            CAPTURE(j);
            std::vector<double> p = c.params;
            const double x = p[j];
            REQUIRE(x != 0.0);
            const double h = kRelStep * std::abs(x);
            p[j] = x + h;
            const double plus = loss_at(p, data.aki, data.stark_mult);
            p[j] = x - h;
            const double minus = loss_at(p, data.aki, data.stark_mult);
            const double numeric = (plus - minus) / (2.0 * h);
            CHECK(g_params[j] == Approx(numeric).epsilon(kFdTolerance).margin(rounding(kRelStep, x)));
        }
        // Per-line gradients: at this accuracy every line reaches the window.
        for (std::int64_t l = 0; l < A; ++l) {
            CAPTURE(l);
            REQUIRE(g_aki[l] != 0.0);
            CHECK(g_aki[l] == Approx(fd(a, l)).epsilon(kFdTolerance).margin(rounding(kLineRelStep, a[l])));
            CHECK(g_stark[l] == Approx(fd(s, l)).epsilon(kFdTolerance).margin(rounding(kLineRelStep, s[l])));
        }
    });
}

TEST_CASE("get_jacobian, several parameters per pass, equals one forward pass per parameter") {
    const int model_kind = GENERATE(0, 2, 5);
    const int instrument_kind = GENERATE(0, 2);
    CAPTURE(model_kind, instrument_kind);
    const flat_testing::SampleDatabase database;
    Case c;
    prepare(c, model_kind, instrument_kind, OptimizedScaleNorm, L2Loss);
    const EnzymeConstData& data = c.data;
    const Eigen::MatrixXd jacobian = get_jacobian(*c.experiment);
    REQUIRE(jacobian.rows() == data.n_out);
    REQUIRE(jacobian.cols() == data.n_params);
    visit_flat_pair(data.model_kind, data.instrument_kind, [&]<class I, class M>() {
        std::vector<double> y(data.n_out), dy(data.n_out);
        for (std::int64_t j = 0; j < data.n_params; ++j) {
            std::vector<double> direction(data.n_params, 0.0);
            direction[j] = 1.0;
            y_sim_objective_fwd<I, M>(c.params.data(), direction.data(), data.aki.data(), data.stark_mult.data(),
                                      &data, y.data(), dy.data());
            for (std::int64_t i = 0; i < data.n_out; ++i) {
                CAPTURE(j, i);
                REQUIRE(jacobian(i, j) == dy[i]);
            }
        }
    });
    // The free scale never reaches the spectrum.
    CHECK(jacobian.col(model_block_length(data)).isZero(0.0));
}

namespace {

// Reverse families against forward mode on one prepared case: parameter,
// aki and stark gradients of the loss, and both VJPs.
void check_reverse_against_forward(const Case& c) {
    const EnzymeConstData& data = c.data;
    const std::int64_t P = data.n_params, A = data.n_aki, n_out = data.n_out;
    std::vector<double> adjoint(static_cast<std::size_t>(n_out));
    for (std::int64_t i = 0; i < n_out; ++i) adjoint[i] = std::sin(0.13 * static_cast<double>(i)) - 0.1;
    std::vector<double> g_params(P, 0.0), g_aki(A, 0.0), g_stark(A, 0.0), v_aki(A, 0.0), v_stark(A, 0.0);
    std::vector<double> d_adj(n_out, 0.0);
    const bool found = visit_flat_pair(data.model_kind, data.instrument_kind, [&]<class I, class M>() {
        loss_objective_rev_params<I, M>(c.params.data(), g_params.data(), data.aki.data(), data.stark_mult.data(),
                                        &data);
        loss_objective_rev_aki<I, M>(c.params.data(), data.aki.data(), g_aki.data(), data.stark_mult.data(), &data);
        loss_objective_rev_stark<I, M>(c.params.data(), data.aki.data(), data.stark_mult.data(), g_stark.data(),
                                       &data);
        vjp_objective_rev_aki<I, M>(c.params.data(), data.aki.data(), v_aki.data(), data.stark_mult.data(), &data,
                                    adjoint.data(), d_adj.data());
        vjp_objective_rev_stark<I, M>(c.params.data(), data.aki.data(), data.stark_mult.data(), v_stark.data(),
                                      &data, adjoint.data(), d_adj.data());
        std::vector<double> f_params(P), f_aki(A), f_stark(A), fv_aki(A), fv_stark(A);
        forward_all<I, M>(c, [&](std::int64_t k, const std::vector<double>& dy, double dl) {
            double vjp = 0.0;
            for (std::int64_t i = 0; i < n_out; ++i) vjp += adjoint[i] * dy[i];
            if (k < P) {
                f_params[k] = dl;
            } else if (k < P + A) {
                f_aki[k - P] = dl;
                fv_aki[k - P] = vjp;
            } else {
                f_stark[k - P - A] = dl;
                fv_stark[k - P - A] = vjp;
            }
        });
        compare_entries(g_params, f_params, 0.0, c.params, "params");
        compare_entries(g_aki, f_aki, 0.0, data.aki, "aki");
        compare_entries(g_stark, f_stark, 0.0, data.stark_mult, "stark");
        compare_entries(v_aki, fv_aki, 0.0, data.aki, "vjp aki");
        compare_entries(v_stark, fv_stark, 0.0, data.stark_mult, "vjp stark");
    });
    CHECK(found);
}

// Largest value of the flat simulated spectrum of a prepared case.
double simulated_maximum(const Case& c) {
    std::vector<double> y(static_cast<std::size_t>(c.data.n_out), 0.0);
    visit_flat_pair(c.data.model_kind, c.data.instrument_kind, [&]<class I, class M>() {
        I::template compute_y_sim<M>(c.params.data(), c.data.aki.data(), c.data.stark_mult.data(), &c.data, y);
    });
    return *std::max_element(y.begin(), y.end());
}

}  // namespace

TEST_CASE("reverse equals forward mode for every normalisation and loss, weights included") {
    const int norm = GENERATE(0, 1, 2);
    const int loss = GENERATE(0, 1, 2, 3, 4);
    const int pair = GENERATE(0, 1, 2);
    const int model_kind = pair == 0 ? 0 : (pair == 1 ? 2 : 4);
    const int instrument_kind = pair == 0 ? 0 : (pair == 1 ? 2 : 1);
    CAPTURE(norm, loss, model_kind, instrument_kind);
    const flat_testing::SampleDatabase database;
    Case c;
    prepare(c, model_kind, instrument_kind, static_cast<NormalizationType>(norm), static_cast<LossType>(loss));
    if (loss == WeightedL2Loss) {
        Eigen::VectorXd w(c.data.n_out);
        for (Eigen::Index i = 0; i < w.size(); ++i) w[i] = 0.5 + 0.4 * std::cos(0.7 * static_cast<double>(i));
        c.experiment->loss_weights = w;
    }
    // A free scale that brings the simulated peak near the measured one: with
    // a far too small scale every a_i would be huge, and LogL2Loss would weight
    // only the points where the spectrum is rounding noise.
    c.experiment->scale_factor = 1.2 * simulated_maximum(c) / c.experiment->true_spectrum.irradiance.maxCoeff();
    c.data = build_const_data(*c.experiment);
    c.params = build_param_vector(*c.experiment, c.data);
    check_reverse_against_forward(c);
}

TEST_CASE("reverse equals forward mode on edge configurations") {
    const flat_testing::SampleDatabase database;
    Case c;
    SECTION("ChemCam with its UV and VISNIR ranges empty") {
        c.model = make_model(3);
        c.instrument = make_instrument(2);
        const Eigen::VectorXd wl = flat_testing::linspace(420.0, 450.0, 61);
        Eigen::VectorXd measured = Eigen::VectorXd::Constant(wl.size(), 1.0);
        c.experiment = std::make_unique<Experiment>(L1Loss, *c.model, *c.instrument, Spectrum{wl, measured},
                                                    MaxNorm);
    }
    SECTION("time-integrated model with no samples") {
        const int points = GENERATE(0, -2);
        c.model = std::make_unique<LTETimeIntegrated>(COMPOSITION, 11000.0, 7000.0, 1e-6, 2e23, 5e22, 2e-6, 1e-3,
                                                      3e-3, 3e-6, 4e-6, points);
        c.instrument = make_instrument(0);
        const Eigen::VectorXd wl = wavelengths_for(0);
        Eigen::VectorXd measured = Eigen::VectorXd::Constant(wl.size(), 1.0);
        c.experiment = std::make_unique<Experiment>(L2Loss, *c.model, *c.instrument, Spectrum{wl, measured},
                                                    MaxNorm);
    }
    SECTION("LogL2Loss with a negative free scale, normalised values near -1") {
        c.model = make_model(0);
        c.instrument = make_instrument(0);
        const Eigen::VectorXd wl = wavelengths_for(0);
        Eigen::VectorXd measured(wl.size());
        for (Eigen::Index i = 0; i < wl.size(); ++i) measured[i] = 1.0 + 0.5 * std::sin(0.3 * static_cast<double>(i));
        c.experiment = std::make_unique<Experiment>(LogL2Loss, *c.model, *c.instrument, Spectrum{wl, measured},
                                                    OptimizedScaleNorm);
        // a = y / (scale m) reaches -0.98 at the spectrum's maximum.
        c.data = build_const_data(*c.experiment);
        c.params = build_param_vector(*c.experiment, c.data);
        c.experiment->scale_factor = -simulated_maximum(c) / (0.98 * measured.maxCoeff());
        c.data = EnzymeConstData{};
    }
    SECTION("lines cut at a coarse accuracy threshold") {
        const double saved = get_accuracy();
        set_accuracy(0.05);
        c.model = make_model(0);
        c.instrument = make_instrument(1);
        const Eigen::VectorXd wl = wavelengths_for(1);
        Eigen::VectorXd measured = Eigen::VectorXd::Constant(wl.size(), 1.0);
        c.experiment = std::make_unique<Experiment>(IntensityWeightedLoss, *c.model, *c.instrument,
                                                    Spectrum{wl, measured}, AnalyticNorm);
        c.data = build_const_data(*c.experiment);
        set_accuracy(saved);
        // Some line with its centre on the grid falls below the threshold or
        // keeps no grid point above the wing cut-off.
        const std::vector<double> p = build_param_vector(*c.experiment, c.data);
        EmissionPrimal primal;
        emission_coeff_primal(p[0], p[1], p[2], p.data() + 3, c.data.n_elements, &c.data, c.data.grid.data(),
                              c.data.grid_size, c.data.aki.data(), c.data.stark_mult.data(), primal);
        int cut = 0;
        std::size_t g = 0;
        for (const auto& group : c.data.line_groups) {
            for (const EmissionLine& line : group.lines) {
                const physics::LineSpan& span = primal.spans[g];
                const bool touches = span.left_end > span.left_begin || span.right_end > span.right_begin;
                if (line.wavelength > c.data.grid.front() && line.wavelength < c.data.grid.back() &&
                    !(primal.drawn[g] && touches))
                    ++cut;
                ++g;
            }
        }
        REQUIRE(cut > 0);
    }
    SECTION("layers whose object model adds continuum") {
        auto layers = std::make_unique<LTELayers>(
            std::vector<std::map<std::string, double>>{COMPOSITION, {{"Ca", 0.3}, {"Mg", 0.7}}},
            std::vector<double>{9000.0, 7000.0}, std::vector<double>{1e23, 5e22}, std::vector<double>{1e-3, 2e-3});
        for (auto& layer : layers->layers) layer.include_continuum = true;
        c.model = std::move(layers);
        c.instrument = make_instrument(1);
        const Eigen::VectorXd wl = wavelengths_for(1);
        Eigen::VectorXd measured = Eigen::VectorXd::Constant(wl.size(), 1.0);
        c.experiment = std::make_unique<Experiment>(L2Loss, *c.model, *c.instrument, Spectrum{wl, measured},
                                                    OptimizedScaleNorm);
    }
    SECTION("AnalyticNorm of a plasma some 150 orders of magnitude below the measured spectrum") {
        // At 88 K the slab radiates at most 1e-142, against 1e14: the loss is
        // finite (near 1e195) while dL/dy lies beyond the double range, so the
        // pass runs on an adjoint in units of a power of two.
        c.model = std::make_unique<LTEModel>(COMPOSITION, 88.0, 1e23, 2e-3);
        c.instrument = make_instrument(0);
        const Eigen::VectorXd wl = wavelengths_for(0);
        Eigen::VectorXd measured(wl.size());
        for (Eigen::Index i = 0; i < wl.size(); ++i)
            measured[i] = 1e14 * (1.0 + 0.5 * std::sin(0.3 * static_cast<double>(i)));
        c.experiment = std::make_unique<Experiment>(L2Loss, *c.model, *c.instrument, Spectrum{wl, measured},
                                                    AnalyticNorm);
        c.data = build_const_data(*c.experiment);
        c.params = build_param_vector(*c.experiment, c.data);
        std::vector<double> y(static_cast<std::size_t>(c.data.n_out), 0.0), dy(y.size(), 0.0);
        visit_flat_pair(c.data.model_kind, c.data.instrument_kind, [&]<class I, class M>() {
            I::template compute_y_sim<M>(c.params.data(), c.data.aki.data(), c.data.stark_mult.data(), &c.data, y);
        });
        const LossAdjointScale reported = normalized_loss_adjoint(
            y.data(), y.size(), c.data.y_true.data(), AnalyticNorm, L2Loss, nullptr, 0.0, 0, 1.0, dy.data(), nullptr);
        REQUIRE(reported.finite_loss);
        REQUIRE(reported.exponent > 0);
    }
    if (c.data.n_out == 0) c.data = build_const_data(*c.experiment);
    c.params = build_param_vector(*c.experiment, c.data);
    check_reverse_against_forward(c);
}

TEST_CASE("a loss that is NaN or infinite makes every gradient of the loss families NaN") {
    // A slab at 40 K emits nothing: under AnalyticNorm its loss is NaN (no
    // scale for an all-zero simulation), and under MaxNorm with a NaN measured
    // value. The pipeline's own derivatives are exact zeros there, which used
    // to come out as gradients that look converged.
    const auto [norm, nan_measured] = GENERATE(table<NormalizationType, bool>({
        {AnalyticNorm, false},
        {MaxNorm, true},
        {OptimizedScaleNorm, true},
    }));
    const int model_kind = GENERATE(0, 5);
    CAPTURE(norm, nan_measured, model_kind);
    const flat_testing::SampleDatabase database;
    Case c;
    c.model = model_kind == 0 ? std::unique_ptr<PlasmaModel>(std::make_unique<LTEModel>(COMPOSITION, 40.0, 1e23, 2e-3))
                              : std::make_unique<LTESharedLayers>(COMPOSITION, std::vector<double>{40.0, 30.0},
                                                                  std::vector<double>{1e23, 5e22},
                                                                  std::vector<double>{1e-3, 2e-3});
    c.instrument = make_instrument(0);
    const Eigen::VectorXd wl = wavelengths_for(0);
    Eigen::VectorXd measured = Eigen::VectorXd::Constant(wl.size(), 1.0);
    if (nan_measured) measured[7] = std::numeric_limits<double>::quiet_NaN();
    c.experiment = std::make_unique<Experiment>(L2Loss, *c.model, *c.instrument, Spectrum{wl, measured}, norm);
    c.data = build_const_data(*c.experiment);
    c.params = build_param_vector(*c.experiment, c.data);
    const EnzymeConstData& data = c.data;
    const std::int64_t P = data.n_params, A = data.n_aki;
    REQUIRE(A > 0);
    std::vector<double> g_params(P, 0.25), g_aki(A, 0.25), g_stark(A, 0.25);
    visit_flat_pair(data.model_kind, data.instrument_kind, [&]<class I, class M>() {
        const double loss = loss_objective<I, M, double>(c.params.data(), data.aki.data(), data.stark_mult.data(), &data);
        CHECK(std::isnan(loss));
        loss_objective_rev_params<I, M>(c.params.data(), g_params.data(), data.aki.data(), data.stark_mult.data(),
                                        &data);
        loss_objective_rev_aki<I, M>(c.params.data(), data.aki.data(), g_aki.data(), data.stark_mult.data(), &data);
        loss_objective_rev_stark<I, M>(c.params.data(), data.aki.data(), data.stark_mult.data(), g_stark.data(),
                                       &data);
    });
    for (const auto* g : {&g_params, &g_aki, &g_stark})
        for (const double v : *g) CHECK(std::isnan(v));
}
