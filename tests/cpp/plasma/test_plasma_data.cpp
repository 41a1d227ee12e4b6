/*
 * Tests for build_data_from_elements, which turns a list of element symbols and an accuracy into a
 * PlasmaData record. The record holds per-element arrays plus flat per-ion arrays, where each
 * element's ions start at its ion_offset. Each test sets up the global atomic tables first:
 * ScopedTables and fill_calcium, with entries erased or added before the build. The record's
 * levels, ionization energies and line groups then reflect those tables. check_invariants runs on
 * every built record.
 */
#include <catch2/catch.hpp>

#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "atomic/databases.hpp"
#include "atomic/element_table.hpp"
#include "atomic_tables.hpp"
#include "plasma/plasma_data.hpp"

using plumora::physics::build_data_from_elements;
using plumora::physics::PlasmaData;

namespace {

// The invariants every built record keeps.
void check_invariants(const PlasmaData& d) {
    REQUIRE(d.masses.size() == static_cast<std::size_t>(d.n_elements));
    REQUIRE(d.max_stage.size() == static_cast<std::size_t>(d.n_elements));
    REQUIRE(d.ion_offset.size() == static_cast<std::size_t>(d.n_elements));
    // ion_offset is the running sum of max_stage + 1. For example, max_stage {0, 1, 2} gives
    // offsets {0, 1, 3} and 6 ions in total, which is the size of every flat per-ion array.
    std::size_t ions = 0;
    for (int e = 0; e < d.n_elements; ++e) {
        CHECK(d.ion_offset[e] == static_cast<int>(ions));
        ions += d.max_stage[e] + 1;
    }
    CHECK(d.levels.size() == ions);
    CHECK(d.ionization_energies.size() == ions);
    for (const auto& level : d.levels) {
        CHECK(level.weights.size() == static_cast<std::size_t>(level.n_levels));
        CHECK(level.energies.size() == static_cast<std::size_t>(level.n_levels));
    }
    for (const auto& group : d.line_groups) {
        // The strict bound means no line group is ever made for an element's top stage.
        CHECK(group.stage < static_cast<int>(d.max_stage[group.element_index]));
        CHECK(group.mass == d.masses[group.element_index]);
    }
}

}  // namespace

TEST_CASE("record stage ranges follow the atomic number") {
    plumora::testing::ScopedTables tables;
    // The lighter elements take Z - 1 stages, but Fe stops at 5, which also sets
    // overall_max_stage.
    const PlasmaData d = build_data_from_elements({"H", "He", "Li", "Be", "B", "Fe"}, 2e-4);
    check_invariants(d);
    CHECK(d.n_elements == 6);
    CHECK(d.max_stage == std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5});
    // Each offset adds the previous element's stage count: 0, 0+1, 1+2, 3+3, 6+4, 10+5.
    CHECK(d.ion_offset == std::vector<std::int32_t>{0, 1, 3, 6, 10, 15});
    CHECK(d.overall_max_stage == 5);
    CHECK(d.accuracy == 2e-4);
    CHECK(d.masses[5] == plumora::ELEMENT_DATA.at("Fe").atomic_mass);
    // Before any data: empty level records, the 1e30 fill, no groups.
    for (const auto& level : d.levels) CHECK(level.n_levels == 0);
    for (double ie : d.ionization_energies) CHECK(ie == 1e30);
    CHECK(d.line_groups.empty());
}

TEST_CASE("an empty composition gives an empty record") {
    const PlasmaData d = build_data_from_elements({}, 1e-3);
    check_invariants(d);
    CHECK(d.n_elements == 0);
    CHECK(d.overall_max_stage == 0);
    CHECK(d.levels.empty());
    CHECK(d.line_groups.empty());
    // The default-constructed accuracy is expected to match the value passed above.
    CHECK(PlasmaData{}.accuracy == 1e-3);
}

TEST_CASE("an unknown symbol ends the build") {
    try {
        // "Ca" is valid, so the failure must come from "Xx", and the message has to name that
        // symbol.
        build_data_from_elements({"Ca", "Xx"}, 1e-3);
        FAIL("no exception");
    } catch (const std::out_of_range& error) {
        CHECK(std::string(error.what()) ==
              "unordered_map::at: 'Xx' is not an element symbol (symbols are case-sensitive, e.g. 'Fe')");
    }
}

TEST_CASE("levels, ionization energies and line groups come from the tables") {
    plumora::testing::ScopedTables tables;
    plumora::testing::fill_calcium();
    // Ca IV has levels but no ionization energy: its record stays empty and
    // its ionization energy keeps the fill.
    plumora::IONIZATION_ENERGIES.erase("Ca IV");
    // An empty line list still makes a group; He II lines would be the top
    // stage and are never grouped.
    plumora::LINES["Ca III"] = {};
    plumora::LINES["He I"] = {plumora::testing::make_line(587.6, 7e7, 20.96, 23.07, 9.0)};
    plumora::LINES["He II"] = {plumora::testing::make_line(468.6, 9e7, 48.4, 51.0, 18.0)};

    const PlasmaData d = build_data_from_elements({"He", "Ca"}, 1e-3);
    check_invariants(d);
    const int ca = d.ion_offset[1];
    REQUIRE(ca == 2);

    const auto& ca1 = d.levels[ca];
    CHECK(ca1.n_levels == 4);
    CHECK(ca1.ionization_energy == 6.1131554);
    CHECK(ca1.weights == std::vector<double>{1.0, 3.0, 9.0, 5.0});
    CHECK(ca1.energies == std::vector<double>{0.0, 1.88, 7.0, 2.5});

    CHECK(d.levels[ca + 3].n_levels == 0);
    CHECK(d.ionization_energies[ca + 3] == 1e30);
    // ca + 2 is Ca III; its ionization energy still comes from the table, unlike Ca IV's at ca +
    // 3.
    CHECK(d.ionization_energies[ca + 2] == 50.91316);
    // The top stage has its levels but always the fill.
    CHECK(d.levels[ca + 5].n_levels == 3);
    CHECK(d.ionization_energies[ca + 5] == 1e30);
    // Helium has no data at all here.
    CHECK(d.levels[0].n_levels == 0);

    // Groups run by element, then by stage: He I, Ca I, Ca II, Ca III. He II is left out because
    // it is helium's top stage.
    REQUIRE(d.line_groups.size() == 4);
    const int expected[][2] = {{0, 0}, {1, 0}, {1, 1}, {1, 2}};
    for (std::size_t g = 0; g < 4; ++g) {
        CHECK(d.line_groups[g].element_index == expected[g][0]);
        CHECK(d.line_groups[g].stage == expected[g][1]);
    }
    CHECK(d.line_groups[1].lines.size() == 3);
    CHECK(d.line_groups[2].lines[0].electron_b0 == 0.05);
    CHECK(d.line_groups[3].lines.empty());
}

TEST_CASE("a record is a snapshot of the tables") {
    plumora::testing::ScopedTables tables;
    plumora::testing::fill_calcium();
    const PlasmaData d = build_data_from_elements({"Ca"}, 1e-3);
    // Editing the tables after the build must not reach the record, so its lines and levels are
    // held as copies.
    plumora::LINES["Ca I"][0].aki = 1.0;
    plumora::LEVELS["Ca I"].clear();
    CHECK(d.line_groups[0].lines[0].aki == 2.18e8);
    CHECK(d.levels[0].n_levels == 4);
}
