/*
 * Instantiates the double versions of the kernel's templates here and defines non-template double
 * overloads that forward to them. A literal nullptr for aki or stark_mult cannot deduce T in the
 * templates, but it converts to the overloads' const double* parameters.
 */
#include "plasma/emission_kernel.hpp"

namespace plumora::physics {

// The header declares this instance extern, so code including it links to this definition.
template void population_levels<double>(const PlasmaData*, int, const double&, const double&, double*, int);
template void compute_emission_coeff<double>(const double&, const double&, const double&, const double*, int,
                                             const PlasmaData*, const double*, long, std::vector<double>&,
                                             const double*, const double*);
template void compute_irradiance_lte<double>(const double&, const double&, const double&, const double*, int,
                                             const PlasmaData*, const double*, long, std::vector<double>&,
                                             const double*, const double*);

void compute_emission_coeff(double temperature, double electron_density, double length, const double* ratios,
                            int n_elements, const PlasmaData* data, const double* wavelengths, long n_wavelengths,
                            std::vector<double>& out, const double* aki, const double* stark_mult) {
    // The explicit <double> is needed: an unqualified call would prefer this exact-match
    // non-template overload and recurse into itself.
    compute_emission_coeff<double>(temperature, electron_density, length, ratios, n_elements, data, wavelengths,
                                   n_wavelengths, out, aki, stark_mult);
}

void compute_irradiance_lte(double temperature, double electron_density, double length, const double* ratios,
                            int n_elements, const PlasmaData* data, const double* wavelengths, long n_wavelengths,
                            std::vector<double>& out, const double* aki, const double* stark_mult) {
    compute_irradiance_lte<double>(temperature, electron_density, length, ratios, n_elements, data, wavelengths,
                                   n_wavelengths, out, aki, stark_mult);
}

}  // namespace plumora::physics
