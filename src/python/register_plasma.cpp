// Bindings of the plasma models and the physics functions.
#include "python/bindings.hpp"

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "atomic/message_text.hpp"
#include "plasma/lte_layers.hpp"
#include "plasma/lte_model.hpp"
#include "plasma/lte_time_models.hpp"
#include "plasma/plasma_model.hpp"
#include "plasma/saha.hpp"

namespace plumora::bindings {

namespace docs {
// Declared in the named namespace docs with external linkage and defined at the end of the file by
// their qualified names, so the registration code above those definitions can use them.
extern const char* const PLASMA_MODEL;
extern const char* const GET_FINE_GRID_SPACING;
extern const char* const BUILD_FINE_WAVELENGTH_GRID;
extern const char* const GET_MINIMUM_VOIGT_FWHM;
extern const char* const CALCULATE_IRRADIANCE;
extern const char* const LTE_MODEL;
extern const char* const INCLUDE_CONTINUUM;
extern const char* const CALCULATE_CONTINUUM_EMISSION;
extern const char* const SET_ELEMENT_RATIO;
extern const char* const GET_LINES;
extern const char* const GET_PARAMETER_NAMES;
extern const char* const GET_PARAMETER;
extern const char* const SET_PARAMETER;
extern const char* const BLACKBODY_IRRADIANCE;
extern const char* const CALCULATE_PARTITION_FUNCTION;
extern const char* const CALCULATE_SAHA_FUNCTION;
extern const char* const LTE_LAYERS;
extern const char* const LTE_SHARED_LAYERS;
extern const char* const LTE_TIME_INTEGRATED;
extern const char* const LTE_TWO_TIME;
}  // namespace docs

namespace {

// printf-style formatting of one number for the text representations.
// Sized by a first measuring call: "%.5f" of a huge value needs hundreds of
// characters.
std::string format_number(const char* format, double value) {
    // Measuring call: with a null buffer and size 0, snprintf writes nothing and returns the
    // number of characters the text needs, not counting the terminating null.
    const int length = std::snprintf(nullptr, 0, format, value);
    // A string of exactly that many characters. Its buffer also has room for the terminator at
    // index size().
    std::string text(static_cast<std::size_t>(length), '\0');
    // The second call writes the text plus its null, hence the size() + 1. For "%.5f" of 1e300
    // that is 307 characters plus the null.
    std::snprintf(text.data(), text.size() + 1, format, value);
    return text;
}

// Six significant digits with trailing zeros dropped: 10000.0 gives "10000" and 195e-9 gives
// "1.95e-07".
std::string general6(double value) { return format_number("%g", value); }
// Five digits after the mantissa's point: 1e23 gives "1.00000e+23".
std::string scientific5(double value) { return format_number("%.5e", value); }
// Five decimals: 1e-3 gives "0.00100", and large values print every integer digit.
std::string fixed5(double value) { return format_number("%.5f", value); }

// Example: LTEModel({"Fe": 1.0}, 10000.0, 1e23, 1e-3) prints as LTEModel(T = 10000, n_e =
// 1.00000e+23, L = 0.00100, elements = {Fe: 1.00000}). Elements appear in the iteration order of
// element_ratio.
std::string lte_model_repr(const LTEModel& model) {
    std::string text = "LTEModel(T = " + general6(model.temperature) + ", n_e = " +
                       scientific5(model.electron_density) + ", L = " + fixed5(model.length) + ", elements = {";
    // Empty before the first element and ", " after it, so the list has no leading separator.
    const char* separator = "";
    for (const auto& [symbol, ratio] : model.element_ratio) {
        text += separator + symbol + ": " + fixed5(ratio);
        separator = ", ";
    }
    return text + "})";
}

// The three grid helpers are bound once on the base. Every class registered with PlasmaModel as
// its base inherits them in Python.
void register_plasma_model_base(py::module_& m) {
    py::class_<PlasmaModel>(m, "PlasmaModel", docs::PLASMA_MODEL)
        .def("get_fine_grid_spacing", &PlasmaModel::get_fine_grid_spacing, docs::GET_FINE_GRID_SPACING)
        .def("build_fine_wavelength_grid", &PlasmaModel::build_fine_wavelength_grid,
             docs::BUILD_FINE_WAVELENGTH_GRID)
        .def("get_minimum_voigt_fwhm", &PlasmaModel::get_minimum_voigt_fwhm, docs::GET_MINIMUM_VOIGT_FWHM);
}

void register_lte_model(py::module_& m) {
    // The constructor takes element_ratio, temperature, electron_density and length positionally,
    // in that order. element_ratio reads as a copy, so editing the returned dict does not change
    // the model. Single ratios change through __setitem__ or set_element_ratio, a whole
    // composition through assigning the attribute.
    py::class_<LTEModel, PlasmaModel>(m, "LTEModel", docs::LTE_MODEL)
        .def(py::init<std::map<std::string, double>, double, double, double>())
        .def_readwrite("temperature", &LTEModel::temperature)
        .def_readwrite("electron_density", &LTEModel::electron_density)
        .def_readwrite("length", &LTEModel::length)
        .def_readwrite("include_continuum", &LTEModel::include_continuum, docs::INCLUDE_CONTINUUM)
        .def_property(
            "element_ratio", [](const LTEModel& model) { return model.element_ratio; },
            [](LTEModel& model, std::map<std::string, double> ratios) { model.element_ratio = std::move(ratios); })
        .def("__getitem__",
             [](const LTEModel& model, const std::string& symbol) {
                 // A missing symbol raises KeyError, as a Python mapping does, so code that
                 // catches KeyError around model[symbol] works as it would with a dict.
                 const auto it = model.element_ratio.find(symbol);
                 if (it == model.element_ratio.end()) throw py::key_error("Element '" + echoed(symbol) + "' not found");
                 return it->second;
             })
        .def("__setitem__",
             [](LTEModel& model, const std::string& symbol, double ratio) { model.element_ratio[symbol] = ratio; })
        .def("__contains__",
             [](const LTEModel& model, const std::string& symbol) { return model.element_ratio.count(symbol) > 0; })
        .def("keys",
             [](const LTEModel& model) {
                 // keys builds a fresh list of the symbols on each call, so editing it leaves the
                 // model unchanged.
                 std::vector<std::string> symbols;
                 for (const auto& [symbol, ratio] : model.element_ratio) symbols.push_back(symbol);
                 return symbols;
             })
        .def("items",
             [](const LTEModel& model) {
                 // items copies every (symbol, ratio) pair into a list of tuples, in the iteration
                 // order of element_ratio.
                 return std::vector<std::pair<std::string, double>>(model.element_ratio.begin(),
                                                                    model.element_ratio.end());
             })
        .def(
            "set_element_ratio",
            [](LTEModel& model, const std::string& symbol, double ratio) { model.element_ratio[symbol] = ratio; },
            docs::SET_ELEMENT_RATIO)
        .def("calculate_continuum_emission", &LTEModel::calculate_continuum_emission, py::arg("wavelengths"),
             docs::CALCULATE_CONTINUUM_EMISSION)
        .def("calculate_element_fractions", &LTEModel::_calculate_element_fractions)
        .def("get_population_fractions", &LTEModel::get_population_fractions)
        .def("get_lines", &LTEModel::get_lines, docs::GET_LINES)
        .def("calculate_irradiance", &LTEModel::calculate_irradiance, docs::CALCULATE_IRRADIANCE)
        .def("get_parameter_names", &LTEModel::get_parameter_names, docs::GET_PARAMETER_NAMES)
        .def("get_parameter", &LTEModel::get_parameter, py::return_value_policy::reference, docs::GET_PARAMETER)
        .def("set_parameter", &LTEModel::set_parameter, docs::SET_PARAMETER)
        .def("__repr__", &lte_model_repr);
}

// Converts every item of a list, in order; the first item that does not
// convert raises pybind11's cast error (RuntimeError).
template <class T>
std::vector<T> list_items(const py::list& items) {
    // The vector is reserved once, then items are converted one by one. An int such as 8000 for a
    // float field converts to 8000.0, while a string stops the loop with pybind11's cast error.
    std::vector<T> out;
    out.reserve(items.size());
    for (const py::handle item : items) out.push_back(item.cast<T>());
    return out;
}

// The four model operations, bound on each class itself; only
// calculate_irradiance has a docstring (its unit).
template <class Model, class Class>
void def_model_operations(Class& cls) {
    // The member pointers are taken through Model, so each class gets these four methods bound on
    // itself. PlasmaModel in Python has none of them.
    cls.def("calculate_irradiance", &Model::calculate_irradiance, docs::CALCULATE_IRRADIANCE)
        .def("get_parameter", &Model::get_parameter, py::return_value_policy::reference)
        .def("set_parameter", &Model::set_parameter)
        .def("get_parameter_names", &Model::get_parameter_names);
}

// Example: two layers print as "LTELayers(2 layers)".
std::string lte_layers_repr(const LTELayers& model) {
    return "LTELayers(" + std::to_string(model.layers.size()) + " layers)";
}

// The layer count is the number of temperatures: two temperatures and a composition of Fe and Ca
// print as "LTESharedLayers(2 layers, 2 elements)".
std::string lte_shared_layers_repr(const LTESharedLayers& model) {
    return "LTESharedLayers(" + std::to_string(model.temperatures.size()) + " layers, " +
           std::to_string(model.element_ratio.size()) + " elements)";
}

// Densities are printed divided by 1e18, followed by "e18". With the docstring's example, start
// 4e23 and end 0.8e23 print as "400000e18" and "80000e18", and tau_temperature 195e-9 prints as
// "1.95e-07s".
std::string lte_time_integrated_repr(const LTETimeIntegrated& model) {
    return "LTETimeIntegrated(T\u2080: " + general6(model.start_temperature) + "K \u2192 " +
           general6(model.end_temperature) + "K, \u03c4_T: " + general6(model.tau_temperature) +
           "s, ne\u2080: " + general6(model.start_electron_density / 1e18) + "e18 \u2192 " +
           general6(model.end_electron_density / 1e18) + "e18 m\u207b\u00b3, \u03c4_ne: " +
           general6(model.tau_electron_density) + "s, t_int: " + general6(model.integration_time) + "s)";
}

// Same 1e18 scaling for the two densities: 1e23 prints as "100000e18", and weight_early 0.5 prints
// as "0.5".
std::string lte_two_time_repr(const LTETwoTime& model) {
    return "LTETwoTime(T: " + general6(model.early_temperature) + "K \u2192 " +
           general6(model.late_temperature) + "K, ne: " + general6(model.early_electron_density / 1e18) +
           "e18 \u2192 " + general6(model.late_electron_density / 1e18) + "e18 m\u207b\u00b3, L: " +
           general6(model.early_length) + "m \u2192 " + general6(model.late_length) +
           "m, w_early: " + general6(model.weight_early) + ")";
}

void register_layered_models(py::module_& m) {
    py::class_<LTELayers, PlasmaModel> layers(m, "LTELayers", docs::LTE_LAYERS);
    layers
        .def(py::init([](const py::list& element_ratios, const py::list& temperatures,
                         const py::list& electron_densities, const py::list& lengths) {
            // The four lists are converted in this order before LTELayers is built. A bad item in
            // any of them raises, and no model is made.
            auto ratios = list_items<std::map<std::string, double>>(element_ratios);
            auto t = list_items<double>(temperatures);
            auto ne = list_items<double>(electron_densities);
            auto l = list_items<double>(lengths);
            return LTELayers(std::move(ratios), std::move(t), std::move(ne), std::move(l));
        }))
        .def("__len__", [](const LTELayers& model) { return model.layers.size(); })
        .def(
            "__getitem__",
            [](LTELayers& model, std::size_t index) -> LTEModel& {
                // index converts to an unsigned size_t, so a negative Python index does not
                // convert at all and layers[-1] is not available. An index at or past the end
                // raises IndexError, which also ends a for loop over layers through Python's
                // sequence protocol.
                if (index >= model.layers.size()) throw py::index_error("Layer index out of range");
                // The layer is returned by reference. reference_internal keeps the LTELayers alive
                // while the returned LTEModel lives, and an assignment such as
                // layers[0].temperature = 9000.0 changes the layer in place.
                return model.layers[index];
            },
            py::return_value_policy::reference_internal);
    def_model_operations<LTELayers>(layers);
    layers.def("__repr__", &lte_layers_repr);

    // LTESharedLayers gets __len__ but, unlike LTELayers, no __getitem__.
    py::class_<LTESharedLayers, PlasmaModel> shared(m, "LTESharedLayers", docs::LTE_SHARED_LAYERS);
    shared
        .def(py::init([](const py::dict& element_ratio, const py::list& temperatures,
                         const py::list& electron_densities, const py::list& lengths) {
            // One dict, not a list of dicts: the same composition serves every layer.
            auto ratio = element_ratio.cast<std::map<std::string, double>>();
            auto t = list_items<double>(temperatures);
            auto ne = list_items<double>(electron_densities);
            auto l = list_items<double>(lengths);
            return LTESharedLayers(std::move(ratio), std::move(t), std::move(ne), std::move(l));
        }))
        .def("__len__", [](const LTESharedLayers& model) { return model.temperatures.size(); });
    def_model_operations<LTESharedLayers>(shared);
    shared.def("__repr__", &lte_shared_layers_repr);
}

void register_time_models(py::module_& m) {
    // Natively these derive from LTEModel; in Python their base is PlasmaModel,
    // so LTEModel's Python members do not exist on them.
    py::class_<LTETimeIntegrated, PlasmaModel> integrated(m, "LTETimeIntegrated",
                                                          docs::LTE_TIME_INTEGRATED);
    // Twelve named constructor parameters, of which only integration_points has a default (5). All
    // fields are bound read-only, so a different state needs a new object.
    integrated
        .def(py::init<std::map<std::string, double>, double, double, double, double, double,
                      double, double, double, double, double, int>(),
             py::arg("element_ratio"), py::arg("start_temperature"), py::arg("end_temperature"),
             py::arg("tau_temperature"), py::arg("start_electron_density"),
             py::arg("end_electron_density"), py::arg("tau_electron_density"),
             py::arg("start_length"), py::arg("end_length"), py::arg("tau_length"),
             py::arg("integration_time"), py::arg("integration_points") = 5)
        .def_readonly("start_temperature", &LTETimeIntegrated::start_temperature)
        .def_readonly("end_temperature", &LTETimeIntegrated::end_temperature)
        .def_readonly("tau_temperature", &LTETimeIntegrated::tau_temperature)
        .def_readonly("start_electron_density", &LTETimeIntegrated::start_electron_density)
        .def_readonly("end_electron_density", &LTETimeIntegrated::end_electron_density)
        .def_readonly("tau_electron_density", &LTETimeIntegrated::tau_electron_density)
        .def_readonly("start_length", &LTETimeIntegrated::start_length)
        .def_readonly("end_length", &LTETimeIntegrated::end_length)
        .def_readonly("tau_length", &LTETimeIntegrated::tau_length)
        .def_readonly("integration_time", &LTETimeIntegrated::integration_time)
        .def_readonly("integration_points", &LTETimeIntegrated::integration_points);
    def_model_operations<LTETimeIntegrated>(integrated);
    integrated.def("__repr__", &lte_time_integrated_repr);

    py::class_<LTETwoTime, PlasmaModel> two_time(m, "LTETwoTime", docs::LTE_TWO_TIME);
    // Eight named parameters, with weight_early defaulting to 0.5. Unlike LTETimeIntegrated, every
    // field is writable.
    two_time
        .def(py::init<std::map<std::string, double>, double, double, double, double, double,
                      double, double>(),
             py::arg("element_ratio"), py::arg("early_temperature"),
             py::arg("early_electron_density"), py::arg("early_length"),
             py::arg("late_temperature"), py::arg("late_electron_density"),
             py::arg("late_length"), py::arg("weight_early") = 0.5)
        .def_readwrite("early_temperature", &LTETwoTime::early_temperature)
        .def_readwrite("early_electron_density", &LTETwoTime::early_electron_density)
        .def_readwrite("early_length", &LTETwoTime::early_length)
        .def_readwrite("late_temperature", &LTETwoTime::late_temperature)
        .def_readwrite("late_electron_density", &LTETwoTime::late_electron_density)
        .def_readwrite("late_length", &LTETwoTime::late_length)
        .def_readwrite("weight_early", &LTETwoTime::weight_early);
    def_model_operations<LTETwoTime>(two_time);
    two_time.def("__repr__", &lte_two_time_repr);
}

}  // namespace

// PlasmaModel first, then every model class derived from it.
void register_plasma_models(py::module_& m) {
    // Order matters: pybind11 needs a base class registered before any class naming it as its
    // base, so PlasmaModel comes first.
    register_plasma_model_base(m);
    // LTEModel comes next. The layered and time models name PlasmaModel, not LTEModel, as their
    // Python base.
    register_lte_model(m);
    register_layered_models(m);
    register_time_models(m);
}

// Free functions on atomic data and physics, bound with their native signatures.
void register_physics_functions(py::module_& m) {
    m.def("blackbody_irradiance", &blackbody_irradiance, docs::BLACKBODY_IRRADIANCE);
    m.def("calculate_partition_function", &calculate_partition_function, docs::CALCULATE_PARTITION_FUNCTION);
    m.def("calculate_saha_function", &calculate_saha_function, docs::CALCULATE_SAHA_FUNCTION);
}

// Docstrings.

const char* const docs::PLASMA_MODEL = R"(
          Abstract base class for plasma models.

