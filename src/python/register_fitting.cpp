// Bindings of spectra, experiments, losses and the flat pipeline's entry points.
#include "python/bindings.hpp"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "derivatives/entry_points.hpp"
#include "fitting/experiment.hpp"
#include "flat/loss.hpp"
#include "fitting/loss_types.hpp"
#include "fitting/losses.hpp"
#include "fitting/spectrum.hpp"

namespace plumora::bindings {

namespace {

// Declared ahead so the registration functions below can pass the docstrings. The texts are
// defined at the end of the file in this same unnamed namespace, so each declaration and its
// definition name one object with internal linkage.
extern const char* const SPECTRUM_DS;
extern const char* const LOSS_TYPE_DS;
extern const char* const NORMALIZATION_TYPE_DS;
extern const char* const EXPERIMENT_DS;
extern const char* const LOSS_WEIGHTS_DS;
extern const char* const CALCULATE_IRRADIANCE_TEST_DS;
extern const char* const OPTIMAL_SCALE_FACTOR_DS;
extern const char* const LOSS_DS;
extern const char* const COMPUTE_LOSS_DS;
extern const char* const GET_GRADIENTS_DS;
extern const char* const GET_JACOBIAN_DS;
extern const char* const GET_AKI_GRADIENT_DS;
extern const char* const SPECTRUM_VJP_AKI_DS;
extern const char* const GET_STARK_GRADIENT_DS;
extern const char* const SPECTRUM_VJP_STARK_DS;

// Any array-like, cast to float64 where needed; views keep their strides.
using DoubleArray = py::array_t<double, py::array::forcecast>;

// Element i as NumPy indexes it, whatever the stride; ndim must be 1. The
// conversion keeps a buffer that is not aligned for double (np.frombuffer at
// an odd offset), so the values are copied as bytes, never read through a
// double reference: one block for a contiguous array, eight bytes (a plain
// load) per element otherwise.
Eigen::VectorXd copy_vector(const DoubleArray& array) {
    // Length and byte stride of the only axis. The stride counts bytes. It is 16 for a view such
    // as a[::2] of a float64 array and -8 for a[::-1], because views keep their strides here.
    const py::ssize_t n = array.shape(0);
    const py::ssize_t stride = array.strides(0);
    // The untyped pointer of py::array: no double pointer to a misaligned address is formed.
    const auto* bytes = static_cast<const char*>(static_cast<const py::array&>(array).data());
    // The vector is sized before the empty check, so an empty input still yields a valid
    // zero-length vector.
    Eigen::VectorXd out(n);
    // With nothing to copy, returning here also keeps memcpy away from the data pointer of an
    // empty array.
    if (n == 0) return out;
    // Contiguous case: each step is exactly one double, so the n values sit back to back. For n =
    // 3 this is one memcpy of 24 bytes from offset 0.
    if (stride == static_cast<py::ssize_t>(sizeof(double))) {
        std::memcpy(out.data(), bytes, static_cast<std::size_t>(n) * sizeof(double));
    } else {
        // Strided case: element i starts i * stride bytes from element 0. That gives offsets 0,
        // 16, 32 for stride 16, or 0, -8, -16 for a reversed view, and each copy moves exactly one
        // double.
        for (py::ssize_t i = 0; i < n; ++i) std::memcpy(&out[i], bytes + i * stride, sizeof(double));
    }
    return out;
}

// Checks the dimension that copy_vector relies on, so a 2-D array raises RuntimeError instead of
// being read along its first axis only.
Eigen::VectorXd copy_1d(const DoubleArray& array) {
    if (array.ndim() != 1) throw std::runtime_error("Array must be 1-dimensional");
    return copy_vector(array);
}

// Builds a NumPy array from a size and a pointer with no base object, for which pybind11 copies
// the data. The result is independent of the vector, so every property read returns a fresh copy.
DoubleArray to_array(const Eigen::VectorXd& v) { return DoubleArray(v.size(), v.data()); }

// Hands out an object the experiment holds through a shared pointer, by
// reference: the Python object refers to it in place and keeps the experiment
// alive. A new Python object also keeps alive a capsule sharing ownership of
// the held copy, so replacing the experiment's model or instrument cannot free
// the native object under it: it keeps behaving as the copy it came from.
// While it lives, the same native object maps to this same Python object.
template <class Base>
py::object hand_out(py::handle experiment, const std::shared_ptr<Base>& held) {
    // reference_internal gives the wrapper no ownership and keeps the experiment alive while the
    // wrapper lives. If a live wrapper already exists for this native address and type, pybind11
    // returns that one instead of making a new one.
    py::object ref = py::cast(held.get(), py::return_value_policy::reference_internal, experiment);
    if (ref.ref_count() == 1) {  // a fresh wrapper, not a live one found again
        // The capsule owns a heap copy of the shared pointer, adding one owner of the held object.
        // Its destructor deletes that copy, which gives up the ownership when the capsule is
        // collected.
        py::capsule owner(new std::shared_ptr<Base>(held), [](void* p) {
            delete static_cast<std::shared_ptr<Base>*>(p);
        });
        // Ties the capsule to the wrapper, with ref as nurse and owner as patient: the capsule,
        // and with it the shared ownership, lasts until the wrapper itself is destroyed.
        py::detail::keep_alive_impl(ref, owner);
    }
    return ref;
}

// The Python object of an experiment that is already bound to Python.
py::object python_self(Experiment& e) { return py::cast(&e, py::return_value_policy::reference); }

// Serves both the plasma_model property getter and get_plasma_model. Both go through hand_out, so
// while a wrapper lives they return the same Python object for the same held model.
py::object held_model(Experiment& e) { return hand_out(python_self(e), e.plasma_model); }

// The same for the instrument: the instrument property and get_instrument share this getter.
py::object held_instrument(Experiment& e) { return hand_out(python_self(e), e.instrument); }

}  // namespace

// Spectrum keeps its own Eigen copies of both arrays. The properties copy on every read (to_array)
// and every write (copy_1d), so no NumPy array ever aliases the stored data.
void register_spectrum(py::module_& m) {
    py::class_<Spectrum>(m, "Spectrum", SPECTRUM_DS)
        .def(py::init([](const DoubleArray& wavelengths, const DoubleArray& irradiance) {
            // Dimension is checked first, so the size comparison after it compares lengths. A 2-D
            // input raises here even when its element count matches.
            if (wavelengths.ndim() != 1 || irradiance.ndim() != 1) {
                throw std::runtime_error("Arrays must be 1-dimensional");
            }
            if (wavelengths.size() != irradiance.size()) {
                throw std::runtime_error("Wavelength and irradiance arrays must have the same size");
            }
            // Both inputs are copied, so changing the NumPy arrays afterwards leaves the spectrum
            // as it is.
            return Spectrum{copy_vector(wavelengths), copy_vector(irradiance)};
        }))
        .def_property(
            "wavelengths", [](const Spectrum& s) { return to_array(s.wavelengths); },
            [](Spectrum& s, const DoubleArray& a) { s.wavelengths = copy_1d(a); })
        .def_property(
            "irradiance", [](const Spectrum& s) { return to_array(s.irradiance); },
            [](Spectrum& s, const DoubleArray& a) { s.irradiance = copy_1d(a); });
}

// export_values also puts every member into the module itself, so plumora.L2Loss and
// plumora.LossType.L2Loss name the same value.
void register_fitting_enums(py::module_& m) {
    py::enum_<LossType>(m, "LossType", LOSS_TYPE_DS)
        .value("L2Loss", L2Loss)
        .value("IntensityWeightedLoss", IntensityWeightedLoss)
        .value("L1Loss", L1Loss)
        .value("LogL2Loss", LogL2Loss)
        .value("WeightedL2Loss", WeightedL2Loss)
        .export_values();
    // Same pattern for normalization. MaxNorm is also the default of Experiment's constructor
    // below.
    py::enum_<NormalizationType>(m, "NormalizationType", NORMALIZATION_TYPE_DS)
        .value("MaxNorm", MaxNorm)
        .value("AnalyticNorm", AnalyticNorm)
        .value("OptimizedScaleNorm", OptimizedScaleNorm)
        .export_values();
}

// The default MaxNorm is turned into a Python object when this constructor is defined, so
// NormalizationType must already be registered by register_fitting_enums. Otherwise pybind11 fails
// at import.
void register_experiment(py::module_& m) {
    // Positional constructor order is loss_type, plasma_model, instrument, true_spectrum, then the
    // optional normalization_type. The plasma_model and instrument setters store clone() results
    // in place of the held objects, while a Python object handed out earlier keeps its old object
    // through its capsule. def_readwrite returns true_spectrum by reference into the experiment,
    // so editing its arrays edits the experiment. loss_weights reads as a fresh copy and is
    // replaced whole on write.
    py::class_<Experiment>(m, "Experiment", EXPERIMENT_DS)
        .def(py::init<LossType, const PlasmaModel&, const Instrument&, const Spectrum&,
                      NormalizationType>(),
             py::arg("loss_type"), py::arg("plasma_model"), py::arg("instrument"),
             py::arg("true_spectrum"), py::arg("normalization_type") = MaxNorm)
        // Enumerations are returned by value: a read value does not follow
        // later assignments.
        .def_property(
            "loss_type", [](const Experiment& e) { return e.loss_type; },
            [](Experiment& e, LossType t) { e.loss_type = t; })
        .def_property(
            "normalization_type", [](const Experiment& e) { return e.normalization_type; },
            [](Experiment& e, NormalizationType t) { e.normalization_type = t; })
        .def_property(
            "plasma_model", &held_model,
            [](Experiment& e, const PlasmaModel& model) { e.plasma_model = model.clone(); })
        .def_property(
            "instrument", &held_instrument,
            [](Experiment& e, const Instrument& instrument) { e.instrument = instrument.clone(); })
        .def_readwrite("true_spectrum", &Experiment::true_spectrum)
        .def_readwrite("scale_factor", &Experiment::scale_factor)
        .def_property(
            "loss_weights", [](const Experiment& e) { return Eigen::VectorXd(e.loss_weights); },
            [](Experiment& e, const Eigen::VectorXd& w) { e.loss_weights = w; }, LOSS_WEIGHTS_DS)
        .def("get_plasma_model", &held_model)
        .def("get_instrument", &held_instrument);
}

// The native functions are bound directly. pybind11 derives the argument and result conversions
// from their C++ signatures, so the Python signatures follow those declarations.
void register_fitting_functions(py::module_& m) {
    m.def("calculate_irradiance_test", &calculate_irradiance_test, CALCULATE_IRRADIANCE_TEST_DS);
    m.def("optimal_scale_factor", &optimal_scale_factor, OPTIMAL_SCALE_FACTOR_DS);
    // The flat pipeline's entry points, in this order: get_gradients,
    // compute_loss, get_jacobian, get_aki_gradient, spectrum_vjp_aki.
    m.def("get_gradients", &get_gradients, GET_GRADIENTS_DS);
    // compute_loss evaluates the same flat pipeline that get_gradients and get_jacobian
    // differentiate, so its value is the one those derivatives belong to.
    m.def("compute_loss", &compute_loss, COMPUTE_LOSS_DS);
    m.def("get_jacobian", &get_jacobian, GET_JACOBIAN_DS);
    // The Aki and Stark entry points share one line order, set out in GET_AKI_GRADIENT_DS, so
    // their arrays can be combined element by element.
    m.def("get_aki_gradient", &get_aki_gradient, GET_AKI_GRADIENT_DS);
    m.def("spectrum_vjp_aki", &spectrum_vjp_aki, SPECTRUM_VJP_AKI_DS);
}

// loss() is bound apart from the flat entry points. Its value can differ from compute_loss in the
// cases COMPUTE_LOSS_DS lists.
void register_loss(py::module_& m) { m.def("loss", &loss_func, LOSS_DS); }

// The Stark derivatives have their own registration function. Their results follow the line order
// of get_aki_gradient.
void register_stark_derivatives(py::module_& m) {
    m.def("get_stark_gradient", &get_stark_gradient, GET_STARK_GRADIENT_DS);
    m.def("spectrum_vjp_stark", &spectrum_vjp_stark, SPECTRUM_VJP_STARK_DS);
}

namespace {

// Every docstring is a constant-initialized pointer to a string literal, so it holds its value
// before any registration function runs. The leading indentation of each raw string stays in the
// text.
const char* const SPECTRUM_DS = R"(
          Container for spectroscopic data with wavelength-intensity pairs.

