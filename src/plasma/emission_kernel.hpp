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
// Two passes over the lines: the first (plan_drawing) finds the tallest slab
// radiance P that a line reaches on the window [wl[0], wl[n - 1]] and the
// lines to visit: those inside the window and those outside it whose wings
// reach onto the grid above the cut-off; the second draws every visited line
// whose peak is not below accuracy P, cutting its wings where the profile
// falls to accuracy P / L. With accuracy 0 the cut-off is 0: the wings run
// while the profile is positive, and every line outside whose profile is
// above 0 at the grid's nearer end is drawn (the limit of a small accuracy).
// With P = 0, as for L = 0, threshold and cut-off are 0 and only the lines
// inside are drawn. Lines far outside the window cost a comparison per
// chunk of lines (line_reach.hpp). Units: emission coefficient W m^-4 sr^-1,
// radiance W m^-3 sr^-1, both per metre of wavelength.
//
// The pieces are public so that derivative passes can replay the same
// decisions: EmissionContext (populations), plan_drawing (the limits and the
// lines visited), for_each_planned_line and for_each_planned_line_by_wavelength
// (the drawing order), is_drawn, line_profile, grid_position and
// draw_line_at_centre.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "plasma/line_drawing.hpp"
#include "plasma/line_quantities.hpp"
#include "plasma/line_reach.hpp"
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

// The profile a drawn line adds to the grid.
template <class T>
LineProfile<T> line_profile(const EmissionLine& line, const LineQuantities<T>& q, const SlabState<T>& s) {
    return LineProfile<T>{line.wavelength + stark_shift(line, q, s), PER_NM_TO_PER_M * q.emission,
                          VoigtShape<T>(q.sigma, q.gamma)};
}

// A run of consecutive lines of one group that an evaluation visits: lines
// begin .. end - 1 of line_groups[group], whose first line has the global
// index `base`.
struct LineRun {
    int group;
    long base;
    long begin;
    long end;
};

// Calls visit(line, quantities, global_index) for every line of `runs`, in
// their order. The ion factors of a group are computed at its first visited
// line. aki and stark_mult may hold doubles for any T (constants of a
// derivative pass).
template <class T, class A, class Visit>
void for_each_planned_line(const EmissionContext<T>& ctx, const std::vector<LineRun>& runs, const A* aki,
                           const A* stark_mult, Visit&& visit) {
    int current = -1;
    IonFactors<T> ion;
    for (const LineRun& run : runs) {
        const IonLineData& group = ctx.data->line_groups[run.group];
        if (run.group != current) {
            ion = ctx.factors(group);
            current = run.group;
        }
        for (long i = run.begin; i < run.end; ++i) {
            visit_line(ctx, group.lines[i], run.base + i, ion, aki, stark_mult, visit);
        }
    }
}

