// The flat experiment record and the flat parameter vector.
//
// Every flat request (compute_loss and the derivative entry points) flattens
// its Experiment into one EnzymeConstData: the atomic data of the composition,
// the measured spectrum, the loss settings, the simulation grid, the
// instrument's kernels already in the frequency domain and the per-line arrays
// aki and stark_mult. Grids that no kernel of the instrument reads are not
// built: the fine grid for Aryelle, the global grid for ChemCam. Everything in
// it is a constant of every derivative; only the parameter vector and the
// per-line arrays vary. The record owns all its storage, keeps no pointer into
// the Experiment or the process-wide tables and lives for one request; only
// its immutable Voigt kernels may be shared with the kernel cache
// (voigt_kernel_cache.hpp).
//
// Parameter vector (n = n_elements, L = n_layers), the model block first:
//   LTEModel           T, n_e, length, ratio of each element             n + 3
//   LTELayers          per layer i: T, n_e, length, ratios of layer i    (n + 3) L
//   LTESharedLayers    per layer i: T_i, n_e_i, length_i; shared ratios  3 L + n
//   LTETimeIntegrated  LTEModel block, then the ten start/end/tau values
//                      and integration_time                              n + 13
//   LTETwoTime         LTEModel block, then early T, n_e, length, late
//                      T, n_e, length, weight_early                      n + 10
// then scale_factor when fit_scale, then scale_vio and scale_visnir for
// ChemCam. Elements are those of get_element_names (for LTELayers layer 0's
// composition, used for every layer).
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fitting/experiment.hpp"
#include "flat/even_kernel_convolution.hpp"
#include "plasma/plasma_data.hpp"

namespace plumora {

// Plasma model codes, from the model's dynamic type.
enum class ModelKind : std::int32_t {
    LTEModel = 0,  // also any model that matches no class below
    // 1 is never produced
    LTELayers = 2,
    LTETimeIntegrated = 3,
    LTETwoTime = 4,
    LTESharedLayers = 5,
};

// Instrument codes, from the instrument's dynamic type.
enum class InstrumentKind : std::int32_t {
    GenericSpectrometer = 0,  // also any instrument that matches no class below
    SlopingSpectrometer = 1,
    ChemCam = 2,
    Aryelle = 3,
};

// The record begins with the PlasmaData of the composition, so the record
// itself is handed to every kernel that expects a physics::PlasmaData.
struct EnzymeConstData : physics::PlasmaData {
    // One ChemCam detector range; n_points = 0 marks an empty range (every
    // count 0, every vector empty), which every consumer skips.
    struct CCDRange {
        std::int64_t first_index = 0;  // index into wavelengths of the first point inside
        std::int64_t n_points = 0;     // last inside index - first_index + 1
        std::int64_t grid_size = 0;
        double grid_step = 0.0;        // nm, the fine step
        std::int64_t grid_lead = 0;    // grid points before the span's own fine grid
        std::int64_t grid_window = 0;  // points of the span's own fine grid
        std::vector<double> grid;      // nm, the range's fine grid, widened
        std::vector<double> wavelengths;  // nm, measured wavelengths of the span
        std::shared_ptr<const EvenKernelConvolution> kernel;  // Gaussian kernel
    };

