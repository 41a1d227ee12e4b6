import gc

import numpy as np
import pytest

import _plumora as pl

# Ca II H and K and a few Fe and Ca I lines.
WL = np.linspace(390.0, 400.0, 301)
HOT = ({"Ca": 0.3, "Fe": 0.7}, 12000.0, 1e23, 1e-3)
COLD = ({"Ca": 0.5, "Fe": 0.5}, 7000.0, 3e22, 2e-3)
MAX_DOUBLE = 1.7976931348623157e308


# Every test here evaluates or builds models on the real sample database.
pytestmark = pytest.mark.usefixtures("loaded_real_db")


def planck(wl_nm, temperature):
    lam = wl_nm * 1e-9
    return 1.1910429723971884e-16 / lam**5 / np.expm1(1.9864458571489286e-25 / (lam * 1.380649e-23 * temperature))


def through(incoming, slab, wl=WL):
    """Radiance leaving a slab: incoming attenuated by the slab's own transmission plus its emission.

    The transmission follows from the slab's radiance alone, I = (1 - t) B.
    """
    own = slab.calculate_irradiance(wl)
    t = 1.0 - own / planck(wl, slab.temperature)
    return t * incoming + own


def lte(ratios, temperature, density, length):
    return pl.LTEModel(ratios, temperature, density, length)


def layers(*states):
    return pl.LTELayers(*(list(column) for column in zip(*states)))


def shared(ratios, *states):
    return pl.LTESharedLayers(ratios, *(list(column) for column in zip(*states)))


# ---------------------------------------------------------------- transfer


def test_one_layer_equals_the_lte_model_bit_for_bit():
    expected = lte(*HOT).calculate_irradiance(WL)
    assert np.any(expected > 0)
    assert np.array_equal(layers(HOT).calculate_irradiance(WL), expected)
    assert np.array_equal(shared(HOT[0], HOT[1:]).calculate_irradiance(WL), expected)


def test_two_layers_follow_the_transfer_recursion():
    result = layers(HOT, COLD).calculate_irradiance(WL)
    expected = through(lte(*HOT).calculate_irradiance(WL), lte(*COLD))
    np.testing.assert_allclose(result, expected, rtol=1e-10, atol=0)


def test_layer_order_matters():
    forward = layers(HOT, COLD).calculate_irradiance(WL)
    backward = layers(COLD, HOT).calculate_irradiance(WL)
    assert not np.allclose(forward, backward, rtol=1e-3)
    np.testing.assert_allclose(
        backward, through(lte(*COLD).calculate_irradiance(WL), lte(*HOT)), rtol=1e-10, atol=0
    )


def test_shared_layers_follow_the_recursion_with_one_composition():
    ratios = {"Ca": 0.4, "Fe": 0.6}
    result = shared(ratios, (12000.0, 1e23, 1e-3), (7000.0, 3e22, 2e-3)).calculate_irradiance(WL)
    expected = through(lte(ratios, 12000.0, 1e23, 1e-3).calculate_irradiance(WL), lte(ratios, 7000.0, 3e22, 2e-3))
    np.testing.assert_allclose(result, expected, rtol=1e-10, atol=0)


@pytest.mark.parametrize("position", [0, 1])
def test_zero_length_layer_passes_radiance_unchanged(position):
    empty = (COLD[0], COLD[1], COLD[2], 0.0)
    stack = [HOT]
    stack.insert(position, empty)
    assert np.array_equal(layers(*stack).calculate_irradiance(WL), layers(HOT).calculate_irradiance(WL))
    ratios = HOT[0]
    shared_stack = [HOT[1:]]
    shared_stack.insert(position, (7000.0, 3e22, 0.0))
    assert np.array_equal(
        shared(ratios, *shared_stack).calculate_irradiance(WL), shared(ratios, HOT[1:]).calculate_irradiance(WL)
    )


