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
//  1. Profiles: every drawn line is redrawn with the decisions of the primal
//     (the window, the threshold and the wing cut-off, all recomputed in
//     double), and the adjoints of its emission coefficient, centre, Gaussian
//     and Lorentzian widths are accumulated from the Voigt partials at the
//     points it touched. Stored per line: O(lines) memory.
//  2. Per-line formulas: the same per-line quantities are re-evaluated with
//     dual numbers seeded on T, n_e, the ratios and each line's own aki and
//     stark_mult (the populations, partition functions and f_sum come along),
//     and the per-line adjoints are contracted with their tangents.
// aki and stark_mult may be null (the lines' own values), as in the primal.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "fitting/dual.hpp"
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

// Voigt value and partial derivatives at one offset.
struct VoigtPartials {
    double value;   // V
    double offset;  // dV/doffset
    double sigma;   // dV/dsigma
    double gamma;   // dV/dgamma
};

// Partials of the shape's profile at `offset`, sigma and gamma the shape's.
// With x = offset r, y = gamma r, r = 1 / (sigma sqrt 2) and the sum
// v = sum_i (C_i (y - A_i) + D_i (x - B_i)) / ((y - A_i)^2 + (x - B_i)^2):
//   dv/dx = sum_i (D_i - 2 term_i (x - B_i)) / den_i,
//   dv/dy = sum_i (C_i - 2 term_i (y - A_i)) / den_i;
// V = v s with s = 1 / (sigma sqrt(2 pi)), so dV/doffset = s r dv/dx,
// dV/dgamma = s r dv/dy, and V(c offset, c sigma, c gamma) = V / c gives
// dV/dsigma = -(V + offset dV/doffset + gamma dV/dgamma) / sigma.
inline VoigtPartials voigt_partials(const VoigtShape<double>& shape, double offset, double sigma, double gamma) {
    using namespace voigt_detail;
    const double x = offset * shape.r;
    double v = 0.0, vx = 0.0, vy = 0.0;
    for (int i = 0; i < 4; ++i) {
        const double xb = x - B[i];
        const double inv = 1.0 / (shape.ya2[i] + xb * xb);
        const double term = (shape.cya[i] + D[i] * xb) * inv;
        v += term;
        vx += (D[i] - 2.0 * term * xb) * inv;
        vy += (C[i] - 2.0 * term * shape.ya[i]) * inv;
    }
    VoigtPartials p;
    p.value = v * shape.scale;
    p.offset = vx * shape.r * shape.scale;
    p.gamma = vy * shape.r * shape.scale;
    p.sigma = -(p.value + offset * p.offset + gamma * p.gamma) / sigma;
    return p;
}

namespace line_adjoint_detail {

// Adjoints of one drawn line's profile parameters.
struct LineAdjoint {
    double emission = 0.0;  // d/d eps
    double centre = 0.0;    // d/d c
    double sigma = 0.0;
    double gamma = 0.0;
};

// Accumulates sum_k d_eps[k] d v(k) over the points the primal's walk drew.
inline void accumulate_point(const physics::LineProfile<double>& p, double sigma, double gamma, double w, double seed,
                             LineAdjoint& acc) {
    const double offset = w - p.centre;
    const VoigtPartials d = voigt_partials(p.shape, offset, sigma, gamma);
    // v = amp V(w - c, sigma, gamma), amp = 1e9 eps
    acc.emission += seed * d.value;
    acc.centre -= seed * d.offset;
    acc.sigma += seed * d.sigma;
    acc.gamma += seed * d.gamma;
}

// The walks of draw_line, with the same decisions, feeding the adjoint.
inline void redraw_line_adjoint(const physics::LineProfile<double>& p, double sigma, double gamma, double cutoff,
                                const double* wl, long n, long idx, const double* d_eps, LineAdjoint& acc) {
    for (long k = std::min(idx, n - 1); k >= 0; --k) {
        if (!(p(wl[k]) > cutoff)) break;
        if (d_eps[k] != 0.0) accumulate_point(p, sigma, gamma, wl[k], d_eps[k], acc);
    }
    for (long k = idx + 1; k < n; ++k) {
        if (!(p(wl[k]) > cutoff)) break;
        if (d_eps[k] != 0.0) accumulate_point(p, sigma, gamma, wl[k], d_eps[k], acc);
    }
}

inline long total_lines(const physics::PlasmaData* data) {
    long count = 0;
    for (const auto& group : data->line_groups) count += static_cast<long>(group.lines.size());
    return count;
}

}  // namespace line_adjoint_detail

