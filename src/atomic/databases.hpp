// The process-wide atomic databases, their readers and their loading.
//
// Tables are keyed by ion name ("Ca II") and keep file order. They start
// empty; only load_databases / reload_databases fill them.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "atomic/database_records.hpp"

namespace plumora {

using LineTable = std::unordered_map<std::string, std::vector<EmissionLine>>;
using LevelTable = std::unordered_map<std::string, std::vector<EnergyLevel>>;
using IonizationTable = std::unordered_map<std::string, double>;

extern LineTable LINES;         // working copy: aki and stark_mult may be overridden
extern LineTable LINES_BACKUP;  // copy of LINES taken at load, read by reset_aki
extern IonizationTable IONIZATION_ENERGIES;  // eV
extern LevelTable LEVELS;

// Readers: parse one file into a fresh map; no process-wide state changes.
// The lines reader refuses a spectrum number outside 1 ... 118, and a line
// whose wavelength is below that of the previous line of its ion (equal
// wavelengths may follow each other; the order across ions is free).
LineTable get_lines_data(const std::string& path);
IonizationTable get_ionization_energies(const std::string& path);
LevelTable get_levels_data(const std::string& path);

// The folder starts as "databases", relative to the working directory; a load
// that finds no such folder says so and to call set_database_path(). A path
// that is not valid UTF-8 is refused with std::invalid_argument and changes
// nothing.
void set_database_path(const std::string& path);
std::string get_database_path();
bool databases_loaded();
void load_databases(int verbose);
void reload_databases();

}  // namespace plumora