          Parameters
          ----------
          wavelengths : numpy.ndarray
              One-dimensional array of vacuum wavelengths in nm, of the same
              length as the irradiance.
          irradiance : numpy.ndarray
              One-dimensional array of irradiance values, one per wavelength.

          Attributes
          ----------
          wavelengths : numpy.ndarray
              Wavelengths in nm (a copy on every read).
          irradiance : numpy.ndarray
              Irradiance values (a copy on every read).

          Example
          -------
          >>> import numpy as np
          >>> import plumora
          >>> wl = np.linspace(200, 900, 1000)
          >>> intensity = np.random.rand(1000)
          >>> spectrum = plumora.Spectrum(wl, intensity)
      )";

// The members listed here follow the .value calls in register_fitting_enums. A new LossType member
// needs both a .value line and an entry in this text.
const char* const LOSS_TYPE_DS = R"(
          Enumeration of available loss function types for optimization.

          Different loss functions suit different kinds of data.

          Members
          -------
          L2Loss
              Standard least-squares loss over the residuals between the
              measured and the simulated spectrum.
          IntensityWeightedLoss
              Loss for LIBS data, more robust to outliers and baseline
              variations.
          L1Loss
              Sum of absolute residuals, more robust to outliers than L2.
          LogL2Loss
              L2 loss on log(1 + spectrum), which raises the weight of small
              peaks.
          WeightedL2Loss
              Per-pixel weighted L2 loss,
              sum_i w_i (y_sim_i - y_exp_i)^2 / sum_i w_i, with the weights set
              through the experiment's ``loss_weights`` (one per spectrum point).
      )";

