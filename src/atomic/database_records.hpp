// Records of the three atomic databases.
#pragma once

namespace plumora {

// One emission line, fifteen doubles in file-column order.
struct EmissionLine {
    double wavelength;         // nm, vacuum Ritz wavelength
    double aki;                // s^-1, scaled in place by set_aki_multipliers
    double ei;                 // eV, lower level
    double ek;                 // eV, upper level
    double g_i;                // lower statistical weight (stored, unused)
    double g_k;                // upper statistical weight
    double stark_ref_density;  // cm^-3, density of the Stark fit
    double electron_a0;        // log10 Stark FWHM (angstrom) = a0 + a1 x + a2 x^2, x = log10 T
    double electron_a1;
    double electron_a2;
    double electron_b0;        // Stark shift / reference width = b0 + b1 x + b2 x^2
    double electron_b1;
    double electron_b2;
    double acc;                // relative accuracy of aki (fraction)
    double stark_mult;         // Stark width multiplier, 1.0 when read
};

struct EnergyLevel {
    double g;       // statistical weight
    double energy;  // eV
};

}  // namespace plumora
