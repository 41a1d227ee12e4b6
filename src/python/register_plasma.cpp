// Bindings of the plasma models and the physics functions.
#include "python/bindings.hpp"

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "plasma/lte_model.hpp"
#include "plasma/plasma_model.hpp"
#include "plasma/saha.hpp"

namespace plumora::bindings {

namespace docs {
extern const char* const PLASMA_MODEL;
extern const char* const GET_FINE_GRID_SPACING;
extern const char* const BUILD_FINE_WAVELENGTH_GRID;
extern const char* const GET_MINIMUM_VOIGT_FWHM;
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
}  // namespace docs

namespace {

// printf-style formatting of one number for the text representations.
std::string format_number(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::string general6(double value) { return format_number("%g", value); }
std::string scientific5(double value) { return format_number("%.5e", value); }
std::string fixed5(double value) { return format_number("%.5f", value); }

std::string lte_model_repr(const LTEModel& model) {
    std::string text = "LTEModel(T = " + general6(model.temperature) + ", n_e = " +
                       scientific5(model.electron_density) + ", L = " + fixed5(model.length) + ", elements = {";
    const char* separator = "";
    for (const auto& [symbol, ratio] : model.element_ratio) {
        text += separator + symbol + ": " + fixed5(ratio);
        separator = ", ";
    }
    return text + "})";
}

void register_plasma_model_base(py::module_& m) {
    py::class_<PlasmaModel>(m, "PlasmaModel", docs::PLASMA_MODEL)
        .def("get_fine_grid_spacing", &PlasmaModel::get_fine_grid_spacing, docs::GET_FINE_GRID_SPACING)
        .def("build_fine_wavelength_grid", &PlasmaModel::build_fine_wavelength_grid,
             docs::BUILD_FINE_WAVELENGTH_GRID)
        .def("get_minimum_voigt_fwhm", &PlasmaModel::get_minimum_voigt_fwhm, docs::GET_MINIMUM_VOIGT_FWHM);
}

void register_lte_model(py::module_& m) {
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
                 const auto it = model.element_ratio.find(symbol);
                 if (it == model.element_ratio.end()) throw py::key_error("Element '" + symbol + "' not found");
                 return it->second;
             })
        .def("__setitem__",
             [](LTEModel& model, const std::string& symbol, double ratio) { model.element_ratio[symbol] = ratio; })
        .def("__contains__",
             [](const LTEModel& model, const std::string& symbol) { return model.element_ratio.count(symbol) > 0; })
        .def("keys",
             [](const LTEModel& model) {
                 std::vector<std::string> symbols;
                 for (const auto& [symbol, ratio] : model.element_ratio) symbols.push_back(symbol);
                 return symbols;
             })
        .def("items",
             [](const LTEModel& model) {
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
        .def("calculate_irradiance", &LTEModel::calculate_irradiance)
        .def("get_parameter_names", &LTEModel::get_parameter_names, docs::GET_PARAMETER_NAMES)
        .def("get_parameter", &LTEModel::get_parameter, py::return_value_policy::reference, docs::GET_PARAMETER)
        .def("set_parameter", &LTEModel::set_parameter, docs::SET_PARAMETER)
        .def("__repr__", &lte_model_repr);
}

}  // namespace

// PlasmaModel first, then every model class derived from it.
void register_plasma_models(py::module_& m) {
    register_plasma_model_base(m);
    register_lte_model(m);
}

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

const char* const docs::BUILD_FINE_WAVELENGTH_GRID = R"(
              Build a uniform fine wavelength grid for accurate spectral computation.

              The grid spans the range of the input wavelengths with the spacing
              set by the FWHM of the narrowest line, and keeps the input spacing
              when that is already fine enough.

              Parameters
              ----------
              wavelengths : numpy.ndarray
                  Wavelengths in nm, at least two, ascending.

              Returns
              -------
              numpy.ndarray
                  Uniform fine wavelength grid in nm.

              Example
              -------
              >>> fine = model.build_fine_wavelength_grid(wavelengths)
              >>> irradiance = model.calculate_irradiance(fine)
          )";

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
              Electron density in m^-3 (typical 1e22 to 1e24).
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
              Spectral radiance on the given wavelengths.
          get_lines(wavelengths)
              Emission lines in the range of the wavelengths.
          calculate_element_fractions()
              Number density of each element.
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
          populations.
      )";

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

              Example
              -------
              >>> free_free, free_bound = model.calculate_continuum_emission(wavelengths)
          )";

const char* const docs::SET_ELEMENT_RATIO = "Set the ratio for a specific element";
const char* const docs::GET_LINES =
    "Get emission lines with ion, wavelength, peak emission, FWHM, and accuracy fraction";
const char* const docs::GET_PARAMETER_NAMES =
    "Get list of all parameter names (temperature, electron_density, length, elements)";
const char* const docs::GET_PARAMETER = "Get a parameter value by name";
const char* const docs::SET_PARAMETER = "Set a parameter value by name";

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

}  // namespace plumora::bindings