          This class defines the interface of every plasma model of the Plumora
          package and provides methods for plasma properties and spectral
          characteristics.
      )";

// By this text and ARYELLE_DS, the default setting takes 5 samples per FWHM, so a narrowest FWHM
// of 0.02 nm gives a spacing of 0.004 nm.
const char* const docs::GET_FINE_GRID_SPACING = R"(
              Get the fine grid spacing determined by the narrowest emission line.

              The step in nm that samples every line: the minimum Voigt FWHM
              divided by the number of fine samples per FWHM.

              Parameters
              ----------
              wavelengths : numpy.ndarray
                  Wavelengths in nm; the narrowest line is sought in their range.

              Returns
              -------
              float
                  Fine grid spacing in nm.

              Example
              -------
              >>> spacing = model.get_fine_grid_spacing(wavelengths)
              >>> print(f"Fine grid spacing: {spacing:.5f} nm")
          )";

// At least two ascending wavelengths are needed to give both the range and the input spacing that
// the grid may keep.
const char* const docs::BUILD_FINE_WAVELENGTH_GRID = R"(
              Build a uniform fine wavelength grid for accurate spectral computation.

              The grid spans the range of the input wavelengths with the spacing
              set by the FWHM of the narrowest line, and keeps the input spacing
              when that is already fine enough.

              Parameters
              ----------
              wavelengths : numpy.ndarray
                  Vacuum wavelengths in nm, at least two, ascending.

              Returns
              -------
              numpy.ndarray
                  Uniform fine wavelength grid in nm.

              Example
              -------
              >>> fine = model.build_fine_wavelength_grid(wavelengths)
              >>> irradiance = model.calculate_irradiance(fine)
          )";

