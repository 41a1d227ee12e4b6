import gc
import pickle
import weakref

import numpy as np
import pytest

import _plumora as p


# --- Spectrum -----------------------------------------------------------------


def test_spectrum_copies_in_and_out():
    wl = np.array([400.0, 500.0, 600.0])
    irr = np.array([1.0, 2.0, 3.0])
    s = p.Spectrum(wl, irr)
    wl[0] = -1.0
    assert s.wavelengths.tolist() == [400.0, 500.0, 600.0]
    out = s.irradiance
    assert out.dtype == np.float64 and out.ndim == 1 and out.strides == (8,)
    out[1] = 99.0
    assert s.irradiance.tolist() == [1.0, 2.0, 3.0]
    assert s.wavelengths is not s.wavelengths


def test_spectrum_converts_array_likes():
    s = p.Spectrum([1, 2, 3], (4, 5, 6))
    assert s.wavelengths.dtype == np.float64
    assert s.irradiance.tolist() == [4.0, 5.0, 6.0]
    s = p.Spectrum(np.array([1.7, 2.2], dtype=np.float32), np.array([3, 4], dtype=np.int64))
    assert s.wavelengths.tolist() == [np.float32(1.7), np.float32(2.2)]
    empty = p.Spectrum([], [])
    assert empty.wavelengths.shape == (0,) and empty.irradiance.shape == (0,)


VIEWS = {
    "every second": lambda a: a[::2],
    "reversed": lambda a: a[::-1],
    "reversed every third": lambda a: a[::-3],
    "column of a matrix": lambda a: a.reshape(4, 3)[:, 1],
}


@pytest.mark.parametrize("view", VIEWS.values(), ids=VIEWS.keys())
def test_spectrum_honours_strides(view):
    base = np.arange(12.0) * 1.5
    v = view(base)
    s = p.Spectrum(v, v * 2)
    np.testing.assert_array_equal(s.wavelengths, v)
    np.testing.assert_array_equal(s.irradiance, v * 2)
    s.wavelengths = view(base + 100.0)
    np.testing.assert_array_equal(s.wavelengths, v + 100.0)


BAD_SPECTRA = [
    (np.zeros(3), np.zeros(4), "Wavelength and irradiance arrays must have the same size"),
    (np.zeros((3, 1)), np.zeros(3), "Arrays must be 1-dimensional"),
    (np.zeros(3), np.zeros((1, 3)), "Arrays must be 1-dimensional"),
    (1.0, 2.0, "Arrays must be 1-dimensional"),
    # The dimension test comes before the length test.
    (np.zeros((2, 2)), np.zeros(3), "Arrays must be 1-dimensional"),
]


@pytest.mark.parametrize("wl, irr, message", BAD_SPECTRA)
def test_spectrum_constructor_errors(wl, irr, message):
    with pytest.raises(RuntimeError) as info:
        p.Spectrum(wl, irr)
    assert str(info.value) == message


def test_spectrum_setters():
    s = p.Spectrum([1.0, 2.0, 3.0], [4.0, 5.0, 6.0])
    # The setters do not compare the two lengths.
    s.wavelengths = np.arange(5.0)
    assert s.wavelengths.tolist() == [0.0, 1.0, 2.0, 3.0, 4.0]
    assert s.irradiance.tolist() == [4.0, 5.0, 6.0]
    for field in ("wavelengths", "irradiance"):
        with pytest.raises(RuntimeError, match="^Array must be 1-dimensional$"):
            setattr(s, field, np.zeros((5, 1)))
    assert s.wavelengths.size == 5 and s.irradiance.size == 3
    with pytest.raises(TypeError):
        s.irradiance = "abc"


def test_spectrum_is_positional_only_and_closed():
    with pytest.raises(TypeError):
        p.Spectrum(wavelengths=[1.0], irradiance=[2.0])
    with pytest.raises(AttributeError):
        p.Spectrum([1.0], [2.0]).label = "x"


def test_spectrum_docstring():
    assert p.Spectrum.__doc__.startswith(
        "\n          Container for spectroscopic data with wavelength-intensity pairs.\n"
    )
    assert p.Spectrum.__doc__.endswith("\n      ")


