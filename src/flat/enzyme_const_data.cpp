/*
 * Flattens an Experiment into the EnzymeConstData record, and reads the matching parameter vector
 * and its names. build_const_data sorts the model and instrument into kind codes by dynamic type.
 * It loads the atomic data of get_element_names' elements and copies the measured spectrum and
 * loss settings. It then builds the simulation grid and kernels for the instrument kind through
 * the helpers in the anonymous namespace. build_param_vector and build_param_names walk the same
 * model_kind switch in the same order, so entry k of each describes the same parameter. Both need
 * a record built from the same experiment, since they take model_kind, n_layers, fit_scale and
 * instrument_kind from it.
 */
#include "flat/enzyme_const_data.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "atomic/message_text.hpp"
#include "atomic/settings.hpp"
#include "fitting/loss_weights.hpp"
#include "flat/fft.hpp"
#include "flat/voigt_kernel_cache.hpp"
#include "instruments/aryelle.hpp"
#include "instruments/chemcam.hpp"
#include "instruments/chemcam_ranges.hpp"
#include "instruments/generic_spectrometer.hpp"
#include "instruments/instrument_widths.hpp"
#include "instruments/kernel_extent.hpp"
#include "instruments/sloping_spectrometer.hpp"
#include "plasma/ascending_wavelengths.hpp"
#include "plasma/lte_layers.hpp"
#include "plasma/lte_model.hpp"
#include "plasma/lte_time_models.hpp"
#include "plasma/plasma_checks.hpp"