// The same wavelength-range rule as get_fine_grid_spacing, whose result this text derives from
// this minimum.
const char* const docs::GET_MINIMUM_VOIGT_FWHM = R"(
              Get the minimum Voigt FWHM across all emission lines in the range.

              Parameters
              ----------
              wavelengths : numpy.ndarray
                  Wavelengths in nm; the lines in their range are considered.

              Returns
              -------
              float
                  Minimum Voigt FWHM in nm.
          )";

// An element without atomic data raises std::out_of_range, which pybind11 turns into IndexError.
// The message text is the standard library's own.
const char* const docs::CALCULATE_IRRADIANCE = R"(
              Spectral radiance of the plasma on the given wavelengths.

              Parameters
              ----------
              wavelengths : numpy.ndarray
                  Vacuum wavelengths in nm, above 0, strictly ascending.

              Returns
              -------
              numpy.ndarray
                  Spectral radiance per metre of wavelength, W m^-3 sr^-1 (1e-9
                  times that per nanometre), one value per wavelength.

              Raises
              ------
              ValueError
                  For a state without meaning: a temperature or electron
                  density that is not finite and above 0, a length that is not
                  finite and at least 0, an element ratio that is negative or
                  not finite, or ratios that are all 0; for wavelengths that
                  are not finite, above 0 and strictly ascending.
              IndexError
                  For an element without atomic data, or before
                  load_databases() (the text starts with "unordered_map::at").
          )";

