// Per-line overrides of the Einstein coefficients and Stark multipliers in LINES.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace plumora {

// Ion name -> one value per line of that ion, in LINES order.
using PerIonValues = std::unordered_map<std::string, std::vector<double>>;

void set_aki_multipliers(const PerIonValues& multipliers);
void reset_aki();
void set_stark_multipliers(const PerIonValues& multipliers);
void reset_stark();
PerIonValues get_stark_multipliers();
PerIonValues get_aki_accuracies();
PerIonValues get_aki_values();

}  // namespace plumora