// As described here, a simulation with no positive value is divided by 1 rather than by its
// maximum. A simulated maximum of 0 or -2 therefore leaves that spectrum unchanged.
const char* const NORMALIZATION_TYPE_DS = R"(
          Enumeration of normalization strategies for spectral fitting.

          The strategy brings the simulated and the measured spectrum to a common
          scale before the loss is computed.

          Members
          -------
          MaxNorm
              Divides each spectrum by its own maximum (the older scheme, which
              can distort relative peak heights); a simulation without a value
              above 0 is divided by 1.
          AnalyticNorm
              Uses the analytically optimal scale factor; fully differentiable.
          OptimizedScaleNorm
              Uses the experiment's free scale factor ``scale_factor``, fitted
              like any other parameter.
      )";

// The example's constructor call matches the positional order bound in register_experiment: loss
// type, model, instrument, spectrum.
const char* const EXPERIMENT_DS = R"(
          Experimental configuration for gradient-based optimization.

          Bundles everything needed to compute loss gradients with respect to the
          plasma-model parameters: the plasma model to optimise, the instrument
          model for the forward simulation, the measured target spectrum and the
          loss type. The experiment keeps its own copies of the model, the
          instrument and the spectrum.

          Parameters
          ----------
          loss_type : LossType
              Loss function to minimise.
          plasma_model : PlasmaModel
              Plasma model whose parameters are optimised.
          instrument : Instrument
              Instrument model used for the forward simulation.
          true_spectrum : Spectrum
              Measured target spectrum; its wavelengths are the output grid.
          normalization_type : NormalizationType, optional
              Normalization strategy (default ``MaxNorm``).

          Attributes
          ----------
          loss_type : LossType
          normalization_type : NormalizationType
          plasma_model : PlasmaModel
              The experiment's own model (changes to it reach the experiment).
          instrument : Instrument
              The experiment's own instrument.
          true_spectrum : Spectrum
              The experiment's own measured spectrum.
          scale_factor : float
              Free intensity scale of ``OptimizedScaleNorm`` (1.0 initially).
          loss_weights : numpy.ndarray
              Per-pixel weights of ``WeightedL2Loss`` (empty for uniform weights);
              finite, not negative, at least one above 0.

          Example
          -------
          >>> import numpy as np
          >>> import plumora
          >>> model = plumora.LTEModel({"Fe": 1.0}, 10000.0, 1e23, 1e-3)
          >>> instrument = plumora.GenericSpectrometer(0.05, 0.01)
          >>> wavelengths = np.linspace(200, 900, 5000)
          >>> intensities = instrument.calculate_spectrum(wavelengths, model)
          >>> spectrum = plumora.Spectrum(wavelengths, intensities)
          >>> experiment = plumora.Experiment(plumora.LossType.L2Loss, model, instrument, spectrum)
          >>> plumora.loss(experiment)
          >>> gradients = plumora.get_gradients(experiment)
      )";

