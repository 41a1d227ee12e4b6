// The line-emission kernel: spectral emission coefficient and slab radiance of
// a homogeneous LTE plasma on a wavelength grid, from a flat PlasmaData record.
//
// Arguments, shared by compute_emission_coeff and compute_irradiance_lte:
//   temperature T (K), electron_density n_e (m^-3), length L (m, slab depth);
//   ratios: n_elements mass ratios in the record's element order, any scale;
//   data: the record built for the same elements in the same order;
//   wavelengths: n_wavelengths grid points (nm), ascending; n = 0 gives an
//     empty result and examines no line;
//   out: replaced by n_wavelengths values;
//   aki, stark_mult: null, or one value per global line index used in place
//     of each line's Einstein coefficient (s^-1) / Stark width multiplier.
// Sizes are the caller's guarantee; nothing is checked and non-finite values
// pass through.
//
// Element densities follow from charge neutrality: n_el = ratio n_e / m / f_sum,
// f_sum = sum_e ratio_e / m_e sum_z z f(e, z), so the free electrons of the
// modelled stages add up to n_e (hydrogen and helium contribute none).
//
// Two passes over the lines inside [wl[0], wl[n - 1]]: the first finds the
// tallest slab peak P, the second draws every line whose peak is not below
// accuracy P, cutting its wings where the profile falls to accuracy P / L
// (with P = 0, as for L = 0, threshold and cut-off are 0 and the wings run
// while the profile is positive). Units: emission coefficient W m^-4 sr^-1,
// radiance W m^-3 sr^-1, both per metre of wavelength.
//
// The pieces are public so that derivative passes can replay the same
// decisions: EmissionContext (populations), for_each_line_in_window,
// for_each_line_by_wavelength (the drawing order), draw_limits, is_drawn,
// line_profile, grid_position and draw_line_at_centre.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "plasma/line_drawing.hpp"
#include "plasma/line_quantities.hpp"
#include "plasma/plasma_data.hpp"
#include "plasma/planck.hpp"
#include "plasma/populations.hpp"
#include "plasma/scalar.hpp"
#include "plasma/slab_transfer.hpp"

namespace plumora::physics {

// The population side of one evaluation: stage fractions of every element and
// the free-electron sum.
template <class T>
struct EmissionContext {
    const PlasmaData* data;
    SlabState<T> state;
    const T* ratios;
    int stride;               // overall_max_stage + 1
    std::vector<T> fractions; // n_elements * stride, f(e, z) at e * stride + z
    T f_sum;

    EmissionContext(const PlasmaData* d, const T& temperature, const T& electron_density, const T& length,
                    const T* r, int n_elements)
        : data(d), state(temperature, electron_density, length), ratios(r),
          stride(d->overall_max_stage + 1), fractions(static_cast<std::size_t>(n_elements) * stride, T(0.0)),
          f_sum(0.0) {
        for (int e = 0; e < n_elements; ++e) {
            population_levels(d, e, temperature, electron_density, fractions.data() + e * stride,
                              static_cast<int>(d->max_stage[e]));
        }
        for (int e = 0; e < n_elements; ++e) {
            T electrons = T(0.0);
            for (int z = 1; z < static_cast<int>(d->max_stage[e]); ++z) {
                electrons += static_cast<double>(z) * fractions[e * stride + z];
            }
            f_sum += ratios[e] / d->masses[e] * electrons;
        }
    }