    std::int32_t n_params = 0;
    std::int32_t model_kind = 0;       // ModelKind code
    std::int32_t instrument_kind = 0;  // InstrumentKind code
    std::vector<double> grid;          // nm, simulation grid (Sloping: sloping_wavelengths;
                                       // Aryelle: its evaluation wavelengths; empty for ChemCam)
    std::int64_t grid_size = 0;
    double grid_step = 0.0;            // nm, the fine step (Generic), grid[1] - grid[0] (Sloping)
    // The measured wavelengths' own grid inside the simulation grid, which
    // instruments widen so that light from beyond the first and last
    // wavelength reaches them: its grid_window points are grid points
    // grid_lead onwards.
    std::int64_t grid_lead = 0;
    std::int64_t grid_window = 0;
    std::vector<double> wavelengths;   // nm, measured wavelengths
    std::int64_t n_out = 0;            // length of every simulated spectrum
    std::vector<double> y_true;        // measured irradiance, n_out values
    std::vector<double> loss_weights;  // empty, or n_out values
    std::shared_ptr<const EvenKernelConvolution> kernel;  // Generic: Voigt kernel
    std::vector<std::complex<double>> kernel_fft;  // Sloping kernel, frequency domain
    std::int64_t fft_size = 0;         // power of two; 0 where kernel_fft is empty
    std::int32_t loss_type = 0;        // LossType code
    std::int32_t normalization_type = 0;  // NormalizationType code
    bool fit_scale = false;            // normalization_type == OptimizedScaleNorm
    std::int32_t n_layers = 0;         // LTELayers layers / LTESharedLayers temperatures
    std::int32_t integration_points = 0;  // LTETimeIntegrated
    std::vector<double> sloping_u_grid;       // uniform grid in u = ln(sigma(lambda)) / s1, widened
    std::vector<double> sloping_wavelengths;  // nm, the wavelengths of those points
    std::int64_t sloping_n = 0;               // points of both
    double sloping_du = 0.0;
    double sloping_sigma_slope = 0.0;      // s1: sigma(lambda) = s1 lambda + s0
    double sloping_sigma_intercept = 0.0;  // s0, nm
    std::vector<CCDRange> ccd_ranges;      // ChemCam: UV, VIO, VISNIR
    double aryelle_sigma_slope = 0.0;      // sigma(lambda) = slope lambda + intercept
    double aryelle_sigma_intercept = 0.0;  // nm
    std::vector<double> aki;               // s^-1, every line of line_groups in line order
    std::int64_t n_aki = 0;
    std::vector<double> stark_mult;        // Stark width multiplier, same order
};

// The element symbols of the experiment's model, in ascending order: layer 0's
// for LTELayers, the shared composition for LTESharedLayers, the (base)
// LTEModel's otherwise.
std::vector<std::string> get_element_names(const Experiment& experiment);

// Builds the record. First refuses a loss_type or normalization_type outside
// its enumeration (require_known_loss_settings, std::invalid_argument), then
// runs check_plasma_model (plasma_checks.hpp) on the experiment's model: a
// state without meaning, or atomic data missing for an element, fail before
// anything is built. Throws std::invalid_argument for
// fewer than two measured wavelengths, fewer irradiance values than
// wavelengths, measured wavelengths that are not finite, above 0 nm and strictly
// ascending, under WeightedL2Loss weights that are negative, not finite or
// all 0, and instrument widths the instrument refuses; std::runtime_error for
// non-empty loss_weights whose length differs from the measured spectrum.
EnzymeConstData build_const_data(const Experiment& experiment);

// The n_params values of the parameter vector, read from the experiment that
// `data` was built from. An LTELayers layer that lacks an element of layer 0
// throws std::out_of_range("map::at: layer <i> ... has no ratio for ...").
std::vector<double> build_param_vector(const Experiment& experiment, const EnzymeConstData& data);

// One name per parameter-vector entry, in vector order.
std::vector<std::string> build_param_names(const Experiment& experiment,
                                           const EnzymeConstData& data);

// Length of the model block for n elements and L layers; 0 for a code outside
// the table. The free scale, when present, sits at this index, the ChemCam
// range scales after it.
constexpr std::int64_t model_block_length(ModelKind kind, std::int64_t n, std::int64_t layers) {
    switch (kind) {
        case ModelKind::LTEModel: return n + 3;
        case ModelKind::LTELayers: return (n + 3) * layers;
        case ModelKind::LTETimeIntegrated: return n + 13;
        case ModelKind::LTETwoTime: return n + 10;
        case ModelKind::LTESharedLayers: return 3 * layers + n;
    }
    return 0;
}

inline std::int64_t model_block_length(const EnzymeConstData& data) {
    return model_block_length(static_cast<ModelKind>(data.model_kind), data.n_elements,
                              data.n_layers);
}

}  // namespace plumora
