// Bindings of the instrument models.
#include "python/bindings.hpp"

#include "instruments/aryelle.hpp"
#include "instruments/chemcam.hpp"
#include "instruments/generic_spectrometer.hpp"
#include "instruments/instrument.hpp"
#include "instruments/sloping_spectrometer.hpp"
#include "plasma/plasma_model.hpp"

namespace plumora::bindings {

namespace {

// Declared here and defined after register_instruments in this same unnamed namespace, so the
// class registrations can pass them before their texts appear.
extern const char* const INSTRUMENT_DS;
extern const char* const GENERIC_SPECTROMETER_DS;
extern const char* const ARYELLE_DS;
extern const char* const CHEMCAM_DS;
extern const char* const SLOPING_SPECTROMETER_DS;
extern const char* const SCALE_VIO_DS;
extern const char* const SCALE_VISNIR_DS;

// calculate_spectrum(wavelengths, model), bound on each concrete class itself.
template <class Spectrometer, class Class>
void def_calculate_spectrum(Class& cls) {
    // The member pointer is taken through the concrete class, so the bound method is attached to
    // that class. The Instrument base below gets no calculate_spectrum of its own in Python.
    cls.def("calculate_spectrum", &Spectrometer::calculate_spectrum);
}

}  // namespace

// Instrument is registered first because every class below names it as its pybind11 base, and a
// base must already be registered when a derived class is.
void register_instruments(py::module_& m) {
    // No constructor is bound, so Instrument cannot be created from Python. It gives the concrete
    // classes one Python base, so a parameter of type const Instrument&, as in Experiment's
    // constructor, accepts any of them.
    py::class_<Instrument>(m, "Instrument", INSTRUMENT_DS);

    // The constructor takes sigma, then gamma, positionally only, because no py::arg names are
    // given.
    py::class_<GenericSpectrometer, Instrument> generic(m, "GenericSpectrometer",
                                                        GENERIC_SPECTROMETER_DS);
    generic.def(py::init<double, double>())
        .def_readwrite("sigma", &GenericSpectrometer::sigma)
        .def_readwrite("gamma", &GenericSpectrometer::gamma);
    def_calculate_spectrum<GenericSpectrometer>(generic);

    py::class_<Aryelle, Instrument> aryelle(m, "Aryelle", ARYELLE_DS);
    // Aryelle takes no arguments. Its profile constants, described in ARYELLE_DS, are not exposed
    // as attributes.
    aryelle.def(py::init<>());
    def_calculate_spectrum<Aryelle>(aryelle);

    py::class_<ChemCam, Instrument> chemcam(m, "ChemCam", CHEMCAM_DS);
    // Default-constructed. The two range scale factors are writable attributes, each with its own
    // docstring.
    chemcam.def(py::init<>())
        .def_readwrite("scale_vio", &ChemCam::scale_vio, SCALE_VIO_DS)
        .def_readwrite("scale_visnir", &ChemCam::scale_visnir, SCALE_VISNIR_DS);
    def_calculate_spectrum<ChemCam>(chemcam);

    py::class_<SlopingSpectrometer, Instrument> sloping(m, "SlopingSpectrometer",
                                                        SLOPING_SPECTROMETER_DS);
    // Named arguments allow the keyword form used in the docstring example, and the attributes
    // keep the same names.
    sloping.def(py::init<double, double>(), py::arg("fwhm_slope"), py::arg("fwhm_intercept"))
        .def_readwrite("fwhm_slope", &SlopingSpectrometer::fwhm_slope)
        .def_readwrite("fwhm_intercept", &SlopingSpectrometer::fwhm_intercept);
    def_calculate_spectrum<SlopingSpectrometer>(sloping);
}

namespace {

// Shared by every instrument: wavelengths in nm in, radiance per metre of wavelength out, the same
// unit as the plasma models' calculate_irradiance.
const char* const INSTRUMENT_DS = R"(
          Abstract base class for spectroscopic instrument models.

          Defines the interface of every instrument model of the Plumora package.
          Instruments simulate how plasma spectra would be measured by real
          spectrometers, including instrumental line broadening.

          calculate_spectrum(wavelengths, model) takes vacuum wavelengths in nm
          and returns the broadened spectral radiance on them, in the model's
          unit: W m^-3 sr^-1 per metre of wavelength.
      )";

// By this text, sigma 0 leaves a purely Lorentzian profile and gamma 0 a purely Gaussian one. A
// negative width is accepted by the constructor and the setters and raises only when
// calculate_spectrum runs.
const char* const GENERIC_SPECTROMETER_DS = R"(
          Generic spectrometer model with configurable Voigt line broadening.

          Simulates how a spectrometer would measure plasma emission. The
          instrumental broadening is a Voigt profile, a combination of Gaussian and
          Lorentzian line shapes, applied efficiently by FFT convolution.
          calculate_spectrum takes vacuum wavelengths in nm and returns spectral
          radiance in W m^-3 sr^-1 (per metre of wavelength).

          Parameters
          ----------
          sigma : float
              Gaussian broadening (standard deviation) in nm, the Doppler-like
              instrumental component; 0 for a purely Lorentzian instrument.
          gamma : float
              Lorentzian broadening (half width at half maximum) in nm, the
              pressure-like component; 0 for a purely Gaussian one. Both 0:
              no broadening. Negative or non-finite widths raise ValueError
              when a spectrum is computed.

          Attributes
          ----------
          sigma : float
              Gaussian standard deviation in nm.
          gamma : float
              Lorentzian half width at half maximum in nm.

