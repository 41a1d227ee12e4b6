// Fills the process-wide atomic tables for one test and restores them after.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "atomic/databases.hpp"

namespace plumora::testing {

class ScopedTables {
public:
    ScopedTables()
        : lines_(std::move(LINES)), energies_(std::move(IONIZATION_ENERGIES)), levels_(std::move(LEVELS)) {
        LINES.clear();
        IONIZATION_ENERGIES.clear();
        LEVELS.clear();
    }
    ~ScopedTables() {
        LINES = std::move(lines_);
        IONIZATION_ENERGIES = std::move(energies_);
        LEVELS = std::move(levels_);
    }
    ScopedTables(const ScopedTables&) = delete;
    ScopedTables& operator=(const ScopedTables&) = delete;

private:
    LineTable lines_;
    IonizationTable energies_;
    LevelTable levels_;
};

// A line with the default Stark fit (0.1 angstrom at 1e17 cm^-3, w ~ T^0.1)
// and no shift.
inline EmissionLine make_line(double wavelength, double aki, double ei, double ek, double g_k) {
    return EmissionLine{wavelength, aki, ei, ek, 1.0, g_k, 1e17, -1.4, 0.1, 0.0, 0.0, 0.0, 0.0, 0.25, 1.0};
}

// Ca with levels for stages I to VI (two levels each, the second of stage I
// above its ionization energy and a third one below it again, out of order)
// and lines of Ca I and Ca II.
inline void fill_calcium() {
    const double ie[] = {6.1131554, 11.871719, 50.91316, 67.2732, 84.34, 108.78};
    const char* names[] = {"Ca I", "Ca II", "Ca III", "Ca IV", "Ca V", "Ca VI"};
    for (int s = 0; s < 6; ++s) {
        IONIZATION_ENERGIES[names[s]] = ie[s];
        LEVELS[names[s]] = {{1.0 + s, 0.0}, {3.0, 0.4 * ie[s]}, {5.0, 0.7 * ie[s]}};
    }
    LEVELS["Ca I"] = {{1.0, 0.0}, {3.0, 1.88}, {9.0, 7.0}, {5.0, 2.5}};
    LINES["Ca I"] = {make_line(422.67, 2.18e8, 0.0, 2.93, 3.0), make_line(430.25, 1.36e8, 1.89, 4.77, 5.0),
                     make_line(445.48, 8.7e7, 1.9, 4.68, 7.0)};
    LINES["Ca II"] = {make_line(393.37, 1.47e8, 0.0, 3.15, 4.0), make_line(396.85, 1.4e8, 0.0, 3.12, 2.0),
                      make_line(849.8, 1.1e6, 1.69, 3.15, 4.0)};
    LINES["Ca II"][0].electron_b0 = 0.05;  // a shifted line
    LINES["Ca II"][0].electron_a0 = -0.6;  // a broader line
}

}  // namespace plumora::testing