inline void emission_coeff_adjoint(double temperature, double electron_density, double length, const double* ratios,
                                   int n_elements, const physics::PlasmaData* data, const double* wl, long n,
                                   const double* d_eps, const double* aki, const double* stark_mult,
                                   const EmissionGradients& grads) {
    using namespace line_adjoint_detail;
    if (n <= 0) return;
    const long n_lines = total_lines(data);

    // Stage 1: per-line adjoints from the redrawn profiles.
    std::vector<LineAdjoint> line_adj(static_cast<std::size_t>(n_lines));
    std::vector<char> drawn(static_cast<std::size_t>(n_lines), 0);
    {
        const physics::EmissionContext<double> ctx(data, temperature, electron_density, length, ratios, n_elements);
        const physics::DrawLimits limits = physics::draw_limits(ctx, wl, n, aki, stark_mult);
        physics::for_each_line_in_window(
            ctx, wl, n, aki, stark_mult,
            [&](const EmissionLine& line, const physics::LineQuantities<double>& q, long g) {
                if (!physics::is_drawn(q, limits)) return;
                const physics::LineProfile<double> p = physics::line_profile(line, q, ctx.state);
                LineAdjoint acc;
                redraw_line_adjoint(p, q.sigma, q.gamma, limits.cutoff, wl, n,
                                    physics::grid_position(wl, n, line.wavelength), d_eps, acc);
                // v = 1e9 eps V: d/d eps carries the factor, the shape partials the amplitude
                acc.emission *= physics::PER_NM_TO_PER_M;
                acc.centre *= p.amplitude;
                acc.sigma *= p.amplitude;
                acc.gamma *= p.amplitude;
                line_adj[g] = acc;
                drawn[g] = 1;
            });
    }

    // Stage 2: tangents of the per-line formulas, up to eight inputs per pass.
    // Input list: T, n_e, each ratio, then one lane shared by every line's own
    // aki and one by every line's own stark_mult (a line's quantities depend
    // on its own entries only, so the shared lanes give per-line derivatives).
    enum class Input { temperature, electron_density, ratio, aki, stark };
    struct Seed {
        Input input;
        int index;
    };
    std::vector<Seed> seeds;
    if (grads.temperature) seeds.push_back({Input::temperature, 0});
    if (grads.electron_density) seeds.push_back({Input::electron_density, 0});
    if (grads.ratios)
        for (int e = 0; e < n_elements; ++e) seeds.push_back({Input::ratio, e});
    if (grads.aki) seeds.push_back({Input::aki, 0});
    if (grads.stark_mult) seeds.push_back({Input::stark, 0});

    constexpr int LANES = 8;
    using D = Dual<LANES>;
    for (std::size_t first = 0; first < seeds.size(); first += LANES) {
        const int used = static_cast<int>(std::min<std::size_t>(LANES, seeds.size() - first));
        D t_d(temperature), ne_d(electron_density);
        std::vector<D> ratios_d(ratios, ratios + n_elements);
        int aki_lane = -1, stark_lane = -1;
        for (int lane = 0; lane < used; ++lane) {
            const Seed& s = seeds[first + lane];
            switch (s.input) {
                case Input::temperature: t_d.d[lane] = 1.0; break;
                case Input::electron_density: ne_d.d[lane] = 1.0; break;
                case Input::ratio: ratios_d[s.index].d[lane] = 1.0; break;
                case Input::aki: aki_lane = lane; break;
                case Input::stark: stark_lane = lane; break;
            }
        }
        // Per-line arrays as duals (the lines' own values where the primal had none).
        std::vector<D> aki_d(static_cast<std::size_t>(n_lines)), stark_d(static_cast<std::size_t>(n_lines));
        {
            long g = 0;
            for (const auto& group : data->line_groups)
                for (const EmissionLine& line : group.lines) {
                    aki_d[g] = D(aki ? aki[g] : line.aki);
                    stark_d[g] = D(stark_mult ? stark_mult[g] : line.stark_mult);
                    if (aki_lane >= 0) aki_d[g].d[aki_lane] = 1.0;
                    if (stark_lane >= 0) stark_d[g].d[stark_lane] = 1.0;
                    ++g;
                }
        }
        const physics::EmissionContext<D> ctx(data, t_d, ne_d, D(length), ratios_d.data(), n_elements);
        std::array<double, LANES> acc{};
        physics::for_each_line_in_window(
            ctx, wl, n, aki_d.data(), stark_d.data(),
            [&](const EmissionLine& line, const physics::LineQuantities<D>& q, long g) {
                if (!drawn[g]) return;
                const LineAdjoint& a = line_adj[g];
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
            });
        for (int lane = 0; lane < used; ++lane) {
            const Seed& s = seeds[first + lane];
            switch (s.input) {
                case Input::temperature: *grads.temperature += acc[lane]; break;
                case Input::electron_density: *grads.electron_density += acc[lane]; break;
                case Input::ratio: grads.ratios[s.index] += acc[lane]; break;
                default: break;
            }
        }
    }
}

}  // namespace plumora
