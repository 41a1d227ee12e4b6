// The six derivative families of the flat pipeline, one instance per pair of
// instrument traits I and model traits M.
//
// Forward mode (tangents):
//   y_sim_objective_fwd(params, d_params, aki, stark_mult, data, y_out, dy_out)
//     y_out = y, dy_out = J_params d_params: the flat kernels instantiated with
//     dual numbers. y_sim_objective_lanes carries several directions per pass.
// Reverse mode (adjoints; shadows receive the derivative added to their
// contents; the primal value is not returned):
//   loss_objective_rev_params(params, d_params, aki, stark_mult, data)
//   loss_objective_rev_aki(params, aki, d_aki, stark_mult, data)
//   loss_objective_rev_stark(params, aki, stark_mult, d_stark_mult, data)
//   vjp_objective_rev_aki(params, aki, d_aki, stark_mult, data, adjoint, d_adjoint)
//   vjp_objective_rev_stark(params, aki, stark_mult, d_stark_mult, data, adjoint, d_adjoint)
// The loss families seed the loss adjoint with 1; the VJP families seed the
// spectrum with `adjoint` and add the simulated spectrum y to d_adjoint (the
// derivative of sum adjoint[i] y[i] with respect to the adjoint). A loss
// that is NaN or infinite makes every entry of the loss family's shadow NaN;
// a finite loss gives finite gradients also where dL/dy itself lies beyond
// the double range (the pass then runs on a scaled adjoint, adjoint_loss.hpp).
//
// One reverse pass: the primal up to the instrument's output, keeping what the
// instrument's and the model's adjoints need (O(grid), times the layers of a
// layered model); the spectrum's adjoint from the seed; the instrument's
// adjoint to the model's radiance; the model's adjoint (adjoint_models.hpp)
// down to the parameters and the per-line arrays. The record is a constant
// throughout.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "derivatives/adjoint_instruments.hpp"
#include "derivatives/adjoint_loss.hpp"
#include "derivatives/adjoint_models.hpp"
#include "derivatives/dual.hpp"
#include "flat/enzyme_const_data.hpp"
#include "flat/instruments.hpp"

