#include "plasma/plasma_model.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

#include "atomic/settings.hpp"
#include "plasma/ascending_wavelengths.hpp"
#include "plasma/grid_too_large.hpp"

namespace plumora {

namespace {

// ceil'd quotient to a 64-bit count; NaN or a value that does not fit gives
// the most negative value (as a hardware truncation would).
std::int64_t to_count(double x) {
    constexpr double two63 = 9223372036854775808.0;
    if (!(x >= -two63 && x < two63)) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

}  // namespace

void require_allocatable_grid(const UniformGridLayout& layout, const std::string& who) {
    constexpr std::int64_t MAX_POINTS = std::numeric_limits<std::int64_t>::max() / FINE_POINT_BYTES;
    void* probe = nullptr;
    if (layout.size >= 0 && layout.size <= MAX_POINTS) {
        probe = ::operator new(static_cast<std::size_t>(layout.size * FINE_POINT_BYTES), std::nothrow);
    }
    if (probe != nullptr) {
        ::operator delete(probe);
        return;
    }
    std::ostringstream msg;
    msg.precision(17);
    msg << who << ": a fine grid of " << layout.size << " points at a step of " << layout.step
        << " nm is too large to allocate (" << FINE_POINT_BYTES << " bytes a point); the step is ";
    if (layout.source == UniformGridLayout::StepSource::first_step) {
        msg << "the first input step, wavelengths[1] - wavelengths[0]: sample the spectrum evenly or drop "
               "its first point";
    } else {
        msg << "the narrowest line FWHM over get_fine_samples_per_fwhm() = " << get_fine_samples_per_fwhm()
            << ": lower the samples per FWHM or narrow the window";
    }
    throw GridTooLarge(msg.str());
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

    const std::int64_t k = to_count(std::ceil((wavelengths[n - 1] - first) / step));
    const UniformGridLayout layout{first, step, k >= 2 ? k + 1 : 2, 0,
                                   from_input ? UniformGridLayout::StepSource::first_step
                                              : UniformGridLayout::StepSource::narrowest_line};
    require_allocatable_grid(layout, "build_fine_wavelength_grid");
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