def test_continuum_on_one_stored_layer_only():
    stack = layers(HOT, COLD)
    stack[1].include_continuum = True
    assert not stack[0].include_continuum
    near = lte(*COLD)
    near.include_continuum = True
    expected = through(lte(*HOT).calculate_irradiance(WL), near)
    np.testing.assert_allclose(stack.calculate_irradiance(WL), expected, rtol=1e-10, atol=0)
    # The continuum is visible where no line is: the line-only stack differs.
    assert not np.allclose(stack.calculate_irradiance(WL), layers(HOT, COLD).calculate_irradiance(WL), rtol=1e-6)


def test_empty_grid_gives_an_empty_result():
    assert layers(HOT, COLD).calculate_irradiance(np.array([])).shape == (0,)
    assert shared(HOT[0], HOT[1:]).calculate_irradiance(np.array([])).shape == (0,)


def test_minimum_fwhm_is_the_smallest_over_layers():
    hot, cold = lte(*HOT), lte(*COLD)
    expected = min(hot.get_minimum_voigt_fwhm(WL), cold.get_minimum_voigt_fwhm(WL))
    assert expected < MAX_DOUBLE
    assert layers(HOT, COLD).get_minimum_voigt_fwhm(WL) == expected
    ratios = HOT[0]
    expected_shared = min(
        lte(ratios, *HOT[1:]).get_minimum_voigt_fwhm(WL), lte(ratios, *COLD[1:]).get_minimum_voigt_fwhm(WL)
    )
    assert shared(ratios, HOT[1:], COLD[1:]).get_minimum_voigt_fwhm(WL) == expected_shared


def test_minimum_fwhm_without_lines_in_range():
    # Hydrogen carries no lines.
    stack = layers(({"H": 1.0}, 1e4, 1e23, 1e-3), ({"H": 1.0}, 9e3, 1e23, 1e-3))
    assert stack.get_minimum_voigt_fwhm(WL) == MAX_DOUBLE


def test_data_errors_of_a_layer_pass_through():
    stack = layers(HOT, ({"Xx": 1.0}, 1e4, 1e23, 1e-3))
    with pytest.raises(IndexError):
        stack.calculate_irradiance(WL)


# ------------------------------------------------------------ parameters


def test_layers_parameter_names():
    stack = layers(({"Fe": 0.7, "Ca": 0.3}, 1e4, 1e23, 1e-3), ({"Si": 1.0}, 9e3, 1e23, 1e-3))
    assert stack.get_parameter_names() == [
        "layer_0_temperature", "layer_0_electron_density", "layer_0_length", "layer_0_Ca", "layer_0_Fe",
        "layer_1_temperature", "layer_1_electron_density", "layer_1_length", "layer_1_Si",
    ]


def test_shared_layers_parameter_names():
    model = pl.LTESharedLayers({"Fe": 0.7, "Ca": 0.3}, [1e4, 9e3], [1e23, 2e23], [1e-3, 2e-3])
    assert model.get_parameter_names() == [
        "layer_0_temperature", "layer_0_electron_density", "layer_0_length",
        "layer_1_temperature", "layer_1_electron_density", "layer_1_length", "Ca", "Fe",
    ]


def two_layers():
    return pl.LTELayers([{"Fe": 1.0}, {"Fe": 0.5, "Ca": 0.5}], [10000.0, 9000.0], [1e23, 2e23], [1e-3, 2e-3])


@pytest.mark.parametrize(
    "name, value",
    [
        ("layer_1_temperature", 9000.0),
        ("layer_0_temperature", 10000.0),
        ("layer_1_electron_density", 2e23),
        ("layer_01_length", 2e-3),  # leading zero
        ("layer_1_Ca", 0.5),
    ],
)
def test_layers_names_that_resolve(name, value):
    model = two_layers()
    assert model.get_parameter(name) == value
    model.set_parameter(name, 0.25)
    assert model.get_parameter(name) == 0.25


START = "Parameter name must start with 'layer_'"
FORMAT = "Invalid parameter name format. Expected: layer_X_parameter"
INDEX = "Invalid layer index in parameter name"
RANGE = "Layer index out of range"


