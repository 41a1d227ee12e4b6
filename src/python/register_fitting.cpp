// Bindings of spectra, experiments, losses and the flat pipeline's entry points.
#include "python/bindings.hpp"

namespace plumora::bindings {

void register_spectrum(py::module_& /*m*/) {}
void register_fitting_enums(py::module_& /*m*/) {}
void register_experiment(py::module_& /*m*/) {}
void register_fitting_functions(py::module_& /*m*/) {}
void register_loss(py::module_& /*m*/) {}
void register_stark_derivatives(py::module_& /*m*/) {}

}  // namespace plumora::bindings
