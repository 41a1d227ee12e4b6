/*
 * Implements the single-slab LTE model: named parameter access, the line emission coefficient with
 * optional continuum, and the slab irradiance derived from it. calculate_emission_coefficient and
 * calculate_irradiance validate the model and grid, then call unchecked_emission_coefficient and
 * unchecked_irradiance, which the layered models call directly. calculate_population_levels
 * supplies the ionisation stage fractions per element. calculate_f_sum turns these into the
 * normaliser that makes all ion charges add up to electron_density, and both the element densities
 * and the continuum use it. The continuum adds free-free and free-bound terms built from those ion
 * densities over the same grid.
 */
#include "plasma/lte_model.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "atomic/element_table.hpp"
#include "atomic/message_text.hpp"
#include "atomic/settings.hpp"
#include "atomic/table_lookup.hpp"
#include "plasma/ascending_wavelengths.hpp"
#include "plasma/emission_kernel.hpp"
#include "plasma/planck.hpp"
#include "plasma/plasma_checks.hpp"
#include "plasma/saha.hpp"

namespace plumora {

namespace {

// Continuum constants.
constexpr double RYDBERG_ENERGY = 2.179872361103e-18;        // J
constexpr double CONTINUUM_FACTOR = 1.7218025562317159e-53;  // hydrogen-like emission prefactor
constexpr int CONTINUUM_MAX_N = 30;                          // highest principal quantum number summed

}  // namespace

LTEModel::LTEModel(std::map<std::string, double> element_ratio, double temperature, double electron_density,
                   double length)
    : element_ratio(std::move(element_ratio)),
      temperature(temperature),
      electron_density(electron_density),
      length(length) {}

std::shared_ptr<PlasmaModel> LTEModel::clone() const { return std::make_shared<LTEModel>(*this); }

// The three fixed names are tested before the composition, so an element keyed "temperature"
// cannot be reached. An unknown name gives null and inserts nothing.
double* LTEModel::base_parameter(const std::string& name) {
    if (name == "temperature") return &temperature;
    if (name == "electron_density") return &electron_density;
    if (name == "length") return &length;
    const auto it = element_ratio.find(name);
    return it == element_ratio.end() ? nullptr : &it->second;
}

// Always throws std::invalid_argument. The message lists the fixed names, then any names in own,
// then element symbols in general.
void LTEModel::refuse_parameter_name(const char* where, const std::string& name, std::span<const char* const> own) {
    std::string valid = "'temperature', 'electron_density', 'length', ";
    for (const char* own_name : own) valid.append("'").append(own_name).append("', ");
    throw std::invalid_argument(std::string(where) + ": unknown parameter name '" + echoed(name) +
                                "'. Valid names are " + valid + "or any element symbol present in element_ratio.");
}

double& LTEModel::get_parameter(const std::string& name) {
    if (double* value = base_parameter(name)) return *value;
    // refuse_parameter_name throws unconditionally, so control never reaches the end of this
    // function.
    refuse_parameter_name("LTEModel::get_parameter", name);
}

void LTEModel::set_parameter(const std::string& name, double value) {
    double* field = base_parameter(name);
    // The null test throws before the write, so an unknown name changes nothing.
    if (field == nullptr) refuse_parameter_name("LTEModel::set_parameter", name);
    *field = value;
}

std::vector<std::string> LTEModel::get_parameter_names() const {
    // The fixed names come first, then element symbols in the map's sorted key order.
    std::vector<std::string> names = {"temperature", "electron_density", "length"};
    for (const auto& [symbol, ratio] : element_ratio) names.push_back(symbol);
    return names;
}

Eigen::VectorXd LTEModel::calculate_emission_coefficient(const Eigen::VectorXd& wavelengths) const {
    check_plasma_model(*this);
    return unchecked_emission_coefficient(wavelengths);
}

Eigen::VectorXd LTEModel::calculate_irradiance(const Eigen::VectorXd& wavelengths) const {
    check_plasma_model(*this);
    require_spectrum_wavelengths(wavelengths.data(), wavelengths.size(), "LTEModel.calculate_irradiance",
                                 "wavelengths");
    return unchecked_irradiance(wavelengths);
}

Eigen::VectorXd LTEModel::unchecked_emission_coefficient(const Eigen::VectorXd& wavelengths) const {
    // Parallel vectors in the same map order, so ratios[i] belongs to symbols[i] when handed to
    // compute_emission_coeff.
    std::vector<std::string> symbols;
    std::vector<double> ratios;
    for (const auto& [symbol, ratio] : element_ratio) {
        symbols.push_back(symbol);
        ratios.push_back(ratio);
    }
    std::vector<double> emission;
    {
        const physics::PlasmaData data = physics::build_data_from_elements(symbols, checked_accuracy());
        physics::compute_emission_coeff(temperature, electron_density, length, ratios.data(),
                                        static_cast<int>(symbols.size()), &data, wavelengths.data(),
                                        static_cast<long>(wavelengths.size()), emission, nullptr, nullptr);
    }
    // Copies the first wavelengths.size() values of emission into the result.
    Eigen::VectorXd result = Eigen::Map<const Eigen::VectorXd>(emission.data(), wavelengths.size());
    if (include_continuum) {
        const auto [ff, fb] = calculate_continuum_emission(wavelengths);
        for (Eigen::Index k = 0; k < result.size(); ++k) result[k] = (ff[k] + fb[k]) + result[k];
    }
    return result;
}

Eigen::VectorXd LTEModel::unchecked_irradiance(const Eigen::VectorXd& wavelengths) const {
    // The emission coefficient is turned into radiance in place.
    Eigen::VectorXd result = unchecked_emission_coefficient(wavelengths);
    for (Eigen::Index k = 0; k < wavelengths.size(); ++k) {
        // Each point becomes slab radiance from its emission, the Planck radiance at that
        // wavelength and temperature, and the slab length.
        result[k] = physics::slab_radiance(result[k], physics::planck_radiance(wavelengths[k], temperature), length);
    }
    return result;
}

std::map<std::string, Eigen::VectorXd> LTEModel::get_population_fractions() const {
    check_temperature_and_density("LTEModel", "", temperature, electron_density);
    // Here a top ionisation stage without data raises; the continuum passes holds_nothing instead.
    return stage_fractions(MissingTopStage::raises);
}

std::map<std::string, Eigen::VectorXd> LTEModel::stage_fractions(MissingTopStage top) const {
    std::map<std::string, Eigen::VectorXd> fractions;
    for (const auto& [symbol, ratio] : element_ratio) {
        fractions[symbol] = calculate_population_levels<double>(symbol, temperature, electron_density, top);
    }
    return fractions;
}

double LTEModel::calculate_f_sum(const std::map<std::string, Eigen::VectorXd>& fractions) const {
    double f_sum = 0.0;
    for (const auto& [symbol, ratio] : element_ratio) {
        const int n = static_cast<int>(max_ion_stage(element_info(symbol).atomic_number));
        double electrons = 0.0;
        // Stage i carries charge i, so the neutral stage 0 adds nothing.
        for (int i = 1; i < n; ++i) electrons += static_cast<double>(i) * fractions.at(symbol)[i];
        f_sum += element_ratio.at(symbol) / element_info(symbol).atomic_mass * electrons;
    }
    return f_sum;
}

std::map<std::string, double> LTEModel::_calculate_element_fractions() const {
    check_element_ratios("LTEModel", "", element_ratio);
    const auto fractions = get_population_fractions();
    const double f_sum = calculate_f_sum(fractions);
    std::map<std::string, double> densities;
    for (const auto& [symbol, ratio] : element_ratio) {
        const double mass = element_info(symbol).atomic_mass;
        // Cold limit: below about 100 K f_sum underflows or the quotient
        // overflows, the densities exceed the double range and are +inf; an
        // element of ratio 0 has none at any temperature (not 0/0).
        densities[symbol] = ratio > 0.0 ? electron_density * ratio / mass / f_sum : 0.0;
    }
    return densities;
}

std::pair<Eigen::VectorXd, Eigen::VectorXd> LTEModel::calculate_continuum_emission(
    const Eigen::VectorXd& wavelengths) const {
    check_temperature_and_density("LTEModel", "", temperature, electron_density);
    check_element_ratios("LTEModel", "", element_ratio);
    const Eigen::Index n_points = wavelengths.size();
    Eigen::VectorXd ff = Eigen::VectorXd::Zero(n_points);
    Eigen::VectorXd fb = Eigen::VectorXd::Zero(n_points);
    const double kt = temperature * physics::K_BOLTZMANN;

    const auto fractions = stage_fractions(MissingTopStage::holds_nothing);
    const double f_sum = calculate_f_sum(fractions);

    // Ions above the neutral stage with their densities, and S2 = sum z^2 n_z.
    // n_z = f_z n_e (ratio / mass) / f_sum is at most n_e / z; it is formed in
    // this order because in a cold plasma n_e (ratio / mass) / f_sum, the
    // element's density, overflows (below about 130 K) while n_z does not.
    struct ChargedIon {
        int z;
        double density;
    };
    std::vector<ChargedIon> ions;
    double s2 = 0.0;
    // Cold limit: below about 100 K every ion fraction underflows (to 0, or to
    // a subnormal value that has lost its digits), and f_sum with them. The
    // charge n_e still sits in ions, singly charged ones (f_2 / f_1 -> 0), and
    // the sums depend only on z and the density.
    bool has_ions = false, cold_limit = true;
    for (const auto& [symbol, ratio] : element_ratio) {
        // Skips elements of atomic number 2 or less, and ratios that fail ratio > 0.0 (zero,
        // negative or NaN).
        if (element_info(symbol).atomic_number - 1 < 2 || !(ratio > 0.0)) continue;
        has_ions = true;
        const Eigen::VectorXd& f = fractions.at(symbol);
        for (Eigen::Index z = 1; z < f.size(); ++z) {
            // cold_limit stays true only while every charged stage fraction of every counted
            // element is below the smallest normal double. With no counted element it also stays
            // true, but has_ions is false.
            cold_limit = cold_limit && f[z] < std::numeric_limits<double>::min();
        }
    }
    if (has_ions && cold_limit) {
        // The whole charge n_e goes on one singly charged ion, so S2 = 1^2 * n_e.
        ions.push_back({1, electron_density});
        s2 = electron_density;
    }
    for (const auto& [symbol, ratio] : element_ratio) {
        const ElementInfo& info = element_info(symbol);
        // In the cold limit, the single ion above replaces this loop.
        if (info.atomic_number - 1 < 2 || cold_limit) continue;
        const double element_density = electron_density * ratio / info.atomic_mass;  // times f_sum
        const int top = static_cast<int>(max_ion_stage(info.atomic_number));
        for (int z = 1; z < top; ++z) {
            const double n_z = fractions.at(symbol)[z] * element_density / f_sum;
            // Stages with zero density are left out of both S2 and the free-bound sum.
            if (n_z > 0.0) {
                ions.push_back({z, n_z});
                s2 += static_cast<double>(z * z) * n_z;
            }
        }
    }

    // a = Rydberg energy / kT, used in the shell exponent and the free-bound factor.
    const double a = RYDBERG_ENERGY / kt;
    const double prefactor = std::sqrt(a) * CONTINUUM_FACTOR * electron_density * physics::SPEED_OF_LIGHT;
    for (Eigen::Index k = 0; k < n_points; ++k) {
        const double lambda_m = wavelengths[k] * physics::NM_TO_M;
        const double boltzmann = std::exp(-physics::HC / (kt * lambda_m));
        const double q = RYDBERG_ENERGY / (physics::HC / lambda_m);  // Rydberg energy over photon energy
        double recombination = 0.0;
        for (const ChargedIon& ion : ions) {
            // Lowest shell that a photon of this energy can reach by recombination.
            const double n_min = std::ceil(std::sqrt(q) * ion.z);
            if (n_min > CONTINUUM_MAX_N) continue;
            // An n_min below 1, where q is near 0, is clamped to shell 1.
            const int first = n_min >= 1.0 ? static_cast<int>(n_min) : 1;
            const double z2 = static_cast<double>(ion.z * ion.z);
            const double z4 = static_cast<double>(ion.z * ion.z * ion.z * ion.z);
            for (int shell = first; shell <= CONTINUUM_MAX_N; ++shell) {
                const double n2 = static_cast<double>(shell * shell);
                const double n3 = static_cast<double>(shell * shell * shell);
                // Each shell adds exp(-z^2 a / n^2) z^4 / n^3 times the ion density.
                recombination += std::exp(-z2 * a / n2) * (z4 / n3) * ion.density;
            }
        }
        // Where the Boltzmann factor underflows (towards 0 nm, where 1 / lambda^2
        // may overflow too) the emission is 0, its limit.
        const double m = boltzmann == 0.0 ? 0.0 : boltzmann * (prefactor / (lambda_m * lambda_m));
        // The free-free term is S2 times the common factor m. The free-bound term uses the same m
        // times (2/3) a and the shell sum.
        ff[k] = s2 * m;
        fb[k] = (m * (0.6666666666666666 * a)) * recombination;
    }
    return {ff, fb};
}

// Only the first emission.size() points receive continuum. A shorter emission vector is allowed; a
// longer one raises before any continuum is computed, and the continuum itself is evaluated over
// the whole grid.
void LTEModel::add_continuum_emission(const Eigen::VectorXd& wavelengths, Eigen::VectorXd& emission) const {
    if (emission.size() > wavelengths.size()) {
        throw std::invalid_argument("add_continuum_emission: the emission vector (" +
                                    std::to_string(emission.size()) + " values) is longer than the grid (" +
                                    std::to_string(wavelengths.size()) + " points)");
    }
    const auto [ff, fb] = calculate_continuum_emission(wavelengths);
    for (Eigen::Index k = 0; k < emission.size(); ++k) emission[k] = (ff[k] + fb[k]) + emission[k];
}

}  // namespace plumora
