/*
 * Tests the two layered LTE models: LTELayers, where each layer carries its own composition, and
 * LTESharedLayers, where one composition serves every layer. The constructors are checked for the
 * order in which they refuse bad input and for how they store valid input. clone is checked to
 * give a copy whose layers, vectors and maps change apart from the source. get_parameter is
 * checked to hand back a reference that writes straight into the stored state, under names such as
 * layer_1_temperature, layer_0_Fe for LTELayers, or a bare element symbol for LTESharedLayers.
 */
#include <catch2/catch.hpp>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "plasma/lte_layers.hpp"

using plumora::LTELayers;
using plumora::LTESharedLayers;
using Ratios = std::map<std::string, double>;

TEST_CASE("LTELayers constructor checks sizes before emptiness") {
    // Three temperatures against two of everything else: the size message comes out, so mismatched
    // sizes are reported before emptiness is looked at.
    CHECK_THROWS_MATCHES(LTELayers({{{"Fe", 1.0}}, {{"Ca", 1.0}}}, {1e4, 9e3, 8e3}, {1e23, 1e23},
                                   {1e-3, 1e-3}),
                         std::invalid_argument,
                         Catch::Message("All input vectors must have the same size"));
    // Equal but empty vectors pass the size check and only then fail on emptiness.
    CHECK_THROWS_MATCHES(LTELayers({}, {}, {}, {}), std::invalid_argument,
                         Catch::Message("Input vectors cannot be empty"));
    // Valid input: layer i takes the i-th entry of each vector, and include_continuum starts false
    // in each layer.
    const LTELayers model({{{"Fe", 1.0}}, {{"Ca", 1.0}}}, {1e4, 9e3}, {1e23, 2e23}, {1e-3, 2e-3});
    REQUIRE(model.layers.size() == 2);
    CHECK(model.layers[1].temperature == 9e3);
    CHECK(model.layers[1].electron_density == 2e23);
    CHECK(model.layers[1].length == 2e-3);
    CHECK(model.layers[1].element_ratio == Ratios{{"Ca", 1.0}});
    CHECK_FALSE(model.layers[0].include_continuum);
}

TEST_CASE("LTESharedLayers constructor checks lengths, then layers, then composition") {
    using Catch::Message;
    // An empty composition with one temperature and two densities reports the lengths, not the
    // composition: lengths come first.
    CHECK_THROWS_MATCHES(
        LTESharedLayers({}, {1e4}, {1e23, 1e23}, {1e-3}), std::invalid_argument,
        Message("LTESharedLayers: temperatures, electron_densities and lengths must have the "
                "same length"));
    // Here only the lengths vector has two entries, and the same message covers it, so any of the
    // three vectors can trip it.
    CHECK_THROWS_MATCHES(LTESharedLayers({{"Fe", 1.0}}, {1e4}, {1e23}, {1e-3, 1e-3}),
                         std::invalid_argument,
                         Message("LTESharedLayers: temperatures, electron_densities and lengths "
                                 "must have the same length"));
    // Equal lengths of zero: the layer count is checked next.
    CHECK_THROWS_MATCHES(LTESharedLayers({}, {}, {}, {}), std::invalid_argument,
                         Message("LTESharedLayers: at least one layer required"));
    // Matched, non-empty vectors with an empty element_ratio: only now is the composition refused.
    CHECK_THROWS_MATCHES(LTESharedLayers({}, {1e4}, {1e23}, {1e-3}), std::invalid_argument,
                         Message("LTESharedLayers: element_ratio must contain at least one element"));
}

TEST_CASE("clones of layered models are deep and independent") {
    LTELayers layers({{{"Fe", 1.0}}, {{"Ca", 1.0}}}, {1e4, 9e3}, {1e23, 2e23}, {1e-3, 2e-3});
    // Set on the source before cloning, so the copy must carry a non-default per-layer flag.
    layers.layers[1].include_continuum = true;
    const std::shared_ptr<plumora::PlasmaModel> copy = layers.clone();
    // clone returns a base PlasmaModel pointer; the cast to a reference throws std::bad_cast if
    // the copy is not an LTELayers.
    auto& typed = dynamic_cast<LTELayers&>(*copy);
    CHECK(typed.layers[1].include_continuum);
    typed.set_parameter("layer_1_temperature", 5000.0);
    typed.set_parameter("layer_0_Fe", 0.5);
    // Writes to the copy leave the source's layers and element maps as built, so nothing is shared
    // between them.
    CHECK(layers.layers[1].temperature == 9e3);
    CHECK(layers.layers[0].element_ratio.at("Fe") == 1.0);

    LTESharedLayers shared({{"Fe", 1.0}}, {1e4, 9e3}, {1e23, 2e23}, {1e-3, 2e-3});
    const auto shared_copy = shared.clone();
    // Set through the base-class interface on the copy; the source's lengths vector and shared
    // element_ratio stay at their built values.
    shared_copy->set_parameter("layer_0_length", 5.0);
    shared_copy->set_parameter("Fe", 0.25);
    CHECK(shared_copy->get_parameter("layer_0_length") == 5.0);
    CHECK(shared.lengths[0] == 1e-3);
    CHECK(shared.element_ratio.at("Fe") == 1.0);
}

TEST_CASE("layer parameters are references into the stored layers") {
    LTELayers layers({{{"Fe", 1.0}}, {{"Ca", 1.0}}}, {1e4, 9e3}, {1e23, 2e23}, {1e-3, 2e-3});
    // Assigning through the returned reference changes the layer itself, with no set_parameter
    // call.
    layers.get_parameter("layer_1_electron_density") = 3e23;
    CHECK(layers.layers[1].electron_density == 3e23);
    LTESharedLayers shared({{"Fe", 1.0}}, {1e4, 9e3}, {1e23, 2e23}, {1e-3, 2e-3});
    shared.get_parameter("layer_1_temperature") = 7000.0;
    // A bare symbol reaches the one element_ratio map that every layer of LTESharedLayers uses.
    shared.get_parameter("Fe") = 2.0;
    CHECK(shared.temperatures[1] == 7000.0);
    CHECK(shared.element_ratio.at("Fe") == 2.0);
}