# --- enumerations -------------------------------------------------------------

LOSS_MEMBERS = {
    "L2Loss": 0,
    "IntensityWeightedLoss": 1,
    "L1Loss": 2,
    "LogL2Loss": 3,
    "WeightedL2Loss": 4,
}
NORM_MEMBERS = {"MaxNorm": 0, "AnalyticNorm": 1, "OptimizedScaleNorm": 2}


@pytest.mark.parametrize(
    "enum, members, first_line",
    [
        (p.LossType, LOSS_MEMBERS, "Enumeration of available loss function types for optimization."),
        (p.NormalizationType, NORM_MEMBERS, "Enumeration of normalization strategies for spectral fitting."),
    ],
    ids=["LossType", "NormalizationType"],
)
def test_enumeration_members(enum, members, first_line):
    assert list(enum.__members__) == list(members)
    for name, value in members.items():
        member = getattr(enum, name)
        assert getattr(p, name) is member
        assert member.value == value and int(member) == value and member.name == name
        assert member == value and not member != value
        assert enum(value) == member
        assert hash(member) == value
        assert pickle.loads(pickle.dumps(member)) == member
    assert enum.__doc__.startswith("\n          " + first_line + "\n")


def test_enumerations_compare_and_convert():
    assert p.LossType(7) == 7 and p.LossType(7).value == 7
    assert p.LossType(2**32 - 1).value == 2**32 - 1
    with pytest.raises(TypeError):
        p.LossType(-1)
    assert int(p.WeightedL2Loss) == 4
    assert p.L2Loss != p.MaxNorm and not (p.L2Loss == p.MaxNorm)
    assert p.L2Loss != "L2Loss" and p.L2Loss != None  # noqa: E711
    with pytest.raises(TypeError):
        p.L1Loss < p.LogL2Loss
    with pytest.raises(TypeError):
        p.L1Loss | p.LogL2Loss


# --- Experiment ---------------------------------------------------------------


@pytest.fixture
def parts(loaded_real_db):
    model = p.LTEModel({"Ca": 1.0}, 10000.0, 1e23, 1e-3)
    instrument = p.GenericSpectrometer(0.05, 0.01)
    wl = np.linspace(392.0, 398.0, 60)
    spectrum = p.Spectrum(wl, instrument.calculate_spectrum(wl, model) + 1.0)
    return model, instrument, spectrum


@pytest.fixture
def experiment(parts):
    return p.Experiment(p.L2Loss, *parts)


def test_experiment_construction(parts):
    e = p.Experiment(p.L1Loss, *parts)
    assert e.loss_type == p.L1Loss and e.normalization_type == p.MaxNorm
    assert e.loss_type is not e.loss_type  # a new object on every read
    assert e.scale_factor == 1.0
    assert e.loss_weights.dtype == np.float64 and e.loss_weights.shape == (0,)
    names = ["loss_type", "plasma_model", "instrument", "true_spectrum", "normalization_type"]
    e = p.Experiment(**dict(zip(names, [p.LogL2Loss, *parts, p.AnalyticNorm])))
    assert e.loss_type == p.LogL2Loss and e.normalization_type == p.AnalyticNorm
    assert p.Experiment.__doc__.startswith(
        "\n          Experimental configuration for gradient-based optimization.\n"
    )


@pytest.mark.parametrize(
    "args",
    [
        lambda m, i, s: (0, m, i, s),
        lambda m, i, s: (p.L2Loss, m, i, s, 1),
        lambda m, i, s: (p.MaxNorm, m, i, s),
        lambda m, i, s: (p.L2Loss, None, i, s),
        lambda m, i, s: (p.L2Loss, m, None, s),
        lambda m, i, s: (p.L2Loss, m, i, None),
        lambda m, i, s: (p.L2Loss, i, m, s),
    ],
    ids=["int loss", "int norm", "norm as loss", "no model", "no instrument", "no spectrum", "swapped"],
)
def test_experiment_refuses_wrong_arguments(parts, args):
    with pytest.raises(TypeError):
        p.Experiment(*args(*parts))


