/*
 * Tests the checks run on a plasma model before it is evaluated: check_slab_state for one state's
 * temperature, electron density and length, check_element_ratios for a composition,
 * check_atomic_data for each element's stage levels, ionization energies and partition functions
 * at given temperatures, and check_plasma_model, which applies them to each model type by name.
 * Each failure throws with a message naming the model and the prefixed parameter, and the tests
 * match the full text. The atomic-data case edits the global LEVELS and IONIZATION_ENERGIES tables
 * under ScopedTables; Catch2 reruns the case from the top for each SECTION, so every edit starts
 * from freshly filled calcium data.
 */
#include <catch2/catch.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "atomic/databases.hpp"
#include "atomic_tables.hpp"
#include "plasma/lte_layers.hpp"
#include "plasma/lte_model.hpp"
#include "plasma/lte_time_models.hpp"
#include "plasma/plasma_checks.hpp"

using Catch::Message;
using plumora::check_atomic_data;
using plumora::check_element_ratios;
using plumora::check_plasma_model;
using plumora::check_slab_state;

namespace {

// NaN and infinity for the cases that require finiteness; the messages print them as nan and inf.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

}  // namespace

TEST_CASE("slab states: which values have a meaning") {
    // One state and the message check_slab_state must give, with model name 'M' and prefix
    // 'layer_2_' in front of each parameter name.
    struct Case {
        double t, ne, length;
        const char* error;  // nullptr: accepted
    };
    // Temperature and density must be above 0 but length only at least 0, so tiny positive values,
    // a zero length and a huge length all pass.
    const Case c = GENERATE(
        Case{1e4, 1e23, 1e-3, nullptr}, Case{1e-300, 1e-300, 0.0, nullptr},  // tiny and zero length pass
        Case{1e4, 1e23, 1e300, nullptr},
        Case{0.0, 1e23, 1e-3, "M: layer_2_temperature must be finite and above 0 K, got 0"},
        Case{-5e3, 1e23, 1e-3, "M: layer_2_temperature must be finite and above 0 K, got -5000"},
        Case{NaN, 1e23, 1e-3, "M: layer_2_temperature must be finite and above 0 K, got nan"},
        Case{Inf, 1e23, 1e-3, "M: layer_2_temperature must be finite and above 0 K, got inf"},
        Case{1e4, 0.0, 1e-3, "M: layer_2_electron_density must be finite and above 0 m^-3, got 0"},
        Case{1e4, -1e23, 1e-3, "M: layer_2_electron_density must be finite and above 0 m^-3, got -1e+23"},
        Case{1e4, Inf, 1e-3, "M: layer_2_electron_density must be finite and above 0 m^-3, got inf"},
        Case{1e4, 1e23, -1e-3, "M: layer_2_length must be finite and at least 0 m, got -0.001"},
        Case{1e4, 1e23, NaN, "M: layer_2_length must be finite and at least 0 m, got nan"},
        Case{1e4, 1e23, Inf, "M: layer_2_length must be finite and at least 0 m, got inf"},
        // The temperature is checked first.
        Case{NaN, NaN, NaN, "M: layer_2_temperature must be finite and above 0 K, got nan"});
    CAPTURE(c.t, c.ne, c.length);
    // A null error means the state must be accepted; otherwise both the exception type and the
    // whole message must match.
    if (c.error == nullptr) {
        CHECK_NOTHROW(check_slab_state("M", "layer_2_", c.t, c.ne, c.length));
    } else {
        CHECK_THROWS_MATCHES(check_slab_state("M", "layer_2_", c.t, c.ne, c.length), std::invalid_argument,
                             Message(c.error));
    }
}

