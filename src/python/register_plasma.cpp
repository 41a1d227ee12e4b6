// Bindings of the plasma models and the physics functions.
#include "python/bindings.hpp"

namespace plumora::bindings {

void register_plasma_models(py::module_& /*m*/) {}
void register_physics_functions(py::module_& /*m*/) {}

}  // namespace plumora::bindings
