// Time-resolved LTE plasmas: spectra of a plasma that changes during the
// detector's exposure (see time_profiles.hpp for the time structure).
//
// Both classes derive from LTEModel: the inherited element_ratio is the
// composition of every state they evaluate, and the inherited temperature,
// electron_density and length hold the start (early) values, which set_parameter
// keeps in step. Those base values are read only by get_parameter and the
// inherited get_minimum_voigt_fwhm, so the fine grid follows the start (early)
// state. States are evaluated as fresh LTEModels: no continuum emission.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "plasma/lte_model.hpp"

namespace plumora {

// Temperature, electron density and length relax exponentially from start to
// end values; the LTE spectrum is averaged over [0, integration_time] by the
// midpoint rule with integration_points samples (none: all zeros).
class LTETimeIntegrated : public LTEModel {
public:
    LTETimeIntegrated(std::map<std::string, double> element_ratio, double start_temperature,
                      double end_temperature, double tau_temperature,
                      double start_electron_density, double end_electron_density,
                      double tau_electron_density, double start_length, double end_length,
                      double tau_length, double integration_time, int integration_points);

    Eigen::VectorXd calculate_irradiance(const Eigen::VectorXd& wavelengths) const override;
    // The ten time-profile names, then LTEModel's names (base values,
    // elements); any other name throws std::invalid_argument listing both.
    double& get_parameter(const std::string& name) override;
    // Setting a start value also sets the matching base value.
    void set_parameter(const std::string& name, double value) override;
    // LTEModel's names, then the ten time-profile names.
    std::vector<std::string> get_parameter_names() const override;
    std::shared_ptr<PlasmaModel> clone() const override;

    double start_temperature;       // K at t = 0
    double end_temperature;         // K, asymptotic
    double tau_temperature;         // s
    double start_electron_density;  // m^-3 at t = 0
    double end_electron_density;    // m^-3, asymptotic
    double tau_electron_density;    // s
    double start_length;            // m at t = 0
    double end_length;              // m, asymptotic
    double tau_length;              // s
    double integration_time;        // s, window starting at t = 0
    std::int32_t integration_points;

private:
    double* field(const std::string& name);
};

// Weighted mixture of an early and a late LTE state of one composition:
// I = weight_early * I_early + (1 - weight_early) * I_late.
class LTETwoTime : public LTEModel {
public:
    LTETwoTime(std::map<std::string, double> element_ratio, double early_temperature,
               double early_electron_density, double early_length, double late_temperature,
               double late_electron_density, double late_length, double weight_early);

    Eigen::VectorXd calculate_irradiance(const Eigen::VectorXd& wavelengths) const override;
    // The seven state names, then LTEModel's names (base values, elements);
    // any other name throws std::invalid_argument listing both.
    double& get_parameter(const std::string& name) override;
    // Setting an early value also sets the matching base value.
    void set_parameter(const std::string& name, double value) override;
    // LTEModel's names, then the seven state names.
    std::vector<std::string> get_parameter_names() const override;
    std::shared_ptr<PlasmaModel> clone() const override;

    double early_temperature;       // K
    double early_electron_density;  // m^-3
    double early_length;            // m
    double late_temperature;        // K
    double late_electron_density;   // m^-3
    double late_length;             // m
    double weight_early;            // the late state gets 1 - weight_early

private:
    double* field(const std::string& name);
};

}  // namespace plumora