// The typical values here match the example: 10000 K, 1e23 m^-3 and 1e-3 m. The density is in
// m^-3, against cm^-3 for the Stark reference densities, and 1e23 m^-3 is 1e17 cm^-3.
const char* const docs::LTE_MODEL = R"(
          Local Thermodynamic Equilibrium (LTE) plasma model.

          A plasma in local thermodynamic equilibrium, characterised by the mass
          ratios of its elements, its temperature, its electron density and its
          physical length.

          Parameters
          ----------
          element_ratio : dict
              Element symbol to mass ratio; the ratios should sum to 1.0,
              e.g. {"Fe": 0.7, "Si": 0.2, "Ca": 0.1}.
          temperature : float
              Plasma temperature in K (typical LIBS values 8,000 to 20,000 K).
          electron_density : float
              Electron density in m^-3 (typical 1e22 to 1e24; the database's
              Stark reference densities are in cm^-3).
          length : float
              Length of the plasma column in m (typical 1e-4 to 1e-2).

          Attributes
          ----------
          element_ratio : dict
              Element symbol to mass ratio.
          temperature : float
              Temperature in K.
          electron_density : float
              Electron density in m^-3.
          length : float
              Plasma length in m.

          Methods
          -------
          calculate_irradiance(wavelengths)
              Spectral radiance in W m^-3 sr^-1 (per metre of wavelength) on
              the given vacuum wavelengths in nm.
          get_lines(wavelengths)
              Emission lines in the range of the wavelengths.
          calculate_element_fractions()
              Number density of each element, m^-3: 0 for a ratio of 0, and
              inf in a plasma below about 100 K, where the densities that
              supply the electron density exceed the largest float.
          get_population_fractions()
              Ion-stage fractions of each element.

          Example
          -------
          >>> model = plumora.LTEModel({"Fe": 0.7, "Ca": 0.3}, 10000.0, 1e23, 1e-3)
          >>> wavelengths = np.linspace(200, 900, 1000)
          >>> irradiance = model.calculate_irradiance(wavelengths)
          >>> print(f"Temperature: {model.temperature} K")
          Temperature: 10000.0 K

          Notes
          -----
          LTE requires a dense, collision-dominated plasma. The model uses the
          Saha-Boltzmann equations for the ionisation equilibrium and the level
          populations. The constructor and the setters accept any value; a
          spectrum, a loss or a derivative refuses a state without meaning
          (ValueError) and an element without atomic data (IndexError), and
          so do the element densities, the population fractions and the
          continuum (for the temperature, the electron density and the
          ratios they use).
      )";

