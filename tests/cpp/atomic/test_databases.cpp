/*
 * Exercises the CSV readers for emission lines, ionization energies and levels, and the loader
 * that fills the global tables, by writing small files into a temporary directory and checking
 * either the parsed tables or the exact CsvError message. Line tables are keyed by ion names of
 * the form "symbol Roman-numeral", where the numeral comes from the spectrum number (1 = neutral).
 * Columns are found by header name, so files may order them freely. load_databases fills the
 * process-wide LINES, LINES_BACKUP, IONIZATION_ENERGIES and LEVELS, which the last test empties
 * again so that other tests start from empty tables.
 */
#include <catch2/catch.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "atomic/csv_reader.hpp"
#include "atomic/databases.hpp"
#include "atomic/element_table.hpp"
#include "atomic/line_overrides.hpp"

namespace fs = std::filesystem;

namespace {

// Sixteen columns; every row these tests write supplies sixteen cells in this order, with empty
// cells allowed.
const std::string LINES_HEADER =
    "element,sp_num,ritz_wl_vac(nm),Aki(s^-1),Ei(eV),Ek(eV),g_i,g_k,N (cm-3),electron a0,"
    "electron a1,electron a2,electron b0,electron b1,electron b2,Acc\n";

// A scratch directory of its own (several checkouts may run the tests at
// once), removed at the end of the test.
struct ScratchDir {
    fs::path path;
    explicit ScratchDir(const std::string& name)
        : path(fs::temp_directory_path() / (name + "_" + std::to_string(std::random_device{}()))) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~ScratchDir() { fs::remove_all(path); }
    std::string write(const std::string& name, const std::string& text) const {
        // Binary mode writes each "\n" unchanged on every platform, so the line numbers in the
        // expected messages hold. The temporary stream is closed at the end of this statement, so
        // the file is complete before its path is returned.
        std::ofstream(path / name, std::ios::binary) << text;
        return (path / name).string();
    }
};

}  // namespace

TEST_CASE("lines reader: one record per row, keyed by element and spectrum number") {
    ScratchDir dir("plumora_lines_reader");
    const std::string path = dir.write(
        "lines.csv", LINES_HEADER +
                         "Ca,2,393.4777,1.47e8,0,3.151,2,4,1e17,-1.1,0.2,0.01,0.3,0.02,0.001,0.03\n"
                         "Ca,1,422.79,2.18e8,0,2.93,1,3,1e17,-1,0.1,0,0,0,0,0.25\n"
                         "Ca,2,396.96,1.4e8,0,3.12,2,2,,,,,,,,\n"
                         "Og,118,500,1,0,0,0,0,0,0,0,0,0,0,0,0\n");
    const plumora::LineTable lines = plumora::get_lines_data(path);
    CHECK(lines.size() == 3);
    REQUIRE(lines.at("Ca II").size() == 2);
    const plumora::EmissionLine& k = lines.at("Ca II")[0];
    CHECK(k.wavelength == 393.4777);
    CHECK(k.aki == 1.47e8);
    CHECK(k.ei == 0.0);
    CHECK(k.ek == 3.151);
    CHECK(k.g_i == 2.0);
    CHECK(k.g_k == 4.0);
    CHECK(k.stark_ref_density == 1e17);
    CHECK(k.electron_a0 == -1.1);
    CHECK(k.electron_a1 == 0.2);
    CHECK(k.electron_a2 == 0.01);
    CHECK(k.electron_b0 == 0.3);
    CHECK(k.electron_b1 == 0.02);
    CHECK(k.electron_b2 == 0.001);
    CHECK(k.acc == 0.03);
    // stark_mult is not a column in the file; every record read starts with 1.0.
    CHECK(k.stark_mult == 1.0);
    // File order is kept; empty cells read as 0.
    const plumora::EmissionLine& h = lines.at("Ca II")[1];
    CHECK(h.wavelength == 396.96);
    CHECK(h.stark_ref_density == 0.0);
    CHECK(h.acc == 0.0);
    CHECK(h.stark_mult == 1.0);
    CHECK(lines.at("Ca I").size() == 1);
    CHECK(lines.at("Og CXVIII").size() == 1);  // the largest spectrum number
}