namespace plumora {

// ---------------------------------------------------------------- forward

// y and N directional derivatives of the simulated spectrum: direction l is
// directions[l * n_params .. (l + 1) * n_params); dy[l * n_out + i] receives
// sum_j dy_i/dparams_j directions_l[j]. aki and stark_mult are constants.
template <class I, class M, int N>
void y_sim_objective_lanes(const double* params, const double* directions, const double* aki,
                           const double* stark_mult, const EnzymeConstData* data, double* y_out, double* dy_out) {
    using D = Dual<N>;
    const std::int64_t n_params = data->n_params;
    std::vector<D> p(params, params + n_params);
    for (int l = 0; l < N; ++l)
        for (std::int64_t j = 0; j < n_params; ++j) p[j].d[l] = directions[l * n_params + j];
    const std::vector<D> a(aki, aki + data->n_aki), s(stark_mult, stark_mult + data->n_aki);
    std::vector<D> y(static_cast<std::size_t>(data->n_out), D(0.0));
    I::template compute_y_sim<M>(p.data(), a.data(), s.data(), data, y);
    for (std::int64_t i = 0; i < data->n_out; ++i) {
        if (y_out) y_out[i] = y[i].v;
        for (int l = 0; l < N; ++l) dy_out[l * data->n_out + i] = y[i].d[l];
    }
}

template <class I, class M>
void y_sim_objective_fwd(const double* params, const double* d_params, const double* aki, const double* stark_mult,
                         const EnzymeConstData* data, double* y_out, double* dy_out) {
    y_sim_objective_lanes<I, M, 1>(params, d_params, aki, stark_mult, data, y_out, dy_out);
}

// ---------------------------------------------------------------- reverse

namespace reverse_detail {

// Runs the primal, forms the spectrum's adjoint with seed(y, dy) (dy holds
// n_out zeros on entry), and carries it back to `grads`.
template <class I, class M>
struct InstrumentReverse;

template <class M>
struct InstrumentReverse<GenericInstrumentTraits, M> {
    template <class Seed>
    static void run(const double* params, const double* aki, const double* stark_mult, const EnzymeConstData* data,
                    Seed&& seed, const PipelineGradients& grads) {
        const std::int64_t n_out = data->n_out;
        std::vector<double> radiance, conv;
        typename ModelAdjoint<M>::Tape tape;
        ModelAdjoint<M>::forward(params, data, data->grid.data(), data->grid_size, aki, stark_mult, radiance, tape);
        fft_convolve(radiance, *data->kernel, conv);
        std::vector<double> y(static_cast<std::size_t>(n_out), 0.0);
        for (std::int64_t i = 0; i < n_out; ++i) {
            const UniformSegment s = fine_segment(data, data->wavelengths[i]);
            y[i] = (1.0 - s.f) * conv[s.u] + s.f * conv[s.u + 1];
        }
        std::vector<double> dy(static_cast<std::size_t>(n_out), 0.0);
        seed(y, dy);
        std::vector<double> d_radiance(radiance.size(), 0.0);
        convolve_and_interpolate_adjoint(dy.data(), conv, data, data->wavelengths.data(), n_out, d_radiance.data());
        ModelAdjoint<M>::adjoint(params, data, data->grid.data(), data->grid_size, d_radiance.data(), aki,
                                 stark_mult, grads, &tape);
    }
};

template <class M>
struct InstrumentReverse<SlopingInstrumentTraits, M> {
    template <class Seed>
    static void run(const double* params, const double* aki, const double* stark_mult, const EnzymeConstData* data,
                    Seed&& seed, const PipelineGradients& grads) {
        const std::int64_t n_out = data->n_out;
        std::vector<double> radiance, profile;
        typename ModelAdjoint<M>::Tape tape;
        ModelAdjoint<M>::forward(params, data, data->grid.data(), data->grid_size, aki, stark_mult, radiance, tape);
        sloping_profile_values(radiance, data, profile);
        std::vector<double> y(static_cast<std::size_t>(n_out), 0.0);
        sloping_resample(profile, data, data->wavelengths.data(), n_out, y.data());
        std::vector<double> dy(static_cast<std::size_t>(n_out), 0.0);
        seed(y, dy);
        std::vector<double> d_radiance(radiance.size(), 0.0);
        sloping_adjoint(dy.data(), profile, data, data->wavelengths.data(), n_out, d_radiance.data());
        ModelAdjoint<M>::adjoint(params, data, data->grid.data(), data->grid_size, d_radiance.data(), aki,
                                 stark_mult, grads, &tape);
    }
};

template <class M>
struct InstrumentReverse<AryelleInstrumentTraits, M> {
    template <class Seed>
    static void run(const double* params, const double* aki, const double* stark_mult, const EnzymeConstData* data,
                    Seed&& seed, const PipelineGradients& grads) {
        const std::int64_t n_out = data->n_out;
        std::vector<double> radiance;
        typename ModelAdjoint<M>::Tape tape;
        ModelAdjoint<M>::forward(params, data, data->grid.data(), data->grid_size, aki, stark_mult, radiance, tape);
        std::vector<double> y(static_cast<std::size_t>(n_out), 0.0);
        direct_convolve_variable_width(radiance, data, data->wavelengths.data(), n_out, y);
        std::vector<double> dy(static_cast<std::size_t>(n_out), 0.0);
        seed(y, dy);
        std::vector<double> d_radiance(radiance.size(), 0.0);
        direct_convolve_adjoint(dy.data(), data, data->wavelengths.data(), n_out, d_radiance.data());
        ModelAdjoint<M>::adjoint(params, data, data->grid.data(), data->grid_size, d_radiance.data(), aki,
                                 stark_mult, grads, &tape);
    }
};

template <class M>
struct InstrumentReverse<ChemCamInstrumentTraits, M> {
    template <class Seed>
    static void run(const double* params, const double* aki, const double* stark_mult, const EnzymeConstData* data,
                    Seed&& seed, const PipelineGradients& grads) {
        const std::int64_t n_out = data->n_out;
        const std::int64_t p0 = M::block_length(data) + (data->fit_scale ? 1 : 0);
        const double scales[3] = {1.0, params[p0], params[p0 + 1]};
        const std::size_t n_ranges = std::min<std::size_t>(data->ccd_ranges.size(), 3);
        // Primal: each range's clamped convolution is kept for its adjoint.
        std::vector<std::vector<double>> conv(n_ranges);
        std::vector<typename ModelAdjoint<M>::Tape> tapes(n_ranges);
        std::vector<double> y(static_cast<std::size_t>(n_out), 0.0), radiance;
        for (std::size_t r = 0; r < n_ranges; ++r) {
            const EnzymeConstData::CCDRange& range = data->ccd_ranges[r];
            if (range.n_points <= 0) continue;
            ModelAdjoint<M>::forward(params, data, range.grid.data(), range.grid_size, aki, stark_mult, radiance,
                                     tapes[r]);
            fft_convolve(radiance, *range.kernel, conv[r]);
            chemcam_range_response(conv[r], range, scales[r], y);
        }
        std::vector<double> dy(static_cast<std::size_t>(n_out), 0.0);
        seed(y, dy);
        // Reverse: the last range first; a position a later range overwrote
        // gives its adjoint to that range only.
        double d_scales[3] = {0.0, 0.0, 0.0};
        for (std::size_t rr = n_ranges; rr-- > 0;) {
            const EnzymeConstData::CCDRange& range = data->ccd_ranges[rr];
            if (range.n_points <= 0) continue;
            const double* g = dy.data() + range.first_index;
            std::vector<double> d_conv(conv[rr].size(), 0.0);
            for (std::int64_t j = 0; j < range.n_points; ++j) {
                const UniformSegment s = range_segment(range, range.wavelengths[j]);
                const double unscaled = (1.0 - s.f) * conv[rr][s.u] + s.f * conv[rr][s.u + 1];
                // y = unscaled * scale
                d_scales[rr] += g[j] * unscaled;
                d_conv[s.u] += (1.0 - s.f) * g[j] * scales[rr];
                d_conv[s.u + 1] += s.f * g[j] * scales[rr];
            }
            std::fill(dy.begin() + range.first_index, dy.begin() + range.first_index + range.n_points, 0.0);
            std::vector<double> d_radiance(conv[rr].size(), 0.0);
            fft_convolve_adjoint(d_conv.data(), conv[rr].data(), range.grid_size, *range.kernel, d_radiance.data());
            conv[rr].clear();
            ModelAdjoint<M>::adjoint(params, data, range.grid.data(), range.grid_size, d_radiance.data(), aki,
                                     stark_mult, grads, &tapes[rr]);
            tapes[rr] = typename ModelAdjoint<M>::Tape{};
        }
        if (grads.params) {
            grads.params[p0] += d_scales[1];
            grads.params[p0 + 1] += d_scales[2];
        }
    }
};

// The shadow of a loss family and the rule the loss adjoint reports for it
// (LossAdjointScale). A pass whose spectrum adjoint comes in units of 2^e
// runs on zeros, and its result is added, times 2^e, to what the shadow held;
// a loss that is NaN or infinite makes every entry NaN. Both cases are rare:
// the usual pass adds to the shadow directly and costs nothing more.
class LossShadow {
public:
    LossShadow(double* values, std::int64_t size) : values_(values), size_(values != nullptr ? size : 0) {}