// The flag is bound with def_readwrite in register_lte_model, so setting it to True affects the
// next calculate_irradiance.
const char* const docs::INCLUDE_CONTINUUM = R"(
              Whether to include continuum emission (bremsstrahlung + recombination).

              When True, free-free (bremsstrahlung) and free-bound (recombination)
              continuum emission, in the hydrogen approximation with Gaunt factor 1,
              is added to the emission coefficient before the radiative transfer
              is solved. Default False.

              Example
              -------
              >>> model.include_continuum = True
              >>> irradiance = model.calculate_irradiance(wavelengths)
          )";

// In the cold limit described here, every ion fraction underflows, and n_e is then taken as
// carried by singly charged ions, one ion per electron.
const char* const docs::CALCULATE_CONTINUUM_EMISSION = R"(
              Calculate free-free and free-bound continuum emission separately.

              Both continua are computed in the hydrogen approximation (Gaunt
              factor 1).

              Parameters
              ----------
              wavelengths : numpy.ndarray
                  Wavelengths in nm.

              Returns
              -------
              tuple of numpy.ndarray
                  (free_free, free_bound) emission coefficients on the wavelengths.

              Raises
              ------
              ValueError
                  For a temperature or electron density that is not finite
                  and above 0, and element ratios that are negative, not
                  finite or all 0, as the spectrum does.

              Notes
              -----
              The ions carry the electron density n_e. Below about 100 K,
              where every ion fraction underflows, the charge is taken as
              held by singly charged ions (the cold limit).

              Example
              -------
              >>> free_free, free_bound = model.calculate_continuum_emission(wavelengths)
          )";

