/*
 * Tests Roman numeral conversion, the 118-row element table, ion naming and the stage limit.
 * ion_name adds one to the stage it is given: stage 0 reads "I", and the largest unsigned value
 * wraps to spectrum number 0, whose numeral is empty.
 */
#include <catch2/catch.hpp>

#include <set>
#include <stdexcept>
#include <string>

#include "atomic/element_table.hpp"

using plumora::ELEMENT_DATA;

TEST_CASE("to_roman follows the subtractive numerals without upper limit") {
    // Each row runs separately. 4000 shows that there is no cap at 3999: one M per thousand.
    const auto [n, roman] = GENERATE(table<unsigned int, std::string>({
        {0, ""},       {1, "I"},       {4, "IV"},          {5, "V"},
        {9, "IX"},     {14, "XIV"},    {40, "XL"},         {90, "XC"},
        {400, "CD"},   {900, "CM"},    {1994, "MCMXCIV"},  {3999, "MMMCMXCIX"},
        {4000, "MMMM"}, {6, "VI"},     {2026, "MMXXVI"},
    }));
    CAPTURE(n);
    CHECK(plumora::to_roman(n) == roman);
}

TEST_CASE("to_roman of the largest unsigned value starts with its thousands") {
    const std::string roman = plumora::to_roman(4294967295U);
    // 4294967295 splits into 4294967 thousands, written as that many Ms, and 295 = CC + XC + V,
    // which is five letters.
    REQUIRE(roman.size() == 4294967U + 5U);  // 4294967 letters M, then 295
    CHECK(roman.find_first_not_of('M') == 4294967U);
    CHECK(roman.substr(4294967U) == "CCXCV");
}

TEST_CASE("element table holds the 118 elements with unique atomic numbers") {
    CHECK(ELEMENT_DATA.size() == 118);
    std::set<int> numbers;
    for (const auto& [symbol, info] : ELEMENT_DATA) {
        CAPTURE(symbol);
        CHECK(info.atomic_number >= 1);
        CHECK(info.atomic_number <= 118);
        CHECK(info.atomic_mass > 0.0);
        numbers.insert(info.atomic_number);
    }
    CHECK(numbers.size() == 118);
}

TEST_CASE("element table rows as tabulated") {
    const auto [symbol, z, mass] = GENERATE(table<std::string, int, double>({
        {"H", 1, 1.007},     {"He", 2, 4.002},   {"C", 6, 12.011},   {"Na", 11, 22.99},
        {"Mg", 12, 24.305},  {"Ca", 20, 40.078}, {"Fe", 26, 55.845}, {"Tc", 43, 98.0},
        {"U", 92, 238.029},  {"Np", 93, 237.0},  {"Og", 118, 294.0}, {"Ts", 117, 295.0},
    }));
    CAPTURE(symbol);
    const auto& info = ELEMENT_DATA.at(symbol);
    CHECK(info.atomic_number == z);
    CHECK(info.atomic_mass == mass);
}

TEST_CASE("element lookup is exact and fails as out of range") {
    // Matching is case- and space-sensitive, and "D" is not an entry in the table.
    const std::string symbol = GENERATE("fe", "Fe ", "", "D", "FE");
    CAPTURE(symbol);
    CHECK_THROWS_MATCHES(ELEMENT_DATA.at(symbol), std::out_of_range,
                         Catch::Matchers::Message("unordered_map::at"));
}

TEST_CASE("ion names join symbol, one blank and the spectrum number") {
    CHECK(plumora::ion_name("Ca", 0) == "Ca I");
    CHECK(plumora::ion_name("Ca", 1) == "Ca II");
    CHECK(plumora::ion_name("Fe", 5) == "Fe VI");
    // The largest unsigned value plus one wraps to 0, leaving only the symbol and the blank.
    CHECK(plumora::ion_name("Fe", 4294967295U) == "Fe ");  // spectrum number 0
}

TEST_CASE("stage range is min(Z - 1, 5)") {
    // For example, Li has Z = 3, giving 2, while C has Z = 6 and is capped at 5 like every heavier
    // element.
    const auto [symbol, top] = GENERATE(table<std::string, unsigned int>({
        {"H", 0}, {"He", 1}, {"Li", 2}, {"B", 4}, {"C", 5}, {"Fe", 5}, {"U", 5},
    }));
    CAPTURE(symbol);
    CHECK(plumora::max_ion_stage(ELEMENT_DATA.at(symbol).atomic_number) == top);
}
