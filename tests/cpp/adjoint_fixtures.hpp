// Small synthetic atomic records for the adjoint tests: two elements with
// three stages each and a handful of lines in 400-402 nm, so forward mode can
// carry one lane per line.
#pragma once

#include <cmath>
#include <vector>

#include "plasma/plasma_data.hpp"

namespace adjoint_fixtures {

inline plumora::EmissionLine make_line(double wavelength, double aki, double ek, double g_k, double a0,
                                       double b0) {
    plumora::EmissionLine l{};
    l.wavelength = wavelength;
    l.aki = aki;
    l.ei = ek - 1239.84198 / wavelength;
    l.ek = ek;
    l.g_i = 1.0;
    l.g_k = g_k;
    l.stark_ref_density = 1e16;
    l.electron_a0 = a0;
    l.electron_a1 = 0.15;
    l.electron_a2 = -0.02;
    l.electron_b0 = b0;
    l.electron_b1 = 0.01;
    l.electron_b2 = 0.0;
    l.acc = 0.1;
    l.stark_mult = 1.0;
    return l;
}

inline plumora::physics::IonLevels make_levels(double ionization, double spacing, int count) {
    plumora::physics::IonLevels ion;
    ion.n_levels = count;
    ion.ionization_energy = ionization;
    for (int k = 0; k < count; ++k) {
        ion.weights.push_back(1.0 + 2.0 * k);
        ion.energies.push_back(spacing * k);
    }
    return ion;
}

// Elements 0 (mass 40) and 1 (mass 56), stages 0..2; seven lines, one of
// them below the grid and one above it. Built by hand, without chunk
// summaries (the kernel then looks at every line).
inline plumora::physics::PlasmaData two_element_record(double accuracy = 1e-3) {
    using namespace plumora::physics;
    PlasmaData d;
    d.n_elements = 2;
    d.masses = {40.078, 55.845};
    d.max_stage = {2, 2};
    d.overall_max_stage = 2;
    d.ion_offset = {0, 3};
    d.levels = {make_levels(6.11, 0.9, 6), make_levels(11.87, 1.7, 5), make_levels(1e30, 2.0, 3),
                make_levels(7.90, 0.5, 8), make_levels(16.19, 1.1, 6), make_levels(1e30, 2.0, 3)};
    d.ionization_energies = {6.11, 11.87, 1e30, 7.90, 16.19, 1e30};
    d.line_groups = {
        IonLineData{0, 0, 40.078,
                    {make_line(399.2, 2e7, 4.1, 3.0, -1.2, 0.1), make_line(400.31, 1.5e8, 3.4, 5.0, -1.0, 0.2),
                     make_line(401.07, 4e7, 4.7, 7.0, -0.8, -0.1)},
                    {}},
        IonLineData{0, 1, 40.078, {make_line(400.82, 1.4e8, 3.2, 4.0, -1.3, 0.05)}, {}},
        IonLineData{1, 0, 55.845,
                    {make_line(400.55, 9e7, 3.9, 9.0, -1.1, 0.3), make_line(401.62, 6e7, 4.4, 5.0, -0.9, 0.0),
                     make_line(402.9, 3e7, 4.0, 3.0, -1.0, 0.0)},
                    {}},
    };
    d.accuracy = accuracy;
    return d;
}

inline std::vector<double> uniform_grid(double first, double last, int n) {
    std::vector<double> g(n);
    for (int k = 0; k < n; ++k) g[k] = first + (last - first) * k / (n - 1);
    return g;
}

// A smooth, sign-changing adjoint seed.
inline std::vector<double> seed_vector(std::size_t n) {
    std::vector<double> s(n);
    for (std::size_t k = 0; k < n; ++k) s[k] = std::sin(0.37 * static_cast<double>(k)) + 0.3;
    return s;
}

}  // namespace adjoint_fixtures