// Short one-line docstrings of the simple accessors bound in register_lte_model.
const char* const docs::SET_ELEMENT_RATIO = "Set the ratio for a specific element";
const char* const docs::GET_LINES =
    "Get emission lines with ion, wavelength, peak emission, FWHM, and accuracy fraction";
const char* const docs::GET_PARAMETER_NAMES =
    "Get list of all parameter names (temperature, electron_density, length, elements)";
const char* const docs::GET_PARAMETER = "Get a parameter value by name";
const char* const docs::SET_PARAMETER = "Set a parameter value by name";

// Per metre of wavelength, as for the models: 1e-9 times the value is the radiance per nanometre.
const char* const docs::BLACKBODY_IRRADIANCE = R"(
           Spectral radiance of a blackbody at temperature ``T``.

           Evaluates Planck's law for one wavelength.

           Args:
               wavelength: Wavelength in nm.
               T: Temperature in K.

           Returns:
               Spectral radiance in W m^-3 sr^-1 (float).

           Example:
               >>> plumora.blackbody_irradiance(500.0, 10000.0)
       )";

// The ion name joins an element symbol and a Roman-numeral stage: "Ca I" is neutral calcium and
// "Fe II" is singly ionised iron.
const char* const docs::CALCULATE_PARTITION_FUNCTION = R"(
           Calculate the partition function for a given ion and temperature.

           Uses the full energy-level data from the NIST database:
           U(T) = sum_i g_i exp(-E_i / (k_B T)).

           Args:
               ion: Ion name, e.g. "Ca I" or "Fe II".
               temperature: Temperature in K.

           Returns:
               Partition function (float).

           Example:
               >>> plumora.calculate_partition_function("Ca I", 10000.0)
       )";

