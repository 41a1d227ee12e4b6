/*
 * Checks that element and ion lookups throw std::out_of_range with a message naming the bad input,
 * why it failed and a valid form to use instead.
 */
#include <catch2/catch.hpp>

#include <stdexcept>
#include <string>

#include "atomic/databases.hpp"
#include "atomic/table_lookup.hpp"
#include "atomic_tables.hpp"

using Catch::Message;

TEST_CASE("element lookups name the symbol and a valid one") {
    CHECK(plumora::element_info("Fe").atomic_number == 26);
    struct Case {
        const char* symbol;
        const char* example;  // the case-insensitive match, 'Fe' without one
    };
    // A symbol differing only in case is answered with its correctly cased form; one with no such
    // match, including an empty one or one with a trailing blank, gets 'Fe'.
    const Case c = GENERATE(Case{"fe", "Fe"}, Case{"CU", "Cu"}, Case{"Xx", "Fe"}, Case{"", "Fe"}, Case{"Fe ", "Fe"});
    CAPTURE(c.symbol);
    CHECK_THROWS_MATCHES(plumora::element_info(c.symbol), std::out_of_range,
                         Message(std::string("unordered_map::at: '") + c.symbol +
                                 "' is not an element symbol (symbols are case-sensitive, e.g. '" + c.example + "')"));
}

TEST_CASE("ion lookups say what is missing and what to do") {
    // The guard empties the shared tables here and restores them at scope exit, so the lookups
    // below meet no loaded data.
    plumora::testing::ScopedTables tables;
    // Empty tables before any load: load first.
    const std::string load = "unordered_map::at: no atomic data loaded: call load_databases() first";
    CHECK_THROWS_MATCHES(plumora::levels_of("Ca I"), std::out_of_range, Message(load));
    CHECK_THROWS_MATCHES(plumora::ionization_energy_of("Ca I"), std::out_of_range, Message(load));

    plumora::testing::fill_calcium();
    CHECK(plumora::levels_of("Ca II").size() == 3);
    CHECK(plumora::ionization_energy_of("Ca II") == 11.871719);
    CHECK_THROWS_MATCHES(plumora::levels_of("Cu I"), std::out_of_range,
                         Message("unordered_map::at: no levels for 'Cu I' in the loaded database"));
    CHECK_THROWS_MATCHES(plumora::ionization_energy_of("Ca VII"), std::out_of_range,
                         Message("unordered_map::at: no ionization energy for 'Ca VII' in the loaded database"));
    // The lowercase symbol fails the ion-name check before any table is consulted.
    CHECK_THROWS_MATCHES(plumora::levels_of("ca I"), std::out_of_range,
                         Message("unordered_map::at: 'ca I' is not an ion name: 'ca' is not an element symbol "
                                 "(symbols are case-sensitive, e.g. 'Ca'); an ion name is a symbol, one blank and "
                                 "a Roman numeral, e.g. 'Fe II'"));
}