@pytest.mark.parametrize(
    "name, error, message",
    [
        ("temperature", ValueError, START),
        ("Layer_0_temperature", ValueError, START),
        ("xlayer_0_temperature", ValueError, START),
        ("layer", ValueError, START),
        ("layer_", ValueError, FORMAT),
        ("layer_0", ValueError, FORMAT),
        ("layer__temperature", ValueError, INDEX),
        ("layer_x_temperature", ValueError, INDEX),
        ("layer_-_length", ValueError, INDEX),
        ("layer_18446744073709551616_length", ValueError, INDEX),  # 2^64
        # An index is decimal digits and nothing else.
        ("layer_1x_length", ValueError, INDEX),
        ("layer_+1_length", ValueError, INDEX),
        ("layer_ 1_length", ValueError, INDEX),
        ("layer_1 _length", ValueError, INDEX),
        ("layer_-1_length", ValueError, INDEX),
        ("layer_1e3_temperature", ValueError, INDEX),
        ("layer_0x1_length", ValueError, INDEX),
        ("layer_1.9_length", ValueError, INDEX),
        ("layer_1abc_length", ValueError, INDEX),
        ("layer_\u0661_length", ValueError, INDEX),  # an Arabic-Indic one
        ("layer_2_temperature", IndexError, RANGE),
        ("layer_18446744073709551615_length", IndexError, RANGE),
    ],
)
@pytest.mark.parametrize("operation", ["get", "set"])
def test_layers_name_grammar_errors(name, error, message, operation):
    model = two_layers()
    names = model.get_parameter_names()
    with pytest.raises(error) as info:
        if operation == "get":
            model.get_parameter(name)
        else:
            model.set_parameter(name, 1.0)
    assert str(info.value) == message
    assert model.get_parameter_names() == names


LTE_VALID = "'. Valid names are 'temperature', 'electron_density', 'length', or any element symbol present in element_ratio."


@pytest.mark.parametrize("name, per_layer", [("layer_0_Ca", "Ca"), ("layer_1_pressure", "pressure"), ("layer_0_", "")])
def test_layers_unknown_per_layer_name_raises_and_adds_nothing(name, per_layer):
    model = two_layers()
    names = model.get_parameter_names()
    with pytest.raises(ValueError) as info:
        model.get_parameter(name)
    assert str(info.value) == "LTEModel::get_parameter: unknown parameter name '" + per_layer + LTE_VALID
    with pytest.raises(ValueError) as info:
        model.set_parameter(name, 1.0)
    assert str(info.value) == "LTEModel::set_parameter: unknown parameter name '" + per_layer + LTE_VALID
    assert model.get_parameter_names() == names


def fe_two_layers():
    return pl.LTESharedLayers({"Fe": 1.0}, [10000.0, 9000.0], [1e23, 2e23], [1e-3, 2e-3])


@pytest.mark.parametrize(
    "name, value",
    [
        ("layer_1_temperature", 9000.0),
        ("layer_0_electron_density", 1e23),
        ("layer_1_length", 2e-3),
        ("layer_01_length", 2e-3),
        ("Fe", 1.0),
    ],
)
def test_shared_names_that_resolve(name, value):
    model = fe_two_layers()
    assert model.get_parameter(name) == value
    model.set_parameter(name, 0.25)
    assert model.get_parameter(name) == 0.25