def test_experiment_copies_its_arguments(parts):
    model, instrument, spectrum = parts
    e = p.Experiment(p.L2Loss, *parts)
    before = p.loss(e)
    model.temperature = 6000.0
    instrument.sigma = 0.5
    spectrum.irradiance = np.zeros(spectrum.wavelengths.size)
    assert e.plasma_model.temperature == 10000.0
    assert e.instrument.sigma == 0.05
    assert e.true_spectrum.irradiance.max() > 1.0
    assert p.loss(e) == before


def test_setters_store_copies(experiment, parts):
    model = p.LTEModel({"Ca": 1.0}, 7000.0, 1e23, 1e-3)
    experiment.plasma_model = model
    model.temperature = 8000.0
    assert experiment.plasma_model.temperature == 7000.0
    instrument = p.GenericSpectrometer(0.2, 0.0)
    experiment.instrument = instrument
    instrument.gamma = 0.3
    assert experiment.instrument.gamma == 0.0
    spectrum = p.Spectrum([1.0, 2.0], [3.0, 4.0])
    experiment.true_spectrum = spectrum
    spectrum.irradiance = [5.0, 6.0]
    assert experiment.true_spectrum.irradiance.tolist() == [3.0, 4.0]
    for field, value in [("plasma_model", None), ("instrument", model), ("true_spectrum", None)]:
        with pytest.raises(TypeError):
            setattr(experiment, field, value)


def test_model_and_instrument_are_handed_out_by_reference(experiment):
    m = experiment.plasma_model
    assert type(m) is p.LTEModel
    assert m is experiment.get_plasma_model() and m is experiment.plasma_model
    with pytest.raises(TypeError):
        p.Experiment.get_plasma_model(m)
    before = p.loss(experiment)
    m.temperature = 12000.0
    assert experiment.plasma_model.temperature == 12000.0
    assert p.loss(experiment) != before
    i = experiment.get_instrument()
    assert type(i) is p.GenericSpectrometer and i is experiment.instrument
    i.sigma = 0.1
    assert experiment.instrument.sigma == 0.1


def test_true_spectrum_is_handed_out_by_reference(experiment):
    s = experiment.true_spectrum
    assert s is experiment.true_spectrum
    n = s.wavelengths.size
    s.irradiance = np.full(n, 2.0)
    assert experiment.true_spectrum.irradiance.tolist() == [2.0] * n
    experiment.true_spectrum = p.Spectrum(np.arange(3.0), np.arange(3.0))
    assert s.wavelengths.tolist() == [0.0, 1.0, 2.0]  # the held spectrum was overwritten


@pytest.mark.parametrize("getter", ["plasma_model", "get_plasma_model", "instrument", "true_spectrum"])
def test_handed_out_objects_keep_the_experiment_alive(parts, getter):
    e = p.Experiment(p.L2Loss, *parts)
    alive = weakref.ref(e)
    held = getattr(e, getter)
    held = held() if callable(held) else held
    del e
    gc.collect()
    assert alive() is not None
    del held
    gc.collect()
    assert alive() is None


def test_replaced_model_stays_valid_while_referenced(experiment, parts):
    old = experiment.plasma_model
    wl = parts[2].wavelengths
    expected = old.calculate_irradiance(wl)
    experiment.plasma_model = p.LTEModel({"Na": 1.0}, 9000.0, 1e22, 1e-3)
    for _ in range(3):  # several replacements, each releasing the previous copy
        experiment.plasma_model = p.LTEModel({"Na": 1.0}, 9000.0, 1e22, 1e-3)
    gc.collect()
    assert old is not experiment.plasma_model
    assert old.temperature == 10000.0 and old.element_ratio == {"Ca": 1.0}
    np.testing.assert_array_equal(old.calculate_irradiance(wl), expected)
    old.temperature = 5000.0
    assert experiment.plasma_model.temperature == 9000.0
    del experiment
    gc.collect()
    assert old.temperature == 5000.0