TEST_CASE("lines reader: a spectrum number outside 1 to 118 is refused where it stands") {
    // 0 and an empty cell (read as 0) name no spectrum; a negative number
    // would wrap to a Roman numeral of millions of letters.
    const std::string sp_num = GENERATE("0", "", "-1", "119", "4000", "2147483647", "-2147483648");
    CAPTURE(sp_num);
    ScratchDir dir("plumora_lines_sp_num");
    const std::string path = dir.write("lines.csv", LINES_HEADER + "Na,1,589,1,0,0,0,0,0,0,0,0,0,0,0,0\n" +
                                                        "Na," + sp_num + ",589.6,1,0,0,0,0,0,0,0,0,0,0,0,0\n");
    const std::string expected = "file \"" + path + "\", line 3, column \"sp_num\": \"" + sp_num +
                                 "\" is outside the range of a spectrum number (1 = neutral), 1 to 118";
    CHECK_THROWS_MATCHES(plumora::get_lines_data(path), plumora::csv::CsvError, Catch::Message(expected));
}

TEST_CASE("lines reader: each ion's lines ascend in wavelength, in whatever runs they come") {
    // Rows as (element, spectrum number, wavelength); the message after the
    // file name, or "" where the file loads.
    struct Case {
        std::vector<std::tuple<std::string, int, std::string>> rows;
        std::string message;
    };
    const std::string rule = ": the lines of each ion must be in ascending wavelength order";
    const Case c = GENERATE_COPY(
        Case{{{"Fe", 1, "300"}, {"Fe", 1, "300.0"}, {"Fe", 1, "301"}}, ""},  // equal ones may follow each other
        Case{{{"Fe", 2, "500"}, {"Fe", 1, "300"}, {"Na", 1, "200"}}, ""},    // the order across ions is free
        Case{{{"Fe", 1, "300"}, {"Fe", 2, "200"}, {"Fe", 1, "310"}}, ""},    // runs of one ion interleaved
        Case{{{"Fe", 1, "300"}, {"Fe", 1, "299.99999999999994"}},
             ", line 3, column \"ritz_wl_vac(nm)\": 299.99999999999994 nm follows 300 nm among the lines of Fe I" + rule},
        Case{{{"Fe", 1, "300"}, {"Fe", 2, "200"}, {"Fe", 1, "-1e-300"}},
             ", line 4, column \"ritz_wl_vac(nm)\": -1e-300 nm follows 300 nm among the lines of Fe I" + rule},
        Case{{{"Og", 118, "2"}, {"Og", 118, "1"}},
             ", line 3, column \"ritz_wl_vac(nm)\": 1 nm follows 2 nm among the lines of Og CXVIII" + rule});
    std::string text = LINES_HEADER;
    for (const auto& [element, sp_num, wavelength] : c.rows) {
        text += element + "," + std::to_string(sp_num) + "," + wavelength + ",1,0,0,0,0,0,0,0,0,0,0,0,0\n";
    }
    CAPTURE(text);
    ScratchDir dir("plumora_lines_order");
    const std::string path = dir.write("lines.csv", text);
    // A non-empty message means the load must fail with exactly the file name followed by that
    // text.
    if (!c.message.empty()) {
        CHECK_THROWS_MATCHES(plumora::get_lines_data(path), plumora::csv::CsvError,
                             Catch::Message("file \"" + path + "\"" + c.message));
        return;
    }
    // File order is kept within each ion.
    const plumora::LineTable lines = plumora::get_lines_data(path);
    std::map<std::string, std::vector<double>> expected;
    for (const auto& [element, sp_num, wavelength] : c.rows) {
        // The keys are built the same way the reader names ions, and stod turns "300.0" into the
        // same value as "300".
        expected[element + " " + plumora::to_roman(static_cast<unsigned>(sp_num))].push_back(std::stod(wavelength));
    }
    CHECK(lines.size() == expected.size());
    for (const auto& [ion, wavelengths] : expected) {
        std::vector<double> read;
        for (const plumora::EmissionLine& line : lines.at(ion)) read.push_back(line.wavelength);
        CHECK(read == wavelengths);
    }
}

// Spaces around " Ca II " are dropped but case is kept, so "ca i" is a third key. The extra Note
// column and the empty last cell are ignored.
TEST_CASE("ionization reader: the last row of a name wins; names are taken as read") {
    ScratchDir dir("plumora_ionization_reader");
    const std::string path = dir.write("ie.csv",
                                       "Ionization Energy (b) (eV),Sp. Name,Note\n"
                                       "6.11,Ca I,x\n11.87, Ca II ,y\n7.0,Ca I,z\n1,ca i,\n");
    const plumora::IonizationTable energies = plumora::get_ionization_energies(path);
    CHECK(energies.size() == 3);
    CHECK(energies.at("Ca I") == 7.0);
    CHECK(energies.at("Ca II") == 11.87);
    CHECK(energies.at("ca i") == 1.0);
}