// Same rule as in EXPERIMENT_DS: empty means uniform weights, otherwise one weight per point of
// the true spectrum.
const char* const LOSS_WEIGHTS_DS =
    "Per-pixel weights for WeightedL2Loss (length = spectrum length, or empty for uniform "
    "weights).";

// Unit example for the factor given here: a value of 2e9 W m^-3 sr^-1 equals 2 W m^-2 sr^-1 per
// nanometre.
const char* const CALCULATE_IRRADIANCE_TEST_DS = R"(
           Reference irradiance calculation used by the test suite.

           Returns the model's calculate_irradiance on the given vacuum
           wavelengths (nm): the spectral radiance per metre of wavelength, in
           W m^-3 sr^-1 (1e-9 times that per nanometre).
       )";

// Worked example of the formula stated here: y_sim = [2, 4] and y_ref = [1, 2] give y_sim . y_sim
// = 20 and y_sim . y_ref = 10. So c = 2, and y_sim / c = [1, 2] equals y_ref.
const char* const OPTIMAL_SCALE_FACTOR_DS = R"(
           Compute the analytically optimal scale factor between two spectra.

           Returns the factor c that makes y_sim / c closest to y_ref in the
           least-squares sense, c_opt = (y_sim . y_sim) / (y_sim . y_ref).

           Parameters
           ----------
           y_sim : numpy.ndarray
               Simulated intensities.
           y_ref : numpy.ndarray
               Measured intensities, of the same length.
       )";