// ionization_level 0 is the neutral to singly ionised step, the one between "Ca I" and "Ca II" in
// the partition-function names.
const char* const docs::CALCULATE_SAHA_FUNCTION = R"(
           Calculate the Saha function for a given element and ionization level.

           Args:
               element: Element symbol, e.g. "Ca" or "Fe".
               ionization_level: Ion stage (0 = neutral to singly ionised).
               temperature: Temperature in K.

           Returns:
               Saha function value in m^-3 (float).

           Example:
               >>> plumora.calculate_saha_function("Ca", 0, 10000.0)
       )";

// Layer 0 is farthest from the observer, so in the example the 12000 K layer is seen through the
// 8000 K layer in front of it.
const char* const docs::LTE_LAYERS = R"(
          Multi-layer plasma model for spatially varying plasmas.

          The plasma is a stack of discrete homogeneous layers along the line of
          sight, each with its own composition, temperature, electron density and
          length. It describes inhomogeneous plasmas such as temperature gradients
          and core-shell structures. Layer 0 lies farthest from the observer; the
          radiance of each layer passes through every later one.

          Parameters
          ----------
          element_ratios : list of dict
              Element symbol to mass ratio, one dict per layer.
          temperatures : list of float
              Temperature of each layer in K.
          electron_densities : list of float
              Electron density of each layer in m^-3.
          lengths : list of float
              Length of each layer along the line of sight in m.

          Example
          -------
          >>> import plumora
          >>> layers = plumora.LTELayers(
          ...     [{"Fe": 0.7, "Ca": 0.3}, {"Fe": 0.9, "Ca": 0.1}],
          ...     [12000.0, 8000.0], [1e23, 5e22], [1e-3, 2e-3])
          >>> len(layers)
          2
          >>> layers[0].temperature
          12000.0
      )";

