// Lookups in the element table and the atomic databases that say what is
// missing and what to do.
//
// A missing entry throws std::out_of_range whose text starts with
// "unordered_map::at: " (the text of the plain map lookup they replace, so
// handlers that match it still do), followed by what is missing and what to
// do, for example:
//   unordered_map::at: 'fe' is not an element symbol (symbols are case-sensitive, e.g. 'Fe')
//   unordered_map::at: no levels for 'Cu I' in the loaded database
//   unordered_map::at: no atomic data loaded: call load_databases() first
// The symbol or ion name asked for is shown as echoed() shows it
// (message_text.hpp): escaped, and cut when long.
#pragma once

#include <string>
#include <vector>

#include "atomic/database_records.hpp"
#include "atomic/element_table.hpp"

namespace plumora {

// ELEMENT_DATA.at(symbol).
const ElementInfo& element_info(const std::string& symbol);

// IONIZATION_ENERGIES.at(ion) and LEVELS.at(ion), ion a name such as "Ca II".
double ionization_energy_of(const std::string& ion);
const std::vector<EnergyLevel>& levels_of(const std::string& ion);

// True while no database has been loaded and every table is empty (the state
// before the first load_databases()).
bool no_atomic_data();

// The message of a missing table entry: the lookup prefix, then `what`.
std::string missing_entry(const std::string& what);

// The text of a missing ion entry of `table` ("levels" or "ionization energy").
std::string missing_ion_entry(const std::string& ion, const char* table);

}  // namespace plumora
