#include "instruments/aryelle.hpp"

#include <stdexcept>
#include <string>

#include "plasma/ascending_wavelengths.hpp"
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

}  // namespace

Eigen::VectorXd Aryelle::calculate_spectrum(const Eigen::VectorXd& wavelengths,
                                            const PlasmaModel& model) const {
    require_ascending_wavelengths(wavelengths.data(), wavelengths.size(), "Aryelle.calculate_spectrum",
                                  "wavelengths");
    const Eigen::VectorXd irr = model.calculate_irradiance(wavelengths);
    const Eigen::Index n = wavelengths.size();
    if (irr.size() != n) {
        throw std::runtime_error("Aryelle.calculate_spectrum: the model returned " +
                                 std::to_string(irr.size()) + " values for " + std::to_string(n) +
                                 " wavelengths");
    }
    Eigen::VectorXd result = Eigen::VectorXd::Zero(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        const double w = wavelengths[i];
        const double s = ARYELLE_SIGMA_SLOPE * w + ARYELLE_SIGMA_INTERCEPT;
        const Eigen::Index p = first_above(wavelengths, w - 4.0 * s);
        const Eigen::Index q = first_not_below(wavelengths, w + 4.0 * s);
        double sum = 0.0;
        for (Eigen::Index j = p + 1; j < q; ++j) {
            const double g0 = voigt_profile(w - wavelengths[j - 1], s, 0.0);
            const double g1 = voigt_profile(w - wavelengths[j], s, 0.0);
            sum += (g0 * irr[j - 1] + g1 * irr[j]) * (wavelengths[j] - wavelengths[j - 1]) * 0.5;
        }
        result[i] = sum;
    }
    return result;
}

std::shared_ptr<Instrument> Aryelle::clone() const { return std::make_shared<Aryelle>(); }

}  // namespace plumora
