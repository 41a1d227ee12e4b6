/*
 * Computes the reference loss of an experiment and the small vector loss helpers around
 * loss_kernels. loss_func checks the loss and normalisation codes first, then the measured
 * spectrum, the weights and the wavelength grid, and only then asks the instrument to simulate. It
 * normalises the simulation and the measurement and scores them with the chosen kernel. The
 * helpers check only lengths, then call the same kernels, so both routes sum identically.
 */
#include "fitting/losses.hpp"

#include <stdexcept>
#include <string>

#include "fitting/loss_kernels.hpp"
#include "fitting/loss_weights.hpp"
#include "plasma/ascending_wavelengths.hpp"

namespace plumora {

namespace {

using namespace loss_kernels;

std::string count(Eigen::Index n) { return std::to_string(n); }

void require_equal_lengths(const char* caller, const char* first, const Eigen::VectorXd& a,
                           const char* second, const Eigen::VectorXd& b) {
    if (a.size() != b.size()) {
        throw std::invalid_argument(std::string(caller) + ": " + first + " has " + count(a.size()) +
                                    " values but " + second + " has " + count(b.size()));
    }
}

// Weights are read up to the spectrum's length; a longer vector is fine.
void require_enough_weights(const char* caller, const Eigen::VectorXd& weights, Eigen::Index n) {
    if (weights.size() < n) {
        throw std::invalid_argument(std::string(caller) + ": " + count(weights.size()) +
                                    " weights for a spectrum of " + count(n) + " values");
    }
}

}  // namespace

double loss_func(const Experiment& experiment) {
    // This check must come first: both switches below map any unknown code to MaxNorm or L2Loss
    // without complaint.
    require_known_loss_settings(experiment.loss_type, experiment.normalization_type, "loss");
    const Spectrum& measured = experiment.true_spectrum;
    require_scorable(measured, "loss");
    const Eigen::Index n = measured.wavelengths.size();
    const Eigen::VectorXd& irradiance = measured.irradiance;

    // A null pointer makes WeightedL2Loss fall back to the plain squared error, which is what
    // empty loss_weights mean.
    const double* weights = nullptr;
    if (experiment.loss_type == WeightedL2Loss && experiment.loss_weights.size() > 0) {
        // The length check must come before the validation, because require_valid_loss_weights
        // reads the first n values.
        require_enough_weights("loss", experiment.loss_weights, n);
        weights = experiment.loss_weights.data();
        require_valid_loss_weights(weights, n, "loss");
    }
    // The grid is checked before the simulation, so the instrument never sees invalid wavelengths.
    require_spectrum_wavelengths(measured.wavelengths.data(), n, "loss", "true_spectrum.wavelengths");

    const Eigen::VectorXd y = experiment.get_instrument().calculate_spectrum(
        measured.wavelengths, experiment.get_plasma_model());
    // A length mismatch here breaks the instrument's own contract, not the caller's input, hence
    // logic_error.
    if (y.size() != n) {
        throw std::logic_error("loss: the instrument returned " + count(y.size()) +
                               " values for " + count(n) + " wavelengths");
    }

    // Both spectra are brought to the measured maximum's scale; that maximum
    // is not guarded, so a zero one gives an infinite or NaN loss. Under
    // MaxNorm a simulation without a value above 0 (a plasma too cold to
    // emit, wavelengths outside every ChemCam range) is divided by 1, as on
    // the flat road; NaN values stay NaN.
    const double measured_max = irradiance.maxCoeff();
    Eigen::VectorXd a;
    switch (experiment.normalization_type) {
        // scale_factor is the experiment's free intensity scale, set from outside, so the
        // simulation is divided by it and by the measured maximum.
        case OptimizedScaleNorm:
            a = y / (experiment.scale_factor * measured_max);
            break;
        case AnalyticNorm: {
            // c is fitted against the raw measurement. For y = (2, 4) and irradiance = (1, 2), yy
            // = 20 and yr = 10, so c = 2; then a = y/(2·2) = (0.5, 1), b = (0.5, 1), and every
            // loss is 0.
            const double c = optimal_scale(y.data(), irradiance.data(), static_cast<std::size_t>(n));
            a = y / (c * measured_max);
            break;
        }
        case MaxNorm:
        default: {
            const double simulated_max = y.maxCoeff();
            // For y = (0, 3), a = (0, 1); an all-zero or all-negative y is passed through
            // unscaled.
            a = simulated_max > 0.0 ? Eigen::VectorXd(y / simulated_max) : y;
            break;
        }
    }
    const Eigen::VectorXd b = irradiance / measured_max;

    // IntensityWeightedLoss takes its weight from the simulated side here.
    return score(experiment.loss_type, a.data(), b.data(), a.data(), weights,
                 static_cast<std::size_t>(n));
}

// The same kernel as AnalyticNorm. For y_sim = (1, 1) and y_ref = (2, 2), c = 2 / 4 = 0.5, and
// y_sim / 0.5 equals y_ref.
double optimal_scale_factor(const Eigen::VectorXd& y_sim, const Eigen::VectorXd& y_ref) {
    require_equal_lengths("optimal_scale_factor", "y_sim", y_sim, "y_ref", y_ref);
    return optimal_scale(y_sim.data(), y_ref.data(), static_cast<std::size_t>(y_sim.size()));
}

// The arguments are non-const references only because they are passed straight to
// calculate_irradiance.
Eigen::VectorXd calculate_irradiance_test(PlasmaModel& model, Eigen::VectorXd& wavelengths) {
    return model.calculate_irradiance(wavelengths);
}

double l2loss(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    require_equal_lengths("l2loss", "a", a, "b", b);
    return squared_error_sum(a.data(), b.data(), static_cast<std::size_t>(a.size()));
}

double intensity_weighted_loss(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    require_equal_lengths("intensity_weighted_loss", "a", a, "b", b);
    // The weight source is a itself, as in loss_func, where a is the simulated side.
    return intensity_weighted_sum(a.data(), b.data(), a.data(), static_cast<std::size_t>(a.size()));
}

double l1loss(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    require_equal_lengths("l1loss", "a", a, "b", b);
    return absolute_error_sum(a.data(), b.data(), static_cast<std::size_t>(a.size()));
}

double log_l2loss(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    require_equal_lengths("log_l2loss", "a", a, "b", b);
    return log_squared_error_sum(a.data(), b.data(), static_cast<std::size_t>(a.size()));
}

double weighted_l2loss(const Eigen::VectorXd& a, const Eigen::VectorXd& b,
                       const Eigen::VectorXd& w) {
    require_equal_lengths("weighted_l2loss", "a", a, "b", b);
    const auto n = static_cast<std::size_t>(a.size());
    // Only the length of w is checked on this path; its values enter the sum as given.
    if (w.size() == 0) return squared_error_sum(a.data(), b.data(), n);
    require_enough_weights("weighted_l2loss", w, a.size());
    return weighted_squared_error_sum(a.data(), b.data(), w.data(), n);
}

}  // namespace plumora