    IonFactors<T> factors(const IonLineData& group) const {
        const int e = group.element_index;
        const T element_density = ratios[e] * state.electron_density / data->masses[e] / f_sum;
        return ion_factors(fractions[e * stride + group.stage], element_density,
                           partition_function(data->levels[data->ion_offset[e] + group.stage], state.temperature),
                           group.mass, state);
    }
};

// The visit of one line of global index g: its quantities with its entries of
// aki and stark_mult (its own values where they are null).
template <class T, class A, class Visit>
inline void visit_line(const EmissionContext<T>& ctx, const EmissionLine& line, long g, const IonFactors<T>& ion,
                       const A* aki, const A* stark_mult, Visit& visit) {
    const T a = aki ? T(aki[g]) : T(line.aki);
    const T m = stark_mult ? T(stark_mult[g]) : T(line.stark_mult);
    visit(line, line_quantities(line, a, m, ion, ctx.state), g);
}

// Calls visit(line, quantities, global_index) for every line inside the
// window [wl[0], wl[n - 1]], in group order; an empty grid has no window. A
// line below wl[0] is passed over; the first line above wl[n - 1] ends its
// group's walk. The ion factors of a group are computed at its first line
// inside the window. aki and stark_mult may hold doubles for any T (constants
// of a derivative pass).
template <class T, class A, class Visit>
void for_each_line_in_window(const EmissionContext<T>& ctx, const double* wl, long n, const A* aki,
                             const A* stark_mult, Visit&& visit) {
    if (n <= 0) return;
    const double first = wl[0];
    const double last = wl[n - 1];
    long base = 0;
    for (const IonLineData& group : ctx.data->line_groups) {
        bool have_factors = false;
        IonFactors<T> ion;
        const long size = static_cast<long>(group.lines.size());
        for (long i = 0; i < size; ++i) {
            const EmissionLine& line = group.lines[i];
            if (first > line.wavelength) continue;
            if (line.wavelength > last) break;
            if (!have_factors) {
                ion = ctx.factors(group);
                have_factors = true;
            }
            visit_line(ctx, line, base + i, ion, aki, stark_mult, visit);
        }
        base += size;
    }
}

// The same visits as for_each_line_in_window, ordered by wavelength across
// the groups (a k-way merge of the groups' window runs, ties in group order;
// a NaN wavelength counts as the smallest). Drawing the lines in this order
// walks the grid once, so the points a line adds to are still in cache from
// its neighbours; each point's sum is formed in this order.
template <class T, class A, class Visit>
void for_each_line_by_wavelength(const EmissionContext<T>& ctx, const double* wl, long n, const A* aki,
                                 const A* stark_mult, Visit&& visit) {
    if (n <= 0) return;
    const double first = wl[0];
    const double last = wl[n - 1];
    struct Run {
        const IonLineData* group;
        long base;  // global index of the group's first line
        long next;  // next line of the window run
        long end;   // one past the window run's last line
        bool have_factors;
        IonFactors<T> ion;
    };
    std::vector<Run> runs;
    runs.reserve(ctx.data->line_groups.size());
    long base = 0;
    for (const IonLineData& group : ctx.data->line_groups) {
        const long size = static_cast<long>(group.lines.size());
        long end = 0;
        while (end < size && !(group.lines[end].wavelength > last)) ++end;
        long next = 0;
        while (next < end && first > group.lines[next].wavelength) ++next;
        if (next < end) runs.push_back(Run{&group, base, next, end, false, IonFactors<T>{}});
        base += size;
    }
    auto key = [&](std::size_t r) {
        const double w = runs[r].group->lines[runs[r].next].wavelength;
        return w == w ? w : -std::numeric_limits<double>::infinity();
    };
    // Min-heap of runs by (wavelength of the next line, run index).
    auto later = [&](std::size_t a, std::size_t b) {
        const double ka = key(a), kb = key(b);
        return ka > kb || (ka == kb && a > b);
    };
    std::vector<std::size_t> heap(runs.size());
    for (std::size_t r = 0; r < runs.size(); ++r) heap[r] = r;
    std::make_heap(heap.begin(), heap.end(), later);
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), later);
        Run& run = runs[heap.back()];
        const EmissionLine& line = run.group->lines[run.next];
        if (!run.have_factors) {
            run.ion = ctx.factors(*run.group);
            run.have_factors = true;
        }
        visit_line(ctx, line, run.base + run.next, run.ion, aki, stark_mult, visit);
        // Skip the run's lines below the window, as the group walk does.
        do {
            ++run.next;
        } while (run.next < run.end && first > run.group->lines[run.next].wavelength);
        if (run.next < run.end) {
            std::push_heap(heap.begin(), heap.end(), later);
        } else {
            heap.pop_back();
        }
    }
}

// Threshold and wing cut-off of the drawing pass.
struct DrawLimits {
    double threshold;  // lines with a slab peak below it are not drawn
    double cutoff;     // wing points not above it are not drawn
};

// First pass: the tallest slab peak P over the lines in the window (NaN peaks
// are ignored), threshold = accuracy P, cut-off = threshold / L when P > 0.
// The limits depend on values only: a scalar with tangents finds them through
// the double evaluation at its values, which gives the same values bit for bit.
template <class T>
DrawLimits draw_limits(const EmissionContext<T>& ctx, const double* wl, long n, const T* aki,
                       const T* stark_mult) {
    if constexpr (!std::is_same_v<T, double>) {
        const int n_elements = static_cast<int>(ctx.fractions.size() / ctx.stride);
        std::vector<double> ratios(static_cast<std::size_t>(n_elements));
        for (int e = 0; e < n_elements; ++e) ratios[e] = value_of(ctx.ratios[e]);
        const EmissionContext<double> values(ctx.data, value_of(ctx.state.temperature),
                                             value_of(ctx.state.electron_density), value_of(ctx.state.length),
                                             ratios.data(), n_elements);
        std::size_t n_lines = 0;
        for (const IonLineData& group : ctx.data->line_groups) n_lines += group.lines.size();
        std::vector<double> aki_values, stark_values;
        for (std::size_t g = 0; aki && g < n_lines; ++g) aki_values.push_back(value_of(aki[g]));
        for (std::size_t g = 0; stark_mult && g < n_lines; ++g) stark_values.push_back(value_of(stark_mult[g]));
        return draw_limits(values, wl, n, aki ? aki_values.data() : nullptr,
                           stark_mult ? stark_values.data() : nullptr);
    }
    double max_peak = 0.0;
    for_each_line_in_window(ctx, wl, n, aki, stark_mult,
                            [&](const EmissionLine&, const LineQuantities<T>& q, long) {
                                const double peak = value_of(q.peak);
                                if (peak > max_peak) max_peak = peak;
                            });
    const double threshold = ctx.data->accuracy * max_peak;
    const double cutoff = max_peak > 0.0 ? threshold / value_of(ctx.state.length) : 0.0;
    return DrawLimits{threshold, cutoff};
}

