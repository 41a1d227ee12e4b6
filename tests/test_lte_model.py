"""LTEModel: construction, parameters by name, the element map, text form."""

import types

import numpy as np
import pytest

VALID = (
    ". Valid names are 'temperature', 'electron_density', 'length', or any element symbol "
    "present in element_ratio."
)


@pytest.fixture
def model(plumora):
    return plumora.LTEModel({"Fe": 0.7, "Ca": 0.3}, 10000.0, 1e23, 1e-3)


def test_constructor_is_positional_and_starts_without_continuum(plumora, model):
    assert model.temperature == 10000.0
    assert model.electron_density == 1e23
    assert model.length == 1e-3
    assert model.include_continuum is False
    with pytest.raises(TypeError):
        plumora.LTEModel({"Fe": 1.0}, temperature=1e4, electron_density=1e23, length=1e-3)
    with pytest.raises(TypeError):
        plumora.PlasmaModel()
    assert isinstance(model, plumora.PlasmaModel)


def test_parameter_names_follow_symbol_order(model):
    assert model.get_parameter_names() == ["temperature", "electron_density", "length", "Ca", "Fe"]


def test_set_parameter_writes_fields_and_ratios(model):
    model.set_parameter("temperature", 12000.0)
    model.set_parameter("electron_density", 2e23)
    model.set_parameter("length", 5e-4)
    model.set_parameter("Fe", 0.5)
    assert (model.temperature, model.electron_density, model.length) == (12000.0, 2e23, 5e-4)
    assert model["Fe"] == 0.5
    assert [model.get_parameter(n) for n in model.get_parameter_names()] == [12000.0, 2e23, 5e-4, 0.3, 0.5]


@pytest.mark.parametrize("method", ["get_parameter", "set_parameter"])
@pytest.mark.parametrize("name", ["Si", "pressure", ""])
def test_unknown_parameter_names_raise_and_change_nothing(model, method, name):
    args = (name,) if method == "get_parameter" else (name, 0.1)
    with pytest.raises(ValueError) as error:
        getattr(model, method)(*args)
    assert str(error.value) == f"LTEModel::{method}: unknown parameter name '{name}'" + VALID
    assert model.get_parameter_names() == ["temperature", "electron_density", "length", "Ca", "Fe"]
    assert name not in model


def test_element_map_protocol(model):
    assert model.keys() == ["Ca", "Fe"]
    assert model.items() == [("Ca", 0.3), ("Fe", 0.7)]
    assert "Fe" in model and "Si" not in model
    with pytest.raises(TypeError):
        1 in model
    with pytest.raises(KeyError) as error:
        model["Xx"]
    assert error.value.args == ("Element 'Xx' not found",)
    model["Fe"] = 2.0
    model.set_element_ratio("C", -1.0)  # stored unvalidated
    assert model.element_ratio == {"C": -1.0, "Ca": 0.3, "Fe": 2.0}
    assert model.keys() == ["C", "Ca", "Fe"]


def test_composition_from_any_mapping(plumora):
    proxy = types.MappingProxyType({"Fe": 1.0, "Ca": 2})
    model = plumora.LTEModel(proxy, 1e4, 1e23, 1e-3)
    assert model.element_ratio == {"Ca": 2.0, "Fe": 1.0}
    model.element_ratio = types.MappingProxyType({"Si": 0.5})
    assert model.items() == [("Si", 0.5)]
    with pytest.raises(TypeError):
        plumora.LTEModel([("Fe", 1.0)], 1e4, 1e23, 1e-3)


def test_element_ratio_property_is_a_copy_both_ways(model):
    ratios = model.element_ratio
    ratios["Fe"] = 2.0
    assert model["Fe"] == 0.7
    new = {"Si": 1.0}
    model.element_ratio = new
    new["Si"] = 3.0
    assert model.element_ratio == {"Si": 1.0}


def test_no_instance_attributes(model):
    with pytest.raises(AttributeError):
        model.pressure = 1.0


@pytest.mark.parametrize(
    "ratios, temperature, density, length, text",
    [
        ({"Fe": 0.7, "Ca": 0.3}, 10000, 1e23, 0.001,
         "LTEModel(T = 10000, n_e = 1.00000e+23, L = 0.00100, elements = {Ca: 0.30000, Fe: 0.70000})"),
        ({}, 2 / 3, 1.5e22, 0.7, "LTEModel(T = 0.666667, n_e = 1.50000e+22, L = 0.70000, elements = {})"),
        ({"C": 1.0}, 1e6, 0.0, 1e-4, "LTEModel(T = 1e+06, n_e = 0.00000e+00, L = 0.00010, elements = {C: 1.00000})"),
        ({"Ca": 1.0, "C": 0.25}, 1.95e-7, 1e-5, 12.0,
         "LTEModel(T = 1.95e-07, n_e = 1.00000e-05, L = 12.00000, elements = {C: 0.25000, Ca: 1.00000})"),
        ({"Fe": 1.0}, 0.0001, 1e23, 1e-3,
         "LTEModel(T = 0.0001, n_e = 1.00000e+23, L = 0.00100, elements = {Fe: 1.00000})"),
        # A fixed-point text hundreds of characters long is written whole.
        ({"Fe": 1e100}, 1.0, 1.0, 1e300,
         "LTEModel(T = 1, n_e = 1.00000e+00, L = " + f"{1e300:.5f}" + ", elements = {Fe: " + f"{1e100:.5f}" + "})"),
    ],
)
def test_repr(plumora, ratios, temperature, density, length, text):
    model = plumora.LTEModel(ratios, temperature, density, length)
    assert repr(model) == text
    assert str(model) == text


