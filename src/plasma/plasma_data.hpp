// Flat per-ion atomic data of one composition, read by the line-emission kernel.
//
// A record is a snapshot of ELEMENT_DATA, LEVELS, IONIZATION_ENERGIES and LINES
// at the moment it is built; later loads or per-line overrides do not reach
// it. Units: energies eV, masses u, wavelengths nm.
//
// Element e has the ion stages 0 .. max_stage[e] (0 = neutral); ion (e, s)
// sits at index ion_offset[e] + s of `levels` and `ionization_energies`.
// Stages below max_stage[e] receive population fractions and may have line
// groups; the top stage enters only the normalisation of the fractions.
//
// Global line index: walking `line_groups` in order and each group's `lines`
// in order numbers every line 0, 1, 2, ... The per-line override arrays of the
// kernels (`aki`, `stark_mult`) are indexed by it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "atomic/database_records.hpp"
#include "plasma/line_reach.hpp"

namespace plumora::physics {

// Levels of one ion in LEVELS file order (not necessarily ascending).
struct IonLevels {
    std::int32_t n_levels = 0;        // 0 when the ion has no level data
    double ionization_energy = 0.0;   // eV; levels at or above it are skipped
    std::vector<double> weights;      // statistical weight g of each level
    std::vector<double> energies;     // eV
};

// Lines of one ion, a copy of its LINES entry (ascending wavelength).
struct IonLineData {
    std::int32_t element_index = 0;
    std::int32_t stage = 0;           // 0 = neutral
    double mass = 0.0;                // u, the element's atomic mass
    std::vector<EmissionLine> lines;
    std::vector<LineChunk> chunks;    // summarise_line_chunks(lines); may be empty
};

struct PlasmaData {
    std::int32_t n_elements = 0;
    std::vector<double> masses;                 // u, per element
    std::vector<std::uint32_t> max_stage;       // min(Z - 1, MAX_ION_STAGE), per element
    std::int32_t overall_max_stage = 0;         // largest max_stage, 0 when empty
    std::vector<IonLevels> levels;              // per ion
    std::vector<std::int32_t> ion_offset;       // per element: index of its neutral ion
    std::vector<double> ionization_energies;    // eV per ion; 1e30 when unknown and at the top stage
    std::vector<IonLineData> line_groups;       // one per ion that LINES holds
    double accuracy = 1e-3;                     // line cut fraction of the tallest slab peak
};

// Fill value of an unknown or top-stage ionization energy: no higher stage is
// populated across it.
inline constexpr double NO_IONIZATION = 1e30;

// The record for these element symbols, in this order. A symbol that
// ELEMENT_DATA lacks throws std::out_of_range("unordered_map::at: ...", see
// table_lookup.hpp).
PlasmaData build_data_from_elements(const std::vector<std::string>& elements, double accuracy);

}  // namespace plumora::physics
