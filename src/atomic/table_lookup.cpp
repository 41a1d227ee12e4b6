/*
 * Wraps lookups in ELEMENT_DATA, IONIZATION_ENERGIES and LEVELS so that a miss throws
 * std::out_of_range whose text is LOOKUP_PREFIX followed by a diagnosis. Unknown symbols go
 * through not_a_symbol, which suggests the symbol that matches the text without regard to case, or
 * 'Fe' when none does. Ion misses go through missing_ion_entry, which tells apart tables that were
 * never loaded, an ion whose symbol is unknown, and an ion that is simply absent from the table.
 */
#include "atomic/table_lookup.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "atomic/databases.hpp"
#include "atomic/message_text.hpp"

namespace plumora {

namespace {

constexpr const char* LOOKUP_PREFIX = "unordered_map::at: ";

// The element symbol that `text` names when letter case is ignored, or "".
std::string symbol_ignoring_case(const std::string& text) {
    const auto same_letter = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    for (const auto& [symbol, info] : ELEMENT_DATA) {
        // The four-iterator std::equal also requires equal lengths, so 'fe' finds 'Fe' but 'fe2'
        // finds nothing.
        if (std::equal(symbol.begin(), symbol.end(), text.begin(), text.end(), same_letter)) return symbol;
    }
    return "";
}

std::string not_a_symbol(const std::string& text) {
    const std::string match = symbol_ignoring_case(text);
    const std::string shown = echoed(text);
    return "'" + shown + "' is not an element symbol (symbols are case-sensitive, e.g. '" +
           (match.empty() ? std::string("Fe") : match) + "')";
}

}  // namespace

std::string missing_entry(const std::string& what) { return LOOKUP_PREFIX + what; }

bool no_atomic_data() {
    return !databases_loaded() && LINES.empty() && LEVELS.empty() && IONIZATION_ENERGIES.empty();
}

std::string missing_ion_entry(const std::string& ion, const char* table) {
    if (no_atomic_data()) return "no atomic data loaded: call load_databases() first";
    // Takes the text up to the first blank. Without a blank, find gives npos and the whole name is
    // kept, so 'Fe' passes as a symbol and gets the no-entry message.
    const std::string symbol = ion.substr(0, ion.find(' '));
    if (ELEMENT_DATA.find(symbol) == ELEMENT_DATA.end()) {
        const std::string shown = echoed(ion);
        return "'" + shown + "' is not an ion name: " + not_a_symbol(symbol) +
               "; an ion name is a symbol, one blank and a Roman numeral, e.g. 'Fe II'";
    }
    return std::string("no ") + table + " for '" + echoed(ion) + "' in the loaded database";
}

const ElementInfo& element_info(const std::string& symbol) {
    const auto it = ELEMENT_DATA.find(symbol);
    if (it == ELEMENT_DATA.end()) throw std::out_of_range(missing_entry(not_a_symbol(symbol)));
    return it->second;
}

double ionization_energy_of(const std::string& ion) {
    const auto it = IONIZATION_ENERGIES.find(ion);
    if (it == IONIZATION_ENERGIES.end()) {
        throw std::out_of_range(missing_entry(missing_ion_entry(ion, "ionization energy")));
    }
    return it->second;
}

const std::vector<EnergyLevel>& levels_of(const std::string& ion) {
    const auto it = LEVELS.find(ion);
    if (it == LEVELS.end()) throw std::out_of_range(missing_entry(missing_ion_entry(ion, "levels")));
    return it->second;
}

}  // namespace plumora
