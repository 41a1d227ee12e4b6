/*
 * Reads the three atomic database files into hash maps keyed by ion name and installs them as the
 * process-wide tables. Each reader walks a CsvReader row by row and keeps a pointer to the current
 * ion's vector, so a run of rows for one ion appends without looking the key up again.
 * load_databases parses all three files into locals first, then moves them into LINES,
 * LINES_BACKUP, IONIZATION_ENERGIES and LEVELS and sets DATABASES_LOADED. set_database_path and
 * reload_databases clear that flag so the next load reads the files again.
 */
#include "atomic/databases.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "atomic/csv_reader.hpp"
#include "atomic/element_table.hpp"
#include "atomic/message_text.hpp"

namespace plumora {

LineTable LINES;
LineTable LINES_BACKUP;
IonizationTable IONIZATION_ENERGIES;
LevelTable LEVELS;

namespace {

constexpr const char* DEFAULT_DATABASE_PATH = "databases";
std::string DATABASE_PATH = DEFAULT_DATABASE_PATH;
// Set only after all four tables are replaced; while it is true, load_databases returns without
// touching the files.
bool DATABASES_LOADED = false;

constexpr const char* CHECK_MARK = "\xE2\x9C\x93";  // U+2713
constexpr const char* CROSS_MARK = "\xE2\x9D\x8C";  // U+274C

// Spectrum numbers run from 1 (neutral) to Z; no element has Z above 118.
constexpr std::int32_t MAX_SPECTRUM_NUMBER = 118;

// What to do when the folder is still the default one and does not exist
// (a load before any set_database_path()), or "" where that is not the case.
std::string default_folder_advice() {
    std::error_code ec;
    // Advice is given only while the path is still the default and is not a directory. With the
    // error_code overload, a failed check counts as no directory instead of throwing.
    if (DATABASE_PATH != DEFAULT_DATABASE_PATH || std::filesystem::is_directory(DATABASE_PATH, ec)) {
        return "";
    }
    // On success current_path clears `ec`, so `ec` here reflects only this call; if it fails, the
    // folder is left out of the message.
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    return std::string("; the default database folder \"") + DEFAULT_DATABASE_PATH +
           "\" was tried, and there is none in the current directory" +
           (ec ? std::string() : " (" + echoed(cwd.string()) + ")") +
           ": call set_database_path(DIR) with the folder that holds the database files, "
           "e.g. the repository's data/ folder";
}

// The shortest text that reads back as `value`.
std::string shortest_text(double value) {
    // The shortest round-trip form of a double takes at most 24 characters, so 32 is enough; if
    // to_chars failed anyway, the empty text is returned.
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return std::string(text, ec == std::errc() ? end : text);
}

}  // namespace

LineTable get_lines_data(const std::string& path) {
    csv::CsvReader csv(path, {"element", "sp_num", "ritz_wl_vac(nm)", "Aki(s^-1)", "Ei(eV)",
                              "Ek(eV)", "g_i", "g_k", "N (cm-3)", "electron a0", "electron a1",
                              "electron a2", "electron b0", "electron b1", "electron b2", "Acc"});
    LineTable table;
    std::vector<EmissionLine>* ion = nullptr;  // nodes of the map never move
    std::string element;
    std::int32_t spectrum = 0;
    while (csv.next_row()) {
        // Rows of one ion come in runs: the key is formed when the run changes.
        const std::int32_t sp_num =
            csv.integer_in_range(1, 1, MAX_SPECTRUM_NUMBER, "a spectrum number (1 = neutral)");
        // When an ion's run reappears after another ion, operator[] finds the existing vector, so
        // the new rows append to it. The order check below then compares them with that ion's
        // earlier last line.
        if (ion == nullptr || csv.text(0) != element || sp_num != spectrum) {
            element.assign(csv.text(0));
            spectrum = sp_num;
            ion = &table[element + " " + to_roman(static_cast<std::uint32_t>(sp_num))];
        }
        // Columns 2 to 15 fill the fields in declaration order; stark_mult always starts at 1.0.
        // number() refuses nan, so the comparison below is always ordered.
        const EmissionLine line{csv.number(2), csv.number(3), csv.number(4), csv.number(5),
                                csv.number(6), csv.number(7), csv.number(8), csv.number(9),
                                csv.number(10), csv.number(11), csv.number(12),
                                csv.number(13), csv.number(14), csv.number(15), 1.0};
        // The line selection, the line list and the fine step read each ion's
        // lines in this order; equal wavelengths may follow each other.
        if (!ion->empty() && line.wavelength < ion->back().wavelength) {
            csv.fail_cell(2, shortest_text(line.wavelength) + " nm follows " +
                                 shortest_text(ion->back().wavelength) + " nm among the lines of " +
                                 echoed(element + " " + to_roman(static_cast<std::uint32_t>(spectrum))) +
                                 ": the lines of each ion must be in ascending wavelength order");
        }
        ion->push_back(line);
    }
    return table;
}

IonizationTable get_ionization_energies(const std::string& path) {
    csv::CsvReader csv(path, {"Sp. Name", "Ionization Energy (b) (eV)"});
    IonizationTable table;
    while (csv.next_row()) {
        // The number is read before the name, so a bad energy cell fails before the map changes.
        const double energy = csv.number(1);
        table[std::string(csv.text(0))] = energy;  // a repeated name: the last row wins
    }
    return table;
}

LevelTable get_levels_data(const std::string& path) {
    // Unlike the lines reader, the key is the "Sp. Name" text as given, and no order is checked. A
    // name that reappears later appends to its earlier vector.
    csv::CsvReader csv(path, {"g", "Level (eV)", "Sp. Name"});
    LevelTable table;
    std::vector<EnergyLevel>* ion = nullptr;
    std::string name;
    while (csv.next_row()) {
        const EnergyLevel level{csv.number(0), csv.number(1)};
        if (ion == nullptr || csv.text(2) != name) {
            name.assign(csv.text(2));
            ion = &table[name];
        }
        ion->push_back(level);
    }
    return table;
}

void set_database_path(const std::string& path) {
    // The path is handed back as text (get_database_path, messages).
    if (!is_utf8(path)) {
        throw std::invalid_argument("set_database_path: \"" + echoed(path) +
                                    "\" is not valid UTF-8; the database path must be UTF-8 text");
    }
    DATABASE_PATH = path;
    // The tables keep their old contents until the next load replaces them.
    DATABASES_LOADED = false;
}

std::string get_database_path() { return DATABASE_PATH; }

bool databases_loaded() { return DATABASES_LOADED; }

void load_databases(int verbose) {
    // verbose output therefore appears only on a load that actually reads files.
    if (DATABASES_LOADED) return;
    if (verbose > 0) std::cout << "Loading databases from: " << DATABASE_PATH << std::endl;
    try {
        // All three files are read before any table changes, so a failed load
        // leaves every table as it was.
        LineTable lines;
        // Only the lines file gets the folder advice. It is read first, so a missing folder shows
        // up here; other exception types pass through unchanged.
        try {
            lines = get_lines_data(DATABASE_PATH + "/lines_processed_all.csv");
        } catch (const csv::CsvError& e) {
            const std::string advice = default_folder_advice();
            // A bare throw rethrows the original CsvError when there is no advice to add.
            if (advice.empty()) throw;
            throw csv::CsvError(e.what() + advice);
        }
        IonizationTable energies =
            get_ionization_energies(DATABASE_PATH + "/ionization_energies_processed.csv");
        LevelTable levels = get_levels_data(DATABASE_PATH + "/levels_processed.csv");
        // The backup copy is made while nothing global has changed yet, so a failed copy leaves
        // every table as it was.
        LineTable backup = lines;
        LINES = std::move(lines);
        LINES_BACKUP = std::move(backup);
        IONIZATION_ENERGIES = std::move(energies);
        LEVELS = std::move(levels);
        DATABASES_LOADED = true;

        if (verbose > 0) {
            std::cout << CHECK_MARK << " Databases loaded successfully!" << std::endl;
            std::int32_t total = 0;
            for (const auto& [ion, ion_lines] : LINES) total += static_cast<std::int32_t>(ion_lines.size());
            // Verbose 1 prints only the totals; any other positive value also lists each ion's
            // count.
            if (verbose != 1) {
                std::vector<std::pair<std::string, std::size_t>> counts;
                counts.reserve(LINES.size());
                for (const auto& [ion, ion_lines] : LINES) counts.emplace_back(ion, ion_lines.size());
                // Sorting gives a stable listing by ion name, since the map's own iteration order
                // is unspecified.
                std::sort(counts.begin(), counts.end());
                for (const auto& [ion, count] : counts) {
                    std::cout << "  " << ion << ": " << count << " lines" << std::endl;
                }
            }
            std::cout << "  Lines: " << total << " lines across " << LINES.size() << " ions"
                      << std::endl;
            std::cout << "  Ionization energies: " << IONIZATION_ENERGIES.size() << " entries"
                      << std::endl;
            std::cout << "  Levels: " << LEVELS.size() << " ions" << std::endl;
        }
    } catch (const std::exception& e) {
        std::cerr << CROSS_MARK << " Error loading databases: " << e.what() << std::endl;
        throw;
    }
}

void reload_databases() {
    // Clearing the flag forces load_databases past its early return; a failed reload leaves the
    // flag false.
    DATABASES_LOADED = false;
    load_databases(1);
}

}  // namespace plumora
