#include "python/bindings.hpp"

#include <string>

namespace plumora::bindings {

void refuse_uninitialised(py::handle source) {
    if (!source || !PyObject_TypeCheck(source.ptr(), reinterpret_cast<PyTypeObject*>(
                                                         py::detail::get_internals().instance_base))) {
        return;
    }
    auto* instance = reinterpret_cast<py::detail::instance*>(source.ptr());
    for (const py::detail::value_and_holder& part : py::detail::values_and_holders(instance)) {
        // An owned object gets its holder with its value; a reference handed
        // out by the module has a value and no holder of its own.
        if (part.value_ptr() == nullptr || (instance->owned && !part.holder_constructed())) {
            const std::string name = py::str(py::type::handle_of(source).attr("__name__"));
            throw py::type_error("this " + name + " object was never initialised: it was made by " + name +
                                 ".__new__ without " + name + ".__init__; create it as " + name + "(...)");
        }
    }
}

}  // namespace plumora::bindings
