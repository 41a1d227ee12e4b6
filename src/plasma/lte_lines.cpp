// The LTE model's per-line view: selected lines with their emission
// coefficients, the line list and the narrowest Voigt width.
#include <cmath>
#include <limits>

#include "atomic/databases.hpp"
#include "atomic/element_table.hpp"
#include "atomic/settings.hpp"
#include "atomic/table_lookup.hpp"
#include "plasma/line_quantities.hpp"
#include "plasma/lte_model.hpp"
#include "plasma/planck.hpp"
#include "plasma/plasma_checks.hpp"
#include "plasma/saha.hpp"
#include "plasma/voigt_profile.hpp"

namespace plumora {

namespace {

constexpr double SPEED_OF_LIGHT2 = 8.987551787368176e16;           // c^2, m^2 s^-2
constexpr double GAUSS_FWHM_PER_SIGMA = 2.3548200450309493;        // 2 sqrt(2 ln 2)

// Doppler width (Gaussian standard deviation, nm) of a line of an element of
// this mass (u).
double doppler_sigma(const EmissionLine& line, double mass, double temperature) {
    return std::sqrt(physics::K_BOLTZMANN * temperature / (mass * physics::ATOMIC_MASS_UNIT * SPEED_OF_LIGHT2)) *
           line.wavelength;
}

// Full Stark width (nm) at this density; the per-line multiplier is not
// applied. 0 for a line without Stark data.
double stark_fwhm(const EmissionLine& line, double temperature, double electron_density) {
    if (!physics::has_stark_data(line)) return 0.0;
    const double x = std::log10(temperature);
    const double exponent = (line.electron_a1 * x + line.electron_a0) + x * x * line.electron_a2;
    return std::pow(10.0, exponent) / 10.0 * electron_density / line.stark_ref_density * 1e-6;
}

// Voigt FWHM from its Gaussian and Lorentzian widths, Olivero & Longbothum (1977).
double voigt_fwhm(double gaussian_fwhm, double lorentzian_fwhm) {
    return lorentzian_fwhm * 0.5343 +
           std::sqrt(lorentzian_fwhm * 0.2169 * lorentzian_fwhm + gaussian_fwhm * gaussian_fwhm);
}

// Element symbol of an ion name: its text before the first blank.
std::string element_of(const std::string& ion) { return ion.substr(0, ion.find(' ')); }

struct CandidateLine {
    EmissionLine line;
    double emission;
    double peak;
};

}  // namespace

double LTEModel::calculate_emission_for_one_line(unsigned stage, double element_density,
                                                 const Eigen::VectorXd& fractions, double partition_function,
                                                 const EmissionLine& line) const {
    return (std::exp(-line.ek / (physics::K_BOLTZMANN_EV * temperature)) * (line.g_k / partition_function)) *
           (element_density * fractions.data()[stage]) *
           ((line.ek - line.ei) * physics::EV_PER_4PI * line.aki);
}

namespace {

// Calls visit(ion, line, emission, sigma, stark_fwhm, peak) for every line of
// the model inside [wavelengths[0], wavelengths[n - 1]], ions in composition
// order, and returns the tallest slab peak (0 when there is none): what the
// line list selects from. `top` says what a top stage without data means.
template <class Visit>
double for_each_candidate_line(const LTEModel& model, const Eigen::VectorXd& wavelengths, MissingTopStage top,
                               Visit&& visit) {
    const double temperature = model.temperature;
    const double electron_density = model.electron_density;
    const double length = model.length;
    const std::map<std::string, double>& element_ratio = model.element_ratio;
    const std::map<std::string, Eigen::VectorXd> fractions = model.stage_fractions(top);
    const double f_sum = model.calculate_f_sum(fractions);
    const Eigen::Index n = wavelengths.size();

    double max_peak = 0.0;
    for (const auto& [symbol, ratio] : element_ratio) {
        const ElementInfo& info = element_info(symbol);
        double element_density = electron_density * ratio / info.atomic_mass;
        if (info.atomic_number == 1) continue;
        element_density = element_density / f_sum;
        const unsigned int n_stages = max_ion_stage(info.atomic_number);
        for (unsigned int s = 0; s < n_stages; ++s) {
            const std::string ion = ion_name(symbol, s);
            const auto lines = LINES.find(ion);
            if (lines == LINES.end()) continue;
            const double u = calculate_partition_function(ion, temperature);
            for (const EmissionLine& line : lines->second) {
                if (n == 0) break;
                if (line.wavelength < wavelengths[0]) continue;
                if (line.wavelength > wavelengths[n - 1]) break;
                const double emission =
                    model.calculate_emission_for_one_line(s, element_density, fractions.at(symbol), u, line);
                const double sigma = doppler_sigma(line, info.atomic_mass, temperature);
                const double lorentzian = stark_fwhm(line, temperature, electron_density);
                const double gamma = lorentzian * 0.5;
                const double phi0 = voigt_profile(0.0, sigma, gamma);
                const double b = physics::planck_radiance_pow(line.wavelength, temperature);
                const double peak = physics::slab_radiance(physics::PER_NM_TO_PER_M * emission * phi0, b, length);
                visit(ion, line, emission, sigma, lorentzian, peak);
                if (peak > max_peak) max_peak = peak;
            }
        }
    }
    return max_peak;
}

}  // namespace

LTEModel::LineData LTEModel::get_emission_coefficient_data(const Eigen::VectorXd& wavelengths) const {
    const double accuracy = checked_accuracy();
    std::map<std::string, std::vector<CandidateLine>> candidates;
    const double max_peak = for_each_candidate_line(
        *this, wavelengths, MissingTopStage::raises,
        [&](const std::string& ion, const EmissionLine& line, double emission, double, double, double peak) {
            candidates[ion].push_back({line, emission, peak});
        });

    const double threshold = accuracy * max_peak;
    LineData data{{}, max_peak};
    for (const auto& [ion, records] : candidates) {
        for (const CandidateLine& c : records) {
            if (c.peak > threshold) data.first[ion].emplace_back(c.line, c.emission);
        }
    }
    return data;
}

std::vector<LTEModel::LineEntry> LTEModel::get_lines(const Eigen::VectorXd& wavelengths) const {
    const LineData data = get_emission_coefficient_data(wavelengths);
    std::vector<LineEntry> entries;
    for (const auto& [ion, records] : data.first) {
        const double mass = element_info(element_of(ion)).atomic_mass;
        for (const auto& [line, emission] : records) {
            const double gaussian = doppler_sigma(line, mass, temperature) * GAUSS_FWHM_PER_SIGMA;
            const double lorentzian = stark_fwhm(line, temperature, electron_density);
            entries.emplace_back(ion, line.wavelength, emission, voigt_fwhm(gaussian, lorentzian), line.acc);
        }
    }
    return entries;
}

double LTEModel::get_minimum_voigt_fwhm(const Eigen::VectorXd& wavelengths) const {
    check_plasma_model(*this);
    const double accuracy = checked_accuracy();
    // The narrowest width of get_lines, from each candidate's peak and width
    // alone (the same values, without the line list's copies). It sets the
    // spectrum's fine grid, so a top stage without data holds nothing here,
    // as in the spectrum, where the line list raises.
    std::vector<std::pair<double, double>> peak_and_width;
    const double max_peak = for_each_candidate_line(
        *this, wavelengths, MissingTopStage::holds_nothing,
        [&](const std::string&, const EmissionLine&, double, double sigma, double lorentzian, double peak) {
            peak_and_width.emplace_back(peak, voigt_fwhm(sigma * GAUSS_FWHM_PER_SIGMA, lorentzian));
        });
    const double threshold = accuracy * max_peak;
    double narrowest = std::numeric_limits<double>::max();
    for (const auto& [peak, width] : peak_and_width) {
        if (peak > threshold && 0.0 < width && width < narrowest) narrowest = width;
    }
    return narrowest;
}

}  // namespace plumora
