import os
import subprocess
import sys

import numpy as np
import pytest

import _plumora


def test_module_attributes():
    assert _plumora.ENZYME_ENABLED is True
    assert _plumora.__version__ == "dev"
    assert _plumora.__doc__.startswith("\n        Plumora native extension module\n")


MODULE_FUNCTIONS = [
    "calculate_irradiance_test", "optimal_scale_factor", "get_gradients", "compute_loss", "get_jacobian",
    "get_aki_gradient", "spectrum_vjp_aki", "loss", "blackbody_irradiance", "calculate_partition_function",
    "calculate_saha_function", "set_database_path", "get_database_path", "load_databases", "reload_databases",
    "set_aki_multipliers", "reset_aki", "get_aki_accuracies", "get_aki_values", "set_stark_multipliers",
    "reset_stark", "get_stark_multipliers", "get_stark_gradient", "spectrum_vjp_stark", "set_accuracy",
    "get_accuracy", "set_fine_samples_per_fwhm", "get_fine_samples_per_fwhm",
]


def test_all_module_functions_are_registered_in_order():
    names = [n for n, v in vars(_plumora).items()
             if not n.startswith("_") and type(v).__name__ == "builtin_function_or_method"]
    assert names == MODULE_FUNCTIONS
    public = [n for n in vars(_plumora) if not n.startswith("_")]
    assert public.index("ENZYME_ENABLED") == public.index("spectrum_vjp_aki") + 1
    assert public.index("loss") == public.index("ENZYME_ENABLED") + 1


# Every name the registration body adds, in its order: __doc__ first (set
# before anything else, so it sits with the import machinery's names), then
# the classes with the enumeration members exported after their enumeration,
# the functions with ENZYME_ENABLED after the seventh, and __version__ last.
REGISTRATION_ORDER = [
    "Spectrum", "Instrument", "GenericSpectrometer", "Aryelle", "ChemCam", "SlopingSpectrometer",
    "LossType", "L2Loss", "IntensityWeightedLoss", "L1Loss", "LogL2Loss", "WeightedL2Loss",
    "NormalizationType", "MaxNorm", "AnalyticNorm", "OptimizedScaleNorm",
    "PlasmaModel", "LTEModel", "LTELayers", "LTESharedLayers", "LTETimeIntegrated", "LTETwoTime", "Experiment",
    *MODULE_FUNCTIONS[:7], "ENZYME_ENABLED", *MODULE_FUNCTIONS[7:], "__version__",
]


def test_everything_is_registered_in_order():
    names = list(vars(_plumora))
    assert names[names.index("Spectrum"):] == REGISTRATION_ORDER
    assert names.index("__doc__") < names.index("Spectrum")
    assert sum(isinstance(v, type) for v in vars(_plumora).values()) == 15


def test_reimport_gives_the_same_module_and_classes():
    code = (
        "import sys, _plumora as a; cls = a.LTEModel; del sys.modules['_plumora']; "
        "import _plumora as b; assert b is a and b.LTEModel is cls; print('ok')"
    )
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=False,
                         env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert (run.returncode, run.stdout, run.stderr) == (0, "ok\n", "")


def _docstring_layout_errors(doc, indent):
    """What breaks the stored-block layout: a line break, lines indented by
    `indent` blanks, a line break and `indent - 4` blanks at the end."""
    if not doc.startswith("\n" + " " * indent) or doc[indent + 1] == " ":
        return "does not open with a line break and the block's first line"
    if not doc.endswith("\n" + " " * (indent - 4)):
        return "does not close with a line break and the indentation less four blanks"
    bad = [line for line in doc.split("\n")[1:-1] if line and not line.startswith(" " * indent)]
    return f"lines outside the block: {bad}" if bad else None


CLASSES = [name for name, value in vars(_plumora).items() if isinstance(value, type)]


@pytest.mark.parametrize("name", CLASSES)
def test_class_docstrings_are_blocks_of_ten(name):
    doc = getattr(_plumora, name).__doc__
    if name in ("LossType", "NormalizationType"):
        # pybind11's enumerations append their own member listing.
        doc = doc[: doc.rindex("\n\nMembers:\n")]
    assert _docstring_layout_errors(doc, 10) is None


