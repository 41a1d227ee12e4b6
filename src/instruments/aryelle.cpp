#include "instruments/aryelle.hpp"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include "plasma/ascending_wavelengths.hpp"
#include "plasma/grid_too_large.hpp"
#include "plasma/voigt_profile.hpp"

namespace plumora {

namespace {

// First index whose value is strictly greater than x (n if none); bisection,
// so on values that do not ascend it still returns an index in [0, n].
Eigen::Index first_above(const Eigen::VectorXd& v, double x) {
    Eigen::Index lo = 0, hi = v.size();
    while (lo < hi) {
        const Eigen::Index mid = lo + (hi - lo) / 2;
        if (x < v[mid]) hi = mid; else lo = mid + 1;
    }
    return lo;
}

// First index whose value is greater than or equal to x (n if none).
Eigen::Index first_not_below(const Eigen::VectorXd& v, double x) {
    Eigen::Index lo = 0, hi = v.size();
    while (lo < hi) {
        const Eigen::Index mid = lo + (hi - lo) / 2;
        if (v[mid] < x) lo = mid + 1; else hi = mid;
    }
    return lo;
}

// Points continuing the step `step` from `end` outwards (direction -1 or +1)
// up to the first at or beyond `reach` nm, nearest first; a point that does
// not move past the previous one (a step below its rounding) is skipped, and
// leftwards they stop at the last point above 0 nm. It takes at most
// margin_steps(end, step, reach, direction) steps.
std::vector<double> margin_points(double end, double step, double reach, int direction) {
    const double goal = end + direction * reach;
    std::vector<double> points;
    double previous = end;
    for (std::int64_t j = 1; !(direction * (previous - goal) >= 0.0); ++j) {
        const double w = end + direction * (static_cast<double>(j) * step);
        if (!(w > 0.0)) break;
        if (direction * (w - previous) > 0.0) {
            points.push_back(w);
            previous = w;
        }
    }
    return points;
}

// The steps margin_points takes, bounded above, in doubles: those out to
// `reach`, leftwards no more than those out to 0 nm, and one for the
// quotient's rounding.
double margin_steps(double end, double step, double reach, int direction) {
    const double span = direction < 0 && end < reach ? end : reach;
    return std::ceil(span / step) + 1.0;
}

}  // namespace

AryelleGrid aryelle_simulation_wavelengths(const double* wavelengths, std::int64_t n, const char* who) {
    AryelleGrid grid;
    if (n < 2) {
        grid.wavelengths.assign(wavelengths, wavelengths + n);
        return grid;
    }
    const double first = wavelengths[0], last = wavelengths[n - 1];
    const double first_step = wavelengths[1] - first, last_step = last - wavelengths[n - 2];
    const double first_reach = 4.0 * aryelle_sigma(first), last_reach = 4.0 * aryelle_sigma(last);
    // The memory budget, before anything is allocated; the larger margin names its step.
    const double left = margin_steps(first, first_step, first_reach, -1);
    const double right = margin_steps(last, last_step, last_reach, +1);
    std::ostringstream source;
    source.precision(17);
    if (left >= right) {
        source << "the first input step, wavelengths[1] - wavelengths[0], continued out to 4 sigma = " << first_reach
               << " nm below wavelengths[0] = " << first << " nm (" << left
               << " points): sample the spectrum evenly or drop its first point";
    } else {
        source << "the last input step, wavelengths[n - 1] - wavelengths[n - 2], continued out to 4 sigma = "
               << last_reach << " nm above wavelengths[n - 1] = " << last << " nm (" << right
               << " points): sample the spectrum evenly or drop its last point";
    }
    require_allocatable_points(static_cast<double>(n) + left + right, who, "an Aryelle grid",
                               left >= right ? first_step : last_step, "nm", source.str());

    const std::vector<double> below = margin_points(first, first_step, first_reach, -1);
    const std::vector<double> above = margin_points(last, last_step, last_reach, +1);
    grid.lead = static_cast<std::int64_t>(below.size());
    grid.wavelengths.reserve(below.size() + static_cast<std::size_t>(n) + above.size());
    grid.wavelengths.assign(below.rbegin(), below.rend());
    grid.wavelengths.insert(grid.wavelengths.end(), wavelengths, wavelengths + n);
    grid.wavelengths.insert(grid.wavelengths.end(), above.begin(), above.end());
    return grid;
}

Eigen::VectorXd Aryelle::calculate_spectrum(const Eigen::VectorXd& wavelengths,
                                            const PlasmaModel& model) const {
    const Eigen::Index n = wavelengths.size();
    if (n < 2) {
        throw std::invalid_argument("Aryelle.calculate_spectrum: at least two wavelengths are needed, got " +
                                    std::to_string(n));
    }
    require_spectrum_wavelengths(wavelengths.data(), n, "Aryelle.calculate_spectrum", "wavelengths");
    const AryelleGrid grid = aryelle_simulation_wavelengths(wavelengths.data(), n, "Aryelle.calculate_spectrum");
    const Eigen::VectorXd points =
        Eigen::Map<const Eigen::VectorXd>(grid.wavelengths.data(), static_cast<Eigen::Index>(grid.wavelengths.size()));
    const Eigen::VectorXd irr = model.calculate_irradiance(points);
    if (irr.size() != points.size()) {
        throw std::runtime_error("Aryelle.calculate_spectrum: the model returned " +
                                 std::to_string(irr.size()) + " values for " + std::to_string(points.size()) +
                                 " wavelengths");
    }
    Eigen::VectorXd result = Eigen::VectorXd::Zero(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        const double w = wavelengths[i];
        const double s = aryelle_sigma(w);
        const Eigen::Index p = first_above(points, w - 4.0 * s);
        const Eigen::Index q = first_not_below(points, w + 4.0 * s);
        double sum = 0.0;
        for (Eigen::Index j = p + 1; j < q; ++j) {
            const double g0 = voigt_profile(w - points[j - 1], s, 0.0);
            const double g1 = voigt_profile(w - points[j], s, 0.0);
            sum += (g0 * irr[j - 1] + g1 * irr[j]) * (points[j] - points[j - 1]) * 0.5;
        }
        result[i] = sum;
    }
    return result;
}

std::shared_ptr<Instrument> Aryelle::clone() const { return std::make_shared<Aryelle>(); }

}  // namespace plumora