TEST_CASE("element ratios: finite, not negative, not all zero") {
    // An empty map passes: the all-zero rule needs at least one entry to refuse.
    CHECK_NOTHROW(check_element_ratios("M", "", {}));
    // One ratio above 0, however small, is enough, and a 0 beside it is allowed.
    CHECK_NOTHROW(check_element_ratios("M", "", {{"Ca", 0.0}, {"Fe", 1e-300}}));
    // The offending ratio is named by its symbol with the prefix in front; an empty prefix leaves
    // the bare symbol.
    CHECK_THROWS_MATCHES(check_element_ratios("M", "", {{"Ca", 0.5}, {"Fe", -0.5}}), std::invalid_argument,
                         Message("M: the element ratio Fe must be finite and at least 0, got -0.5"));
    // Prefix 'layer_1_' turns the name into layer_1_Ca.
    CHECK_THROWS_MATCHES(check_element_ratios("M", "layer_1_", {{"Ca", NaN}}), std::invalid_argument,
                         Message("M: the element ratio layer_1_Ca must be finite and at least 0, got nan"));
    CHECK_THROWS_MATCHES(check_element_ratios("M", "", {{"Ca", Inf}}), std::invalid_argument,
                         Message("M: the element ratio Ca must be finite and at least 0, got inf"));
    // Without a prefix the all-zero message names no layer.
    CHECK_THROWS_MATCHES(check_element_ratios("M", "", {{"Ca", 0.0}, {"Fe", 0.0}}), std::invalid_argument,
                         Message("M: every element ratio is 0: at least one must be above 0 (an empty "
                                 "composition emits nothing)"));
    // With a prefix the message names the layer as layer_1, the prefix without its trailing
    // underscore.
    CHECK_THROWS_MATCHES(check_element_ratios("M", "layer_1_", {{"Ca", 0.0}}), std::invalid_argument,
                         Message("M: every element ratio of layer_1 is 0: at least one must be above 0 (an "
                                 "empty composition emits nothing)"));
}