TEST_CASE("levels reader: every row kept in file order, repeated levels included") {
    ScratchDir dir("plumora_levels_reader");
    const std::string path = dir.write(
        "levels.csv", "Sp. Name,Level (eV),g\nNa I,0,2\nNa II,0,1\nNa I,2.1,2\nNa I,2.1,2\nNa I,1.0,4\n");
    const plumora::LevelTable levels = plumora::get_levels_data(path);
    REQUIRE(levels.at("Na I").size() == 4);
    CHECK(levels.at("Na I")[1].energy == 2.1);
    CHECK(levels.at("Na I")[2].g == 2.0);
    CHECK(levels.at("Na I")[3].energy == 1.0);
    CHECK(levels.at("Na I")[3].g == 4.0);
    CHECK(levels.at("Na II").size() == 1);
}

TEST_CASE("reader errors are CsvErrors naming the file") {
    ScratchDir dir("plumora_reader_errors");
    const std::string bad_number = dir.write("levels.csv", "g,Level (eV),Sp. Name\n1,0,Fe I\n2,0.1x,Fe I\n");
    CHECK_THROWS_WITH(plumora::get_levels_data(bad_number),
                      "file \"" + bad_number + "\", line 3, column \"Level (eV)\": \"0.1x\" is not a number");
    const std::string missing = dir.write("lines.csv", "element,sp_num\nFe,1\n");
    CHECK_THROWS_WITH(plumora::get_lines_data(missing),
                      "file \"" + missing + "\", line 1: column \"ritz_wl_vac(nm)\" is missing from the header");
    // A file that does not exist also comes out as a CsvError rather than some other exception.
    CHECK_THROWS_AS(plumora::get_ionization_energies((dir.path / "none.csv").string()),
                    plumora::csv::CsvError);
}

TEST_CASE("load keeps a backup of the lines for reset_aki, and a failed load changes nothing") {
    ScratchDir good("plumora_load_good");
    good.write("lines_processed_all.csv",
               LINES_HEADER + "Mg,2,279.6,2.6e8,0,4.43,2,4,1e17,0,0,0,0,0,0,0.01\n");
    good.write("ionization_energies_processed.csv", "Sp. Name,Ionization Energy (b) (eV)\nMg II,15.03\n");
    good.write("levels_processed.csv", "g,Level (eV),Sp. Name\n2,0,Mg II\n");
    ScratchDir bad("plumora_load_bad");
    bad.write("lines_processed_all.csv", LINES_HEADER + "Fe,1,300,1,0,0,0,0,0,0,0,0,0,0,0,0\n");
    bad.write("ionization_energies_processed.csv", "Sp. Name,Ionization Energy (b) (eV)\nFe I,7.9\n");
    // Only the levels file is bad: "zero" is not a number, while the lines and energies files
    // would load.
    bad.write("levels_processed.csv", "g,Level (eV),Sp. Name\n9,zero,Fe I\n");

    const std::string saved_path = plumora::get_database_path();
    plumora::set_database_path(good.path.string());
    plumora::load_databases(0);
    CHECK(plumora::databases_loaded());
    REQUIRE(plumora::LINES_BACKUP.at("Mg II").size() == 1);
    // The multiplier of 3.0 scales 2.6e8 to 7.8e8 in LINES, while LINES_BACKUP keeps the value as
    // read.
    plumora::set_aki_multipliers({{"Mg II", {3.0}}});
    CHECK(plumora::LINES.at("Mg II")[0].aki == 7.8e8);
    CHECK(plumora::LINES_BACKUP.at("Mg II")[0].aki == 2.6e8);

    plumora::set_database_path(bad.path.string());
    // After this failure the loaded flag is cleared, but none of the Fe data reaches the globals,
    // and the scaled Mg tables remain as they were.
    CHECK_THROWS_AS(plumora::load_databases(0), plumora::csv::CsvError);
    CHECK_FALSE(plumora::databases_loaded());
    CHECK(plumora::LINES.count("Fe I") == 0);
    CHECK(plumora::LINES.at("Mg II")[0].aki == 7.8e8);
    CHECK(plumora::LINES_BACKUP.at("Mg II")[0].aki == 2.6e8);
    CHECK(plumora::IONIZATION_ENERGIES.count("Fe I") == 0);
    CHECK(plumora::LEVELS.count("Mg II") == 1);
    // reset_aki copies the backed-up aki values back, undoing the multiplier.
    plumora::reset_aki();
    CHECK(plumora::LINES.at("Mg II")[0].aki == 2.6e8);

    // Leave the process as the other tests expect it: empty tables, not loaded.
    plumora::LINES.clear();
    plumora::LINES_BACKUP.clear();
    plumora::IONIZATION_ENERGIES.clear();
    plumora::LEVELS.clear();
    plumora::set_database_path(saved_path);
}
