/*
 * Gives the two time-resolved LTE models named-parameter access and their spectra. Each class
 * pairs a list of its own names with the pointer array in its private field() by index.
 * get_parameter and set_parameter resolve a name there first, then through LTEModel's
 * base_parameter, and throw for anything else. calculate_irradiance checks the whole model once
 * with check_plasma_model, then builds plain LTEModel states from the time fields and combines
 * their spectra, taken through unchecked_irradiance.
 */
#include "plasma/lte_time_models.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "plasma/ascending_wavelengths.hpp"
#include "plasma/plasma_checks.hpp"
#include "plasma/time_profiles.hpp"

namespace plumora {

namespace {

// Name i must match fields[i] in LTETimeIntegrated::field. Reordering one list without the other
// makes a name read or write the wrong member. This order is also the one get_parameter_names
// returns and the refusal message lists.
constexpr std::array<const char*, 10> TIME_INTEGRATED_NAMES = {
    "start_temperature",      "end_temperature",      "tau_temperature",
    "start_electron_density", "end_electron_density", "tau_electron_density",
    "start_length",           "end_length",           "tau_length",
    "integration_time"};

// Paired by index with the fields array of LTETwoTime::field in the same way.
constexpr std::array<const char*, 7> TWO_TIME_NAMES = {
    "early_temperature", "early_electron_density", "early_length", "late_temperature",
    "late_electron_density", "late_length", "weight_early"};

template <std::size_t N>
std::vector<std::string> append_names(std::vector<std::string> names,
                                      const std::array<const char*, N>& own) {
    names.insert(names.end(), own.begin(), own.end());
    return names;
}

}  // namespace

// -------------------------------------------------------- LTETimeIntegrated

LTETimeIntegrated::LTETimeIntegrated(std::map<std::string, double> element_ratio,
                                     double start_temperature, double end_temperature,
                                     double tau_temperature, double start_electron_density,
                                     double end_electron_density, double tau_electron_density,
                                     double start_length, double end_length, double tau_length,
                                     double integration_time, int integration_points)
    : LTEModel(std::move(element_ratio), start_temperature, start_electron_density, start_length),
      start_temperature(start_temperature),
      end_temperature(end_temperature),
      tau_temperature(tau_temperature),
      start_electron_density(start_electron_density),
      end_electron_density(end_electron_density),
      tau_electron_density(tau_electron_density),
      start_length(start_length),
      end_length(end_length),
      tau_length(tau_length),
      integration_time(integration_time),
      integration_points(integration_points) {}

double* LTETimeIntegrated::field(const std::string& name) {
    double* const fields[] = {&start_temperature,      &end_temperature,      &tau_temperature,
                              &start_electron_density, &end_electron_density, &tau_electron_density,
                              &start_length,           &end_length,           &tau_length,
                              &integration_time};
    for (std::size_t i = 0; i < TIME_INTEGRATED_NAMES.size(); ++i)
        if (name == TIME_INTEGRATED_NAMES[i]) return fields[i];
    return nullptr;
}

// refuse_parameter_name is [[noreturn]], so no return statement is needed after it.
double& LTETimeIntegrated::get_parameter(const std::string& name) {
    if (double* f = field(name)) return *f;
    if (double* base = base_parameter(name)) return *base;
    refuse_parameter_name("LTETimeIntegrated::get_parameter", name, TIME_INTEGRATED_NAMES);
}

// Only the start fields are mirrored. Writing start_temperature, start_electron_density or
// start_length also writes the base value the fine grid reads. Writing a base name such as
// "temperature" changes only the base value, so the two can differ; check_lte_time_integrated
// checks both.
void LTETimeIntegrated::set_parameter(const std::string& name, double value) {
    double* f = field(name);
    if (!f) {
        double* base = base_parameter(name);
        if (!base) refuse_parameter_name("LTETimeIntegrated::set_parameter", name, TIME_INTEGRATED_NAMES);
        *base = value;
        return;
    }
    *f = value;
    if (f == &start_temperature) temperature = value;
    if (f == &start_electron_density) electron_density = value;
    if (f == &start_length) length = value;
}

std::vector<std::string> LTETimeIntegrated::get_parameter_names() const {
    return append_names(LTEModel::get_parameter_names(), TIME_INTEGRATED_NAMES);
}

Eigen::VectorXd LTETimeIntegrated::calculate_irradiance(const Eigen::VectorXd& wavelengths) const {
    check_plasma_model(*this);
    require_spectrum_wavelengths(wavelengths.data(), wavelengths.size(), "LTETimeIntegrated.calculate_irradiance",
                                 "wavelengths");
    const auto n = static_cast<std::size_t>(wavelengths.size());
    Eigen::VectorXd out = Eigen::VectorXd::Zero(wavelengths.size());
    const int samples = integration_points;
    // The checks leave integration_points unrestricted, so 0 or fewer samples yield an all-zero
    // spectrum before dt is formed.
    if (samples <= 0) return out;
    const double dt = integration_time / samples;
    // weight = dt / integration_time, which is 1 / samples for a positive time. For example,
    // integration_points 4 and integration_time 2e-6 s give dt = 5e-7 s and a weight of 0.25 per
    // sample, so out is the mean spectrum over the window.
    const double weight = dt / integration_time;
    for (int i = 0; i < samples; ++i) {
        // Each sample is a fresh LTEModel with the shared composition and include_continuum false,
        // so no sample carries continuum even when this object's flag is set. Every relaxed value
        // lies between the checked start and end values, so the single check above covers the
        // sample, which is why the unchecked call is used.
        const LTEModel state(
            element_ratio,
            relaxed_value(start_temperature, end_temperature, tau_temperature, i, dt),
            relaxed_value(start_electron_density, end_electron_density, tau_electron_density, i, dt),
            relaxed_value(start_length, end_length, tau_length, i, dt));
        const Eigen::VectorXd sample = state.unchecked_irradiance(wavelengths);
        add_weighted_sample(sample.data(), n, weight, out.data());
    }
    return out;
}

std::shared_ptr<PlasmaModel> LTETimeIntegrated::clone() const {
    return std::make_shared<LTETimeIntegrated>(*this);
}

// --------------------------------------------------------------- LTETwoTime

LTETwoTime::LTETwoTime(std::map<std::string, double> element_ratio, double early_temperature,
                       double early_electron_density, double early_length,
                       double late_temperature, double late_electron_density,
                       double late_length, double weight_early)
    : LTEModel(std::move(element_ratio), early_temperature, early_electron_density, early_length),
      early_temperature(early_temperature),
      early_electron_density(early_electron_density),
      early_length(early_length),
      late_temperature(late_temperature),
      late_electron_density(late_electron_density),
      late_length(late_length),
      weight_early(weight_early) {}

double* LTETwoTime::field(const std::string& name) {
    double* const fields[] = {&early_temperature, &early_electron_density, &early_length,
                              &late_temperature,  &late_electron_density,  &late_length,
                              &weight_early};
    for (std::size_t i = 0; i < TWO_TIME_NAMES.size(); ++i)
        if (name == TWO_TIME_NAMES[i]) return fields[i];
    return nullptr;
}

double& LTETwoTime::get_parameter(const std::string& name) {
    if (double* f = field(name)) return *f;
    if (double* base = base_parameter(name)) return *base;
    refuse_parameter_name("LTETwoTime::get_parameter", name, TWO_TIME_NAMES);
}

// Mirrors only the early fields into the base values, as LTETimeIntegrated::set_parameter does
// with the start fields.
void LTETwoTime::set_parameter(const std::string& name, double value) {
    double* f = field(name);
    if (!f) {
        double* base = base_parameter(name);
        if (!base) refuse_parameter_name("LTETwoTime::set_parameter", name, TWO_TIME_NAMES);
        *base = value;
        return;
    }
    *f = value;
    if (f == &early_temperature) temperature = value;
    if (f == &early_electron_density) electron_density = value;
    if (f == &early_length) length = value;
}

std::vector<std::string> LTETwoTime::get_parameter_names() const {
    return append_names(LTEModel::get_parameter_names(), TWO_TIME_NAMES);
}

Eigen::VectorXd LTETwoTime::calculate_irradiance(const Eigen::VectorXd& wavelengths) const {
    check_plasma_model(*this);
    require_spectrum_wavelengths(wavelengths.data(), wavelengths.size(), "LTETwoTime.calculate_irradiance",
                                 "wavelengths");
    // Both states are built from the early_ and late_ fields, never from the base values, and
    // carry no continuum. A base value set on its own therefore affects only the fine grid.
    const LTEModel early(element_ratio, early_temperature, early_electron_density, early_length);
    const LTEModel late(element_ratio, late_temperature, late_electron_density, late_length);
    const Eigen::VectorXd i_early = early.unchecked_irradiance(wavelengths);
    const Eigen::VectorXd i_late = late.unchecked_irradiance(wavelengths);
    Eigen::VectorXd out(i_late.size());
    // The late state gets 1 - weight_early. The check requires weight_early only to be finite, so
    // 1.25 passes and gives the late state a weight of -0.25.
    mix_two_states(i_early.data(), i_late.data(), static_cast<std::size_t>(out.size()),
                   weight_early, out.data());
    return out;
}

std::shared_ptr<PlasmaModel> LTETwoTime::clone() const {
    return std::make_shared<LTETwoTime>(*this);
}

}  // namespace plumora