TEST_CASE("atomic data: every stage below the top one, with a partition function above 0") {
    plumora::testing::ScopedTables tables;
    // An empty composition passes even before any table is filled.
    CHECK_NOTHROW(check_atomic_data({}, {1e4}));  // nothing to emit: no data needed
    // With no tables loaded, any element fails with out_of_range and a message asking for
    // load_databases().
    CHECK_THROWS_MATCHES(check_atomic_data({{"H", 1.0}}, {1e4}), std::out_of_range,
                         Message("unordered_map::at: no atomic data loaded: call load_databases() first"));
    plumora::testing::fill_calcium();
    // Every temperature in the list is checked; 1e4 K and 300 K both pass with the filled calcium
    // data.
    CHECK_NOTHROW(check_atomic_data({{"Ca", 1.0}}, {1e4, 300.0}));
    CHECK_NOTHROW(check_atomic_data({{"Ca", 1.0}, {"H", 0.0}}, {1e4}));  // hydrogen uses no stage data
    // Once tables are loaded, an unknown symbol gets its own message rather than the load hint.
    CHECK_THROWS_MATCHES(check_atomic_data({{"Ca", 1.0}, {"Xx", 1.0}}, {1e4}), std::out_of_range,
                         Message("unordered_map::at: 'Xx' is not an element symbol (symbols are case-sensitive, "
                                 "e.g. 'Fe')"));
    // Common tail of the missing-data messages, naming the element to drop.
    const std::string hint = "; load a database that has them, or leave 'Ca' out of the composition";

    // Names the stages that must have data; the top stage Ca VI is exempt.
    const std::string stages = ": every stage Ca I to Ca V of 'Ca' needs levels and an ionization energy (the "
                               "top one, Ca VI, may lack them)";
    SECTION("the top stage may lack levels, its ionization energy or a partition function above 0") {
        // It only enters the normalisation: without them it holds no population.
        SECTION("levels") { plumora::LEVELS.erase("Ca VI"); }
        SECTION("ionization energy") { plumora::IONIZATION_ENERGIES.erase("Ca VI"); }
        SECTION("weights all 0") {
            for (plumora::EnergyLevel& level : plumora::LEVELS["Ca VI"]) level.g = 0.0;
        }
        SECTION("a lowest level too high for the temperature") { plumora::LEVELS["Ca VI"] = {{2.0, 5.0}}; }
        // Runs once for each nested section above, after that section's change to Ca VI; the 5 K
        // entry lets the top stage's partition function fall to 0 without a failure.
        CHECK_NOTHROW(check_atomic_data({{"Ca", 1.0}}, {1e4, 5.0}));
    }
    SECTION("but not an infinite partition function") {
        // A level at -100 eV adds g exp(100 eV / kT); at 1000 K kT is about 0.0862 eV, the
        // exponent about 1160, past the double range, so even the top stage is refused.
        plumora::LEVELS["Ca VI"].push_back({1.0, -100.0});
        CHECK_THROWS_WITH(check_atomic_data({{"Ca", 1.0}}, {1e3}),
                          Catch::StartsWith("the partition function of 'Ca VI' is not finite at 1000 K"));
    }
    SECTION("the stages below it need levels") {
        // Ca V is below the top stage, so missing levels fail with out_of_range naming the stage,
        // what every lower stage needs and the remedy.
        plumora::LEVELS.erase("Ca V");
        CHECK_THROWS_MATCHES(check_atomic_data({{"Ca", 1.0}}, {1e4}), std::out_of_range,
                             Message("unordered_map::at: no levels for 'Ca V' in the loaded database" + stages +
                                     hint));
    }
    SECTION("and an ionization energy") {
        // A missing ionization energy for a lower stage is refused the same way.
        plumora::IONIZATION_ENERGIES.erase("Ca III");
        CHECK_THROWS_MATCHES(check_atomic_data({{"Ca", 1.0}}, {1e4}), std::out_of_range,
                             Message("unordered_map::at: no ionization energy for 'Ca III' in the loaded "
                                     "database" + stages + hint));
    }
    SECTION("weights all 0") {
        for (plumora::EnergyLevel& level : plumora::LEVELS["Ca II"]) level.g = 0.0;
        // With every weight 0 the sum is 0 at any temperature, reported as std::invalid_argument
        // with Ca II's ionization energy in the message.
        CHECK_THROWS_MATCHES(check_atomic_data({{"Ca", 1.0}}, {1e4}), std::invalid_argument,
                             Message("the partition function of 'Ca II' is 0: none of its levels below the "
                                     "ionization energy (11.8717 eV, levels listed before the first one at or "
                                     "above it) has a weight above 0; correct the database, or leave 'Ca' out of "
                                     "the composition"));
    }
    SECTION("the map-based sum stops at the first level above the limit") {
        // The kernel's sum would still count the last level; the line list's would be 0.
        plumora::LEVELS["Ca II"] = {{2.0, 12.0}, {4.0, 1.7}};
        CHECK_THROWS_AS(check_atomic_data({{"Ca", 1.0}}, {1e4}), std::invalid_argument);
    }
    SECTION("a lowest level too high for the temperature") {
        plumora::LEVELS["Ca II"] = {{2.0, 5.0}};
        CHECK_NOTHROW(check_atomic_data({{"Ca", 1.0}}, {100.0}));  // exp(-580) is a normal double
        // At 5 K the exponent is about -5 / 4.3e-4, near -11600, and the only term underflows to
        // 0; the message names that temperature and the level's energy.
        CHECK_THROWS_MATCHES(check_atomic_data({{"Ca", 1.0}}, {1e4, 5.0}), std::invalid_argument,
                             Message("the partition function of 'Ca II' is 0 at 5 K: its lowest level, at 5 eV, "
                                     "lies too high for that temperature; correct the database, or leave 'Ca' out "
                                     "of the composition"));
    }
    SECTION("a level far below 0 overflows at low temperatures") {
        // At 1e4 K kT is about 0.862 eV and the term is near exp(116), finite; at 1000 K it is
        // near exp(1160) and overflows.
        plumora::LEVELS["Ca II"].push_back({1.0, -100.0});
        CHECK_NOTHROW(check_atomic_data({{"Ca", 1.0}}, {1e4}));
        CHECK_THROWS_WITH(check_atomic_data({{"Ca", 1.0}}, {1e3}),
                          Catch::StartsWith("the partition function of 'Ca II' is not finite at 1000 K"));
    }
}