const char* const LOSS_DS = R"(
           Calculate the loss function value for an experiment.

           Returns the scalar loss computed with the experiment's own loss type
           and normalization.

           Example
           -------
           >>> value = plumora.loss(experiment)
       )";

const char* const COMPUTE_LOSS_DS = R"(
           Compute loss using the Enzyme numerical pipeline.

           Flattens the experiment and evaluates its loss on the flat,
           differentiable pipeline, the road that the gradients and the
           Jacobian differentiate. Offered for comparison with ``loss()``: the
           two agree except where the flat road differs by design (no continuum
           emission, layer 0's composition for every layer of an LTELayers, a
           sloping spectrum clamped at 0, the measured value weighting
           IntensityWeightedLoss, the measured maximum taken as max(0, largest
           value)).

           Example
           -------
           >>> value = plumora.compute_loss(experiment)
       )";

// Keys come back sorted ascending, while get_jacobian's columns use the unsorted order of the same
// names. Matching a column to a gradient therefore goes through the names, not the dict order.
const char* const GET_GRADIENTS_DS = R"(
           Calculate gradients using Enzyme reverse-mode AD (recommended default).

           Computes the gradient of the loss with respect to every fitted
           parameter of the experiment (the plasma model's parameters, then
           the free scale factor under OptimizedScaleNorm and the ChemCam range
           factors) in a single reverse-mode pass, whatever their number.

           Parameters
           ----------
           experiment : Experiment
               The experiment to differentiate.

           Returns
           -------
           dict
               Parameter name to gradient value, keys in ascending order.

           Example
           -------
           >>> grads = plumora.get_gradients(experiment)
           >>> grads["temperature"]
       )";

