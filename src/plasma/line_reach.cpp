/*
 * Builds one LineChunk per LINE_CHUNK consecutive lines by folding each line into running bounds:
 * wavelength extremes, largest strength and A_ki, smallest upper energy, and Stark bounds from
 * only the lines with Stark data.
 */
#include "plasma/line_reach.hpp"

#include <algorithm>
#include <limits>

#include "plasma/line_quantities.hpp"

namespace plumora::physics {

std::vector<LineChunk> summarise_line_chunks(const std::vector<EmissionLine>& lines) {
    const std::size_t n = lines.size();
    // Rounds up, so 17 lines with LINE_CHUNK 8 give 3 chunks, the last holding one line, and no
    // lines give no chunks.
    std::vector<LineChunk> chunks((n + LINE_CHUNK - 1) / LINE_CHUNK);
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        // Each bound starts at the identity of its fold (infinity for a minimum, minus infinity or
        // 0 for a maximum), so a chunk's first line sets it.
        double lowest = inf, highest = -inf, strength = 0.0, aki = 0.0, upper_energy = inf;
        double a0 = -inf, a1_max = -inf, a1_min = inf, a2 = -inf, b0 = 0.0, b1 = 0.0, b2 = 0.0;
        double ref_density = inf, stark_mult = 0.0;
        bool stark = false, nan_wavelength = false;
        const std::size_t end = std::min(n, (c + 1) * LINE_CHUNK);
        for (std::size_t i = c * LINE_CHUNK; i < end; ++i) {
            const EmissionLine& line = lines[i];
            // std::min and std::max keep the running value when given NaN, so only this flag
            // carries a NaN wavelength into the range.
            nan_wavelength |= line.wavelength != line.wavelength;
            lowest = std::min(lowest, line.wavelength);
            highest = std::max(highest, line.wavelength);
            strength = std::max(strength, std::abs((line.ek - line.ei) * line.g_k));
            aki = std::max(aki, std::abs(line.aki));
            upper_energy = std::min(upper_energy, line.ek);
            // Without Stark data a line leaves the Stark bounds at their starting values, and
            // stark stays false if no line has it.
            if (!has_stark_data(line)) continue;
            stark = true;
            a0 = std::max(a0, line.electron_a0);
            a1_max = std::max(a1_max, line.electron_a1);
            a1_min = std::min(a1_min, line.electron_a1);
            a2 = std::max(a2, line.electron_a2);
            b0 = std::max(b0, std::abs(line.electron_b0));
            b1 = std::max(b1, std::abs(line.electron_b1));
            b2 = std::max(b2, std::abs(line.electron_b2));
            ref_density = std::min(ref_density, line.stark_ref_density);
            stark_mult = std::max(stark_mult, std::abs(line.stark_mult));
        }
        // A NaN wavelength makes the range NaN: such a chunk is never passed over.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        chunks[c] = LineChunk{nan_wavelength ? nan : lowest, nan_wavelength ? nan : highest, strength, aki,
                              upper_energy, stark, a0, a1_max, a1_min, a2, b0, b1, b2, ref_density, stark_mult};
    }
    return chunks;
}

}  // namespace plumora::physics
