// Element table (symbol -> atomic number, atomic mass) and ion naming.
//
// Ion stage s counts removed electrons (0 = neutral); the ion name is the
// symbol, one blank and the Roman numeral of the spectrum number s + 1
// ("Fe I", "Fe II"). An element of atomic number Z is modelled with stages
// 0 .. min(Z - 1, MAX_ION_STAGE).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace plumora {

struct ElementInfo {
    std::int32_t atomic_number;
    double atomic_mass;  // u
};

// The 118 elements keyed by their exact, case-sensitive symbol. Built during
// static initialisation and never written afterwards. A missing symbol fails
// with std::out_of_range("unordered_map::at"); element_info (table_lookup.hpp)
// also says which symbol and what a valid one looks like.
extern const std::unordered_map<std::string, ElementInfo> ELEMENT_DATA;

inline constexpr unsigned int MAX_ION_STAGE = 5;

// Roman numeral of n; 0 gives "", no upper limit (4000 gives "MMMM").
std::string to_roman(unsigned int n);

// symbol + " " + to_roman(stage + 1).
std::string ion_name(const std::string& symbol, unsigned int stage);

// min(Z - 1, MAX_ION_STAGE): the top stage, which enters only the
// normalisation of the stage populations.
unsigned int max_ion_stage(std::int32_t atomic_number);

}  // namespace plumora
