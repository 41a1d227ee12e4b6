import math

import numpy as np
import pytest

import _plumora as pl

WL = np.linspace(390.0, 400.0, 201)
RATIOS = {"Ca": 0.3, "Fe": 0.7}
# Decaying plasma of the class docstring.
DECAY = dict(
    start_temperature=13000.0, end_temperature=6500.0, tau_temperature=195e-9,
    start_electron_density=4e23, end_electron_density=0.8e23, tau_electron_density=90e-9,
    start_length=0.5e-3, end_length=2e-3, tau_length=300e-9,
    integration_time=1990e-9,
)  # fmt: skip
TWO = dict(
    early_temperature=12000.0, early_electron_density=1e24, early_length=1e-4,
    late_temperature=8000.0, late_electron_density=1e23, late_length=1e-3,
)  # fmt: skip
MAX_DOUBLE = 1.7976931348623157e308


# Every test here evaluates or builds models on the real sample database.
pytestmark = pytest.mark.usefixtures("loaded_real_db")


def integrated(ratios=RATIOS, **changes):
    return pl.LTETimeIntegrated(ratios, **{**DECAY, **changes})


def two_time(ratios=RATIOS, **changes):
    return pl.LTETwoTime(ratios, **{**TWO, **changes})


def lte_irradiance(temperature, density, length, ratios=RATIOS):
    return pl.LTEModel(ratios, temperature, density, length).calculate_irradiance(WL)


def relaxed(start, end, tau, t):
    return (start - end) * math.exp(-t / tau) + end


def midpoint_states(p, n):
    dt = p["integration_time"] / n
    for i in range(n):
        t = (i + 0.5) * dt
        yield (
            relaxed(p["start_temperature"], p["end_temperature"], p["tau_temperature"], t),
            relaxed(p["start_electron_density"], p["end_electron_density"], p["tau_electron_density"], t),
            relaxed(p["start_length"], p["end_length"], p["tau_length"], t),
        )


# ------------------------------------------------------------- time average


@pytest.mark.parametrize("points", [0, -1, -5])
def test_no_integration_points_give_zeros(points):
    result = integrated(integration_points=points).calculate_irradiance(WL)
    assert result.shape == WL.shape
    assert not result.any()


def test_one_point_is_the_midpoint_state():
    (state,) = midpoint_states(DECAY, 1)
    expected = lte_irradiance(*state)
    np.testing.assert_allclose(integrated(integration_points=1).calculate_irradiance(WL), expected, rtol=1e-10)


@pytest.mark.parametrize("points", [3, 5])
def test_average_of_midpoint_states(points):
    expected = np.mean([lte_irradiance(*state) for state in midpoint_states(DECAY, points)], axis=0)
    result = integrated(integration_points=points).calculate_irradiance(WL)
    assert np.any(result > 0)
    np.testing.assert_allclose(result, expected, rtol=1e-10)


def test_default_of_five_points():
    assert integrated().integration_points == 5
    assert np.array_equal(integrated().calculate_irradiance(WL), integrated(integration_points=5).calculate_irradiance(WL))


def test_long_relaxation_times_give_the_start_state():
    model = integrated(tau_temperature=1e300, tau_electron_density=1e300, tau_length=1e300, integration_points=4)
    expected = lte_irradiance(DECAY["start_temperature"], DECAY["start_electron_density"], DECAY["start_length"])
    np.testing.assert_allclose(model.calculate_irradiance(WL), expected, rtol=1e-14)


def test_zero_relaxation_times_give_the_end_state():
    model = integrated(tau_temperature=0.0, tau_electron_density=0.0, tau_length=0.0, integration_points=3)
    expected = lte_irradiance(DECAY["end_temperature"], DECAY["end_electron_density"], DECAY["end_length"])
    np.testing.assert_allclose(model.calculate_irradiance(WL), expected, rtol=1e-14)


def test_zero_integration_time_gives_nan():
    assert np.all(np.isnan(integrated(integration_time=0.0, integration_points=2).calculate_irradiance(WL)))


def test_time_models_never_include_continuum():
    # A grid without lines of its own, where only the wings of lines beyond it
    # reach: a continuum would show. The LTE model of the early state adds one
    # when asked; neither time model does.
    far = np.linspace(860.0, 861.0, 5)
    state = (TWO["early_temperature"], TWO["early_electron_density"], TWO["early_length"])
    lines_only = pl.LTEModel({"Ca": 1.0}, *state).calculate_irradiance(far)
    with_continuum_model = pl.LTEModel({"Ca": 1.0}, *state)
    with_continuum_model.include_continuum = True
    with_continuum = with_continuum_model.calculate_irradiance(far)
    assert (with_continuum > 1.01 * lines_only).all()
    assert np.array_equal(two_time({"Ca": 1.0}, weight_early=1.0).calculate_irradiance(far), lines_only)
    steady = dict(end_temperature=DECAY["start_temperature"], end_electron_density=DECAY["start_electron_density"],
                  end_length=DECAY["start_length"])
    start = (DECAY["start_temperature"], DECAY["start_electron_density"], DECAY["start_length"])
    np.testing.assert_allclose(integrated({"Ca": 1.0}, **steady).calculate_irradiance(far),
                               pl.LTEModel({"Ca": 1.0}, *start).calculate_irradiance(far), rtol=1e-12)