def test_replaced_instrument_stays_valid_while_referenced(experiment, parts):
    old = experiment.get_instrument()
    model, _, spectrum = parts
    expected = old.calculate_spectrum(spectrum.wavelengths, model)
    experiment.instrument = p.GenericSpectrometer(0.3, 0.0)
    # Fresh allocations would reuse the old copy's memory had it been freed.
    clutter = [p.GenericSpectrometer(9.0, 9.0) for _ in range(50)]
    gc.collect()
    assert old.sigma == 0.05 and experiment.instrument.sigma == 0.3
    np.testing.assert_array_equal(old.calculate_spectrum(spectrum.wavelengths, model), expected)


def test_enumeration_fields_are_read_by_value(experiment):
    loss_type = experiment.loss_type
    norm = experiment.normalization_type
    experiment.loss_type = p.WeightedL2Loss
    experiment.normalization_type = p.OptimizedScaleNorm
    assert loss_type == p.L2Loss and norm == p.MaxNorm
    assert experiment.loss_type == p.WeightedL2Loss
    experiment.loss_type = p.LossType(7)
    assert experiment.loss_type.value == 7
    with pytest.raises(TypeError):
        experiment.loss_type = 1


def test_scale_factor_and_loss_weights(experiment):
    experiment.scale_factor = 2
    assert experiment.scale_factor == 2.0
    # Any length is accepted here; the spectrum has 60 points.
    experiment.loss_weights = [1, 2]
    w = experiment.loss_weights
    assert w.dtype == np.float64 and w.tolist() == [1.0, 2.0]
    w[0] = 9.0
    assert experiment.loss_weights.tolist() == [1.0, 2.0]
    experiment.loss_weights = np.arange(6.0)[::-2].reshape(3, 1)
    assert experiment.loss_weights.tolist() == [5.0, 3.0, 1.0]
    experiment.loss_weights = []
    assert experiment.loss_weights.shape == (0,)
    with pytest.raises(TypeError):
        experiment.loss_weights = np.ones((2, 2))
    doc = "Per-pixel weights for WeightedL2Loss (length = spectrum length, or empty for uniform weights)."
    assert p.Experiment.loss_weights.__doc__ == doc


MODELS = {
    "LTEModel": lambda: p.LTEModel({"Ca": 1.0}, 9000.0, 1e23, 1e-3),
    "LTELayers": lambda: p.LTELayers([{"Ca": 1.0}, {"Ca": 1.0}], [9000.0, 8000.0], [1e23, 1e23], [1e-3, 1e-3]),
    "LTESharedLayers": lambda: p.LTESharedLayers({"Ca": 1.0}, [9000.0, 8000.0], [1e23, 1e23], [1e-3, 1e-3]),
    "LTETwoTime": lambda: p.LTETwoTime({"Ca": 1.0}, 12000.0, 2e23, 1e-3, 8000.0, 5e22, 2e-3),
}
INSTRUMENTS = {
    "GenericSpectrometer": lambda: p.GenericSpectrometer(0.05, 0.01),
    "Aryelle": lambda: p.Aryelle(),
    "ChemCam": lambda: p.ChemCam(),
    "SlopingSpectrometer": lambda: p.SlopingSpectrometer(1.5e-4, 0.01),
}


@pytest.mark.parametrize("make_model", MODELS.values(), ids=MODELS.keys())
@pytest.mark.parametrize("make_instrument", INSTRUMENTS.values(), ids=INSTRUMENTS.keys())
def test_held_objects_show_their_own_classes(experiment, make_model, make_instrument):
    model, instrument = make_model(), make_instrument()
    experiment.plasma_model = model
    experiment.instrument = instrument
    held_model, held_instrument = experiment.plasma_model, experiment.get_instrument()
    assert type(held_model) is type(model) and held_model is not model
    assert type(held_instrument) is type(instrument) and held_instrument is not instrument
    assert isinstance(held_model, p.PlasmaModel) and isinstance(held_instrument, p.Instrument)
    wl = experiment.true_spectrum.wavelengths
    np.testing.assert_array_equal(held_model.calculate_irradiance(wl), model.calculate_irradiance(wl))
