/*
 * Tests the two time-resolved LTE models: LTETimeIntegrated, which moves from start to end values
 * with time constants and integrates over a time with a set number of points, and LTETwoTime,
 * which combines an early and a late state through weight_early. Both keep base fields
 * temperature, electron_density and length; setting a start or early value through set_parameter
 * also sets the matching base field, while a write through get_parameter's reference changes only
 * the named field. Further cases cover zero or negative point counts, cloning and unknown names.
 */
#include <catch2/catch.hpp>

#include <memory>
#include <stdexcept>

#include "atomic_tables.hpp"
#include "plasma/lte_time_models.hpp"

using plumora::LTETimeIntegrated;
using plumora::LTETwoTime;

namespace {

// Start 13000 K, end 6500 K with a 195 ns time constant, the density and length built the same
// way, integrated over 1990 ns with the given number of points.
LTETimeIntegrated decaying(int points) {
    return LTETimeIntegrated({{"Fe", 1.0}}, 13000.0, 6500.0, 195e-9, 4e23, 0.8e23, 90e-9, 1e-3,
                             2e-3, 300e-9, 1990e-9, points);
}

}  // namespace

TEST_CASE("time-integrated model: base values start at and follow the start values") {
    LTETimeIntegrated model = decaying(5);
    // At construction the base values equal the start values.
    CHECK(model.temperature == 13000.0);
    CHECK(model.electron_density == 4e23);
    CHECK(model.length == 1e-3);
    CHECK_FALSE(model.include_continuum);
    // Each start value set by name carries over to its base value.
    model.set_parameter("start_temperature", 12000.0);
    model.set_parameter("start_electron_density", 3e23);
    model.set_parameter("start_length", 5e-4);
    CHECK(model.temperature == 12000.0);
    CHECK(model.electron_density == 3e23);
    CHECK(model.length == 5e-4);
    // The base value alone moves nothing else.
    model.set_parameter("temperature", 9000.0);
    CHECK(model.start_temperature == 12000.0);
    // A write through the reference does not mirror.
    model.get_parameter("start_temperature") = 11000.0;
    CHECK(model.temperature == 9000.0);
}

TEST_CASE("two-time model: base values follow the early values") {
    // Arguments: composition, early temperature, density and length, late temperature, density and
    // length, then weight_early.
    LTETwoTime model({{"Fe", 1.0}}, 12000.0, 1e24, 1e-4, 8000.0, 1e23, 1e-3, 0.5);
    CHECK(model.temperature == 12000.0);
    model.set_parameter("early_temperature", 11000.0);
    model.set_parameter("early_electron_density", 2e24);
    model.set_parameter("early_length", 3e-4);
    // A late value set by name leaves the base values on the early ones, so temperature stays
    // 11000.
    model.set_parameter("late_temperature", 7000.0);
    CHECK(model.temperature == 11000.0);
    CHECK(model.electron_density == 2e24);
    CHECK(model.length == 3e-4);
    CHECK(model.late_temperature == 7000.0);
}

TEST_CASE("no integration points: zeros, after the model's checks") {
    plumora::testing::ScopedTables tables;
    plumora::testing::fill_calcium();
    // Zero and negative point counts must both give an all-zero result.
    const int points = GENERATE(0, -3);
    // 393-397 nm holds the Ca II H and K lines: any state evaluated would show.
    const LTETimeIntegrated model({{"Ca", 1.0}}, 1e4, 1e4, 1.0, 1e23, 1e23, 1.0, 1e-3, 1e-3, 1.0, 1e-6, points);
    const Eigen::VectorXd wl = Eigen::VectorXd::LinSpaced(7, 393.0, 397.0);
    const Eigen::VectorXd out = model.calculate_irradiance(wl);
    REQUIRE(out.size() == 7);
    // isZero with precision 0 asks for every entry to be exactly 0.
    CHECK(out.isZero(0.0));
    // The checks come first: an unknown element is refused all the same.
    const LTETimeIntegrated unknown({{"Xx", 1.0}}, 1e4, 1e4, 1.0, 1e23, 1e23, 1.0, 1e-3, 1e-3, 1.0, 1e-6, points);
    // 'Xx' has no atomic data, so the lookup throws std::out_of_range although no point is
    // evaluated.
    CHECK_THROWS_AS(unknown.calculate_irradiance(wl), std::out_of_range);
}

TEST_CASE("clones of the time models copy every field and are independent") {
    LTETimeIntegrated model = decaying(7);
    model.include_continuum = true;
    // A base value set apart from the start value: the clone must keep 9999, not the start
    // temperature 13000.
    model.set_parameter("temperature", 9999.0);
    const std::shared_ptr<plumora::PlasmaModel> copy = model.clone();
    const auto& typed = dynamic_cast<const LTETimeIntegrated&>(*copy);
    CHECK(typed.include_continuum);
    CHECK(typed.temperature == 9999.0);
    CHECK(typed.integration_points == 7);
    CHECK(typed.tau_length == 300e-9);
    // Written through the base interface on the copy; the source's composition stays 1.0.
    copy->set_parameter("Fe", 0.5);
    CHECK(model.element_ratio.at("Fe") == 1.0);

    LTETwoTime two({{"Fe", 1.0}}, 12000.0, 1e24, 1e-4, 8000.0, 1e23, 1e-3, 0.25);
    const auto two_copy = two.clone();
    // The source keeps its own weight_early of 0.25.
    two_copy->set_parameter("weight_early", 0.75);
    CHECK(two.weight_early == 0.25);
    CHECK(dynamic_cast<const LTETwoTime&>(*two_copy).late_length == 1e-3);
}

TEST_CASE("names the time models do not know fail and change nothing") {
    LTETimeIntegrated model = decaying(5);
    // set_parameter does not add an element the model lacks.
    CHECK_THROWS_AS(model.set_parameter("Si", 0.1), std::invalid_argument);
    // integration_points is a field but not a named parameter, so get_parameter refuses it.
    CHECK_THROWS_AS(model.get_parameter("integration_points"), std::invalid_argument);
    // The failed set left Fe as the only entry.
    CHECK(model.element_ratio.size() == 1);
    LTETwoTime two({{"Fe", 1.0}}, 12000.0, 1e24, 1e-4, 8000.0, 1e23, 1e-3, 0.5);
    CHECK_THROWS_AS(two.get_parameter("pressure"), std::invalid_argument);
    CHECK(two.element_ratio.size() == 1);
}
