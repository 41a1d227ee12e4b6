// Layered LTE plasmas: a line of sight that crosses homogeneous slabs one
// behind the other.
//
// Layer 0 lies farthest from the observer; radiance is carried through the
// layers in index order (see slab_transfer.hpp). Quantities are addressed by
// "layer_" + index + "_" + name, the index written in decimal digits only
// ("layer_01_" is layer 1; "layer_+1_", "layer_1e3_", "layer_0x1_" are no
// layer's); the narrowest line width is the smallest over all layers.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "plasma/lte_model.hpp"
#include "plasma/plasma_model.hpp"

namespace plumora {

// One complete LTEModel per layer, each with its own composition and its own
// include_continuum flag.
class LTELayers : public PlasmaModel {
public:
    // One layer per entry; all four vectors must have the same, non-zero size
    // (std::invalid_argument otherwise, the size check first). Every layer
    // starts without continuum.
    LTELayers(std::vector<std::map<std::string, double>> element_ratios,
              std::vector<double> temperatures, std::vector<double> electron_densities,
              std::vector<double> lengths);

    Eigen::VectorXd calculate_irradiance(const Eigen::VectorXd& wavelengths) const override;
    // "layer_<i>_<name>" hands <name> to layer i. Grammar errors raise
    // std::invalid_argument, an index past the end std::out_of_range; nothing
    // changes on failure.
    double& get_parameter(const std::string& name) override;
    void set_parameter(const std::string& name, double value) override;
    // Each layer's own names, prefixed "layer_<i>_", layer by layer.
    std::vector<std::string> get_parameter_names() const override;
    double get_minimum_voigt_fwhm(const Eigen::VectorXd& wavelengths) const override;
    std::shared_ptr<PlasmaModel> clone() const override;

    std::vector<LTEModel> layers;  // never empty; the count never changes

private:
    LTEModel& layer_for(const std::string& name, std::string& per_layer_name);
};

// One composition shared by every layer; per layer a temperature, an electron
// density and a length. Layers are evaluated as fresh LTEModels, so they never
// include continuum emission.
class LTESharedLayers : public PlasmaModel {
public:
    // The three vectors must have one length n >= 1 and the composition must
    // not be empty (std::invalid_argument, tested in that order).
    LTESharedLayers(std::map<std::string, double> element_ratio, std::vector<double> temperatures,
                    std::vector<double> electron_densities, std::vector<double> lengths);

    Eigen::VectorXd calculate_irradiance(const Eigen::VectorXd& wavelengths) const override;
    // "layer_<i>_temperature", "layer_<i>_electron_density", "layer_<i>_length",
    // or an element symbol of the composition (never added).
    double& get_parameter(const std::string& name) override;
    void set_parameter(const std::string& name, double value) override;
    // Three names per layer in layer order, then the element symbols.
    std::vector<std::string> get_parameter_names() const override;
    double get_minimum_voigt_fwhm(const Eigen::VectorXd& wavelengths) const override;
    std::shared_ptr<PlasmaModel> clone() const override;

    std::map<std::string, double> element_ratio;
    std::vector<double> temperatures;        // K
    std::vector<double> electron_densities;  // m^-3
    std::vector<double> lengths;             // m

private:
    // The temporary slab of layer k.
    LTEModel layer_model(std::size_t k) const;
    double& lookup(const std::string& name, const char* operation);
};

}  // namespace plumora
