// Small stand-ins for a plasma model and an instrument, for tests of the
// fitting layer that need no atomic data.
#pragma once

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "instruments/instrument.hpp"
#include "plasma/plasma_model.hpp"

namespace plumora::testing {

// Irradiance amplitude * (1.5 + sin(wavelength)): positive, with distinct values.
class FakeModel : public PlasmaModel {
public:
    explicit FakeModel(double amplitude) : amplitude_(amplitude) {}

    Eigen::VectorXd calculate_irradiance(const Eigen::VectorXd& wavelengths) const override {
        return amplitude_ * (1.5 + wavelengths.array().sin()).matrix();
    }
    double& get_parameter(const std::string& name) override {
        if (name != "amplitude") throw std::out_of_range(name);
        return amplitude_;
    }
    void set_parameter(const std::string& name, double value) override {
        get_parameter(name) = value;
    }
    std::vector<std::string> get_parameter_names() const override { return {"amplitude"}; }
    double get_minimum_voigt_fwhm(const Eigen::VectorXd&) const override { return 0.1; }
    std::shared_ptr<PlasmaModel> clone() const override {
        return std::make_shared<FakeModel>(*this);
    }

private:
    double amplitude_;
};

// Records the model's irradiance times `gain` on the given wavelengths.
class FakeInstrument : public Instrument {
public:
    explicit FakeInstrument(double gain = 1.0) : gain(gain) {}

    Eigen::VectorXd calculate_spectrum(const Eigen::VectorXd& wavelengths,
                                       const PlasmaModel& model) const override {
        return gain * model.calculate_irradiance(wavelengths);
    }
    std::shared_ptr<Instrument> clone() const override {
        return std::make_shared<FakeInstrument>(*this);
    }

    double gain;
};

}  // namespace plumora::testing