# ----------------------------------------------------------------- mixture


def test_weight_early_one_and_zero_pick_one_state():
    early = lte_irradiance(TWO["early_temperature"], TWO["early_electron_density"], TWO["early_length"])
    late = lte_irradiance(TWO["late_temperature"], TWO["late_electron_density"], TWO["late_length"])
    assert not np.allclose(early, late)
    assert np.array_equal(two_time(weight_early=1.0).calculate_irradiance(WL), early)
    assert np.array_equal(two_time(weight_early=0.0).calculate_irradiance(WL), late)
    np.testing.assert_allclose(two_time(weight_early=1.5).calculate_irradiance(WL), 1.5 * early - 0.5 * late, rtol=1e-12, atol=1e-12 * early.max())
    np.testing.assert_allclose(two_time().calculate_irradiance(WL), 0.5 * early + 0.5 * late, rtol=1e-14)


# ------------------------------------------------------------- parameters


def test_parameter_names():
    assert integrated({"Fe": 1.0}).get_parameter_names() == [
        "temperature", "electron_density", "length", "Fe",
        "start_temperature", "end_temperature", "tau_temperature",
        "start_electron_density", "end_electron_density", "tau_electron_density",
        "start_length", "end_length", "tau_length", "integration_time",
    ]  # fmt: skip
    assert two_time({"Fe": 1.0, "Ca": 1.0}).get_parameter_names() == [
        "temperature", "electron_density", "length", "Ca", "Fe",
        "early_temperature", "early_electron_density", "early_length",
        "late_temperature", "late_electron_density", "late_length", "weight_early",
    ]  # fmt: skip


def test_base_values_start_at_the_start_and_early_values():
    model = integrated()
    assert [model.get_parameter(n) for n in ("temperature", "electron_density", "length")] == [13000.0, 4e23, 0.5e-3]
    model = two_time()
    assert [model.get_parameter(n) for n in ("temperature", "electron_density", "length")] == [12000.0, 1e24, 1e-4]


@pytest.mark.parametrize(
    "factory, own, base",
    [
        (integrated, "start_temperature", "temperature"),
        (integrated, "start_electron_density", "electron_density"),
        (integrated, "start_length", "length"),
        (two_time, "early_temperature", "temperature"),
        (two_time, "early_electron_density", "electron_density"),
        (two_time, "early_length", "length"),
    ],
)
def test_setting_the_start_value_moves_the_base_value(factory, own, base):
    model = factory()
    value = model.get_parameter(own) * 0.8
    model.set_parameter(own, value)
    assert model.get_parameter(own) == value
    assert model.get_parameter(base) == value


@pytest.mark.parametrize("factory, own", [(integrated, "start_temperature"), (two_time, "early_temperature")])
def test_base_temperature_sets_the_fine_grid_not_the_spectrum(factory, own):
    model = factory()
    spectrum = model.calculate_irradiance(WL)
    fwhm = model.get_minimum_voigt_fwhm(WL)
    model.set_parameter("temperature", 8000.0)
    assert np.array_equal(model.calculate_irradiance(WL), spectrum)
    assert model.get_parameter(own) != 8000.0
    assert model.get_minimum_voigt_fwhm(WL) == pl.LTEModel(RATIOS, 8000.0, model.get_parameter("electron_density"), model.get_parameter("length")).get_minimum_voigt_fwhm(WL)
    assert model.get_minimum_voigt_fwhm(WL) != fwhm
    model.set_parameter(own, 9000.0)
    assert not np.array_equal(model.calculate_irradiance(WL), spectrum)
    assert model.get_minimum_voigt_fwhm(WL) == pl.LTEModel(RATIOS, 9000.0, model.get_parameter("electron_density"), model.get_parameter("length")).get_minimum_voigt_fwhm(WL)


@pytest.mark.parametrize("factory", [integrated, two_time])
def test_element_ratio_by_name_changes_every_state(factory):
    model = factory()
    before = model.calculate_irradiance(WL)
    model.set_parameter("Ca", 0.9)
    assert model.get_parameter("Ca") == 0.9
    changed = factory({"Ca": 0.9, "Fe": 0.7})
    assert np.array_equal(model.calculate_irradiance(WL), changed.calculate_irradiance(WL))
    assert not np.array_equal(model.calculate_irradiance(WL), before)


