/*
 * Edits and reads the per-line aki and Stark multiplier fields of the shared LINES table, keyed by
 * ion name with one value per line in LINES order. Each setter first validates its whole map with
 * check_per_ion_values and only then writes, so a rejected call changes nothing. aki factors
 * multiply the current value, while Stark factors replace it. reset_aki copies aki back from
 * LINES_BACKUP, and reset_stark sets every multiplier to 1.0.
 */
#include "atomic/line_overrides.hpp"

#include <algorithm>
#include <stdexcept>

#include "atomic/databases.hpp"
#include "atomic/message_text.hpp"

namespace plumora {

namespace {

// Checks every entry before anything changes, so a failing call leaves LINES
// untouched; the first bad entry in map order is the one reported.
void check_per_ion_values(const PerIonValues& values, const std::string& operation) {
    for (const auto& [ion, factors] : values) {
        const auto it = LINES.find(ion);
        if (it == LINES.end()) {
            throw std::runtime_error(operation + ": unknown ion '" + echoed(ion) + "'");
        }
        if (factors.size() != it->second.size()) {
            throw std::runtime_error(operation + ": expected " + std::to_string(it->second.size()) +
                                     " factors for '" + echoed(ion) + "', got " +
                                     std::to_string(factors.size()));
        }
    }
}

// Copies the member that `field` points to from every line. Each ion in LINES gets an entry, and
// an ion with no lines gets an empty vector.
PerIonValues list_field(double EmissionLine::*field) {
    PerIonValues values;
    values.reserve(LINES.size());
    for (const auto& [ion, lines] : LINES) {
        std::vector<double>& list = values[ion];
        list.reserve(lines.size());
        for (const EmissionLine& line : lines) list.push_back(line.*field);
    }
    return values;
}

}  // namespace

void set_aki_multipliers(const PerIonValues& multipliers) {
    check_per_ion_values(multipliers, "set_aki_multipliers");
    for (const auto& [ion, factors] : multipliers) {
        std::vector<EmissionLine>& lines = LINES.at(ion);
        // Factors compound: applying a factor of 2 twice leaves four times the earlier value,
        // until reset_aki restores it.
        for (std::size_t i = 0; i < lines.size(); ++i) lines[i].aki = factors[i] * lines[i].aki;
    }
}

void reset_aki() {
    for (auto& [ion, lines] : LINES) {
        const auto backup = LINES_BACKUP.find(ion);
        // Ions without a backup keep their current aki, and where the two lengths differ only the
        // common prefix is restored.
        if (backup == LINES_BACKUP.end()) continue;
        const std::size_t n = std::min(lines.size(), backup->second.size());
        for (std::size_t i = 0; i < n; ++i) lines[i].aki = backup->second[i].aki;
    }
}

void set_stark_multipliers(const PerIonValues& multipliers) {
    check_per_ion_values(multipliers, "set_stark_multipliers");
    for (const auto& [ion, factors] : multipliers) {
        std::vector<EmissionLine>& lines = LINES.at(ion);
        for (std::size_t i = 0; i < lines.size(); ++i) lines[i].stark_mult = factors[i];
    }
}

void reset_stark() {
    for (auto& [ion, lines] : LINES) {
        for (EmissionLine& line : lines) line.stark_mult = 1.0;
    }
}

PerIonValues get_stark_multipliers() { return list_field(&EmissionLine::stark_mult); }

PerIonValues get_aki_accuracies() { return list_field(&EmissionLine::acc); }

PerIonValues get_aki_values() { return list_field(&EmissionLine::aki); }

}  // namespace plumora