// The same visits, ordered by wavelength across the groups (a k-way merge of
// the groups' visits in line order, ties in group order; a NaN wavelength
// counts as the smallest). Drawing the lines in this order walks the grid
// once, so the points a line adds to are still in cache from its neighbours;
// each point's sum is formed in this order.
template <class T, class A, class Visit>
void for_each_planned_line_by_wavelength(const EmissionContext<T>& ctx, const std::vector<LineRun>& runs,
                                         const A* aki, const A* stark_mult, Visit&& visit) {
    // One cursor per group over its runs (consecutive in `runs`).
    struct Cursor {
        std::size_t run;      // current run
        std::size_t run_end;  // one past the group's last run
        long next;            // next line of the current run
        bool have_factors;
        IonFactors<T> ion;
    };
    std::vector<Cursor> cursors;
    for (std::size_t r = 0; r < runs.size();) {
        std::size_t e = r;
        while (e < runs.size() && runs[e].group == runs[r].group) ++e;
        cursors.push_back(Cursor{r, e, runs[r].begin, false, IonFactors<T>{}});
        r = e;
    }
    auto line_of = [&](const Cursor& c) -> const EmissionLine& {
        return ctx.data->line_groups[runs[c.run].group].lines[c.next];
    };
    auto key = [&](std::size_t c) {
        const double w = line_of(cursors[c]).wavelength;
        return w == w ? w : -std::numeric_limits<double>::infinity();
    };
    // Min-heap of cursors by (wavelength of the next line, cursor index).
    auto later = [&](std::size_t a, std::size_t b) {
        const double ka = key(a), kb = key(b);
        return ka > kb || (ka == kb && a > b);
    };
    std::vector<std::size_t> heap(cursors.size());
    for (std::size_t c = 0; c < cursors.size(); ++c) heap[c] = c;
    std::make_heap(heap.begin(), heap.end(), later);
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), later);
        Cursor& cursor = cursors[heap.back()];
        const LineRun& run = runs[cursor.run];
        if (!cursor.have_factors) {
            cursor.ion = ctx.factors(ctx.data->line_groups[run.group]);
            cursor.have_factors = true;
        }
        visit_line(ctx, line_of(cursor), run.base + cursor.next, cursor.ion, aki, stark_mult, visit);
        if (++cursor.next == run.end && ++cursor.run < cursor.run_end) cursor.next = runs[cursor.run].begin;
        if (cursor.run < cursor.run_end) {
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

// What the first pass decides for the drawing pass: the limits and the lines
// to visit, in ascending group and line order.
struct DrawPlan {
    DrawLimits limits{0.0, 0.0};
    std::vector<LineRun> runs;
};

namespace plan_detail {

// Squared reach and largest Stark shift (nm) of the lines of `chunk` at this
// state, their amplitude, widths and shift bounded factor by factor
// (line_reach.hpp); aki and stark_mult are the largest |override| over the
// chunk's lines, or the chunk's own bounds.
struct ChunkReach {
    double reach2;
    double shift;
};

inline ChunkReach chunk_reach(const LineChunk& chunk, const IonFactors<double>& ion, const SlabState<double>& s,
                              double aki, double stark_mult, double cutoff) {
    // |eps| <= |(E_k - E_i) g_k| e/(4 pi) |A| |n_ion / U| exp(-min E_k / kT)
    const double amplitude = PER_NM_TO_PER_M * chunk.strength * EV_PER_4PI * aki *
                             std::abs(ion.population / ion.partition) * exp_upper(-chunk.upper_energy / ion.kt);
    const double sigma = std::max(std::abs(chunk.lowest), std::abs(chunk.highest)) * ion.doppler;
    double gamma = 0.0, shift = 0.0;
    if (chunk.stark) {
        // a2 x^2 + a1 x + a0 <= max a2 x^2 + (max or min a1) x + max a0, x^2 >= 0
        const double x = s.log_t;
        constexpr double LN10 = 2.302585092994046;
        const double width =
            exp_upper(LN10 * (chunk.a2 * x * x + (x >= 0.0 ? chunk.a1_max : chunk.a1_min) * x + chunk.a0));
        gamma = stark_mult * (width / 10.0 * std::abs(s.electron_density) / chunk.ref_density * 1e-6 * 0.5);
        shift = width * (chunk.b2 * x * x + chunk.b1 * std::abs(x) + chunk.b0) / 10.0;
    }
    return ChunkReach{reach_squared(amplitude, sigma, gamma, cutoff), shift};
}

// Largest |values[g]| for g in [begin, end), or `own` without overrides.
template <class A>
inline double largest_override(const A* values, long begin, long end, double own) {
    if (!values) return own;
    double largest = 0.0;
    for (long g = begin; g < end; ++g) {
        const double v = std::abs(value_of(values[g]));
        largest = v > largest || v != v ? v : largest;
    }
    return largest;
}

// A line outside the window that the first pass computed: `value` is its
// profile at the nearer end of the grid.
struct OutsideLine {
    int group;
    long index;
    double value;
    bool centred;  // its shifted centre lies on the window
};

}  // namespace plan_detail

// First pass. The lines of a group inside the window [wl[0], wl[n - 1]] are
// those before its first line above wl[n - 1] and not below wl[0] (for
// ascending lines, the lines inside the window). Lines outside it reach onto
// the grid through their wings when their profile at the nearer end of the
// grid (the first point their walk visits) is above the cut-off, or when
// their Stark-shifted centre lies on the window.
//
// P is the tallest slab radiance that a line reaches on the window: the slab
// peak of a line inside, and of a line outside whose shifted centre lies on
// the window; for a line outside, the slab radiance of its profile at the
// nearer end. A NaN leaves P unchanged. Threshold = accuracy P; cut-off =
// threshold / L when P > 0, else 0.
//
// Lines outside are looked at only for L > 0 (a slab without depth emits
// nothing), chunk by chunk from the window outwards; a chunk whose reach
// bounds (line_reach.hpp) keep its lines at or below a positive cut-off of
// the P found so far is passed over. The final cut-off is not below any
// earlier one, so a line passed over would not have been visited, and could
// not have raised P: its slab radiance on the window is at most its value
// there times L, at most accuracy P. A line outside is visited when P > 0
// and its value at the end is above the final cut-off (for accuracy 0: above
// 0, so no chunk is passed over).
//
// The plan depends on values only: a scalar with tangents finds it through the
// double evaluation at its values, which gives the same plan.
template <class A>
DrawPlan plan_drawing_values(const EmissionContext<double>& ctx, const double* wl, long n, const A* aki,
                             const A* stark_mult) {
    using namespace plan_detail;
    DrawPlan plan;
    if (n <= 0) return plan;
    const PlasmaData& data = *ctx.data;
    const double first = wl[0];
    const double last = wl[n - 1];
    const double length = ctx.state.length;
    const bool outside_lines = length > 0.0;
    const int n_groups = static_cast<int>(data.line_groups.size());

    // Lines inside the window, and the runs of lines outside it.
    std::vector<LineRun> outside;
    double max_peak = 0.0;
    auto track_peak = [&](const EmissionLine&, const LineQuantities<double>& q, long) {
        if (q.peak > max_peak) max_peak = q.peak;
    };
    long base = 0;
    for (int gi = 0; gi < n_groups; ++gi) {
        const IonLineData& group = data.line_groups[gi];
        const long size = static_cast<long>(group.lines.size());
        const bool chunked = chunks_cover(group.chunks, group.lines.size());
        bool have_factors = false;
        IonFactors<double> ion;
        long i = 0;
        long outside_begin = 0;  // first line of the current range outside
        while (i < size) {
            // A chunk entirely below the window lies outside it as a whole.
            if (chunked && i % LINE_CHUNK == 0 && group.chunks[i / LINE_CHUNK].highest < first) {
                i = std::min(size, i + LINE_CHUNK);
                continue;
            }
            const EmissionLine& line = group.lines[i];
            if (line.wavelength > last) break;
            if (first > line.wavelength) {
                ++i;
                continue;
            }
            // Inside: close the range outside before it, extend the run.
            if (outside_begin < i) outside.push_back(LineRun{gi, base, outside_begin, i});
            if (!plan.runs.empty() && plan.runs.back().group == gi && plan.runs.back().end == i) {
                ++plan.runs.back().end;
            } else {
                plan.runs.push_back(LineRun{gi, base, i, i + 1});
            }
            if (!have_factors) {
                ion = ctx.factors(group);
                have_factors = true;
            }
            visit_line(ctx, line, base + i, ion, aki, stark_mult, track_peak);
            outside_begin = ++i;
        }
        if (outside_begin < size) outside.push_back(LineRun{gi, base, outside_begin, size});
        base += size;
    }
    const double accuracy = data.accuracy;

    // Lines outside: their value at the nearer end, and P.
    std::vector<OutsideLine> candidates;
    if (outside_lines) {
        const double b_first = planck_radiance(first, ctx.state.temperature);
        const double b_last = planck_radiance(last, ctx.state.temperature);
        int factors_group = -1;
        IonFactors<double> ion;
        int current_group = 0;
        long current_index = 0;
        auto track_outside = [&](const EmissionLine& line, const LineQuantities<double>& q, long) {
            const LineProfile<double> p = line_profile(line, q, ctx.state);
            const double c = p.centre;
            if (c < first || c > last) {
                const double value = p(c < first ? first : last);
                const double radiance = slab_radiance(value, c < first ? b_first : b_last, length);
                if (radiance > max_peak) max_peak = radiance;
                if (value > accuracy * max_peak / length) {
                    candidates.push_back(OutsideLine{current_group, current_index, value, false});
                }
            } else {  // also a NaN centre
                if (q.peak > max_peak) max_peak = q.peak;
                candidates.push_back(OutsideLine{current_group, current_index, 0.0, true});
            }
        };
        for (const LineRun& range : outside) {
            const IonLineData& group = data.line_groups[range.group];
            const bool chunked = chunks_cover(group.chunks, group.lines.size());
            if (range.group != factors_group) {
                ion = ctx.factors(group);
                factors_group = range.group;
            }
            // Chunk by chunk, nearest to the window first, so that P, and with
            // it the cut-off that chunks are passed over at, rises early.
            const long first_chunk = range.begin / LINE_CHUNK;
            const long last_chunk = (range.end - 1) / LINE_CHUNK;
            const bool below = group.lines[range.end - 1].wavelength < first;
            for (long k = 0; k <= last_chunk - first_chunk; ++k) {
                const long c = below ? last_chunk - k : first_chunk + k;
                const long begin = std::max(range.begin, c * LINE_CHUNK);
                const long end = std::min(range.end, (c + 1) * LINE_CHUNK);
                const double cutoff = max_peak > 0.0 ? accuracy * max_peak / length : 0.0;
                if (chunked && cutoff > 0.0) {
                    const LineChunk& chunk = group.chunks[c];
                    const ChunkReach reach = chunk_reach(
                        chunk, ion, ctx.state, largest_override(aki, range.base + begin, range.base + end, chunk.aki),
                        largest_override(stark_mult, range.base + begin, range.base + end, chunk.stark_mult), cutoff);
                    const double distance = chunk.highest < first ? first - chunk.highest
                                            : chunk.lowest > last ? chunk.lowest - last
                                                                  : 0.0;
                    if (!may_reach(distance, reach.shift, reach.reach2)) continue;
                }
                current_group = range.group;
                for (long i = begin; i < end; ++i) {
                    current_index = i;
                    visit_line(ctx, group.lines[i], range.base + i, ion, aki, stark_mult, track_outside);
                }
            }
        }
    }
    const double threshold = accuracy * max_peak;
    plan.limits = DrawLimits{threshold, max_peak > 0.0 ? threshold / length : 0.0};

    // The visits: the runs inside and the lines outside above the cut-off
    // (with P = 0, none but those centred on the window), in line order.
    std::size_t kept = 0;
    for (const OutsideLine& c : candidates) {
        if (c.centred || (max_peak > 0.0 && c.value > plan.limits.cutoff)) {
            candidates[kept++] = c;
        }
    }
    if (kept == 0) return plan;
    candidates.resize(kept);
    std::vector<LineRun> runs;
    runs.reserve(plan.runs.size() + kept);
    std::vector<long> bases(static_cast<std::size_t>(n_groups) + 1, 0);
    for (int gi = 0; gi < n_groups; ++gi) {
        bases[gi + 1] = bases[gi] + static_cast<long>(data.line_groups[gi].lines.size());
    }
    for (const OutsideLine& c : candidates) runs.push_back(LineRun{c.group, bases[c.group], c.index, c.index + 1});
    runs.insert(runs.end(), plan.runs.begin(), plan.runs.end());
    std::sort(runs.begin(), runs.end(), [](const LineRun& a, const LineRun& b) {
        return a.group < b.group || (a.group == b.group && a.begin < b.begin);
    });
    plan.runs.clear();
    for (const LineRun& run : runs) {
        if (!plan.runs.empty() && plan.runs.back().group == run.group && plan.runs.back().end == run.begin) {
            plan.runs.back().end = run.end;
        } else {
            plan.runs.push_back(run);
        }
    }
    return plan;
}

// The plan of a scalar's evaluation, from the double evaluation at its values.
template <class T>
DrawPlan plan_drawing(const EmissionContext<T>& ctx, const double* wl, long n, const T* aki, const T* stark_mult) {
    if constexpr (std::is_same_v<T, double>) {
        return plan_drawing_values(ctx, wl, n, aki, stark_mult);
    } else {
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
        return plan_drawing_values(values, wl, n, aki ? aki_values.data() : nullptr,
                                   stark_mult ? stark_values.data() : nullptr);
    }
}

// Whether the second pass draws a line: its peak is not below the threshold.
template <class T>
inline bool is_drawn(const LineQuantities<T>& q, const DrawLimits& limits) {
    return !(value_of(q.peak) < limits.threshold);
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
    const DrawPlan plan = plan_drawing(ctx, wavelengths, n_wavelengths, aki, stark_mult);
    for_each_planned_line_by_wavelength(ctx, plan.runs, aki, stark_mult,
                                        [&](const EmissionLine& line, const LineQuantities<T>& q, long) {
                                            if (!is_drawn(q, plan.limits)) return;
                                            draw_line_at_centre(line_profile(line, q, ctx.state), plan.limits.cutoff,
                                                                wavelengths, n_wavelengths, out.data());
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