// With one dict for every layer, a composition fit varies one set of ratios, whatever the number
// of layers.
const char* const docs::LTE_SHARED_LAYERS = R"(
          Multi-layer LTE plasma model with one shared elemental composition.

          Like LTELayers, each layer has its own temperature, electron density and
          length, but all layers share one composition. This is the natural model
          for inverse problems in which only the plasma state varies in space.

          Parameters
          ----------
          element_ratio : dict
              Element symbol to mass ratio, shared by every layer.
          temperatures : list of float
              Temperature of each layer in K.
          electron_densities : list of float
              Electron density of each layer in m^-3.
          lengths : list of float
              Length of each layer along the line of sight in m.

          Example
          -------
          >>> import plumora
          >>> layers = plumora.LTESharedLayers(
          ...     {"Fe": 0.7, "Ca": 0.3}, [12000.0, 8000.0], [1e23, 5e22], [1e-3, 2e-3])
          >>> len(layers)
          2
      )";

// Worked value of the decay law with the example: at t = tau_T = 195e-9 s, T = 6500 + (13000 -
// 6500) e^-1, about 8891 K. The 1990e-9 s window spans about ten decay times.
const char* const docs::LTE_TIME_INTEGRATED = R"(
          Time-integrated plasma model.

          The temperature and electron density of the plasma decay toward final
          values while its length grows with saturation:

              T(t) = T_f + (T_0 - T_f) exp(-t/tau_T)

          and likewise for ne and L with tau_ne and tau_L. The LTE spectrum is
          integrated over the time window starting at t = 0.

          Parameters
          ----------
          element_ratio : dict
              Element symbol to mass ratio.
          start_temperature : float
              Temperature T_0 at t = 0 in K.
          end_temperature : float
              Final temperature T_f in K.
          tau_temperature : float
              Decay time of the temperature in s.
          start_electron_density : float
              Electron density at t = 0 in m^-3.
          end_electron_density : float
              Final electron density in m^-3.
          tau_electron_density : float
              Decay time of the electron density in s.
          start_length : float
              Plasma length at t = 0 in m.
          end_length : float
              Final plasma length in m.
          tau_length : float
              Growth time of the length in s.
          integration_time : float
              Length of the integration window in s.
          integration_points : int, optional
              Number of time points of the weighted sum (default 5).

          Example
          -------
          >>> import plumora
          >>> model = plumora.LTETimeIntegrated(
          ...     {"Fe": 0.7, "Ca": 0.3},
          ...     start_temperature=13000.0, end_temperature=6500.0,
          ...     tau_temperature=195e-9,
          ...     start_electron_density=4e23, end_electron_density=0.8e23,
          ...     tau_electron_density=90e-9,
          ...     start_length=0.5e-3, end_length=2e-3, tau_length=300e-9,
          ...     integration_time=1990e-9, integration_points=10)
      )";

// With weight_early 0.25 the spectrum is 0.25 times the early one plus 0.75 times the late one.
// The default 0.5 mixes them equally.
const char* const docs::LTE_TWO_TIME = R"(
          Two-time surrogate plasma model.

          A time-integrated plasma approximated as the weighted sum of two static
          LTE plasmas, an early and a late one, of one composition:

              I(lambda) = w I_early(lambda) + (1 - w) I_late(lambda)

          where w = weight_early lies in [0, 1].

          Parameters
          ----------
          element_ratio : dict
              Element symbol to mass ratio, shared by both states.
          early_temperature : float
              Temperature of the early state in K.
          early_electron_density : float
              Electron density of the early state in m^-3.
          early_length : float
              Length of the early state in m.
          late_temperature : float
              Temperature of the late state in K.
          late_electron_density : float
              Electron density of the late state in m^-3.
          late_length : float
              Length of the late state in m.
          weight_early : float, optional
              Weight w of the early spectrum (default 0.5).
      )";

}  // namespace plumora::bindings