namespace plumora {

namespace {

// Any model that matches none of the four tests gets code 0, and code 1 is never returned. A model
// outside the LTEModel hierarchy also gets code 0; get_element_names then throws for it through
// base_lte_model.
ModelKind model_kind_of(const PlasmaModel& model) {
    // The time models derive from LTEModel: test them before the fall-back.
    if (dynamic_cast<const LTELayers*>(&model)) return ModelKind::LTELayers;
    if (dynamic_cast<const LTESharedLayers*>(&model)) return ModelKind::LTESharedLayers;
    if (dynamic_cast<const LTETimeIntegrated*>(&model)) return ModelKind::LTETimeIntegrated;
    if (dynamic_cast<const LTETwoTime*>(&model)) return ModelKind::LTETwoTime;
    return ModelKind::LTEModel;
}

// An instrument that matches none of the three classes gets code 0. The GenericSpectrometer case
// of build_const_data then throws unless it really is a GenericSpectrometer.
InstrumentKind instrument_kind_of(const Instrument& instrument) {
    if (dynamic_cast<const ChemCam*>(&instrument)) return InstrumentKind::ChemCam;
    if (dynamic_cast<const SlopingSpectrometer*>(&instrument)) {
        return InstrumentKind::SlopingSpectrometer;
    }
    if (dynamic_cast<const Aryelle*>(&instrument)) return InstrumentKind::Aryelle;
    return InstrumentKind::GenericSpectrometer;
}

// The LTEModel whose fields form the block of model kind 0, 3 and 4.
const LTEModel& base_lte_model(const PlasmaModel& model) {
    // A pointer dynamic_cast gives null instead of throwing, and that null becomes the
    // invalid_argument below.
    const auto* lte = dynamic_cast<const LTEModel*>(&model);
    if (lte == nullptr) {
        throw std::invalid_argument(
            "flat pipeline: the plasma model is none of LTEModel, LTELayers, LTESharedLayers, "
            "LTETimeIntegrated, LTETwoTime");
    }
    return *lte;
}

// std::map iterates in key order, so the symbols come out ascending. That order fixes the element
// order of both the parameter vector and the names.
std::vector<std::string> keys_of(const std::map<std::string, double>& ratios) {
    std::vector<std::string> keys;
    keys.reserve(ratios.size());
    for (const auto& [symbol, ratio] : ratios) keys.push_back(symbol);
    return keys;
}

// Copies the Eigen data so that the record owns its storage; an empty vector gives an empty copy.
std::vector<double> to_std(const Eigen::VectorXd& v) { return {v.data(), v.data() + v.size()}; }

// The model's fine grid of `wavelengths`, widened on both sides by the half
// width of the Voigt kernel (sigma, gamma) in whole fine steps, built straight
// into the record's fields; the kernel's convolution for a signal of that
// length. The wavelengths' own grid keeps its points bit for bit.
void set_widened_fine_grid(const PlasmaModel& model, const Eigen::VectorXd& wavelengths, double sigma,
                           double gamma, double accuracy, std::vector<double>& field, std::int64_t& size,
                           double& step, std::int64_t& lead, std::int64_t& window,
                           std::shared_ptr<const EvenKernelConvolution>& kernel) {
    // The model's own fine grid for these wavelengths. Its step becomes the convolution step, so
    // the margin below is counted in these steps.
    const UniformGridLayout own = model.fine_wavelength_grid_layout(wavelengths);
    check_fine_grid_ascends(own);
    step = own.at(1) - own.at(0);
    // Widening lets the kernel near the first and last wavelength collect light from beyond them.
    // window stays own.size: for a 100-point own grid the own points sit at widened indices lead
    // to lead + 99, whatever the margin.
    const UniformGridLayout layout =
        own.with_margin(kernel_half_width(compute_kernel_extent(sigma, gamma, accuracy), step));
    // Refuses a layout too large to allocate before resize tries to allocate it.
    require_allocatable_grid(layout, "build_const_data");
    field.resize(static_cast<std::size_t>(layout.size));
    for (std::int64_t i = 0; i < layout.size; ++i) field[i] = layout.at(i);
    size = layout.size;
    lead = layout.lead;
    window = own.size;
    // The kernel is built for the widened length size, not for window, because the convolution
    // runs over the whole widened grid.
    kernel = voigt_kernel_convolution(size, sigma, gamma, accuracy, step);
}

// What building the model's fine grid of `wavelengths` checks, for a grid that
// no kernel reads: the wavelengths, the model's line list (its errors pass
// through), the size the grid could be allocated at, and that it ascends.
void check_fine_grid(const PlasmaModel& model, const Eigen::VectorXd& wavelengths) {
    // Only the checks of the layout are kept and the layout itself is discarded, since ChemCam and
    // Aryelle simulate on grids of their own.
    check_fine_grid_ascends(model.fine_wavelength_grid_layout(wavelengths));
}

void build_sloping_part(const SlopingSpectrometer& sloping, EnzymeConstData& data) {
    // Only an exact 0 is refused here; the widths across the measured span are then checked by
    // require_sloping_widths.
    if (sloping.fwhm_slope == 0.0) {
        throw std::invalid_argument(
            "build_const_data: SlopingSpectrometer.fwhm_slope must not be 0 (the change of "
            "variable divides by it)");
    }
    require_sloping_widths(sloping.fwhm_slope, sloping.fwhm_intercept, data.wavelengths.front(),
                           data.wavelengths.back(), "build_const_data: SlopingSpectrometer");
    // Converts the FWHM line to the sigma line sigma(lambda) = s1 lambda + s0, from which the
    // sloping grid and its kernel samples are built.
    const double s1 = sloping.fwhm_slope / FWHM_PER_SIGMA;
    const double s0 = sloping.fwhm_intercept / FWHM_PER_SIGMA;
    const std::int64_t n = data.n_out;
    data.sloping_sigma_slope = s1;
    data.sloping_sigma_intercept = s0;
    // The grid is uniform in u, not in wavelength. Its lead and reach come from the same call, so
    // the grid widening and the kernel extent agree.
    SlopingGrid grid = sloping_grid(data.wavelengths.front(), data.wavelengths.back(), n, s1, s0, "build_const_data");
    const std::int64_t reach = grid.reach;
    data.sloping_du = grid.du;
    data.sloping_n = static_cast<std::int64_t>(grid.wavelengths.size());
    data.sloping_u_grid = std::move(grid.u);
    data.sloping_wavelengths = std::move(grid.wavelengths);
    // grid is a copy of sloping_wavelengths, so both hold the same points. grid_step is only their
    // first spacing, because wavelengths spaced evenly in u are in general unevenly spaced in
    // lambda.
    data.grid = data.sloping_wavelengths;
    data.grid_size = data.sloping_n;
    data.grid_step = data.grid[1] - data.grid[0];
    data.grid_lead = grid.lead;
    // The window is the n measured wavelengths, starting at grid index grid_lead.
    data.grid_window = n;

    // The kernel by offset in wrap-around order, transformed; zero padding to
    // the grid plus twice the reach makes the circular convolution linear.
    const std::vector<double> samples = sloping_kernel_samples(n, grid.du, reach);
    const std::int64_t d = sloping_convolution_length(data.sloping_n, reach);
    data.fft_size = d;
    data.kernel_fft.assign(static_cast<std::size_t>(d), std::complex<double>(0.0, 0.0));
    // Offset m goes to slot (m + d) % d, and adding d keeps the index nonnegative. For example,
    // with d = 8 and reach 2, offsets -2..2 fill slots 6, 7, 0, 1, 2, and the other slots stay
    // zero.
    for (std::int64_t m = -reach; m <= reach; ++m) data.kernel_fft[(m + d) % d] = samples[m + reach];
    // Transformed in place once at build time, so the record holds this kernel in the frequency
    // domain.
    fft_inplace(data.kernel_fft.data(), d);
}

void build_chemcam_part(const PlasmaModel& model, const Eigen::VectorXd& wavelengths,
                        EnzymeConstData& data) {
    // There are always three slots, in the table's UV, VIO, VISNIR order, even when a range holds
    // no measured wavelength, so consumers can index ranges by position.
    data.ccd_ranges.resize(3);
    for (int r = 0; r < 3; ++r) {
        const double lower = CHEMCAM_CCD_RANGES[r][0];
        const double upper = CHEMCAM_CCD_RANGES[r][1];
        // Each range has its own Gaussian width; gamma 0 below makes its Voigt kernel purely
        // Gaussian.
        const double sigma = CHEMCAM_CCD_RANGES[r][2] * CHEMCAM_FWHM_TO_SIGMA;
        const auto span = chemcam_range_span(wavelengths, lower, upper);
        if (!span) continue;  // empty range: every field stays 0
        const auto [first, last] = *span;
        EnzymeConstData::CCDRange& range = data.ccd_ranges[r];
        range.first_index = first;
        // The span is inclusive: first 10 and last 19 give 10 points.
        range.n_points = last - first + 1;
        range.wavelengths.assign(wavelengths.data() + first, wavelengths.data() + last + 1);
        // A lone wavelength gets the object path's two-point grid.
        const Eigen::VectorXd grid_wavelengths =
            chemcam_range_grid_wavelengths(wavelengths, first, last, sigma, data.accuracy);
        // Each range gets its own widened fine grid and kernel; no global grid is built for
        // ChemCam, so data.grid stays empty.
        set_widened_fine_grid(model, grid_wavelengths, sigma, 0.0, data.accuracy, range.grid, range.grid_size,
                              range.grid_step, range.grid_lead, range.grid_window, range.kernel);
    }
}

}  // namespace

// layers.at(0) throws std::out_of_range for an LTELayers with no layers. The two layered classes
// are tested before the base LTEModel fall-back.
std::vector<std::string> get_element_names(const Experiment& experiment) {
    const PlasmaModel& model = *experiment.plasma_model;
    if (const auto* layers = dynamic_cast<const LTELayers*>(&model)) {
        return keys_of(layers->layers.at(0).element_ratio);
    }
    if (const auto* shared = dynamic_cast<const LTESharedLayers*>(&model)) {
        return keys_of(shared->element_ratio);
    }
    return keys_of(base_lte_model(model).element_ratio);
}

EnzymeConstData build_const_data(const Experiment& experiment) {
    require_known_loss_settings(experiment.loss_type, experiment.normalization_type, "build_const_data");
    EnzymeConstData data;
    const PlasmaModel& model = *experiment.plasma_model;
    check_plasma_model(model);
    const Instrument& instrument = *experiment.instrument;
    // The codes are set first, because the later switches, n_params and the pair tables are all
    // indexed by them.
    data.model_kind = static_cast<std::int32_t>(model_kind_of(model));
    data.instrument_kind = static_cast<std::int32_t>(instrument_kind_of(instrument));

    const std::vector<std::string> elements = get_element_names(experiment);
    // Assigns only the PlasmaData base of the record, leaving the flat fields at their defaults
    // for the steps below.
    static_cast<physics::PlasmaData&>(data) =
        physics::build_data_from_elements(elements, checked_accuracy());

    // Flattens the lines group by group into aki and stark_mult in one shared order, so index j of
    // both names the same line; n_aki is their common length.
    for (const physics::IonLineData& group : data.line_groups) {
        for (const EmissionLine& line : group.lines) {
            data.aki.push_back(line.aki);
            data.stark_mult.push_back(line.stark_mult);
        }
    }
    data.n_aki = static_cast<std::int64_t>(data.aki.size());

    const Eigen::VectorXd& wavelengths = experiment.true_spectrum.wavelengths;
    const Eigen::VectorXd& irradiance = experiment.true_spectrum.irradiance;
    if (wavelengths.size() < 2) {
        throw std::invalid_argument(
            "build_const_data: the measured spectrum needs at least two wavelengths, got " +
            std::to_string(wavelengths.size()));
    }
    // Extra irradiance values are allowed; only the first n_out of them are copied.
    if (irradiance.size() < wavelengths.size()) {
        throw std::invalid_argument("build_const_data: the measured spectrum has " +
                                    std::to_string(wavelengths.size()) + " wavelengths but only " +
                                    std::to_string(irradiance.size()) + " irradiance values");
    }
    require_spectrum_wavelengths(wavelengths.data(), wavelengths.size(), "build_const_data",
                                 "true_spectrum.wavelengths");
    data.wavelengths = to_std(wavelengths);
    data.n_out = wavelengths.size();
    data.y_true.assign(irradiance.data(), irradiance.data() + data.n_out);

    const Eigen::VectorXd& weights = experiment.loss_weights;
    // Empty weights are accepted and copied as an empty vector; any other length must equal n_out.
    if (weights.size() != 0 && weights.size() != data.n_out) {
        throw std::runtime_error("Experiment.loss_weights length (" +
                                 std::to_string(weights.size()) +
                                 ") must match true_spectrum length (" +
                                 std::to_string(data.n_out) + ")");
    }
    // Weights are validated only under WeightedL2Loss; under other losses they are copied
    // unchecked.
    if (experiment.loss_type == WeightedL2Loss) {
        require_valid_loss_weights(weights.data(), weights.size(), "build_const_data");
    }
    data.loss_weights = to_std(weights);
    // The widths are validated before any grid is built, so a bad sigma or gamma fails with the
    // instrument's own message.
    if (const auto* generic = dynamic_cast<const GenericSpectrometer*>(&instrument)) {
        require_voigt_widths(generic->sigma, generic->gamma, "build_const_data: GenericSpectrometer");
    }

    data.loss_type = static_cast<std::int32_t>(experiment.loss_type);
    data.normalization_type = static_cast<std::int32_t>(experiment.normalization_type);
    // When set, fit_scale adds one free-scale entry right after the model block.
    data.fit_scale = data.normalization_type == static_cast<std::int32_t>(OptimizedScaleNorm);

    // Only the field that matches the model is set; n_layers and integration_points otherwise stay
    // 0.
    if (const auto* shared = dynamic_cast<const LTESharedLayers*>(&model)) {
        data.n_layers = static_cast<std::int32_t>(shared->temperatures.size());
    } else if (const auto* integrated = dynamic_cast<const LTETimeIntegrated*>(&model)) {
        data.integration_points = integrated->integration_points;
    } else if (const auto* layers = dynamic_cast<const LTELayers*>(&model)) {
        data.n_layers = static_cast<std::int32_t>(layers->layers.size());
    }

    // The simulation grid. The generic spectrometer's is the fine grid of the
    // measured wavelengths, widened by its kernel's reach; the sloping
    // spectrometer and Aryelle have their own; the ChemCam ranges have their
    // own fine grids. The fine grid of the measured wavelengths is only
    // checked for the instruments that read none, keeping the errors of
    // building it.
    switch (static_cast<InstrumentKind>(data.instrument_kind)) {
        case InstrumentKind::GenericSpectrometer: {
            // Code 0 also covers unmatched instruments, so this cast can fail here.
            const auto* generic = dynamic_cast<const GenericSpectrometer*>(&instrument);
            if (generic == nullptr) {
                throw std::invalid_argument(
                    "flat pipeline: the instrument is none of GenericSpectrometer, "
                    "SlopingSpectrometer, ChemCam, Aryelle");
            }
            set_widened_fine_grid(model, wavelengths, generic->sigma, generic->gamma, data.accuracy, data.grid,
                                  data.grid_size, data.grid_step, data.grid_lead, data.grid_window, data.kernel);
            break;
        }
        case InstrumentKind::SlopingSpectrometer:
            // This reference cast cannot throw, because the code came from a successful pointer
            // cast of the same object.
            build_sloping_part(dynamic_cast<const SlopingSpectrometer&>(instrument), data);
            break;
        case InstrumentKind::ChemCam:
            check_fine_grid(model, wavelengths);
            build_chemcam_part(model, wavelengths, data);
            break;
        case InstrumentKind::Aryelle: {
            check_fine_grid(model, wavelengths);
            data.aryelle_sigma_slope = ARYELLE_SIGMA_SLOPE;
            data.aryelle_sigma_intercept = ARYELLE_SIGMA_INTERCEPT;
            // The Aryelle grid is derived from the measured wavelengths alone, and data.kernel is
            // left null for it.
            AryelleGrid grid = aryelle_simulation_wavelengths(data.wavelengths.data(), data.n_out, "build_const_data");
            data.grid = std::move(grid.wavelengths);
            data.grid_size = static_cast<std::int64_t>(data.grid.size());
            data.grid_lead = grid.lead;
            data.grid_window = data.n_out;
            break;
        }
    }

    // Collects the generic kernel and every range kernel, null ones included (Sloping, Aryelle and
    // empty ranges), into one list.
    std::vector<const EvenKernelConvolution*> kernels = {data.kernel.get()};
    for (const EnzymeConstData::CCDRange& range : data.ccd_ranges) kernels.push_back(range.kernel.get());
    keep_only_voigt_kernels(kernels);

    // For example, an LTEModel with 4 elements under OptimizedScaleNorm with ChemCam gives 7 + 1 +
    // 2 = 10.
    data.n_params = static_cast<std::int32_t>(
        model_block_length(data) + (data.fit_scale ? 1 : 0) +
        (data.instrument_kind == static_cast<std::int32_t>(InstrumentKind::ChemCam) ? 2 : 0));
    return data;
}

std::vector<double> build_param_vector(const Experiment& experiment, const EnzymeConstData& data) {
    const std::vector<std::string> elements = get_element_names(experiment);
    // The vector is sized up front from n_params. push uses at(), so writing past n_params throws
    // std::out_of_range instead of growing the vector.
    std::vector<double> params(static_cast<std::size_t>(data.n_params), 0.0);
    std::size_t k = 0;
    auto push = [&](double value) { params.at(k++) = value; };
    // `layer` names the LTELayers layer in the message of a missing element.
    auto push_lte = [&](const LTEModel& lte, std::int32_t layer) {
        push(lte.temperature);
        push(lte.electron_density);
        push(lte.length);
        // Each layer's ratios are read in the order of the shared element list, not of its own map
        // keys.
        for (const std::string& symbol : elements) {
            const auto it = lte.element_ratio.find(symbol);
            if (it == lte.element_ratio.end()) {
                // Only a later LTELayers layer can lack an element of layer 0.
                throw std::out_of_range(
                    "map::at: layer " + std::to_string(layer) +
                    " of the LTELayers has no ratio for '" + echoed(symbol) +
                    "', which layer 0 holds: the flat pipeline gives every layer layer 0's elements; "
                    "add '" + echoed(symbol) + "' to that layer (a ratio of 0 is allowed)");
            }
            push(it->second);
        }
    };
    const PlasmaModel& model = *experiment.plasma_model;
    switch (static_cast<ModelKind>(data.model_kind)) {
        case ModelKind::LTEModel:
            push_lte(base_lte_model(model), 0);
            break;
        case ModelKind::LTELayers: {
            const auto& layers = dynamic_cast<const LTELayers&>(model).layers;
            // The layer count comes from the record, so the number of values written matches
            // n_params.
            for (std::int32_t i = 0; i < data.n_layers; ++i) push_lte(layers.at(i), i);
            break;
        }
        case ModelKind::LTESharedLayers: {
            const auto& shared = dynamic_cast<const LTESharedLayers&>(model);
            for (std::int32_t i = 0; i < data.n_layers; ++i) {
                push(shared.temperatures.at(i));
                push(shared.electron_densities.at(i));
                push(shared.lengths.at(i));
            }
            // at() throws std::out_of_range for an element missing from the shared map.
            for (const std::string& symbol : elements) push(shared.element_ratio.at(symbol));
            break;
        }
        case ModelKind::LTETimeIntegrated: {
            const auto& m = dynamic_cast<const LTETimeIntegrated&>(model);
            push_lte(m, 0);
            // The order of these ten values must match the names that build_param_names emits for
            // this kind.
            for (double v : {m.start_temperature, m.end_temperature, m.tau_temperature,
                             m.start_electron_density, m.end_electron_density,
                             m.tau_electron_density, m.start_length, m.end_length, m.tau_length,
                             m.integration_time}) {
                push(v);
            }
            break;
        }
        case ModelKind::LTETwoTime: {
            const auto& m = dynamic_cast<const LTETwoTime&>(model);
            push_lte(m, 0);
            for (double v : {m.early_temperature, m.early_electron_density, m.early_length,
                             m.late_temperature, m.late_electron_density, m.late_length,
                             m.weight_early}) {
                push(v);
            }
            break;
        }
    }
    // The free scale sits at index model_block_length, followed by the two ChemCam range scales,
    // the same order build_param_names uses.
    if (data.fit_scale) push(experiment.scale_factor);
    if (data.instrument_kind == static_cast<std::int32_t>(InstrumentKind::ChemCam)) {
        // This cast cannot fail, because the ChemCam code came from a successful cast of this
        // instrument.
        const auto& chemcam = dynamic_cast<const ChemCam&>(*experiment.instrument);
        push(chemcam.scale_vio);
        push(chemcam.scale_visnir);
    }
    return params;
}

// Names must follow build_param_vector's order exactly, entry for entry.
std::vector<std::string> build_param_names(const Experiment& experiment,
                                           const EnzymeConstData& data) {
    const std::vector<std::string> elements = get_element_names(experiment);
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(data.n_params));
    auto push_lte = [&](const std::string& prefix) {
        for (const char* name : {"temperature", "electron_density", "length"}) {
            names.push_back(prefix + name);
        }
        // Ratio names are the prefix plus the bare symbol; with no prefix they are just the
        // symbol.
        for (const std::string& symbol : elements) names.push_back(prefix + symbol);
    };
    // For example, layer_prefix(2) gives "layer_2_".
    auto layer_prefix = [](std::int32_t i) { return "layer_" + std::to_string(i) + "_"; };
    switch (static_cast<ModelKind>(data.model_kind)) {
        case ModelKind::LTEModel:
            push_lte("");
            break;
        case ModelKind::LTELayers:
            for (std::int32_t i = 0; i < data.n_layers; ++i) push_lte(layer_prefix(i));
            break;
        case ModelKind::LTESharedLayers:
            for (std::int32_t i = 0; i < data.n_layers; ++i) {
                for (const char* name : {"temperature", "electron_density", "length"}) {
                    names.push_back(layer_prefix(i) + name);
                }
            }
            // Shared ratios are named by the bare symbols, with no layer prefix, matching their
            // single block after the per-layer triples.
            names.insert(names.end(), elements.begin(), elements.end());
            break;
        case ModelKind::LTETimeIntegrated:
            push_lte("");
            for (const char* name :
                 {"start_temperature", "end_temperature", "tau_temperature",
                  "start_electron_density", "end_electron_density", "tau_electron_density",
                  "start_length", "end_length", "tau_length", "integration_time"}) {
                names.emplace_back(name);
            }
            break;
        case ModelKind::LTETwoTime:
            push_lte("");
            for (const char* name : {"early_temperature", "early_electron_density", "early_length",
                                     "late_temperature", "late_electron_density", "late_length",
                                     "weight_early"}) {
                names.emplace_back(name);
            }
            break;
    }
    if (data.fit_scale) names.emplace_back("scale_factor");
    if (data.instrument_kind == static_cast<std::int32_t>(InstrumentKind::ChemCam)) {
        names.emplace_back("scale_vio");
        names.emplace_back("scale_visnir");
    }
    return names;
}

}  // namespace plumora