    // Called by the seed once the adjoint is known, before anything is added.
    void begin(const LossAdjointScale& scale) {
        scale_ = scale;
        if (scale_.finite_loss && scale_.exponent != 0) {
            held_.assign(values_, values_ + size_);
            std::fill(values_, values_ + size_, 0.0);
        }
    }

    // Called after the pass.
    void finish() const {
        if (!scale_.finite_loss) {
            std::fill(values_, values_ + size_, std::numeric_limits<double>::quiet_NaN());
        } else if (scale_.exponent != 0) {
            for (std::int64_t k = 0; k < size_; ++k) values_[k] = held_[k] + std::ldexp(values_[k], scale_.exponent);
        }
    }

private:
    double* values_;
    std::int64_t size_;
    LossAdjointScale scale_;
    std::vector<double> held_;
};

// Seed of the loss families: dy = dL/dy (scaled as the adjoint reports to
// `shadow`), and dL/dscale into the gradient.
inline auto loss_seed(const double* params, std::int64_t scale_index, const EnzymeConstData* data, double* d_params,
                      LossShadow& shadow) {
    return [=, &shadow](const std::vector<double>& y, std::vector<double>& dy) {
        const double scale = data->fit_scale ? params[scale_index] : 0.0;
        const double* weights = data->loss_weights.empty() ? nullptr : data->loss_weights.data();
        double d_scale = 0.0;
        const LossAdjointScale reported = normalized_loss_adjoint(
            y.data(), static_cast<std::uint64_t>(data->n_out), data->y_true.data(), data->normalization_type,
            data->loss_type, weights, scale, static_cast<std::uint64_t>(data->loss_weights.size()), 1.0, dy.data(),
            &d_scale);
        shadow.begin(reported);
        if (data->fit_scale && d_params) d_params[scale_index] += d_scale;
    };
}

// Seed of the VJP families: dy = adjoint, and y added to d_adjoint.
inline auto vjp_seed(const double* adjoint, double* d_adjoint, std::int64_t n_out) {
    return [=](const std::vector<double>& y, std::vector<double>& dy) {
        for (std::int64_t i = 0; i < n_out; ++i) {
            dy[i] = adjoint[i];
            if (d_adjoint) d_adjoint[i] += y[i];
        }
    };
}

}  // namespace reverse_detail

template <class I, class M>
void loss_objective_rev_params(const double* params, double* d_params, const double* aki, const double* stark_mult,
                               const EnzymeConstData* data) {
    PipelineGradients g;
    g.params = d_params;
    reverse_detail::LossShadow shadow(d_params, data->n_params);
    reverse_detail::InstrumentReverse<I, M>::run(
        params, aki, stark_mult, data, reverse_detail::loss_seed(params, M::block_length(data), data, d_params, shadow),
        g);
    shadow.finish();
}

template <class I, class M>
void loss_objective_rev_aki(const double* params, const double* aki, double* d_aki, const double* stark_mult,
                            const EnzymeConstData* data) {
    PipelineGradients g;
    g.aki = d_aki;
    reverse_detail::LossShadow shadow(d_aki, data->n_aki);
    reverse_detail::InstrumentReverse<I, M>::run(
        params, aki, stark_mult, data, reverse_detail::loss_seed(params, M::block_length(data), data, nullptr, shadow),
        g);
    shadow.finish();
}

template <class I, class M>
void loss_objective_rev_stark(const double* params, const double* aki, const double* stark_mult,
                              double* d_stark_mult, const EnzymeConstData* data) {
    PipelineGradients g;
    g.stark_mult = d_stark_mult;
    reverse_detail::LossShadow shadow(d_stark_mult, data->n_aki);
    reverse_detail::InstrumentReverse<I, M>::run(
        params, aki, stark_mult, data, reverse_detail::loss_seed(params, M::block_length(data), data, nullptr, shadow),
        g);
    shadow.finish();
}

template <class I, class M>
void vjp_objective_rev_aki(const double* params, const double* aki, double* d_aki, const double* stark_mult,
                           const EnzymeConstData* data, const double* adjoint, double* d_adjoint) {
    PipelineGradients g;
    g.aki = d_aki;
    reverse_detail::InstrumentReverse<I, M>::run(params, aki, stark_mult, data,
                                                 reverse_detail::vjp_seed(adjoint, d_adjoint, data->n_out), g);
}

template <class I, class M>
void vjp_objective_rev_stark(const double* params, const double* aki, const double* stark_mult,
                             double* d_stark_mult, const EnzymeConstData* data, const double* adjoint,
                             double* d_adjoint) {
    PipelineGradients g;
    g.stark_mult = d_stark_mult;
    reverse_detail::InstrumentReverse<I, M>::run(params, aki, stark_mult, data,
                                                 reverse_detail::vjp_seed(adjoint, d_adjoint, data->n_out), g);
}

}  // namespace plumora
