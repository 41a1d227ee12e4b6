/*
 * Computes Saha-Boltzmann quantities for single elements straight from the global LEVELS and
 * IONIZATION_ENERGIES tables. Ions are named by the element symbol, a space and a Roman stage
 * numeral. calculate_partition_function feeds saha_ratio, which gives the next stage's density
 * ratio times n_e. calculate_population_levels chains these ratios from the neutral stage up to
 * the top one and then normalises them.
 */
#include "plasma/saha.hpp"

#include <cmath>

#include "atomic/databases.hpp"
#include "atomic/element_table.hpp"
#include "atomic/table_lookup.hpp"
#include "plasma/planck.hpp"

namespace plumora {

namespace {
constexpr double TWO_PI_HBAR2 = 6.987666833373484e-68;     // 2 pi hbar^2, J^2 s^2
constexpr double ELECTRON_MASS_K = 1.2576861498092276e-53;  // m_e k, kg J / K
constexpr double ELECTRON_WEIGHT = 2.0;                      // statistical weight of the free electron
}  // namespace

double blackbody_irradiance(double wavelength, double temperature) {
    return physics::planck_radiance_pow(wavelength, temperature);
}

double calculate_partition_function(const std::string& ion, double temperature) {
    const double ionization_energy = ionization_energy_of(ion);
    const std::vector<EnergyLevel>& levels = levels_of(ion);
    const double kt = temperature * physics::K_BOLTZMANN_EV;
    double u = 0.0;
    for (const EnergyLevel& level : levels) {
        // The sum stops at the first level at or above the ionization energy, so a lower level
        // listed after it is not counted; the flat record's partition_function skips such levels
        // instead.
        if (level.energy >= ionization_energy) break;
        u += std::exp(-level.energy / kt) * level.g;
    }
    return u;
}

namespace {

// calculate_saha_function; an upper ion that either table lacks has U = 0
// when `upper_may_be_missing`.
double saha_ratio(const std::string& element, unsigned int stage, double temperature, bool upper_may_be_missing) {
    // Stage 0 is the neutral ion, numeral I, and its upper ion is II.
    const std::string lower = element + " " + to_roman(stage + 1u);
    const std::string upper = element + " " + to_roman(stage + 2u);
    const double ionization_energy = ionization_energy_of(lower);
    const double lambda = std::sqrt(TWO_PI_HBAR2 / (ELECTRON_MASS_K * temperature));
    const double lambda3 = std::pow(lambda, 3.0);
    // The upper ion is tested only when upper_may_be_missing is set; then a gap in either table
    // gives U = 0 and a ratio of 0 without calling calculate_partition_function.
    const bool missing = upper_may_be_missing && (LEVELS.find(upper) == LEVELS.end() ||
                                                  IONIZATION_ENERGIES.find(upper) == IONIZATION_ENERGIES.end());
    const double u_upper = missing ? 0.0 : calculate_partition_function(upper, temperature);
    const double u_lower = calculate_partition_function(lower, temperature);
    const double boltzmann = std::exp(ionization_energy / (temperature * -physics::K_BOLTZMANN_EV));
    return ELECTRON_WEIGHT / lambda3 * u_upper / u_lower * boltzmann;
}

}  // namespace

double calculate_saha_function(const std::string& element, unsigned int stage, double temperature) {
    return saha_ratio(element, stage, temperature, false);
}

template <class T>
Eigen::Matrix<T, Eigen::Dynamic, 1> calculate_population_levels(const std::string& element, T temperature,
                                                                T electron_density, MissingTopStage top) {
    const ElementInfo& info = element_info(element);
    const unsigned int n = max_ion_stage(info.atomic_number);
    Eigen::Matrix<T, Eigen::Dynamic, 1> fractions(n);
    // Hydrogen returns before any table lookup.
    if (info.atomic_number == 1) return fractions;
    T ratio = T(1.0);
    T sum = T(1.0);
    for (unsigned int i = 0; i < n; ++i) {
        fractions[i] = ratio;  // r_i, normalised below
        const bool upper_is_top = i + 1 == n;
        const double saha =
            saha_ratio(element, i, temperature, upper_is_top && top == MissingTopStage::holds_nothing);
        // r_(i+1) = r_i S_i / n_e. The top stage's ratio enters the sum but gets no fraction, so
        // with n = 2 and both S_i / n_e = 1, the ratios 1, 1, 1 give fractions 1/3 and 1/3.
        ratio = ratio * (saha / electron_density);
        sum = sum + ratio;
    }
    for (unsigned int i = 0; i < n; ++i) fractions[i] = fractions[i] / sum;
    return fractions;
}

// Only the double version is instantiated here.
template Eigen::VectorXd calculate_population_levels<double>(const std::string&, double, double, MissingTopStage);

}  // namespace plumora
