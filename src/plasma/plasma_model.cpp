#include "plasma/plasma_model.hpp"

#include <cmath>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "atomic/settings.hpp"
#include "plasma/ascending_wavelengths.hpp"
#include "plasma/grid_too_large.hpp"

namespace plumora {

namespace {

// The fine grid's step source in the words of a refusal.
std::string step_source(const UniformGridLayout& layout) {
    if (layout.source == UniformGridLayout::StepSource::first_step) {
        return "the first input step, wavelengths[1] - wavelengths[0]: sample the spectrum evenly or drop its "
               "first point";
    }
    std::ostringstream msg;
    msg.precision(17);
    msg << "the narrowest line FWHM over get_fine_samples_per_fwhm() = " << get_fine_samples_per_fwhm()
        << ": lower the samples per FWHM or narrow the window";
    return msg.str();
}

}  // namespace

UniformGridLayout UniformGridLayout::with_margin(std::int64_t points) const {
    UniformGridLayout wide{first, step, size + 2 * points, lead + points, source};
    // Points i <= lead - first / step lie at or below 0: an estimate of their
    // number, settled on the points as at() forms them (they ascend).
    std::int64_t below = 0;
    if (wide.size > 0 && !(wide.at(0) > 0.0)) {
        const double estimate = std::floor(static_cast<double>(wide.lead) - first / step) + 1.0;
        below = estimate >= static_cast<double>(wide.size) ? wide.size
                : estimate >= 1.0                          ? static_cast<std::int64_t>(estimate)
                                                           : 1;
        while (below > 1 && wide.at(below - 1) > 0.0) --below;
        while (below < wide.size && !(wide.at(below) > 0.0)) ++below;
    }
    wide.size -= below;
    wide.lead -= below;
    return wide;
}

void require_allocatable_grid(const UniformGridLayout& layout, const std::string& who) {
    require_allocatable_points(static_cast<double>(layout.size), who, "a fine grid", layout.step, "nm",
                               step_source(layout));
}

double PlasmaModel::get_fine_grid_spacing(const Eigen::VectorXd& wavelengths) const {
    return get_minimum_voigt_fwhm(wavelengths) / get_fine_samples_per_fwhm();
}

UniformGridLayout PlasmaModel::fine_wavelength_grid_layout(const Eigen::VectorXd& wavelengths) const {
    const Eigen::Index n = wavelengths.size();
    if (n < 2) {
        throw std::invalid_argument(
            "build_fine_wavelength_grid: the wavelength grid needs at least two points, got " + std::to_string(n));
    }
    require_ascending_wavelengths(wavelengths.data(), n, "build_fine_wavelength_grid", "wavelengths");
    const double first = wavelengths[0];
    const double input_step = wavelengths[1] - first;
    const double fine_step = get_minimum_voigt_fwhm(wavelengths) / get_fine_samples_per_fwhm();
    const bool from_input = input_step < fine_step;
    const double step = from_input ? input_step : fine_step;

    UniformGridLayout layout{first, step, 2, 0,
                             from_input ? UniformGridLayout::StepSource::first_step
                                        : UniformGridLayout::StepSource::narrowest_line};
    // The count in doubles, so that one beyond 64 bits is refused, not
    // wrapped. A NaN or negative step keeps 2 points, and so does a step that
    // does not advance from w[0] (zero, or below its rounding) when its count
    // is beyond 64 bits: check_fine_grid_ascends refuses them in its words.
    constexpr double TWO_TO_63 = 9223372036854775808.0;
    const double k = std::ceil((wavelengths[n - 1] - first) / step);
    if (k >= 2.0 && (k < TWO_TO_63 || layout.at(1) > layout.at(0))) {
        require_allocatable_points(k + 1.0, "build_fine_wavelength_grid", "a fine grid", step, "nm",
                                   step_source(layout));
        layout.size = static_cast<std::int64_t>(k) + 1;
    }
    return layout;
}

void check_fine_grid_ascends(const UniformGridLayout& layout) {
    // The grid's first two points, as build_fine_wavelength_grid computes them.
    if (!(layout.at(1) > layout.at(0))) {
        // A zero, negative or NaN step, or one below the rounding of w[0]: the
        // fine grid would not ascend.
        std::ostringstream msg;
        msg.precision(17);
        msg << "build_fine_wavelength_grid: a fine step of " << layout.step << " nm does not advance from "
            << layout.first << " nm (a zero step); the narrowest line FWHM over get_fine_samples_per_fwhm() = "
            << get_fine_samples_per_fwhm() << " must give a positive step: set a positive, finite "
            << "number of samples per FWHM";
        throw std::invalid_argument(msg.str());
    }
}

Eigen::VectorXd PlasmaModel::build_fine_wavelength_grid(const Eigen::VectorXd& wavelengths) const {
    const UniformGridLayout layout = fine_wavelength_grid_layout(wavelengths);
    Eigen::VectorXd grid(layout.size);
    for (std::int64_t i = 0; i < layout.size; ++i) grid[i] = layout.at(i);
    check_fine_grid_ascends(layout);
    return grid;
}

}  // namespace plumora
