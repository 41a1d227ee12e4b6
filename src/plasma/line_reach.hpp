// How far a line drawn by the line-emission kernel can reach: the bounds that
// let the kernel pass over lines far outside the grid without computing them.
//
// Wing bound of the four-term Voigt approximation (voigt_profile.hpp): with V
// the sum of its terms before the scale, for every x and every y >= 0
//   x^2 V(x, y) <= 0.5642 y + 0.4,
// 0.5642 = C_1 + C_2 + C_3 + C_4 being the Lorentzian far wing (the 1/x^2
// terms of D_i and A_i cancel to 4e-5) and 0.4 bounding the Gaussian core,
// whose excess over 0.5642 y is 0.3675 at its largest (y = 0, x near 1; found
// on a grid of 4e5 x from 0 to 1e8 and 1,600 y from 1e-8 to 1e8). In units of
// the profile, for an offset d (nm),
//   d^2 voigt_profile(d, sigma, gamma) <= 0.3183 gamma + 0.3192 sigma,
// so a line of amplitude a stays at or below a cut-off c beyond the distance
// sqrt(a (0.3183 gamma + 0.3192 sigma) / c).
//
// LineChunk summarises LINE_CHUNK consecutive lines of a group so that a whole
// chunk can be passed over at once: upper bounds of its lines' amplitude,
// widths and Stark shifts at any temperature and density, taken factor by
// factor. The kernel computes a line of a chunk it keeps and decides on the
// line's own values.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "atomic/database_records.hpp"
#include "plasma/voigt_profile.hpp"

namespace plumora::physics {

inline constexpr long LINE_CHUNK = 8;

// d^2 voigt_profile(d, sigma, gamma) <= WING_GAMMA gamma + WING_SIGMA sigma.
inline constexpr double WING_GAMMA = voigt_detail::LORENTZ_LIMIT_SCALE;  // 0.5642 / sqrt(pi)
inline constexpr double WING_SIGMA = 0.4 * voigt_detail::SQRT2 * voigt_detail::SQRT2 * voigt_detail::INV_SQRT_2PI;

// Bounds of LINE_CHUNK consecutive lines of one group (the last chunk of a
// group may hold fewer), from the lines' own values. A chunk holding a NaN
// wavelength has NaN bounds and is never passed over.
struct LineChunk {
    double lowest = 0.0;        // nm, smallest wavelength
    double highest = 0.0;       // nm, largest wavelength
    double strength = 0.0;      // largest |(E_k - E_i) g_k|, eV
    double aki = 0.0;           // largest |A_ki|, s^-1
    double upper_energy = 0.0;  // smallest E_k, eV
    // Stark data, over the lines that have it (stark false: none has).
    bool stark = false;
    double a0 = 0.0, a1_max = 0.0, a1_min = 0.0, a2 = 0.0;  // coefficient bounds of log10 width
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;                     // largest |b0|, |b1|, |b2|
    double ref_density = 0.0;   // cm^-3, smallest reference density
    double stark_mult = 0.0;    // largest |multiplier|
};

// The chunks of a group's lines: line i belongs to chunk i / LINE_CHUNK.
std::vector<LineChunk> summarise_line_chunks(const std::vector<EmissionLine>& lines);

// Whether `chunks` summarises `n_lines` lines (a record built by hand may
// carry none).
inline bool chunks_cover(const std::vector<LineChunk>& chunks, std::size_t n_lines) {
    return chunks.size() == (n_lines + LINE_CHUNK - 1) / LINE_CHUNK;
}

// An upper bound of exp(x), at most 6.2 % above it, from exp(x) = 2^k 2^f
// (k = floor(x log2 e)) and 2^f <= 1 + f on [0, 1] (2^f is convex): a few
// operations where exp takes tens, for bounds that only need to hold. NaN
// stays NaN; beyond the double range, infinity or the smallest denormal.
inline double exp_upper(double x) {
    const double y = x * 1.4426950408889634;  // log2(e)
    if (!(y < 1024.0)) return y == y ? HUGE_VAL : y;
    if (y < -1074.0) return 0x1p-1074;
    const double k = std::floor(y);
    return std::ldexp(1.0 + (y - k), static_cast<int>(k));
}

// Squared distance beyond which a profile of amplitude `amplitude`, Gaussian
// `sigma` and Lorentzian `gamma` stays at or below `cutoff` > 0 (1% wider
// than the bound, against rounding). NaN for NaN inputs.
inline double reach_squared(double amplitude, double sigma, double gamma, double cutoff) {
    return 1.01 * std::abs(amplitude) * (WING_GAMMA * std::abs(gamma) + WING_SIGMA * std::abs(sigma)) / cutoff;
}

// Whether a line whose centre may move by up to `shift` can reach a point
// `distance` nm away above `cutoff` > 0. NaN bounds keep the line.
inline bool may_reach(double distance, double shift, double reach2) {
    const double gap = distance - shift;
    return !(gap > 0.0 && gap * gap >= reach2);
}

}  // namespace plumora::physics
