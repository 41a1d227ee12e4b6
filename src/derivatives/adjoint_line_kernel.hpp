// Adjoint of the line-emission kernel (spectral emission coefficient).
//
// emission_coeff_adjoint(T, n_e, L, ratios, n_elements, data, wl, n, d_eps,
// aki, stark_mult, grads) adds to `grads` the gradient of sum_k d_eps[k] *
// eps[k], eps = compute_emission_coeff(T, n_e, L, ratios, ...): with respect to
// T, n_e, L (always 0: the slab depth only moves the threshold and the
// cut-off, and those decisions are constants of the derivative), the ratios,
// and each line's aki and stark_mult (every pointer of `grads` may be null to
// skip that block).
//
// Two stages, in reverse order of the primal:
//  1. Profiles: the primal records which lines it drew and the grid points
//     each one touched (its window, threshold and wing cut-off decisions);
//     every drawn line's profile is re-evaluated there with its Voigt
//     partials, accumulating the adjoints of its emission coefficient,
//     centre, Gaussian and Lorentzian widths. Stored per line: O(lines).
//  2. Per-line formulas: the same per-line quantities are re-evaluated with
//     dual numbers seeded on T, n_e, the ratios and each line's own aki and
//     stark_mult (the populations, partition functions and f_sum come along),
//     and the per-line adjoints are contracted with their tangents.
// aki and stark_mult may be null (the lines' own values), as in the primal.
// `primal`, when given, is emission_coeff_primal at the same inputs (which
// lines were drawn and where); otherwise it is recomputed.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "derivatives/dual.hpp"
#include "plasma/emission_kernel.hpp"

