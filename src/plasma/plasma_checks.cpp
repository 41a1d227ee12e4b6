/*
 * Validates plasma models before a spectrum is computed, throwing std::invalid_argument for bad
 * state values and std::out_of_range for missing atomic data. check_plasma_model picks a checker
 * by dynamic type. Each checker tests the slab state (temperature, electron density, length) and
 * the element ratios first, and only then the atomic data at every temperature the model can
 * reach, so a bad number is reported before a database problem. The atomic check walks each ion
 * stage of each element and refuses partition functions that would be 0 or infinite at those
 * temperatures.
 */
#include "plasma/plasma_checks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <vector>

#include "atomic/databases.hpp"
#include "atomic/element_table.hpp"
#include "atomic/message_text.hpp"
#include "atomic/table_lookup.hpp"
#include "plasma/lte_layers.hpp"
#include "plasma/lte_model.hpp"
#include "plasma/lte_time_models.hpp"
#include "plasma/planck.hpp"

namespace plumora {

namespace {

std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// Messages read, for example, "LTELayers: layer_1_length must be finite and at least 0 m, got -2",
// with the value printed through %.6g.
[[noreturn]] void refuse(const char* owner, const std::string& name, const char* rule, double value) {
    throw std::invalid_argument(std::string(owner) + ": " + name + " must be " + rule + ", got " +
                                number_text(value));
}

bool finite_above_zero(double x) { return std::isfinite(x) && x > 0.0; }
bool finite_not_negative(double x) { return std::isfinite(x) && x >= 0.0; }

// A relaxation time: 0 and +inf are limits with a meaning, NaN and negative
// times are not.
void check_relaxation_time(const char* owner, const char* name, double tau) {
    // Written as !(tau >= 0) so that NaN, which fails every comparison, is refused along with
    // negative times, while +inf passes.
    if (!(tau >= 0.0)) refuse(owner, name, "at least 0 s (0: the end value at once, inf: the start value throughout)", tau);
}

std::string layer_prefix(std::size_t i) { return "layer_" + std::to_string(i) + "_"; }

// The levels of one ion that enter its partition function: those below the
// ionization energy with a weight above 0. U is a sum of g exp(-E / kT), so
// its largest term has the lowest such level; `stopping` keeps only the levels
// before the first one at or above the ionization energy (the map-based
// sums), `skipping` all of them (the line kernel's).
struct LowestLevels {
    double stopping = std::numeric_limits<double>::infinity();
    double skipping = std::numeric_limits<double>::infinity();
};

// A level at or above the ionization energy ends the stopping scan for good but is never counted
// itself. A NaN energy fails both comparisons and is skipped without stopping. A weight of 0 or
// NaN skips the level before either minimum. Example with ionization energy 5 eV and levels
// (energy, g) of (0, 0), (1, 2), (6, 3), (0.5, 1): stopping is 1, skipping is 0.5.
LowestLevels lowest_levels(const std::vector<EnergyLevel>& levels, double ionization_energy) {
    LowestLevels lowest;
    bool stopped = false;
    for (const EnergyLevel& level : levels) {
        if (!(level.energy < ionization_energy)) {
            stopped = stopped || level.energy >= ionization_energy;
            continue;
        }
        if (!(level.g > 0.0)) continue;
        lowest.skipping = std::min(lowest.skipping, level.energy);
        if (!stopped) lowest.stopping = std::min(lowest.stopping, level.energy);
    }
    return lowest;
}

std::string data_hint(const std::string& symbol) {
    return "; correct the database, or leave '" + symbol + "' out of the composition";
}

// The stages below the top one need levels and an ionization energy, and a
// partition function above 0 and finite. The top stage only enters the
// normalisation of the fractions: without data, or with a partition function
// of 0, it holds no population; an infinite one is still refused.
void check_ion(const std::string& symbol, unsigned int stage, unsigned int top,
               std::initializer_list<double> temperatures) {
    // The ion's name keys both tables. Missing levels are reported before a missing ionization
    // energy, and a top stage lacking either returns at once, so none of the tests below run for
    // it.
    const std::string ion = ion_name(symbol, stage);
    const auto levels = LEVELS.find(ion);
    const auto energy = IONIZATION_ENERGIES.find(ion);
    const bool is_top = stage == top;
    const char* missing = levels == LEVELS.end() ? "levels" : energy == IONIZATION_ENERGIES.end() ? "ionization energy" : nullptr;
    if (missing && is_top) return;
    if (missing) {
        const std::string stages = top == 1 ? "the stage " + ion_name(symbol, 0)
                                            : "every stage " + ion_name(symbol, 0) + " to " + ion_name(symbol, top - 1);
        throw std::out_of_range(missing_entry(missing_ion_entry(ion, missing) + ": " + stages + " of '" + symbol +
                                              "' needs levels and an ionization energy (the top one, " +
                                              ion_name(symbol, top) + ", may lack them); load a database that has "
                                              "them, or leave '" + symbol + "' out of the composition"));
    }
    const LowestLevels lowest = lowest_levels(levels->second, energy->second);
    // Only stages below the top need a counted level. For the top one an infinite stopping value
    // is allowed, and its exp test below is skipped.
    if (std::isinf(lowest.stopping) && !is_top) {
        throw std::invalid_argument("the partition function of '" + ion +
                                    "' is 0: none of its levels below the ionization energy (" +
                                    number_text(energy->second) + " eV, levels listed before the first one at "
                                    "or above it) has a weight above 0" + data_hint(symbol));
    }
    // Every caller in this file runs check_slab_state first, so each t is finite and above 0 and
    // kt is positive.
    for (const double t : temperatures) {
        const double kt = t * physics::K_BOLTZMANN_EV;
        // exp(-E / kT) is the largest term of U, so its underflow means U is 0. For example, a
        // lowest level at 10 eV underflows past about exp(-744.4), which means kT under about
        // 0.0134 eV, or T under about 156 K.
        if (!is_top && !(std::exp(-lowest.stopping / kt) > 0.0)) {
            throw std::invalid_argument("the partition function of '" + ion + "' is 0 at " + number_text(t) +
                                        " K: its lowest level, at " + number_text(lowest.stopping) +
                                        " eV, lies too high for that temperature" + data_hint(symbol));
        }
        // Uses the skipping minimum, so a level the kernel counts but the stopping sum drops is
        // still tested, for the top stage too. For example, a level at -1 eV overflows exp when kT
        // is below about 0.0014 eV, which means T below about 16 K.
        if (!std::isfinite(std::exp(-lowest.skipping / kt))) {
            throw std::invalid_argument("the partition function of '" + ion + "' is not finite at " + number_text(t) +
                                        " K: a level lies at " + number_text(lowest.skipping) + " eV" +
                                        data_hint(symbol));
        }
    }
}

void check_lte_model(const LTEModel& m) {
    check_slab_state("LTEModel", "", m.temperature, m.electron_density, m.length);
    check_element_ratios("LTEModel", "", m.element_ratio);
    check_atomic_data(m.element_ratio, {m.temperature});
}

// All layers' states and ratios are checked before any atomic data, so a bad value in a later
// layer is reported ahead of a data error in an earlier one.
void check_lte_layers(const LTELayers& m) {
    for (std::size_t i = 0; i < m.layers.size(); ++i) {
        const LTEModel& layer = m.layers[i];
        check_slab_state("LTELayers", layer_prefix(i), layer.temperature, layer.electron_density, layer.length);
        check_element_ratios("LTELayers", layer_prefix(i), layer.element_ratio);
    }
    for (const LTEModel& layer : m.layers) check_atomic_data(layer.element_ratio, {layer.temperature});
}

void check_lte_shared_layers(const LTESharedLayers& m) {
    // Only as many layers as the shortest of the three vectors holds are checked.
    const std::size_t n = std::min({m.temperatures.size(), m.electron_densities.size(), m.lengths.size()});
    for (std::size_t i = 0; i < n; ++i) {
        check_slab_state("LTESharedLayers", layer_prefix(i), m.temperatures[i], m.electron_densities[i], m.lengths[i]);
    }
    check_element_ratios("LTESharedLayers", "", m.element_ratio);
    for (std::size_t i = 0; i < n; ++i) check_atomic_data(m.element_ratio, {m.temperatures[i]});
}

// The relaxing states lie between their start and end values, so checking
// those two (and then the base values, which follow the start values and set
// the fine grid) covers every sample.
void check_lte_time_integrated(const LTETimeIntegrated& m) {
    const char* owner = "LTETimeIntegrated";
    check_slab_state(owner, "start_", m.start_temperature, m.start_electron_density, m.start_length);
    check_slab_state(owner, "end_", m.end_temperature, m.end_electron_density, m.end_length);
    check_slab_state(owner, "", m.temperature, m.electron_density, m.length);
    check_relaxation_time(owner, "tau_temperature", m.tau_temperature);
    check_relaxation_time(owner, "tau_electron_density", m.tau_electron_density);
    check_relaxation_time(owner, "tau_length", m.tau_length);
    // integration_points is not checked here, because calculate_irradiance returns zeros for 0 or
    // fewer samples.
    if (!finite_not_negative(m.integration_time)) {
        refuse(owner, "integration_time", "finite and at least 0 s", m.integration_time);
    }
    check_element_ratios(owner, "", m.element_ratio);
    check_atomic_data(m.element_ratio, {m.temperature, m.start_temperature, m.end_temperature});
}

void check_lte_two_time(const LTETwoTime& m) {
    const char* owner = "LTETwoTime";
    check_slab_state(owner, "early_", m.early_temperature, m.early_electron_density, m.early_length);
    check_slab_state(owner, "late_", m.late_temperature, m.late_electron_density, m.late_length);
    check_slab_state(owner, "", m.temperature, m.electron_density, m.length);
    // Only finiteness is required of weight_early; any sign and size pass.
    if (!std::isfinite(m.weight_early)) refuse(owner, "weight_early", "finite", m.weight_early);
    check_element_ratios(owner, "", m.element_ratio);
    check_atomic_data(m.element_ratio, {m.temperature, m.early_temperature, m.late_temperature});
}

}  // namespace

void check_temperature_and_density(const char* owner, const std::string& prefix, double temperature,
                                   double electron_density) {
    if (!finite_above_zero(temperature)) refuse(owner, prefix + "temperature", "finite and above 0 K", temperature);
    if (!finite_above_zero(electron_density)) {
        refuse(owner, prefix + "electron_density", "finite and above 0 m^-3", electron_density);
    }
}

void check_slab_state(const char* owner, const std::string& prefix, double temperature, double electron_density,
                      double length) {
    check_temperature_and_density(owner, prefix, temperature, electron_density);
    if (!finite_not_negative(length)) refuse(owner, prefix + "length", "finite and at least 0 m", length);
}

void check_element_ratios(const char* owner, const std::string& prefix, const std::map<std::string, double>& ratios) {
    bool any_positive = false;
    for (const auto& [symbol, ratio] : ratios) {
        if (!finite_not_negative(ratio)) {
            refuse(owner, "the element ratio " + prefix + echoed(symbol), "finite and at least 0", ratio);
        }
        any_positive = any_positive || ratio > 0.0;
    }
    // An empty map passes here. A non-empty map whose ratios are all 0 is refused: with prefix
    // "layer_1_" the message reads "every element ratio of layer_1 is 0".
    if (!ratios.empty() && !any_positive) {
        const std::string where = prefix.empty() ? "" : " of " + prefix.substr(0, prefix.size() - 1);
        throw std::invalid_argument(std::string(owner) + ": every element ratio" + where +
                                    " is 0: at least one must be above 0 (an empty composition emits nothing)");
    }
}

void check_atomic_data(const std::map<std::string, double>& ratios, std::initializer_list<double> temperatures) {
    // An empty composition needs no data, so it returns before testing whether any data is loaded.
    if (ratios.empty()) return;
    if (no_atomic_data()) {
        throw std::out_of_range(missing_entry("no atomic data loaded: call load_databases() first"));
    }
    for (const auto& [symbol, ratio] : ratios) {
        // Hydrogen has no stage below its top one: its populations use no data.
        const unsigned int top = max_ion_stage(element_info(symbol).atomic_number);
        if (top == 0) continue;
        // Stages 0 through top are checked, top included, each at every temperature given.
        for (unsigned int s = 0; s <= top; ++s) check_ion(symbol, s, top, temperatures);
    }
}

void check_plasma_model(const PlasmaModel& model) {
    // The time models derive from LTEModel: test them first.
    if (const auto* m = dynamic_cast<const LTETimeIntegrated*>(&model)) return check_lte_time_integrated(*m);
    if (const auto* m = dynamic_cast<const LTETwoTime*>(&model)) return check_lte_two_time(*m);
    if (const auto* m = dynamic_cast<const LTEModel*>(&model)) return check_lte_model(*m);
    if (const auto* m = dynamic_cast<const LTELayers*>(&model)) return check_lte_layers(*m);
    if (const auto* m = dynamic_cast<const LTESharedLayers*>(&model)) return check_lte_shared_layers(*m);
}

}  // namespace plumora
