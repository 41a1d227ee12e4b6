// Bindings of the atomic-data functions: database path and loading, per-line
// overrides, numerical settings.
#include "python/bindings.hpp"

namespace plumora::bindings {

void register_database_functions(py::module_& /*m*/) {}
void register_settings_functions(py::module_& /*m*/) {}

}  // namespace plumora::bindings
