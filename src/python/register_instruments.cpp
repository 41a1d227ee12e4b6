// Bindings of the instrument models.
#include "python/bindings.hpp"

namespace plumora::bindings {

void register_instruments(py::module_& /*m*/) {}

}  // namespace plumora::bindings