TEST_CASE("model checks name the model, the layer or state and the parameter") {
    plumora::testing::ScopedTables tables;
    plumora::testing::fill_calcium();
    const std::map<std::string, double> ca{{"Ca", 1.0}};
    using plumora::LTELayers;
    using plumora::LTEModel;
    using plumora::LTESharedLayers;
    using plumora::LTETimeIntegrated;
    using plumora::LTETwoTime;

    // A zero length passes the model check just as it passes check_slab_state.
    CHECK_NOTHROW(check_plasma_model(LTEModel(ca, 1e4, 1e23, 0.0)));
    // A single-slab model adds no prefix: the parameter is named plainly.
    CHECK_THROWS_WITH(check_plasma_model(LTEModel(ca, 1e4, 1e23, -1.0)),
                      "LTEModel: length must be finite and at least 0 m, got -1");
    // The second layer gets the prefix layer_1_, and its length is checked like any other.
    CHECK_THROWS_WITH(check_plasma_model(LTELayers({ca, ca}, {1e4, 1e4}, {1e23, 1e23}, {1e-3, NaN})),
                      "LTELayers: layer_1_length must be finite and at least 0 m, got nan");
    // A later layer's elements are checked for data too.
    CHECK_THROWS_AS(check_plasma_model(LTELayers({ca, {{"Cu", 1.0}}}, {1e4, 1e4}, {1e23, 1e23}, {1e-3, 1e-3})),
                    std::out_of_range);
    CHECK_THROWS_WITH(check_plasma_model(LTESharedLayers(ca, {1e4, -1.0}, {1e23, 1e23}, {1e-3, 1e-3})),
                      "LTESharedLayers: layer_1_temperature must be finite and above 0 K, got -1");

    // Varies only the end temperature, its time constant and the integration time, the other
    // arguments held at valid values.
    const auto integrated = [&](double t_end, double tau, double t_int) {
        return LTETimeIntegrated(ca, 1.2e4, t_end, tau, 1e23, 1e22, 1e-7, 1e-3, 2e-3, 1e-7, t_int, 5);
    };
    CHECK_NOTHROW(check_plasma_model(integrated(8e3, 0.0, 0.0)));  // limits with a meaning
    CHECK_NOTHROW(check_plasma_model(integrated(8e3, Inf, 1e-6)));
    CHECK_THROWS_WITH(check_plasma_model(integrated(0.0, 1e-7, 1e-6)),
                      "LTETimeIntegrated: end_temperature must be finite and above 0 K, got 0");
    // A time constant may be infinite, so this message asks only for at least 0, and it spells out
    // what the limits 0 and inf mean.
    CHECK_THROWS_WITH(check_plasma_model(integrated(8e3, -1e-7, 1e-6)),
                      "LTETimeIntegrated: tau_temperature must be at least 0 s (0: the end value at once, inf: the "
                      "start value throughout), got -1e-07");
    CHECK_THROWS_WITH(check_plasma_model(integrated(8e3, 1e-7, -1e-6)),
                      "LTETimeIntegrated: integration_time must be finite and at least 0 s, got -1e-06");
    // The start values come before the base values that follow them.
    LTETimeIntegrated start = integrated(8e3, 1e-7, 1e-6);
    // Setting start_length also sets the base length to -1, yet the message names start_length.
    start.set_parameter("start_length", -1.0);
    CHECK_THROWS_WITH(check_plasma_model(start), "LTETimeIntegrated: start_length must be finite and at least 0 m, got -1");
    // Restore the start length, then break only the base temperature, which does not move the
    // start value.
    start.set_parameter("start_length", 1e-3);
    start.set_parameter("temperature", NaN);
    CHECK_THROWS_WITH(check_plasma_model(start), "LTETimeIntegrated: temperature must be finite and above 0 K, got nan");

    CHECK_NOTHROW(check_plasma_model(LTETwoTime(ca, 1.2e4, 1e23, 1e-3, 8e3, 1e22, 1e-3, 1.5)));  // extrapolates
    // weight_early need only be finite: 1.5 passes above, -inf fails here.
    CHECK_THROWS_WITH(check_plasma_model(LTETwoTime(ca, 1.2e4, 1e23, 1e-3, 8e3, 1e22, 1e-3, -Inf)),
                      "LTETwoTime: weight_early must be finite, got -inf");
    // The late state is checked like any slab, under its late_ name.
    CHECK_THROWS_WITH(check_plasma_model(LTETwoTime(ca, 1.2e4, 1e23, 1e-3, 8e3, 0.0, 1e-3, 0.5)),
                      "LTETwoTime: late_electron_density must be finite and above 0 m^-3, got 0");
}
