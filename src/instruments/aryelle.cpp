#include "instruments/aryelle.hpp"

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
// not move past the previous one (a step below its rounding) is skipped.
std::vector<double> margin_points(double end, double step, double reach, int direction) {
    constexpr std::int64_t MAX_POINTS = std::int64_t{1} << 28;
    const double goal = end + direction * reach;
    std::vector<double> points;
    double previous = end;
    for (std::int64_t j = 1; !(direction * (previous - goal) >= 0.0); ++j) {
        if (j > MAX_POINTS || !(reach / step <= static_cast<double>(MAX_POINTS))) {
            std::ostringstream msg;
            msg.precision(17);
            msg << "Aryelle: continuing the end step of " << step << " nm out to 4 sigma = " << reach
                << " nm beyond " << end << " nm needs more than " << MAX_POINTS
                << " points; sample the spectrum evenly (its first and last steps set the margin)";
            throw GridTooLarge(msg.str());
        }
        const double w = end + direction * (static_cast<double>(j) * step);
        if (direction * (w - previous) > 0.0) {
            points.push_back(w);
            previous = w;
        }
    }
    return points;
}

}  // namespace

AryelleGrid aryelle_simulation_wavelengths(const double* wavelengths, std::int64_t n) {
    AryelleGrid grid;
    if (n < 2) {
        grid.wavelengths.assign(wavelengths, wavelengths + n);
        return grid;
    }
    const double first = wavelengths[0], last = wavelengths[n - 1];
    const std::vector<double> left =
        margin_points(first, wavelengths[1] - first, 4.0 * aryelle_sigma(first), -1);
    const std::vector<double> right =
        margin_points(last, last - wavelengths[n - 2], 4.0 * aryelle_sigma(last), +1);
    grid.lead = static_cast<std::int64_t>(left.size());
    grid.wavelengths.reserve(left.size() + static_cast<std::size_t>(n) + right.size());
    grid.wavelengths.assign(left.rbegin(), left.rend());
    grid.wavelengths.insert(grid.wavelengths.end(), wavelengths, wavelengths + n);
    grid.wavelengths.insert(grid.wavelengths.end(), right.begin(), right.end());
    return grid;
}

Eigen::VectorXd Aryelle::calculate_spectrum(const Eigen::VectorXd& wavelengths,
                                            const PlasmaModel& model) const {
    require_ascending_wavelengths(wavelengths.data(), wavelengths.size(), "Aryelle.calculate_spectrum",
                                  "wavelengths");
    const Eigen::Index n = wavelengths.size();
    const AryelleGrid grid = aryelle_simulation_wavelengths(wavelengths.data(), n);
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