// Whether the second pass draws a line: its peak is not below the threshold.
template <class T>
inline bool is_drawn(const LineQuantities<T>& q, const DrawLimits& limits) {
    return !(value_of(q.peak) < limits.threshold);
}

// The profile a drawn line adds to the grid.
template <class T>
LineProfile<T> line_profile(const EmissionLine& line, const LineQuantities<T>& q, const SlabState<T>& s) {
    return LineProfile<T>{line.wavelength + stark_shift(line, q, s), PER_NM_TO_PER_M * q.emission,
                          VoigtShape<T>(q.sigma, q.gamma)};
}

// Number of grid points not above the wavelength (bisection).
inline long grid_position(const double* wl, long n, double wavelength) {
    return static_cast<long>(std::upper_bound(wl, wl + n, wavelength) - wl);
}

// Draws a line with its walks started at the grid points beside its
// profile's centre c = lambda + shift (the value of c, so every scalar mode
// starts at the same points): the left walk at the last point at or below c,
// the right walk at the first point above it. The tallest sample of a
// unimodal profile is one of these two, so the points drawn are exactly the
// run above the cut-off around the peak, whatever the shift and the width; a
// line shifted by more than its width is drawn where its profile is.
template <class T>
LineSpan draw_line_at_centre(const LineProfile<T>& p, double cutoff, const double* wl, long n, T* out) {
    return draw_line(p, cutoff, wl, n, grid_position(wl, n, value_of(p.centre)) - 1, out);
}

template <class T>
void compute_emission_coeff(const T& temperature, const T& electron_density, const T& length, const T* ratios,
                            int n_elements, const PlasmaData* data, const double* wavelengths, long n_wavelengths,
                            std::vector<T>& out, const T* aki, const T* stark_mult) {
    out.assign(static_cast<std::size_t>(n_wavelengths), T(0.0));
    if (n_wavelengths <= 0) return;
    const EmissionContext<T> ctx(data, temperature, electron_density, length, ratios, n_elements);
    const DrawLimits limits = draw_limits(ctx, wavelengths, n_wavelengths, aki, stark_mult);
    for_each_line_by_wavelength(ctx, wavelengths, n_wavelengths, aki, stark_mult,
                            [&](const EmissionLine& line, const LineQuantities<T>& q, long) {
                                if (!is_drawn(q, limits)) return;
                                draw_line_at_centre(line_profile(line, q, ctx.state), limits.cutoff, wavelengths,
                                                    n_wavelengths, out.data());
                            });
}

// Radiance leaving the slab: (1 - exp(-eps / B L)) B, B the Planck radiance,
// formed in the storage of the emission coefficient.
template <class T>
void compute_irradiance_lte(const T& temperature, const T& electron_density, const T& length, const T* ratios,
                            int n_elements, const PlasmaData* data, const double* wavelengths, long n_wavelengths,
                            std::vector<T>& out, const T* aki, const T* stark_mult) {
    compute_emission_coeff(temperature, electron_density, length, ratios, n_elements, data, wavelengths,
                           n_wavelengths, out, aki, stark_mult);
    if constexpr (has_slab_step_block<T>) {
        slab_step_block(wavelengths, out.size(), out.data(), temperature, length, static_cast<const T*>(nullptr),
                        out.data());
    } else {
        for (std::size_t k = 0; k < out.size(); ++k) {
            out[k] = slab_radiance(out[k], planck_radiance(wavelengths[k], temperature), length);
        }
    }
}

// The double instances, with null-pointer friendly signatures.
void compute_emission_coeff(double temperature, double electron_density, double length, const double* ratios,
                            int n_elements, const PlasmaData* data, const double* wavelengths, long n_wavelengths,
                            std::vector<double>& out, const double* aki, const double* stark_mult);
void compute_irradiance_lte(double temperature, double electron_density, double length, const double* ratios,
                            int n_elements, const PlasmaData* data, const double* wavelengths, long n_wavelengths,
                            std::vector<double>& out, const double* aki, const double* stark_mult);

extern template void population_levels<double>(const PlasmaData*, int, const double&, const double&, double*, int);

}  // namespace plumora::physics