def test_fine_grid_needs_two_points(plumora, loaded_sample_db):
    model = plumora.LTEModel({"H": 1.0}, 10000.0, 1e23, 1e-3)
    for grid in ([], [500.0]):
        with pytest.raises(ValueError, match="at least two points"):
            model.build_fine_wavelength_grid(np.array(grid))
    # No line in range: the input step.
    assert model.build_fine_wavelength_grid(np.array([500.0, 501.0])).tolist() == [500.0, 501.0]


def test_plasma_model_cannot_be_constructed(plumora):
    with pytest.raises(TypeError, match=r"^_plumora\.PlasmaModel: No constructor defined!$"):
        plumora.PlasmaModel()


def member_doc(function):
    """The docstring of a bound function without the generated signature line."""
    return function.__doc__.split("\n", 1)[1].strip("\n")


@pytest.mark.parametrize(
    "cls, first_line",
    [
        ("PlasmaModel", "Abstract base class for plasma models."),
        ("LTEModel", "Local Thermodynamic Equilibrium (LTE) plasma model."),
    ],
)
def test_class_docstrings(plumora, cls, first_line):
    doc = getattr(plumora, cls).__doc__
    assert doc.startswith("\n          " + first_line + "\n")
    assert doc.endswith("\n      ")


@pytest.mark.parametrize(
    "member, first_line",
    [
        ("get_fine_grid_spacing", "Get the fine grid spacing determined by the narrowest emission line."),
        ("build_fine_wavelength_grid", "Build a uniform fine wavelength grid for accurate spectral computation."),
        ("get_minimum_voigt_fwhm", "Get the minimum Voigt FWHM across all emission lines in the range."),
        ("calculate_continuum_emission", "Calculate free-free and free-bound continuum emission separately."),
        ("get_lines", "Get emission lines with ion, wavelength, peak emission, FWHM, and accuracy fraction"),
        ("get_parameter_names", "Get list of all parameter names (temperature, electron_density, length, elements)"),
        ("get_parameter", "Get a parameter value by name"),
        ("set_parameter", "Set a parameter value by name"),
        ("set_element_ratio", "Set the ratio for a specific element"),
    ],
)
def test_member_docstrings(plumora, member, first_line):
    assert member_doc(getattr(plumora.LTEModel, member)).strip().splitlines()[0] == first_line


@pytest.mark.parametrize("cls", ["LTEModel", "LTELayers", "LTESharedLayers", "LTETimeIntegrated", "LTETwoTime"])
def test_calculate_irradiance_states_its_units(plumora, cls):
    doc = member_doc(getattr(plumora, cls).calculate_irradiance)
    assert doc.strip().splitlines()[0] == "Spectral radiance of the plasma on the given wavelengths."
    assert "Vacuum wavelengths in nm" in doc
    assert "W m^-3 sr^-1" in " ".join(doc.split())


def test_irradiance_unit_is_planck_per_metre(plumora, loaded_sample_db):
    # An optically thick slab radiates Planck's law per metre of wavelength:
    # blackbody_irradiance's unit, W m^-3 sr^-1.
    wl = np.linspace(393.46, 393.50, 5)  # around the sample's Ca II K line
    thick = plumora.LTEModel({"Ca": 1.0}, 10000.0, 1e23, 10.0).calculate_irradiance(wl)
    h, c, k = 6.62607015e-34, 299792458.0, 1.380649e-23
    lam = wl * 1e-9
    planck = 2 * h * c**2 / lam**5 / np.expm1(h * c / (lam * k * 10000.0))
    np.testing.assert_allclose(thick, planck, rtol=1e-9)
    assert plumora.blackbody_irradiance(500.0, 1e4) == pytest.approx(2.2726e14, rel=1e-4)


def test_undocumented_members(plumora):
    for member in ("calculate_element_fractions", "get_population_fractions", "keys"):
        assert member_doc(getattr(plumora.LTEModel, member)).strip() == ""
    assert plumora.LTEModel.include_continuum.__doc__.strip().startswith(
        "Whether to include continuum emission (bremsstrahlung + recombination)."
    )
    assert plumora.LTEModel.temperature.__doc__ in (None, "")


def test_continuum_takes_its_grid_by_keyword_only_there(plumora, model):
    with pytest.raises(TypeError):
        model.get_lines(wavelengths=[500.0, 501.0])
    with pytest.raises(TypeError):
        model.calculate_irradiance(wavelengths=[500.0, 501.0])


def test_include_continuum_round_trip(plumora, model):
    model.include_continuum = True
    assert model.include_continuum is True
    model.temperature = 9000
    assert model.temperature == 9000.0 and isinstance(model.temperature, float)