          Example
          -------
          >>> import numpy as np
          >>> import plumora
          >>> instrument = plumora.GenericSpectrometer(0.05, 0.01)
          >>> model = plumora.LTEModel({"Fe": 1.0}, 10000.0, 1e23, 1e-3)
          >>> wavelengths = np.linspace(200, 900, 5000)
          >>> spectrum = instrument.calculate_spectrum(wavelengths, model)
      )";

// Worked value of the stated law: at 400 nm, sigma = 6.3984e-5 * 400 + 0.0033232 = 0.028917 nm and
// FWHM = 2.3548 * 0.028917 = 0.0681 nm, as listed. The example grid of 20001 points over 380 to
// 400 nm has a 0.001 nm step.
const char* const ARYELLE_DS = R"(
          Aryelle spectrometer model with instrument-specific characteristics.

          Implements the instrumental response function of the LTB Aryelle
          spectrometer: a Gaussian whose standard deviation grows linearly with
          wavelength, sigma(lambda) = 6.3984e-5 lambda + 0.0033232 nm (FWHM
          2.3548 sigma: 0.038 nm at 200 nm, 0.068 nm at 400 nm, 0.143 nm at
          900 nm), applied by direct trapezoid convolution within 4 sigma on
          the requested wavelengths themselves (vacuum, nm; the result is a
          spectral radiance in W m^-3 sr^-1 per metre of wavelength).

          The model is evaluated only on those wavelengths, so they must
          sample the narrowest line, not the instrument profile: a step of at
          most a tenth of the narrowest line FWHM
          (model.get_minimum_voigt_fwhm(wavelengths) / 10, half of
          model.get_fine_grid_spacing(wavelengths) at the default setting).
          Coarser grids under-sample the lines and distort their heights and
          areas; for such data GenericSpectrometer, which evaluates the model
          on its own fine grid, with this profile's sigma at the window's
          centre, is the better model.

          Example
          -------
          >>> import numpy as np
          >>> import plumora
          >>> instrument = plumora.Aryelle()
          >>> model = plumora.LTEModel({"Fe": 1.0}, 10000.0, 1e23, 1e-3)
          >>> wavelengths = np.linspace(380, 400, 20001)  # 0.001 nm steps
          >>> spectrum = instrument.calculate_spectrum(wavelengths, model)
      )";

// The two gaps named here lie between the range edges, 342.2 to 382.1 nm and 469.3 to 474.0 nm. By
// this text the spectrum is 0 there.
const char* const CHEMCAM_DS = R"(
          ChemCam spectrometer model for the Mars Science Laboratory rover.

          Models the ChemCam LIBS instrument, which consists of three separate CCD
          spectrometers with different spectral resolutions:

          - UV: 240.1-342.2 nm, FWHM 0.15 nm
          - VIO: 382.1-469.3 nm, FWHM 0.20 nm
          - VISNIR: 474.0-906.5 nm, FWHM 0.61 nm

          The instrumental broadening is a pure Gaussian in each range. Wavelengths
          in the gaps between the detectors (342.2-382.1 nm and 469.3-474.0 nm)
          receive zero intensity. Wavelengths are vacuum wavelengths in nm; the
          spectrum is a radiance in W m^-3 sr^-1 per metre of wavelength.

          Attributes
          ----------
          scale_vio : float
              Relative scale factor of the VIO range (UV is the reference).
          scale_visnir : float
              Relative scale factor of the VISNIR range.

          Example
          -------
          >>> import numpy as np
          >>> import plumora
          >>> instrument = plumora.ChemCam()
          >>> model = plumora.LTEModel({"Fe": 1.0}, 10000.0, 1e23, 1e-3)
          >>> wavelengths = np.linspace(240, 840, 10000)
          >>> spectrum = instrument.calculate_spectrum(wavelengths, model)
      )";

// Worked width with the example values: at 500 nm, FWHM = 1.5e-4 * 500 + 7.8e-3 = 0.0828 nm, and
// at 200 nm it is 0.0378 nm.
const char* const SLOPING_SPECTROMETER_DS = R"(
          Spectrometer with wavelength-dependent Gaussian broadening.

          Models instrumental broadening as a Gaussian whose FWHM grows linearly
          with wavelength, FWHM(lambda) = m * lambda + b. A change of variable turns
          the position-dependent convolution into a shift-invariant one, so the FFT
          computes it in O(N log N) instead of O(N^2). Wavelengths are vacuum
          wavelengths in nm; the spectrum is a radiance in W m^-3 sr^-1 per metre
          of wavelength.

          Parameters
          ----------
          fwhm_slope : float
              Slope m of the FWHM in nm/nm (dimensionless).
          fwhm_intercept : float
              Intercept b of the FWHM in nm.

          Attributes
          ----------
          fwhm_slope : float
              Slope of the FWHM (nm/nm).
          fwhm_intercept : float
              Intercept of the FWHM in nm.

          Example
          -------
          >>> import numpy as np
          >>> import plumora
          >>> instrument = plumora.SlopingSpectrometer(fwhm_slope=1.5e-4,
          ...                                          fwhm_intercept=7.8e-3)
          >>> model = plumora.LTEModel({"Fe": 1.0}, 10000.0, 1e23, 1e-3)
          >>> wavelengths = np.linspace(200, 900, 5000)
          >>> spectrum = instrument.calculate_spectrum(wavelengths, model)
      )";

const char* const SCALE_VIO_DS =
    "Relative scale factor for the VIO CCD (382.1\u2013469.3 nm). UV is the reference "
    "(implicitly 1.0).";

const char* const SCALE_VISNIR_DS =
    "Relative scale factor for the VISNIR CCD (474.0\u2013906.5 nm). UV is the reference "
    "(implicitly 1.0).";

}  // namespace

}  // namespace plumora::bindings
