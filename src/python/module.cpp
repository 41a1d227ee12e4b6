// Module entry of _plumora: a switchboard that registers every area in order.
#include "python/bindings.hpp"

namespace {

constexpr const char* MODULE_DS = R"(
        Plumora native extension module
        ===============================

        This module provides the core native functionality of Plumora, a library
        for simulating and analysing laser-induced breakdown spectroscopy (LIBS)
        spectra.

        Example
        -------
        >>> import plumora
        >>> model = plumora.LTEModel({"Fe": 1.0}, 10000.0, 1e23, 1e-3)
        >>> instrument = plumora.GenericSpectrometer(0.05, 0.01)
        >>> wavelengths = np.linspace(200, 900, 5000)
        >>> spectrum = instrument.calculate_spectrum(wavelengths, model)
    )";

}  // namespace

// pybind11 3 gives multi-phase initialisation, the per-interpreter module
// cache and the interpreter version check with its mismatch message.
PYBIND11_MODULE(_plumora, m, py::multiple_interpreters::not_supported()) {
    using namespace plumora::bindings;
    m.doc() = MODULE_DS;
    register_spectrum(m);
    register_instruments(m);
    register_fitting_enums(m);
    register_plasma_models(m);
    register_experiment(m);
    register_fitting_functions(m);
    m.attr("ENZYME_ENABLED") = true;
    register_loss(m);
    register_physics_functions(m);
    register_database_functions(m);
    register_stark_derivatives(m);
    register_settings_functions(m);
    m.attr("__version__") = "dev";
}