namespace plumora {

// Gradient accumulators of the kernel inputs; null pointers are skipped.
struct EmissionGradients {
    double* temperature = nullptr;
    double* electron_density = nullptr;
    double* ratios = nullptr;      // n_elements values
    double* aki = nullptr;         // one per global line index
    double* stark_mult = nullptr;  // one per global line index
};

// Seed-weighted sums of the profile sum v(x, y) of `shape` and its partials
// over the n grid points w[j], x = (w[j] - centre) r, with seed g[j]:
//   sums[0] = sum g v,  sums[1] = sum g dv/dx,
//   sums[2] = sum g (w - centre) dv/dx,  sums[3] = sum g dv/dy
// (v = sum_i (C_i (y - A_i) + D_i (x - B_i)) / ((y - A_i)^2 + (x - B_i)^2),
// y = gamma r, before the scale; voigt_sums gives its partials). Each sum is formed in eight
// interleaved partial sums (point j in sum j mod 8) added pairwise at the
// end, the same on every instruction set; compiled for several of them
// (voigt_partial_sums.cpp).
void voigt_partial_sums(const VoigtShape<double>& shape, double centre, const double* w, const double* g, long n,
                        double sums[4]);

namespace line_adjoint_detail {

// Adjoints of one drawn line's profile parameters.
struct LineAdjoint {
    double emission = 0.0;  // d/d eps
    double centre = 0.0;    // d/d c
    double sigma = 0.0;
    double gamma = 0.0;
};

inline bool is_zero(const LineAdjoint& a) {
    return a.emission == 0.0 && a.centre == 0.0 && a.sigma == 0.0 && a.gamma == 0.0;
}

// Whether seed is NaN at a grid point where the walks of a line centred at
// `centre` start: the last point at or below it or the first above it.
inline bool nan_beside(double centre, const double* wl, long n, const double* seed) {
    const long right = physics::grid_position(wl, n, centre);
    return (right > 0 && std::isnan(seed[right - 1])) || (right < n && std::isnan(seed[right]));
}

// Adds sum_k seed[k] dV(wl[k] - c) over k in [begin, end): the value and the
// partials in offset, sigma and gamma (before the amplitude factor). With
// V = s v, s = 1 / (sigma sqrt(2 pi)), dV/doffset = s r dv/dx, dV/dgamma =
// s r dv/dy and dV/dsigma = -(V + offset dV/doffset + gamma dV/dgamma) / sigma
// (from V(c offset, c sigma, c gamma) = V / c), each is a combination of the
// four sums of voigt_partial_sums.
inline void accumulate_span(const physics::LineProfile<double>& p, double sigma, double gamma, const double* wl,
                            long begin, long end, const double* seed, LineAdjoint& acc) {
    if (begin >= end) return;
    double sums[4];
    voigt_partial_sums(p.shape, p.centre, wl + begin, seed + begin, end - begin, sums);
    const double s = p.shape.scale;
    const double sr = s * p.shape.r;
    const double value = s * sums[0];
    const double offset = sr * sums[1];
    const double width_gamma = sr * sums[3];
    const double width_sigma = -(value + sr * sums[2] + gamma * width_gamma) / sigma;
    // v = amp V(w - c, sigma, gamma): d/dc = -amp dV/doffset
    acc.emission += value;
    acc.centre -= offset;
    acc.sigma += width_sigma;
    acc.gamma += width_gamma;
}

enum class TangentInput { temperature, electron_density, ratio, aki, stark };

struct TangentSeed {
    TangentInput input;
    int index;  // element index of a ratio
};

// The primal inputs of one kernel evaluation.
struct TangentPass {
    double temperature, electron_density, length;
    const double* ratios;
    int n_elements;
    const physics::PlasmaData* data;
    const double* wl;
    long n;
    const double* aki;
    const double* stark_mult;
    long n_lines;
};

struct PerLineAdjoints {
    const std::vector<LineAdjoint>& adjoint;
    const std::vector<char>& drawn;
    const std::vector<physics::LineRun>& runs;  // the lines the primal visited
};

// One pass of N dual lanes over seeds[first ..]: contracts each drawn line's
// adjoints with the tangents of its emission coefficient, centre and widths.
// Returns the number of inputs it covered.
template <int N, class Gradients>
std::size_t per_line_tangents(const TangentPass& in, const std::vector<TangentSeed>& seeds, std::size_t first,
                              const PerLineAdjoints& adjoints, const Gradients& grads) {
    using D = Dual<N>;
    const int used = static_cast<int>(std::min<std::size_t>(N, seeds.size() - first));
    D t_d(in.temperature), ne_d(in.electron_density);
    std::vector<D> ratios_d(in.ratios, in.ratios + in.n_elements);
    int aki_lane = -1, stark_lane = -1;
    for (int lane = 0; lane < used; ++lane) {
        const TangentSeed& s = seeds[first + lane];
        switch (s.input) {
            case TangentInput::temperature: t_d.d[lane] = 1.0; break;
            case TangentInput::electron_density: ne_d.d[lane] = 1.0; break;
            case TangentInput::ratio: ratios_d[s.index].d[lane] = 1.0; break;
            case TangentInput::aki: aki_lane = lane; break;
            case TangentInput::stark: stark_lane = lane; break;
        }
    }
    // Per-line arrays as duals (the lines' own values where the primal had
    // none) when a lane follows them; otherwise they are constants.
    const bool per_line_lane = aki_lane >= 0 || stark_lane >= 0;
    std::vector<D> aki_d, stark_d;
    if (per_line_lane) {
        aki_d.resize(static_cast<std::size_t>(in.n_lines));
        stark_d.resize(static_cast<std::size_t>(in.n_lines));
        long g = 0;
        for (const auto& group : in.data->line_groups)
            for (const EmissionLine& line : group.lines) {
                aki_d[g] = D(in.aki ? in.aki[g] : line.aki);
                stark_d[g] = D(in.stark_mult ? in.stark_mult[g] : line.stark_mult);
                if (aki_lane >= 0) aki_d[g].d[aki_lane] = 1.0;
                if (stark_lane >= 0) stark_d[g].d[stark_lane] = 1.0;
                ++g;
            }
    }
    const physics::EmissionContext<D> ctx(in.data, t_d, ne_d, D(in.length), ratios_d.data(), in.n_elements);
    std::array<double, N> acc{};
    auto visit = [&](const EmissionLine& line, const physics::LineQuantities<D>& q, long g) {
        if (!adjoints.drawn[g]) return;
        const LineAdjoint& a = adjoints.adjoint[g];
        // Nothing to contract, whatever the tangents (which may be infinite
        // or NaN for a line whose eps overflows in a cold plasma).
        if (is_zero(a)) return;
        const D centre = line.wavelength + physics::stark_shift(line, q, ctx.state);
        for (int lane = 0; lane < used; ++lane) {
            const double contribution = a.emission * q.emission.d[lane] + a.centre * centre.d[lane] +
                                        a.sigma * q.sigma.d[lane] + a.gamma * q.gamma.d[lane];
            if (lane == aki_lane) {
                grads.aki[g] += contribution;
            } else if (lane == stark_lane) {
                grads.stark_mult[g] += contribution;
            } else {
                acc[lane] += contribution;
            }
        }
    };
    if (per_line_lane) {
        physics::for_each_planned_line(ctx, adjoints.runs, aki_d.data(), stark_d.data(), visit);
    } else {
        physics::for_each_planned_line(ctx, adjoints.runs, in.aki, in.stark_mult, visit);
    }
    for (int lane = 0; lane < used; ++lane) {
        const TangentSeed& s = seeds[first + lane];
        switch (s.input) {
            case TangentInput::temperature: *grads.temperature += acc[lane]; break;
            case TangentInput::electron_density: *grads.electron_density += acc[lane]; break;
            case TangentInput::ratio: grads.ratios[s.index] += acc[lane]; break;
            default: break;
        }
    }
    return static_cast<std::size_t>(used);
}

inline long total_lines(const physics::PlasmaData* data) {
    long count = 0;
    for (const auto& group : data->line_groups) count += static_cast<long>(group.lines.size());
    return count;
}

}  // namespace line_adjoint_detail

// The line kernel's primal, keeping what its adjoint needs: the emission
// coefficient (compute_emission_coeff's, the same operations), the lines it
// visited, and for every line by global index whether it was drawn and the
// grid points it touched.
struct EmissionPrimal {
    std::vector<double> emission;
    std::vector<physics::LineRun> runs;
    std::vector<char> drawn;
    std::vector<physics::LineSpan> spans;
};

inline void emission_coeff_primal(double temperature, double electron_density, double length, const double* ratios,
                                  int n_elements, const physics::PlasmaData* data, const double* wl, long n,
                                  const double* aki, const double* stark_mult, EmissionPrimal& primal) {
    const std::size_t n_lines = static_cast<std::size_t>(line_adjoint_detail::total_lines(data));
    primal.emission.assign(static_cast<std::size_t>(std::max(n, 0L)), 0.0);
    primal.drawn.assign(n_lines, 0);
    primal.spans.assign(n_lines, physics::LineSpan{});
    primal.runs.clear();
    if (n <= 0) return;
    const physics::EmissionContext<double> ctx(data, temperature, electron_density, length, ratios, n_elements);
    physics::DrawPlan plan = physics::plan_drawing(ctx, wl, n, aki, stark_mult);
    physics::for_each_planned_line_by_wavelength(
        ctx, plan.runs, aki, stark_mult,
        [&](const EmissionLine& line, const physics::LineQuantities<double>& q, long g) {
            if (!physics::is_drawn(q, plan.limits)) return;
            primal.drawn[g] = 1;
            primal.spans[g] = physics::draw_line_at_centre(physics::line_profile(line, q, ctx.state),
                                                           plan.limits.cutoff, wl, n, primal.emission.data());
        });
    primal.runs = std::move(plan.runs);
}

inline void emission_coeff_adjoint(double temperature, double electron_density, double length, const double* ratios,
                                   int n_elements, const physics::PlasmaData* data, const double* wl, long n,
                                   const double* d_eps, const double* aki, const double* stark_mult,
                                   const EmissionGradients& grads, const EmissionPrimal* primal = nullptr) {
    using namespace line_adjoint_detail;
    if (n <= 0) return;
    const long n_lines = total_lines(data);
    EmissionPrimal recomputed;
    if (!primal) {
        emission_coeff_primal(temperature, electron_density, length, ratios, n_elements, data, wl, n, aki,
                              stark_mult, recomputed);
        primal = &recomputed;
    }
    const std::vector<char>& drawn = primal->drawn;

    // Stage 1: per-line adjoints over the points each drawn line touched.
    std::vector<LineAdjoint> line_adj(static_cast<std::size_t>(n_lines));
    {
        const physics::EmissionContext<double> ctx(data, temperature, electron_density, length, ratios, n_elements);
        physics::for_each_planned_line(
            ctx, primal->runs, aki, stark_mult,
            [&](const EmissionLine& line, const physics::LineQuantities<double>& q, long g) {
                if (!drawn[g]) return;
                const physics::LineProfile<double> p = physics::line_profile(line, q, ctx.state);
                // The two walks touched one run of points, [begin, end). It is
                // summed in two groups split after the line's tabulated
                // wavelength lambda, not where the walks started (beside the
                // shifted centre): the grouping, hence the rounding, of a
                // line's adjoint does not move with its shift.
                const physics::LineSpan& span = primal->spans[g];
                const long begin = span.left_begin < span.left_end ? span.left_begin : span.right_begin;
                const long end = span.right_begin < span.right_end ? span.right_end : span.left_end;
                const long split =
                    std::clamp(std::min(physics::grid_position(wl, n, line.wavelength) + 1, n), begin, end);
                LineAdjoint acc;
                accumulate_span(p, q.sigma, q.gamma, wl, begin, split, d_eps, acc);
                accumulate_span(p, q.sigma, q.gamma, wl, split, end, d_eps, acc);
                // A line whose points sum to a zero adjoint keeps a zero
                // adjoint, not 0 * amplitude: in a cold plasma eps overflows
                // (the line reaches only opaque or dark points) or is NaN (0 *
                // inf: the line adds nothing), as the forward mode has it. A
                // NaN adjoint where its walks started still makes it NaN.
                if (is_zero(acc) && !nan_beside(p.centre, wl, n, d_eps)) return;
                // v = 1e9 eps V: d/d eps carries the factor, the shape partials the amplitude
                acc.emission *= physics::PER_NM_TO_PER_M;
                acc.centre *= p.amplitude;
                acc.sigma *= p.amplitude;
                acc.gamma *= p.amplitude;
                line_adj[g] = acc;
            });
    }

    // Stage 2: tangents of the per-line formulas, up to eight inputs per pass.
    // Input list: T, n_e, each ratio, then one lane shared by every line's own
    // aki and one by every line's own stark_mult (a line's quantities depend
    // on its own entries only, so the shared lanes give per-line derivatives).
    std::vector<TangentSeed> seeds;
    if (grads.temperature) seeds.push_back({TangentInput::temperature, 0});
    if (grads.electron_density) seeds.push_back({TangentInput::electron_density, 0});
    if (grads.ratios)
        for (int e = 0; e < n_elements; ++e) seeds.push_back({TangentInput::ratio, e});
    if (grads.aki) seeds.push_back({TangentInput::aki, 0});
    if (grads.stark_mult) seeds.push_back({TangentInput::stark, 0});
    const PerLineAdjoints adjoints{line_adj, drawn, primal->runs};
    for (std::size_t first = 0; first < seeds.size();) {
        // The narrowest dual that holds the remaining inputs (at most eight).
        const std::size_t left = seeds.size() - first;
        const TangentPass pass{temperature, electron_density, length, ratios, n_elements, data, wl, n, aki, stark_mult,
                               n_lines};
        if (left >= 5) {
            first += per_line_tangents<8>(pass, seeds, first, adjoints, grads);
        } else if (left >= 3) {
            first += per_line_tangents<4>(pass, seeds, first, adjoints, grads);
        } else if (left == 2) {
            first += per_line_tangents<2>(pass, seeds, first, adjoints, grads);
        } else {
            first += per_line_tangents<1>(pass, seeds, first, adjoints, grads);
        }
    }
}

}  // namespace plumora