@pytest.mark.parametrize(
    "name, error, detail",
    [
        # The index is tested before the per-layer name.
        ("layer_7_pressure", IndexError, "layer index out of range"),
        ("layer_2_temperature", IndexError, "layer index out of range"),
        ("layer_18446744073709551615_temperature", IndexError, "layer index out of range"),
        ("layer_0_pressure", ValueError, "unknown per-layer parameter 'pressure'"),
        ("layer_0_", ValueError, "unknown per-layer parameter ''"),
        ("layer_0_Fe", ValueError, "unknown per-layer parameter 'Fe'"),
        # Names that do not split are looked up as elements.
        ("layer_x_temperature", ValueError, "unknown parameter 'layer_x_temperature'"),
        ("layer_0", ValueError, "unknown parameter 'layer_0'"),
        ("layer__length", ValueError, "unknown parameter 'layer__length'"),
        # An index is decimal digits and nothing else.
        *[
            (name, ValueError, f"unknown parameter '{name}'")
            for name in [
                "layer_1x_length", "layer_+1_length", "layer_ 1_length", "layer_-1_temperature",
                "layer_1e3_temperature", "layer_0x1_length", "layer_1.9_length", "layer_1abc_length",
            ]
        ],
        ("temperature", ValueError, "unknown parameter 'temperature'"),
        ("Ca", ValueError, "unknown parameter 'Ca'"),
    ],
)
@pytest.mark.parametrize("operation", ["get", "set"])
def test_shared_name_errors(name, error, detail, operation):
    model = fe_two_layers()
    names = model.get_parameter_names()
    with pytest.raises(error) as info:
        if operation == "get":
            model.get_parameter(name)
        else:
            model.set_parameter(name, 1.0)
    assert str(info.value) == f"LTESharedLayers::{operation}_parameter: {detail}"
    assert model.get_parameter_names() == names


def test_set_parameter_reaches_the_computation():
    model = fe_two_layers()
    before = model.calculate_irradiance(WL)
    model.set_parameter("layer_1_temperature", 11000.0)
    expected = pl.LTESharedLayers({"Fe": 1.0}, [10000.0, 11000.0], [1e23, 2e23], [1e-3, 2e-3])
    assert np.array_equal(model.calculate_irradiance(WL), expected.calculate_irradiance(WL))
    assert not np.array_equal(model.calculate_irradiance(WL), before)


# -------------------------------------------------------------- Python API


def test_list_factories_take_only_lists():
    args = [[{"Fe": 1.0}], [1e4], [1e23], [1e-3]]
    for position in range(4):
        bad = list(args)
        bad[position] = tuple(bad[position])
        with pytest.raises(TypeError):
            pl.LTELayers(*bad)
    with pytest.raises(TypeError):
        pl.LTELayers([{"Fe": 1.0}], np.array([1e4]), [1e23], [1e-3])

    class MyList(list):
        pass

    assert len(pl.LTELayers(MyList([{"Fe": 1.0}]), [10000], [1e23], [1e-3])) == 1


def test_list_factories_convert_before_checking_sizes():
    with pytest.raises(ValueError, match="^Input vectors cannot be empty$"):
        pl.LTELayers([], [], [], [])
    with pytest.raises(ValueError, match="^All input vectors must have the same size$"):
        pl.LTELayers([{"Fe": 1.0}], [1e4, 9e3], [1e23], [1e-3])
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type <class 'str'>"):
        pl.LTELayers([{"Fe": 1.0}], [1e4, "9000"], [1e23], [1e-3])
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type <class 'int'>"):
        pl.LTELayers([{"Fe": 1.0}, 3], [1e4], [1e23], [1e-3])
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type <class 'str'>"):
        pl.LTESharedLayers({"Fe": 1.0}, [1e4], [1e23], [1e-3, "x"])
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type"):
        pl.LTESharedLayers({1: 1.0}, [1e4], [1e23], [1e-3])


def test_shared_layers_take_only_a_dict():
    import types

    mapping = types.MappingProxyType({"Fe": 1.0})
    with pytest.raises(TypeError):
        pl.LTESharedLayers(mapping, [1e4], [1e23], [1e-3])
    assert isinstance(pl.LTEModel(mapping, 1e4, 1e23, 1e-3), pl.PlasmaModel)
    with pytest.raises(TypeError):
        pl.LTESharedLayers({"Fe": 1.0}, (1e4,), [1e23], [1e-3])
    with pytest.raises(ValueError, match="^LTESharedLayers: at least one layer required$"):
        pl.LTESharedLayers({}, [], [], [])
    with pytest.raises(ValueError, match="^LTESharedLayers: element_ratio must contain at least one element$"):
        pl.LTESharedLayers({}, [1e4], [1e23], [1e-3])
    assert len(pl.LTESharedLayers({"Fe": 1.0, "Ca": 1.0}, [1e4] * 3, [1e23] * 3, [1e-3] * 3)) == 3


