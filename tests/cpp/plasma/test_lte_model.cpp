/*
 * Tests the single-slab LTE model: parameter access by name, cloning, and how its emission
 * coefficient is built from the emission kernel plus an optional continuum. The emission test
 * fills calcium tables under ScopedTables, then compares the model's output with a direct
 * compute_emission_coeff call on the same temperature, density, length and grid using exact
 * equality, so any change in how the model calls the kernel or orders its sums shows as a
 * mismatch. Further cases check the closed-form emission of one line and the free-electron sum
 * over ionisation stages.
 */
#include <catch2/catch.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "atomic/settings.hpp"
#include "atomic_tables.hpp"
#include "plasma/emission_kernel.hpp"
#include "plasma/lte_model.hpp"

using plumora::LTEModel;

TEST_CASE("parameters by name") {
    LTEModel model({{"Fe", 0.7}, {"Ca", 0.3}}, 10000.0, 1e23, 1e-3);
    // The three slab fields come first in fixed order, then element symbols sorted: Ca before Fe,
    // though Fe was given first.
    CHECK(model.get_parameter_names() == std::vector<std::string>{"temperature", "electron_density", "length", "Ca",
                                                                   "Fe"});
    // The reference writes through to the model.
    model.get_parameter("temperature") = 12000.0;
    model.get_parameter("Ca") = 0.25;
    CHECK(model.temperature == 12000.0);
    CHECK(model.element_ratio.at("Ca") == 0.25);

    // Common tail of both error messages, which read prefix, the quoted name, then this text.
    const std::string valid =
        "'. Valid names are 'temperature', 'electron_density', 'length', or any element symbol present in "
        "element_ratio.";
    // An element absent from element_ratio counts as unknown rather than being added.
    CHECK_THROWS_WITH(model.get_parameter("Si"), "LTEModel::get_parameter: unknown parameter name 'Si" + valid);
    // A name that is neither a slab field nor an element also throws std::invalid_argument.
    CHECK_THROWS_AS(model.get_parameter("pressure"), std::invalid_argument);
    CHECK_THROWS_WITH(model.set_parameter("Si", 0.1), "LTEModel::set_parameter: unknown parameter name 'Si" + valid);
    // Neither the failed get nor the failed set inserted 'Si': the map still holds Fe and Ca only.
    CHECK(model.element_ratio.size() == 2);
}

TEST_CASE("clone copies every field") {
    LTEModel model({{"Fe", 1.0}}, 9000.0, 2e23, 5e-4);
    // include_continuum defaults to false; it is set true so the clone has a non-default value to
    // copy.
    CHECK_FALSE(model.include_continuum);
    model.include_continuum = true;
    const std::shared_ptr<plumora::PlasmaModel> copy = model.clone();
    const auto& lte = dynamic_cast<const LTEModel&>(*copy);
    CHECK(lte.include_continuum);
    CHECK(lte.element_ratio == model.element_ratio);
    CHECK(lte.temperature == 9000.0);
    CHECK(lte.electron_density == 2e23);
    CHECK(lte.length == 5e-4);
    // Changing the source after cloning leaves the copy at 1.0: element_ratio is not shared.
    model.element_ratio["Fe"] = 2.0;
    CHECK(lte.element_ratio.at("Fe") == 1.0);
}

TEST_CASE("emission coefficient: the kernel's, plus the continuum when asked") {
    plumora::testing::ScopedTables tables;
    plumora::testing::fill_calcium();
    LTEModel model({{"Ca", 1.0}}, 10000.0, 1e23, 1e-3);
    // 801 points from 390 to 430 nm, 0.05 nm apart.
    const Eigen::VectorXd w = Eigen::VectorXd::LinSpaced(801, 390.0, 430.0);

    const auto data = plumora::physics::build_data_from_elements({"Ca"}, plumora::get_accuracy());
    std::vector<double> kernel;
    const double ratio = 1.0;
    // Same state as the model: one ratio of 1.0 for one element, the calcium data built at the
    // current accuracy, and both trailing pointer arguments passed as nullptr.
    plumora::physics::compute_emission_coeff(1e4, 1e23, 1e-3, &ratio, 1, &data, w.data(), 801, kernel, nullptr,
                                             nullptr);
    const Eigen::VectorXd lines = model.calculate_emission_coefficient(w);
    // With include_continuum false the model's result equals the kernel's exactly, point for
    // point.
    CHECK(std::vector<double>(lines.data(), lines.data() + 801) == kernel);

    model.include_continuum = true;
    const Eigen::VectorXd total = model.calculate_emission_coefficient(w);
    const auto [ff, fb] = model.calculate_continuum_emission(w);
    // With the continuum each point must equal (free-free + free-bound) + kernel bit for bit, so
    // the model has to add them in this order.
    for (Eigen::Index k = 0; k < 801; ++k) CHECK(total[k] == (ff[k] + fb[k]) + kernel[k]);

    // A vector shorter than the grid is accepted: only its 10 points get the continuum added, and
    // they then match the full total.
    Eigen::VectorXd partial = lines.head(10);
    model.add_continuum_emission(w, partial);
    for (Eigen::Index k = 0; k < 10; ++k) CHECK(partial[k] == total[k]);
    // A vector longer than the 801-point grid is refused with std::invalid_argument.
    Eigen::VectorXd too_long = Eigen::VectorXd::Zero(802);
    CHECK_THROWS_AS(model.add_continuum_emission(w, too_long), std::invalid_argument);
}

TEST_CASE("one line's emission coefficient") {
    const LTEModel model({{"Ca", 1.0}}, 8000.0, 1e23, 1e-3);
    const plumora::EmissionLine line = plumora::testing::make_line(422.67, 2.18e8, 0.0, 2.93, 3.0);
    Eigen::VectorXd fractions(2);
    fractions << 0.25, 0.75;
    // Worked value: exp(-2.93 / kT) with kT = 8.617333262e-5 eV/K times 8000 K, times 3.0 over the
    // 2.5 passed in, times the density 1e22 times fractions[1] = 0.75 chosen by stage index 1,
    // times 2.93 times a constant times 2.18e8; exact equality fixes the order of these products.
    const double expected = std::exp(-2.93 / (8.617333262e-5 * 8000.0)) * (3.0 / 2.5) * (1e22 * 0.75) *
                            (2.93 * 1.2749716550371721e-20 * 2.18e8);
    CHECK(model.calculate_emission_for_one_line(1, 1e22, fractions, 2.5, line) == expected);
}

TEST_CASE("free-electron sum") {
    const LTEModel model({{"Ca", 2.0}, {"H", 1.0}, {"He", 1.0}}, 1e4, 1e23, 1e-3);
    Eigen::VectorXd ca(5);
    ca << 0.1, 0.6, 0.2, 0.05, 0.01;
    // Hydrogen and helium have no ionised stage below their top one: no share,
    // and their fractions are never looked up.
    const double mass = 40.078;
    CHECK(model.calculate_f_sum({{"Ca", ca}}) == 2.0 / mass * (((0.6 + 2 * 0.2) + 3 * 0.05) + 4 * 0.01));
    // The map passed here lacks Ca, whose fractions are needed, so the lookup throws with
    // std::map::at's message.
    CHECK_THROWS_WITH(model.calculate_f_sum({{"H", Eigen::VectorXd()}}), "map::at");
    // An empty composition gives a sum of exactly 0.
    CHECK(LTEModel({}, 1e4, 1e23, 1e-3).calculate_f_sum({}) == 0.0);
}
