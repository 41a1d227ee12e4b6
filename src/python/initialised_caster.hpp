// Argument conversion of the bound classes that refuses an object whose
// constructor never ran.
//
// `LTEModel.__new__(LTEModel)` makes a Python object without a native value;
// pybind11's own conversion would hand methods, properties and other
// functions a pointer to uninitialised memory. Every class the module binds
// converts through initialised_caster instead, which raises TypeError for such
// an object and otherwise converts exactly as pybind11 does.
#pragma once

#include <pybind11/pybind11.h>

#include "fitting/experiment.hpp"
#include "fitting/loss_types.hpp"
#include "fitting/spectrum.hpp"
#include "instruments/aryelle.hpp"
#include "instruments/chemcam.hpp"
#include "instruments/generic_spectrometer.hpp"
#include "instruments/instrument.hpp"
#include "instruments/sloping_spectrometer.hpp"
#include "plasma/lte_layers.hpp"
#include "plasma/lte_model.hpp"
#include "plasma/lte_time_models.hpp"
#include "plasma/plasma_model.hpp"

namespace plumora::bindings {

// Raises TypeError when `source` is an instance of a bound class that holds
// no constructed native value; anything else passes.
void refuse_uninitialised(pybind11::handle source);

}  // namespace plumora::bindings

// In pybind11's namespace, whose symbols are hidden like its casters'.
PYBIND11_NAMESPACE_BEGIN(PYBIND11_NAMESPACE)
PYBIND11_NAMESPACE_BEGIN(detail)

template <class T>
class initialised_caster : public type_caster_base<T> {
public:
    bool load(handle source, bool convert) {
        plumora::bindings::refuse_uninitialised(source);
        return type_caster_base<T>::load(source, convert);
    }
};

#define PLUMORA_INITIALISED_CASTER(type) \
    template <>                          \
    class type_caster<type> : public initialised_caster<type> {}

PLUMORA_INITIALISED_CASTER(plumora::Spectrum);
PLUMORA_INITIALISED_CASTER(plumora::Instrument);
PLUMORA_INITIALISED_CASTER(plumora::GenericSpectrometer);
PLUMORA_INITIALISED_CASTER(plumora::Aryelle);
PLUMORA_INITIALISED_CASTER(plumora::ChemCam);
PLUMORA_INITIALISED_CASTER(plumora::SlopingSpectrometer);
PLUMORA_INITIALISED_CASTER(plumora::LossType);
PLUMORA_INITIALISED_CASTER(plumora::NormalizationType);
PLUMORA_INITIALISED_CASTER(plumora::PlasmaModel);
PLUMORA_INITIALISED_CASTER(plumora::LTEModel);
PLUMORA_INITIALISED_CASTER(plumora::LTELayers);
PLUMORA_INITIALISED_CASTER(plumora::LTESharedLayers);
PLUMORA_INITIALISED_CASTER(plumora::LTETimeIntegrated);
PLUMORA_INITIALISED_CASTER(plumora::LTETwoTime);
PLUMORA_INITIALISED_CASTER(plumora::Experiment);

#undef PLUMORA_INITIALISED_CASTER

PYBIND11_NAMESPACE_END(detail)
PYBIND11_NAMESPACE_END(PYBIND11_NAMESPACE)