@pytest.mark.parametrize("factory", [integrated, two_time])
@pytest.mark.parametrize("name", ["Si", "pressure", "integration_points", ""])
def test_unknown_names_raise_and_change_nothing(factory, name):
    # The message lists the class's own names: those it reports, less the
    # element symbols, which it names as a kind.
    model = factory()
    names = model.get_parameter_names()
    valid = ", ".join(f"'{n}'" for n in names if n not in RATIOS)
    expected = (f"{type(model).__name__}::{{}}: unknown parameter name '{name}'. Valid names are {valid}, "
                "or any element symbol present in element_ratio.")
    with pytest.raises(ValueError) as info:
        model.get_parameter(name)
    assert str(info.value) == expected.format("get_parameter")
    with pytest.raises(ValueError) as info:
        model.set_parameter(name, 0.1)
    assert str(info.value) == expected.format("set_parameter")
    assert model.get_parameter_names() == names


# -------------------------------------------------------------- Python API


def test_keyword_constructors_and_defaults():
    model = pl.LTETimeIntegrated(element_ratio={"Fe": 1.0}, **DECAY)
    assert model.integration_points == 5
    positional = pl.LTETimeIntegrated({"Fe": 1.0}, *DECAY.values(), 7)
    assert positional.integration_points == 7
    assert pl.LTETwoTime(element_ratio={"Fe": 1.0}, **TWO).weight_early == 0.5
    assert pl.LTETwoTime({"Fe": 1.0}, *TWO.values(), 0.25).weight_early == 0.25
    with pytest.raises(TypeError):
        integrated(integration_points=2.0)
    with pytest.raises(TypeError):
        integrated(integration_points=2**31)


def test_time_models_are_plasma_models_but_not_lte_models():
    for model in (integrated(), two_time()):
        assert isinstance(model, pl.PlasmaModel)
        assert not isinstance(model, pl.LTEModel)
        for member in ("temperature", "element_ratio", "include_continuum", "get_lines", "keys"):
            assert not hasattr(model, member)
        with pytest.raises(AttributeError):
            model.anything = 1
    assert pl.LTETimeIntegrated.__mro__[1] is pl.PlasmaModel
    assert pl.LTETwoTime.__mro__[1] is pl.PlasmaModel


def test_time_integrated_properties_are_read_only():
    model = integrated(integration_points=9)
    for name, value in DECAY.items():
        assert getattr(model, name) == value
        with pytest.raises(AttributeError):
            setattr(model, name, 1.0)
    assert model.integration_points == 9
    with pytest.raises(AttributeError):
        model.integration_points = 3


def test_two_time_properties_are_read_write_without_mirroring():
    model = two_time(weight_early=0.3)
    for name, value in {**TWO, "weight_early": 0.3}.items():
        assert getattr(model, name) == value
    model.early_temperature = 11000.0
    assert model.get_parameter("early_temperature") == 11000.0
    assert model.get_parameter("temperature") == 12000.0
    model.weight_early = 1.0
    assert np.array_equal(model.calculate_irradiance(WL), lte_irradiance(11000.0, 1e24, 1e-4))


def test_class_docstrings():
    assert pl.LTETimeIntegrated.__doc__.startswith("\n          Time-integrated plasma model.\n")
    assert pl.LTETwoTime.__doc__.startswith("\n          Two-time surrogate plasma model.\n")


def test_repr_worked_examples():
    assert repr(integrated()) == (
        "LTETimeIntegrated(T\u2080: 13000K \u2192 6500K, \u03c4_T: 1.95e-07s, "
        "ne\u2080: 400000e18 \u2192 80000e18 m\u207b\u00b3, \u03c4_ne: 9e-08s, t_int: 1.99e-06s)"
    )
    model = pl.LTETwoTime(RATIOS, 12000.0, 1e24, 1e-4, 8000.0, 1e23, 1e-3)
    assert repr(model) == "LTETwoTime(T: 12000K → 8000K, ne: 1e+06e18 → 100000e18 m⁻³, L: 0.0001m → 0.001m, w_early: 0.5)"
    assert str(model) == repr(model)


@pytest.mark.parametrize("factory, name", [(integrated, "tau_length"), (two_time, "late_length")])
def test_experiment_holds_an_independent_deep_copy(factory, name):
    model = factory()
    model.set_parameter("temperature", 9000.0)
    instrument = pl.GenericSpectrometer(0.05, 0.01)
    measured = pl.Spectrum(WL, instrument.calculate_spectrum(WL, model))
    experiment = pl.Experiment(pl.L2Loss, model, instrument, measured)
    held = experiment.plasma_model
    assert type(held) is type(model)
    assert held.get_parameter("temperature") == 9000.0
    assert held.get_parameter_names() == model.get_parameter_names()
    model.set_parameter(name, 5e-3)
    assert held.get_parameter(name) != 5e-3
    assert np.array_equal(instrument.calculate_spectrum(WL, held), measured.irradiance)
