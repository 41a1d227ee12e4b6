// Shared header of the binding layer: include first in every register_*.cpp.
// The binding files convert, document and register; they hold no physics.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "python/initialised_caster.hpp"

namespace py = pybind11;

namespace plumora::bindings {

// Registration steps, called by the module body in this order.
void register_spectrum(py::module_& m);             // register_fitting.cpp
void register_instruments(py::module_& m);          // register_instruments.cpp
void register_fitting_enums(py::module_& m);        // register_fitting.cpp
void register_plasma_models(py::module_& m);        // register_plasma.cpp
void register_experiment(py::module_& m);           // register_fitting.cpp
void register_fitting_functions(py::module_& m);    // register_fitting.cpp
void register_loss(py::module_& m);                 // register_fitting.cpp
void register_physics_functions(py::module_& m);    // register_plasma.cpp
void register_database_functions(py::module_& m);   // register_atomic.cpp
void register_stark_derivatives(py::module_& m);    // register_fitting.cpp
void register_settings_functions(py::module_& m);   // register_atomic.cpp

}  // namespace plumora::bindings
