/*
 * Builds the flat per-ion record for a list of element symbols in three passes over the element
 * and atomic tables. The first pass reads each element's mass and top stage and lays its ions out
 * end to end, so later passes find ion (e, s) at ion_offset[e] + s. The second copies levels and
 * ionization energies into those slots. The third appends one line group for each lower stage that
 * LINES holds, in element order and then stage order, which fixes the global line numbering.
 */
#include "plasma/plasma_data.hpp"

#include <algorithm>

#include "atomic/databases.hpp"
#include "atomic/element_table.hpp"
#include "atomic/table_lookup.hpp"

namespace plumora::physics {

PlasmaData build_data_from_elements(const std::vector<std::string>& elements, double accuracy) {
    PlasmaData data;
    const auto n_elements = static_cast<std::int32_t>(elements.size());
    data.n_elements = n_elements;
    data.accuracy = accuracy;
    data.masses.resize(n_elements);
    data.max_stage.resize(n_elements);
    data.ion_offset.resize(n_elements);

    std::int32_t n_ions = 0;
    for (std::int32_t e = 0; e < n_elements; ++e) {
        const ElementInfo& info = element_info(elements[e]);
        const unsigned int top = max_ion_stage(info.atomic_number);
        data.masses[e] = info.atomic_mass;
        data.max_stage[e] = top;
        data.ion_offset[e] = n_ions;
        // Each element takes top + 1 slots: with top stages 1 and 0, the offsets are 0 and 2 and
        // n_ions ends at 3.
        n_ions += static_cast<std::int32_t>(top) + 1;
        data.overall_max_stage = std::max(data.overall_max_stage, static_cast<std::int32_t>(top));
    }

    // Every slot starts with n_levels 0, so its U is 0, and with NO_IONIZATION; an ion absent from
    // the tables keeps both.
    data.levels.assign(n_ions, IonLevels{});
    data.ionization_energies.assign(n_ions, NO_IONIZATION);

    for (std::int32_t e = 0; e < n_elements; ++e) {
        for (unsigned int s = 0; s <= data.max_stage[e]; ++s) {
            const std::string ion = ion_name(elements[e], s);
            const std::size_t i = data.ion_offset[e] + s;
            const auto level_it = LEVELS.find(ion);
            const auto energy_it = IONIZATION_ENERGIES.find(ion);
            if (level_it != LEVELS.end() && energy_it != IONIZATION_ENERGIES.end()) {
                IonLevels& record = data.levels[i];
                record.ionization_energy = energy_it->second;
                record.n_levels = static_cast<std::int32_t>(level_it->second.size());
                record.weights.reserve(level_it->second.size());
                record.energies.reserve(level_it->second.size());
                for (const EnergyLevel& level : level_it->second) {
                    record.weights.push_back(level.g);
                    record.energies.push_back(level.energy);
                }
            }
            // The top stage keeps NO_IONIZATION even when the table holds its energy; only
            // record.ionization_energy receives that value.
            if (s < data.max_stage[e] && energy_it != IONIZATION_ENERGIES.end()) {
                data.ionization_energies[i] = energy_it->second;
            }
        }
    }

    for (std::int32_t e = 0; e < n_elements; ++e) {
        for (unsigned int s = 0; s < data.max_stage[e]; ++s) {
            const auto it = LINES.find(ion_name(elements[e], s));
            if (it != LINES.end()) {
                data.line_groups.push_back(
                    IonLineData{e, static_cast<std::int32_t>(s), data.masses[e], it->second,
                                summarise_line_chunks(it->second)});
            }
        }
    }
    return data;
}

}  // namespace plumora::physics
