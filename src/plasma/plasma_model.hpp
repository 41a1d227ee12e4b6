// The interface through which instruments and experiments see a plasma.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Dense>

namespace plumora {

// A uniform grid of `size` points, `lead` of them before `first`: point i is
// first + (i - lead) step. An instrument widens the fine grid of the
// requested wavelengths by whole steps on both sides (with_margin), so the
// points of that grid keep their values on the wider one; the widened grid
// stops at its last point above 0 nm, since no light comes from below.
struct UniformGridLayout {
    // What set a fine grid's step: the first input step, or the narrowest
    // line FWHM over the fine samples per FWHM.
    enum class StepSource : std::uint8_t { first_step, narrowest_line };

    double first;
    double step;
    std::int64_t size;
    std::int64_t lead = 0;
    StepSource source = StepSource::first_step;

    // Point i, formed as every copy of the grid forms it.
    double at(std::int64_t i) const { return static_cast<double>(i - lead) * step + first; }

    // The same grid with `points` more on each side, less the leading points
    // at or below 0 nm (size and lead shrink by their number). For a positive
    // step.
    UniformGridLayout with_margin(std::int64_t points) const;
};

// Virtual slots in this order: calculate_irradiance, get_parameter,
// set_parameter, get_parameter_names, get_minimum_voigt_fwhm, clone, then the
// destructors.
class PlasmaModel {
public:
    // Spectral radiance on the grid (nm), W m^-3 sr^-1 per metre of wavelength.
    // Every model throws std::invalid_argument, naming the first offending
    // index, for wavelengths that are not finite, above 0 nm and strictly ascending.
    virtual Eigen::VectorXd calculate_irradiance(const Eigen::VectorXd& wavelengths) const = 0;
    virtual double& get_parameter(const std::string& name) = 0;
    virtual void set_parameter(const std::string& name, double value) = 0;
    virtual std::vector<std::string> get_parameter_names() const = 0;
    // Narrowest Voigt FWHM (nm) of the lines shown on the grid; the largest
    // finite double when there is none.
    virtual double get_minimum_voigt_fwhm(const Eigen::VectorXd& wavelengths) const = 0;
    virtual std::shared_ptr<PlasmaModel> clone() const = 0;
    virtual ~PlasmaModel() = default;

    // get_minimum_voigt_fwhm / get_fine_samples_per_fwhm().
    double get_fine_grid_spacing(const Eigen::VectorXd& wavelengths) const;
    // Uniform grid from wavelengths[0] to at or just past wavelengths[n - 1].
    // std::invalid_argument for fewer than two wavelengths, wavelengths that
    // are not finite and strictly ascending, or a step that does not advance.
    Eigen::VectorXd build_fine_wavelength_grid(const Eigen::VectorXd& wavelengths) const;
    // Its first point, step and size (at least 2), without building it: the
    // errors raised before the grid is allocated (std::invalid_argument for
    // the wavelengths, GridTooLarge for a grid too large to allocate, see
    // require_allocatable_grid).
    UniformGridLayout fine_wavelength_grid_layout(const Eigen::VectorXd& wavelengths) const;
};

// The error build_fine_wavelength_grid raises for a grid whose first two
// points do not ascend (std::invalid_argument, "a zero step").
void check_fine_grid_ascends(const UniformGridLayout& layout);

// Throws GridTooLarge (a std::bad_alloc, MemoryError in Python), naming `who`,
// the number of points, the step and where the step came from, when the
// memory that evaluating a spectrum on this fine grid takes cannot be
// allocated (require_allocatable_points, grid_too_large.hpp), before anything
// else is allocated.
void require_allocatable_grid(const UniformGridLayout& layout, const std::string& who);

}  // namespace plumora
