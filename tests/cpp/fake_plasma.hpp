// A plasma stand-in for instrument tests: a known radiance (Gaussian lines on
// a linear baseline, any sign), a fixed narrowest line width for the fine
// grid, and a record of how it was called.
#pragma once

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "plasma/plasma_model.hpp"

struct FakeLine {
    double centre;  // nm
    double width;   // Gaussian standard deviation, nm
    double height;
};

class FakePlasma : public plumora::PlasmaModel {
public:
    std::vector<FakeLine> lines;
    double offset = 0.0;  // baseline offset + slope * (w - 500)
    double slope = 0.0;
    double minimum_fwhm = std::numeric_limits<double>::max();

    mutable int irradiance_calls = 0;
    mutable std::vector<Eigen::VectorXd> grids;  // every grid asked for

    double radiance(double w) const {
        double v = offset + slope * (w - 500.0);
        for (const FakeLine& l : lines) {
            const double z = (w - l.centre) / l.width;
            v += l.height * std::exp(-0.5 * z * z);
        }
        return v;
    }

    Eigen::VectorXd calculate_irradiance(const Eigen::VectorXd& wavelengths) const override {
        ++irradiance_calls;
        grids.push_back(wavelengths);
        Eigen::VectorXd out(wavelengths.size());
        for (Eigen::Index i = 0; i < wavelengths.size(); ++i) out[i] = radiance(wavelengths[i]);
        return out;
    }
    double& get_parameter(const std::string&) override { return offset; }
    void set_parameter(const std::string&, double) override {}
    std::vector<std::string> get_parameter_names() const override { return {}; }
    double get_minimum_voigt_fwhm(const Eigen::VectorXd&) const override { return minimum_fwhm; }
    std::shared_ptr<plumora::PlasmaModel> clone() const override {
        return std::make_shared<FakePlasma>(*this);
    }
};