@pytest.mark.parametrize("name", MODULE_FUNCTIONS)
def test_function_docstrings_are_blocks_of_eleven(name):
    signature, framed = getattr(_plumora, name).__doc__.split("\n", 1)
    assert signature.startswith(name + "(")
    # pybind11 puts a blank line after the signature and a line break after the text.
    assert framed.startswith("\n") and framed.endswith("\n")
    assert _docstring_layout_errors(framed[1:-1], 11) is None


def test_module_docstring_is_a_block_of_eight():
    assert _docstring_layout_errors(_plumora.__doc__, 8) is None
    title, underline = _plumora.__doc__.split("\n")[1:3]
    assert underline.strip() == "=" * len(title.strip())


def _instances():
    wl = np.linspace(390.0, 400.0, 40)
    model = _plumora.LTEModel({"Ca": 1.0}, 1e4, 1e23, 1e-3)
    generic = _plumora.GenericSpectrometer(0.05, 0.01)
    spectrum = _plumora.Spectrum(wl, np.ones_like(wl))
    return {
        "Spectrum": spectrum,
        "GenericSpectrometer": generic,
        "Aryelle": _plumora.Aryelle(),
        "ChemCam": _plumora.ChemCam(),
        "SlopingSpectrometer": _plumora.SlopingSpectrometer(1.5e-4, 0.01),
        "LossType": _plumora.L2Loss,
        "NormalizationType": _plumora.MaxNorm,
        "LTEModel": model,
        "LTELayers": _plumora.LTELayers([{"Ca": 1.0}], [1e4], [1e23], [1e-3]),
        "LTESharedLayers": _plumora.LTESharedLayers({"Ca": 1.0}, [1e4], [1e23], [1e-3]),
        "LTETimeIntegrated": _plumora.LTETimeIntegrated(
            {"Ca": 1.0}, 1.3e4, 6.5e3, 2e-7, 4e23, 8e22, 9e-8, 1e-3, 2e-3, 1e-7, 2e-6),
        "LTETwoTime": _plumora.LTETwoTime({"Ca": 1.0}, 1.2e4, 1e24, 1e-4, 8e3, 1e23, 1e-3, 0.5),
        "Experiment": _plumora.Experiment(_plumora.L2Loss, model, generic, spectrum),
    }


def test_no_class_takes_attributes_it_does_not_define():
    instances = _instances()
    # The two bases cannot be constructed: their subclasses' instances stand for them.
    assert {type(o).__mro__[1].__name__ for o in instances.values()} >= {"Instrument", "PlasmaModel"}
    assert set(instances) == set(CLASSES) - {"Instrument", "PlasmaModel"}
    for name, instance in instances.items():
        with pytest.raises(AttributeError):
            instance.not_an_attribute = 1.0
        assert not hasattr(instance, "not_an_attribute"), name


# Views and shapes NumPy hands to an argument declared as a vector; each is
# compared with a contiguous one-dimensional copy of the same elements.
A = np.arange(1.0, 13.0)
VECTOR_VIEWS = {
    "every second": A[::2],
    "reversed": A[::-1],
    "column of a matrix": A.reshape(4, 3)[:, 1],
    "n by 1": A.reshape(12, 1),
    "1 by 1": A[:1].reshape(1, 1),
    "int list": [3, 1, 2],
    "float32": A.astype(np.float32),
}


@pytest.mark.parametrize("view", VECTOR_VIEWS.values(), ids=VECTOR_VIEWS.keys())
def test_vector_arguments_are_read_in_index_order(view):
    y_sim = np.ravel(np.asarray(view, dtype=np.float64)).copy()
    y_ref = np.sqrt(y_sim) + 1.0
    expected = (y_sim @ y_sim) / (y_sim @ y_ref)  # the documented scale factor
    assert _plumora.optimal_scale_factor(view, y_ref) == pytest.approx(expected, rel=1e-15)
    assert _plumora.optimal_scale_factor(y_ref, view) == pytest.approx((y_ref @ y_ref) / (y_ref @ y_sim), rel=1e-15)


@pytest.mark.parametrize("shape", [(1, 12), (2, 6), (12, 1, 1), (1, 1, 12)])
def test_vector_arguments_refuse_other_shapes(shape):
    with pytest.raises(TypeError):
        _plumora.optimal_scale_factor(A.reshape(shape), A)
