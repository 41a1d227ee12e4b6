// Partition, Saha and blackbody functions on the process-wide tables.
//
// These are the map-based LTE building blocks used by the model's diagnostics,
// its line list and the Python interface; the spectrum itself is computed by
// the flat kernel (emission_kernel.hpp), whose partition sums skip levels at or
// above the ionization energy where these stop at the first one.
//
// Units: wavelength nm, temperature K, electron density m^-3, energies eV.
// Missing elements, ions, level lists or ionization energies throw
// std::out_of_range with a text that starts with "unordered_map::at: " and
// names what is missing (table_lookup.hpp); arguments are not validated and
// IEEE arithmetic passes degenerate values through.
#pragma once

#include <string>

#include <Eigen/Dense>

namespace plumora {

// Planck's law, W m^-3 sr^-1 per metre of wavelength (lambda^5 by pow).
double blackbody_irradiance(double wavelength, double temperature);

// U = sum g exp(-E / kT) over the levels in stored order, stopping at the
// first level at or above the ionization energy.
double calculate_partition_function(const std::string& ion, double temperature);

// Saha ratio n(stage + 1) n_e / n(stage), m^-3; stage 0 is the neutral atom.
double calculate_saha_function(const std::string& element, unsigned int stage, double temperature);

// What an element's top stage that the tables lack (no level list or no
// ionization energy) means to its stage fractions: a missing entry like any
// other (the helpers, the line list), or a partition function of 0, a stage
// that holds no population (the spectrum, its fine grid and continuum, as in
// the flat kernel).
enum class MissingTopStage { raises, holds_nothing };

// Fractions of the stages 0 .. min(Z - 1, 5) - 1, neutral first; the top
// stage enters only the normalisation. Empty for hydrogen.
template <class T>
Eigen::Matrix<T, Eigen::Dynamic, 1> calculate_population_levels(const std::string& element, T temperature,
                                                                T electron_density,
                                                                MissingTopStage top = MissingTopStage::raises);

extern template Eigen::VectorXd calculate_population_levels<double>(const std::string&, double, double,
                                                                    MissingTopStage);

}  // namespace plumora
