// One homogeneous slab of plasma in local thermodynamic equilibrium.
//
// The model is a value: composition (element symbol -> mass ratio, in
// byte-wise symbol order, never normalised), temperature T (K), electron
// density n_e (m^-3), slab depth L (m) and whether free-free and free-bound
// continuum is added. Nothing is cached: every operation recomputes from the
// fields and the current process-wide tables. The fields are not validated
// when set; the spectrum operations and the narrowest width check the state
// and the atomic data first (plasma_checks.hpp).
//
// The spectrum goes through the flat kernel (emission_kernel.hpp); the
// diagnostics and the line list use the map-based helpers of saha.hpp, which
// differ from the kernel in a few points (selection by a strict threshold,
// partition sums that stop at the first level above the ionization energy,
// Stark multipliers not applied to widths). A symbol that ELEMENT_DATA lacks
// fails with std::out_of_range("unordered_map::at: ...") in every computation.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "atomic/database_records.hpp"
#include "plasma/plasma_model.hpp"
#include "plasma/saha.hpp"

namespace plumora {

class LTEModel : public PlasmaModel {
public:
    // A line record: the line as stored in LINES and its emission coefficient
    // (W m^-3 sr^-1, integrated over the profile).
    using LineRecord = std::pair<EmissionLine, double>;
    // Selected lines by ion name (byte-wise order), and the tallest slab peak
    // of all lines in range (0 when none).
    using LineData = std::pair<std::map<std::string, std::vector<LineRecord>>, double>;
    // (ion, wavelength nm, emission W m^-3 sr^-1, Voigt FWHM nm, Aki accuracy).
    using LineEntry = std::tuple<std::string, double, double, double, double>;

    std::map<std::string, double> element_ratio;
    double temperature;
    double electron_density;
    double length;
    bool include_continuum = false;

    LTEModel(std::map<std::string, double> element_ratio, double temperature, double electron_density,
             double length);

    std::shared_ptr<PlasmaModel> clone() const override;

    // "temperature", "electron_density", "length" or an element of the
    // composition; any other name throws std::invalid_argument and changes
    // nothing.
    double& get_parameter(const std::string& name) override;
    void set_parameter(const std::string& name, double value) override;
    // The three state names, then the element symbols in map order.
    std::vector<std::string> get_parameter_names() const override;

    // Slab radiance (1 - exp(-eps / B L)) B, W m^-3 sr^-1 per metre, after
    // check_plasma_model.
    Eigen::VectorXd calculate_irradiance(const Eigen::VectorXd& wavelengths) const override;
    // Line emission of the flat kernel (W m^-4 sr^-1), plus the continuum when
    // include_continuum is set, after check_plasma_model.
    Eigen::VectorXd calculate_emission_coefficient(const Eigen::VectorXd& wavelengths) const;
    // The same two without the checks: for the composite models, which check
    // every state they evaluate beforehand.
    Eigen::VectorXd unchecked_irradiance(const Eigen::VectorXd& wavelengths) const;
    Eigen::VectorXd unchecked_emission_coefficient(const Eigen::VectorXd& wavelengths) const;

    // The diagnostics below first check the temperature and electron density
    // (check_temperature_and_density), the element densities and the
    // continuum also the ratios (check_element_ratios): std::invalid_argument.
    //
    // Hydrogen-like free-free and free-bound emission, Gaunt factor 1, of the
    // ions above the neutral stage of elements heavier than helium; W m^-4.
    // Below about 100 K, where every ion fraction underflows, the charge n_e
    // is taken as held by singly charged ions (the cold limit).
    std::pair<Eigen::VectorXd, Eigen::VectorXd> calculate_continuum_emission(
        const Eigen::VectorXd& wavelengths) const;
    // emission[k] += ff[k] + fb[k] for k below emission's length (at most the
    // grid's length).
    void add_continuum_emission(const Eigen::VectorXd& wavelengths, Eigen::VectorXd& emission) const;

    // Symbol -> stage fractions (neutral first, none for hydrogen).
    std::map<std::string, Eigen::VectorXd> get_population_fractions() const;
    // The same, with a choice of what a top stage without data means (the
    // spectrum's fine grid and continuum take it as holding nothing).
    std::map<std::string, Eigen::VectorXd> stage_fractions(MissingTopStage top) const;
    // Symbol -> element number density (m^-3) that makes the free electrons of
    // the modelled stages add up to n_e; 0 for a ratio of 0, +inf where the
    // density exceeds the double range (a plasma below about 100 K).
    std::map<std::string, double> _calculate_element_fractions() const;
    // Sum over elements of ratio / mass * sum_z z f(z), z = 1 .. max_stage - 1.
    double calculate_f_sum(const std::map<std::string, Eigen::VectorXd>& fractions) const;

    // Emission coefficient of one line at the model's temperature; fractions
    // must hold an entry at index stage.
    double calculate_emission_for_one_line(unsigned stage, double element_density, const Eigen::VectorXd& fractions,
                                           double partition_function, const EmissionLine& line) const;
    // Lines inside [wavelengths[0], wavelengths[n - 1]] whose slab peak exceeds
    // accuracy times the tallest; an empty grid has no line in range.
    LineData get_emission_coefficient_data(const Eigen::VectorXd& wavelengths) const;
    std::vector<LineEntry> get_lines(const Eigen::VectorXd& wavelengths) const;
    // Narrowest positive Voigt FWHM of get_lines, nm, after
    // check_plasma_model; the largest finite double when there is none.
    double get_minimum_voigt_fwhm(const Eigen::VectorXd& wavelengths) const override;

protected:
    // The base value or element ratio called `name`, or null.
    double* base_parameter(const std::string& name);
    // Throws std::invalid_argument for a name that `where` (a class and an
    // operation, "LTEModel::get_parameter") does not know, listing the three
    // base names, then `own`, the names that class adds.
    [[noreturn]] static void refuse_parameter_name(const char* where, const std::string& name,
                                                   std::span<const char* const> own = {});
};

}  // namespace plumora
