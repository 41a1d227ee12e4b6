/*
 * Implements two layered LTE plasmas behind the PlasmaModel interface. LTELayers keeps a full
 * LTEModel per layer and forwards each "layer_<i>_<name>" parameter to that layer. LTESharedLayers
 * keeps one composition plus per-layer temperature, density and length vectors, and builds a
 * temporary LTEModel for each layer whenever it evaluates. Both compute irradiance by starting
 * from a zero radiance vector and then, in index order, passing each layer's emission coefficient,
 * temperature and length to transfer_through_slab along with that running vector. The
 * anonymous-namespace helpers split parameter names into a layer index and a per-layer name.
 */
#include "plasma/lte_layers.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "atomic/message_text.hpp"
#include "plasma/ascending_wavelengths.hpp"
#include "plasma/plasma_checks.hpp"
#include "plasma/slab_transfer.hpp"

namespace plumora {

namespace {

constexpr std::string_view LAYER_PREFIX = "layer_";
// The index digits begin right after the prefix, at position 6.
constexpr std::size_t INDEX_START = LAYER_PREFIX.size();

// Reads a layer index: the whole text is decimal digits (leading zeros
// allowed) of a value at most 2^64 - 1. Anything else (no digit, a sign,
// white space, a point, an exponent, a hexadecimal prefix, trailing
// characters) fails, so the name is an unknown one.
std::optional<std::uint64_t> read_layer_index(std::string_view text) {
    // An empty index, as in "layer__temperature", is no index at all rather than index 0.
    if (text.empty()) return std::nullopt;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Rejects a digit that would push value * 10 + d past 2^64 - 1, without overflowing. With
        // value 1844674407370955161, d = 5 gives (max - 5) / 10 = 1844674407370955161 and is
        // accepted, producing the maximum. d = 6 gives 1844674407370955160 and is rejected.
        if (value > (max - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

// Position of the '_' that ends the index text, or npos when the name is not
// "layer_" followed by at least one character and a second '_'.
std::size_t index_end(std::string_view name) {
    // The size test requires at least one character after the prefix. "layer_3" has no second '_'
    // and yields npos. "layer__x" yields 6, an empty index text that read_layer_index rejects.
    if (!name.starts_with(LAYER_PREFIX) || name.size() <= INDEX_START) return std::string_view::npos;
    return name.find('_', INDEX_START);
}

struct LayerParameter {
    std::uint64_t index;
    std::string name;
};

// The shared-layers split: layer index and per-layer name, or nothing (which
// is no error by itself: the name may be an element symbol).
std::optional<LayerParameter> parse_layer_parameter(std::string_view name) {
    const std::size_t end = index_end(name);
    if (end == std::string_view::npos) return std::nullopt;
    // Only the text up to the first '_' after the prefix is the index; later underscores belong to
    // the name, so "layer_2_electron_density" splits into 2 and "electron_density".
    const auto index = read_layer_index(name.substr(INDEX_START, end - INDEX_START));
    if (!index) return std::nullopt;
    return LayerParameter{*index, std::string(name.substr(end + 1))};
}

// LTEModel::get_minimum_voigt_fwhm returns this same maximum when no line qualifies, so the
// layered result stays at it only when no layer has a qualifying line.
constexpr double NO_LINE_WIDTH = std::numeric_limits<double>::max();

}  // namespace

// ---------------------------------------------------------------- LTELayers

LTELayers::LTELayers(std::vector<std::map<std::string, double>> element_ratios,
                     std::vector<double> temperatures, std::vector<double> electron_densities,
                     std::vector<double> lengths) {
    const std::size_t n = element_ratios.size();
    // The size mismatch is tested before emptiness, so four empty vectors pass this test and fail
    // the next.
    if (temperatures.size() != n || electron_densities.size() != n || lengths.size() != n)
        throw std::invalid_argument("All input vectors must have the same size");
    if (n == 0) throw std::invalid_argument("Input vectors cannot be empty");
    layers.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        layers.emplace_back(element_ratios[i], temperatures[i], electron_densities[i], lengths[i]);
}

// Shared by get_parameter and set_parameter, each grammar error raising its own message.
// per_layer_name is written only after every check passes. Whether the layer knows that name is
// left to its own get_parameter or set_parameter.
LTEModel& LTELayers::layer_for(const std::string& name, std::string& per_layer_name) {
    if (!std::string_view(name).starts_with(LAYER_PREFIX))
        throw std::invalid_argument("Parameter name must start with 'layer_'");
    const std::size_t end = index_end(name);
    if (end == std::string::npos)
        throw std::invalid_argument("Invalid parameter name format. Expected: layer_X_parameter");
    const auto index =
        read_layer_index(std::string_view(name).substr(INDEX_START, end - INDEX_START));
    if (!index) throw std::invalid_argument("Invalid layer index in parameter name");
    // An index that parses but exceeds the layer count, up to 2^64 - 1, ends here as
    // std::out_of_range.
    if (*index >= layers.size()) throw std::out_of_range("Layer index out of range");
    per_layer_name = name.substr(end + 1);
    return layers[*index];
}

double& LTELayers::get_parameter(const std::string& name) {
    std::string per_layer;
    LTEModel& layer = layer_for(name, per_layer);
    return layer.get_parameter(per_layer);
}

void LTELayers::set_parameter(const std::string& name, double value) {
    std::string per_layer;
    LTEModel& layer = layer_for(name, per_layer);
    layer.set_parameter(per_layer, value);
}

std::vector<std::string> LTELayers::get_parameter_names() const {
    std::vector<std::string> names;
    // Indices are written without leading zeros, so every generated name parses back through
    // layer_for to the same layer. For example, composition {"Fe"} gives "layer_0_temperature",
    // "layer_0_electron_density", "layer_0_length", "layer_0_Fe".
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const std::string prefix = "layer_" + std::to_string(i) + "_";
        for (const std::string& name : layers[i].get_parameter_names())
            names.push_back(prefix + name);
    }
    return names;
}

Eigen::VectorXd LTELayers::calculate_irradiance(const Eigen::VectorXd& wavelengths) const {
    check_plasma_model(*this);
    require_spectrum_wavelengths(wavelengths.data(), wavelengths.size(), "LTELayers.calculate_irradiance",
                                 "wavelengths");
    const auto n = static_cast<std::size_t>(wavelengths.size());
    // Zero radiance enters layer 0, the farthest from the observer. Each transfer_through_slab
    // call updates out in place, so the loop order is the order light crosses the layers.
    Eigen::VectorXd out = Eigen::VectorXd::Zero(wavelengths.size());
    for (const LTEModel& layer : layers) {
        // Stored layers may carry continuum: the layer's own emission coefficient has it.
        const Eigen::VectorXd emission = layer.unchecked_emission_coefficient(wavelengths);
        transfer_through_slab(wavelengths.data(), n, emission.data(), layer.temperature,
                              layer.length, out.data());
    }
    return out;
}

double LTELayers::get_minimum_voigt_fwhm(const Eigen::VectorXd& wavelengths) const {
    check_plasma_model(*this);
    double m = NO_LINE_WIDTH;
    for (const LTEModel& layer : layers) {
        const double v = layer.get_minimum_voigt_fwhm(wavelengths);
        if (v < m) m = v;
    }
    return m;
}

std::shared_ptr<PlasmaModel> LTELayers::clone() const { return std::make_shared<LTELayers>(*this); }

// ---------------------------------------------------------- LTESharedLayers

LTESharedLayers::LTESharedLayers(std::map<std::string, double> element_ratio,
                                 std::vector<double> temperatures,
                                 std::vector<double> electron_densities,
                                 std::vector<double> lengths)
    : element_ratio(std::move(element_ratio)),
      temperatures(std::move(temperatures)),
      electron_densities(std::move(electron_densities)),
      lengths(std::move(lengths)) {
    // The checks read through this-> because the same-named parameters have already been moved
    // from in the initializer list.
    if (this->temperatures.size() != this->electron_densities.size() ||
        this->temperatures.size() != this->lengths.size())
        throw std::invalid_argument(
            "LTESharedLayers: temperatures, electron_densities and lengths must have the same "
            "length");
    if (this->temperatures.empty())
        throw std::invalid_argument("LTESharedLayers: at least one layer required");
    if (this->element_ratio.empty())
        throw std::invalid_argument(
            "LTESharedLayers: element_ratio must contain at least one element");
}

// Built anew on each call from the current vectors, so a set_parameter takes effect at the next
// evaluation. Callers keep k below temperatures.size().
LTEModel LTESharedLayers::layer_model(std::size_t k) const {
    return LTEModel(element_ratio, temperatures[k], electron_densities[k], lengths[k]);
}

// The layer grammar is tried first, with the composition as fallback. "layer_x_temperature" does
// not parse as a layer parameter, so it is looked up as an element symbol and fails as unknown.
// "layer_5_temperature" with two layers raises std::out_of_range. find never adds an entry.
double& LTESharedLayers::lookup(const std::string& name, const char* operation) {
    if (const auto split = parse_layer_parameter(name)) {
        if (split->index >= temperatures.size())
            throw std::out_of_range(std::string(operation) + ": layer index out of range");
        const std::size_t k = split->index;
        if (split->name == "temperature") return temperatures[k];
        if (split->name == "electron_density") return electron_densities[k];
        if (split->name == "length") return lengths[k];
        throw std::invalid_argument(std::string(operation) + ": unknown per-layer parameter '" +
                                    echoed(split->name) + "'");
    }
    const auto it = element_ratio.find(name);
    if (it == element_ratio.end())
        throw std::invalid_argument(std::string(operation) + ": unknown parameter '" + echoed(name) + "'");
    return it->second;
}

double& LTESharedLayers::get_parameter(const std::string& name) {
    return lookup(name, "LTESharedLayers::get_parameter");
}

void LTESharedLayers::set_parameter(const std::string& name, double value) {
    // lookup throws before the assignment, so a failed call changes nothing.
    lookup(name, "LTESharedLayers::set_parameter") = value;
}

std::vector<std::string> LTESharedLayers::get_parameter_names() const {
    std::vector<std::string> names;
    names.reserve(3 * temperatures.size() + element_ratio.size());
    for (std::size_t i = 0; i < temperatures.size(); ++i) {
        const std::string prefix = "layer_" + std::to_string(i) + "_";
        names.push_back(prefix + "temperature");
        names.push_back(prefix + "electron_density");
        names.push_back(prefix + "length");
    }
    for (const auto& [symbol, ratio] : element_ratio) names.push_back(symbol);
    return names;
}

Eigen::VectorXd LTESharedLayers::calculate_irradiance(const Eigen::VectorXd& wavelengths) const {
    check_plasma_model(*this);
    require_spectrum_wavelengths(wavelengths.data(), wavelengths.size(), "LTESharedLayers.calculate_irradiance",
                                 "wavelengths");
    const auto n = static_cast<std::size_t>(wavelengths.size());
    Eigen::VectorXd out = Eigen::VectorXd::Zero(wavelengths.size());
    // Same order and slab transfer as LTELayers::calculate_irradiance, with each layer's emission
    // taken from the temporary model.
    for (std::size_t k = 0; k < temperatures.size(); ++k) {
        const Eigen::VectorXd emission = layer_model(k).unchecked_emission_coefficient(wavelengths);
        transfer_through_slab(wavelengths.data(), n, emission.data(), temperatures[k], lengths[k],
                              out.data());
    }
    return out;
}

double LTESharedLayers::get_minimum_voigt_fwhm(const Eigen::VectorXd& wavelengths) const {
    check_plasma_model(*this);
    double m = NO_LINE_WIDTH;
    for (std::size_t k = 0; k < temperatures.size(); ++k) {
        // Each temporary model runs its own check_plasma_model inside get_minimum_voigt_fwhm.
        const double v = layer_model(k).get_minimum_voigt_fwhm(wavelengths);
        if (v < m) m = v;
    }
    return m;
}

std::shared_ptr<PlasmaModel> LTESharedLayers::clone() const {
    return std::make_shared<LTESharedLayers>(*this);
}

}  // namespace plumora