// Worked shape: 5000 measured wavelengths and 13 parameters give a 5000 by 13 array. Under
// OptimizedScaleNorm one of those columns is scale_factor and holds zeros.
const char* const GET_JACOBIAN_DS = R"(
           Compute the Jacobian matrix of the forward model output w.r.t. parameters.

           J[i, j] is the derivative of the simulated intensity at measured
           wavelength i with respect to parameter j (the order of the
           parameter names of get_gradients before sorting). Computed in
           forward mode, a few parameters per pass: cheaper than a reverse
           pass per wavelength when wavelengths far outnumber parameters. The
           scale_factor column is zero: the free scale enters the loss, not
           the simulated spectrum.

           Returns
           -------
           numpy.ndarray
               Shape (number of measured wavelengths, number of parameters),
               column-major.

           Example
           -------
           >>> J = plumora.get_jacobian(experiment)
           >>> J.shape
           (5000, 13)
       )";

// A line outside the measured range keeps its slot, with value 0. The array length therefore
// depends on the elements' lines, not on the wavelengths.
const char* const GET_AKI_GRADIENT_DS = R"(
           Gradient of the loss w.r.t. every per-line Einstein coefficient A_ji.

           One reverse-mode pass. Order: the ion-line groups of the experiment's
           elements (elements in ascending symbol order, ion stages ascending),
           then each group's lines in database order; spectrum_vjp_aki and
           get_stark_gradient use the same order. Lines outside the measured
           range, or too weak to be drawn, get 0.

           Returns
           -------
           numpy.ndarray
               One entry per emission line of the experiment's elements.

           Example
           -------
           >>> g = plumora.get_aki_gradient(experiment)
       )";

// adjoint has one entry per measured wavelength. With adjoint all ones, each result entry is the
// sum over wavelengths of that line's column of J_A.
const char* const SPECTRUM_VJP_AKI_DS = R"(
           Vector-Jacobian product against the Aki Jacobian:
           J_A^T @ adjoint, in one reverse-mode pass without forming J_A.

           J_A has one row per output wavelength and one column per emission
           line (the order of get_aki_gradient): J_A[i, l] is the derivative
           of the simulated intensity at wavelength i with respect to line l's
           Einstein coefficient.

           Parameters
           ----------
           experiment : Experiment
           adjoint : numpy.ndarray
               One entry per output (measured) wavelength.

           Returns
           -------
           numpy.ndarray
               One entry per emission line.

           Example
           -------
           >>> v = plumora.spectrum_vjp_aki(experiment, np.ones(n_wavelengths))
       )";

// Shares the layout of get_aki_gradient, so index l refers to the same line in both arrays.
const char* const GET_STARK_GRADIENT_DS = R"(
           Gradient of the loss w.r.t. every per-line Stark FWHM multiplier
           via reverse-mode automatic differentiation.

           Same layout as get_aki_gradient: one entry per emission line, in the
           same order.

           Example
           -------
           >>> g = plumora.get_stark_gradient(experiment)
       )";

// Same contract as SPECTRUM_VJP_AKI_DS, with the Stark width multipliers in place of the Einstein
// coefficients.
const char* const SPECTRUM_VJP_STARK_DS = R"(
           Vector-Jacobian product against the Stark-multiplier Jacobian:
           J_m^T @ adjoint, in one reverse-mode pass without forming J_m.

           J_m[i, l] is the derivative of the simulated intensity at output
           wavelength i with respect to line l's Stark width multiplier.
           adjoint has one entry per output wavelength; the result one per
           emission line, in the order of get_aki_gradient.

           Example
           -------
           >>> v = plumora.spectrum_vjp_stark(experiment, np.ones(n_wavelengths))
       )";

}  // namespace

}  // namespace plumora::bindings
