// Checks that a plasma model describes a plasma, run before a spectrum, a
// loss or a derivative is computed from it.
//
// A state has a meaning when every temperature and electron density is finite
// and above 0, every slab depth finite and at least 0 (0 emits nothing), every
// element ratio finite and at least 0 and, in a non-empty composition, at
// least one ratio above 0 (the empty composition emits nothing). The time
// models add: relaxation times at least 0 (0 jumps to the end value, +inf
// keeps the start value), an integration time finite and at least 0, a finite
// weight_early (outside [0, 1] it extrapolates).
//
// The atomic data of a composition are complete when every element symbol is
// one, some database has been loaded, and every ion stage below the top one
// that the populations use (0 .. min(Z - 1, 5) - 1, none for hydrogen) has
// levels and an ionization energy and a partition function finite and above
// 0 at each temperature of the model (summed with either convention:
// stopping at the first level at or above the ionization energy, or skipping
// such levels). The top stage only enters the normalisation of the stage
// fractions: without levels or ionization energy, or with a partition
// function of 0, it holds no population; a partition function that is not
// finite is refused for it too.
//
// Failures, each naming the model, the layer or state, and the parameter or
// ion, and saying what would be valid:
// - a state parameter without meaning, a partition function that is 0 or not
//   finite: std::invalid_argument;
// - an unknown symbol, no database loaded, an ion without levels or
//   ionization energy: std::out_of_range, text "unordered_map::at: ..."
//   (table_lookup.hpp).
// Each check costs O(parameters + levels of the composition's ions).
#pragma once

#include <initializer_list>
#include <map>
#include <string>

#include "plasma/plasma_model.hpp"

namespace plumora {

// The checks of the model's dynamic type (LTEModel, LTELayers,
// LTESharedLayers, LTETimeIntegrated, LTETwoTime; another type passes).
void check_plasma_model(const PlasmaModel& model);

// Pieces of the model checks. `owner` is the model's class name; `prefix`
// goes before each parameter name ("layer_1_" for layer 1, "" otherwise).
// check_slab_state is check_temperature_and_density, then the length; the
// diagnostics, which use no length, take the first alone.
void check_slab_state(const char* owner, const std::string& prefix, double temperature, double electron_density,
                      double length);
void check_temperature_and_density(const char* owner, const std::string& prefix, double temperature,
                                   double electron_density);
void check_element_ratios(const char* owner, const std::string& prefix, const std::map<std::string, double>& ratios);
void check_atomic_data(const std::map<std::string, double>& ratios, std::initializer_list<double> temperatures);

}  // namespace plumora