def test_layered_models_are_plasma_models_without_extra_attributes():
    for model in (two_layers(), fe_two_layers()):
        assert isinstance(model, pl.PlasmaModel)
        assert not isinstance(model, pl.LTEModel)
        with pytest.raises(AttributeError):
            model.anything = 1
    assert not hasattr(fe_two_layers(), "__getitem__")


def test_getitem_returns_the_stored_layer_by_reference():
    stack = two_layers()
    layer = stack[0]
    assert isinstance(layer, pl.LTEModel)
    assert stack[0] is layer
    layer.temperature = 9500.0
    assert stack.get_parameter("layer_0_temperature") == 9500.0
    stack.set_parameter("layer_0_length", 4e-3)
    assert layer.length == 4e-3
    layer["Ca"] = 0.25
    assert stack.get_parameter_names()[:5] == [
        "layer_0_temperature", "layer_0_electron_density", "layer_0_length", "layer_0_Ca", "layer_0_Fe"
    ]


def test_layer_keeps_its_stack_alive():
    layer = two_layers()[1]
    gc.collect()
    assert layer.temperature == 9000.0
    assert layer.element_ratio == {"Ca": 0.5, "Fe": 0.5}


def test_indexing_bounds_and_iteration():
    stack = two_layers()
    assert len(stack) == 2
    with pytest.raises(IndexError, match="^Layer index out of range$"):
        stack[2]
    for bad in (-1, 1.0, "0"):
        with pytest.raises(TypeError):
            stack[bad]
    assert stack[np.int64(1)].temperature == 9000.0
    items = list(stack)
    assert [layer.temperature for layer in items] == [10000.0, 9000.0]
    assert items[0] is stack[0]


def test_model_operations_are_positional_and_undocumented():
    for cls in (pl.LTELayers, pl.LTESharedLayers):
        for name in ("get_parameter", "set_parameter", "get_parameter_names"):
            doc = getattr(cls, name).__doc__
            assert doc.count("\n") <= 1, (cls, name, doc)
        # calculate_irradiance states its unit (test_lte_model.py).
    with pytest.raises(TypeError):
        two_layers().get_parameter(name="layer_0_length")


def test_class_docstrings():
    assert pl.LTELayers.__doc__.startswith("\n          Multi-layer plasma model for spatially varying plasmas.\n")
    assert pl.LTESharedLayers.__doc__.startswith(
        "\n          Multi-layer LTE plasma model with one shared elemental composition.\n"
    )
    assert pl.LTELayers.__doc__.endswith("\n      ")


def test_layered_repr():
    assert repr(layers(HOT)) == "LTELayers(1 layers)"
    assert str(two_layers()) == "LTELayers(2 layers)"
    assert repr(pl.LTESharedLayers({"Fe": 1.0}, [1e4], [1e23], [1e-3])) == "LTESharedLayers(1 layers, 1 elements)"
    model = pl.LTESharedLayers({"Fe": 1.0, "Ca": 1.0, "Si": 1.0}, [1e4, 9e3], [1e23] * 2, [1e-3] * 2)
    assert str(model) == repr(model) == "LTESharedLayers(2 layers, 3 elements)"


@pytest.mark.parametrize("factory", [two_layers, fe_two_layers])
def test_experiment_holds_an_independent_deep_copy(factory):
    model = factory()
    model.set_parameter("layer_1_length", 3e-3)
    instrument = pl.GenericSpectrometer(0.05, 0.01)
    measured = pl.Spectrum(WL, instrument.calculate_spectrum(WL, model))
    experiment = pl.Experiment(pl.L2Loss, model, instrument, measured)
    held = experiment.plasma_model
    assert type(held) is type(model)
    assert held.get_parameter("layer_1_length") == 3e-3
    model.set_parameter("layer_1_length", 1e-2)
    assert held.get_parameter("layer_1_length") == 3e-3
    assert np.array_equal(instrument.calculate_spectrum(WL, held), measured.irradiance)
