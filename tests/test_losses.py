import numpy as np
import pytest

import _plumora as p


def test_optimal_scale_factor():
    y = np.array([1.0, 2.0, 3.0])
    r = np.array([2.0, 1.0, 0.5])
    assert p.optimal_scale_factor(y, r) == pytest.approx(y @ y / (y @ r), rel=1e-15)
    assert p.optimal_scale_factor(y, 0.25 * y) == pytest.approx(4.0, rel=1e-15)
    assert p.optimal_scale_factor([0.0, 0.0], [0.0, 0.0]) == 0.0
    assert p.optimal_scale_factor(np.arange(6.0)[::-2], [1, 1, 1]) == pytest.approx(35.0 / 9.0)


def test_optimal_scale_factor_refuses_different_lengths():
    with pytest.raises(ValueError) as info:
        p.optimal_scale_factor([1.0, 2.0, 3.0], [1.0, 2.0])
    assert str(info.value) == "optimal_scale_factor: y_sim has 3 values but y_ref has 2"
    with pytest.raises(TypeError):
        p.optimal_scale_factor(y_sim=[1.0], y_ref=[1.0])


@pytest.mark.parametrize(
    "name, first_line",
    [
        ("calculate_irradiance_test", "Reference irradiance calculation used by the test suite."),
        ("optimal_scale_factor", "Compute the analytically optimal scale factor between two spectra."),
        ("loss", "Calculate the loss function value for an experiment."),
    ],
)
def test_function_docstrings(name, first_line):
    doc = getattr(p, name).__doc__
    # pybind11 puts the signature line first.
    assert "\n           " + first_line + "\n" in doc
    assert doc.endswith("\n       \n")  # pybind11 appends a line break


# --- the reference loss -------------------------------------------------------

LOSSES = ["L2Loss", "IntensityWeightedLoss", "L1Loss", "LogL2Loss", "WeightedL2Loss"]
NORMS = ["MaxNorm", "AnalyticNorm", "OptimizedScaleNorm"]


def numpy_loss(y, measured, loss, norm, scale=1.0, weights=()):
    """The reference loss re-derived from its definition."""
    m = measured.max()
    if norm == "OptimizedScaleNorm":
        a = y / (scale * m)
    elif norm == "AnalyticNorm":
        c = (y @ y) / (y @ measured + 1e-30)
        a = y / (c * m)
    else:
        a = y / y.max()
    b = measured / m
    d = a - b
    if loss == "IntensityWeightedLoss":
        return np.sum(d**2 / (a**2 + 0.05))
    if loss == "L1Loss":
        return np.sum(np.abs(d))
    if loss == "LogL2Loss":
        return np.sum((np.log(a + 1.0) - np.log(b + 1.0)) ** 2)
    if loss == "WeightedL2Loss" and len(weights):
        w = np.asarray(weights, dtype=float)[: y.size]
        return np.sum(w * d**2) / (w.sum() + 1e-30)
    return np.sum(d**2)


@pytest.fixture
def setup(loaded_real_db):
    model = p.LTEModel({"Ca": 0.7, "Na": 0.3}, 10000.0, 1e23, 1e-3)
    instrument = p.GenericSpectrometer(0.05, 0.01)
    wl = np.linspace(388.0, 400.0, 240)
    y = instrument.calculate_spectrum(wl, model)
    other = p.LTEModel({"Ca": 0.5, "Na": 0.5}, 8500.0, 5e22, 2e-3)
    measured = instrument.calculate_spectrum(wl, other) * 3.0 + 0.01 * y.max()
    return model, instrument, wl, y, measured


def make(setup, loss, norm, measured=None):
    model, instrument, wl, y, default = setup
    spectrum = p.Spectrum(wl, default if measured is None else measured)
    return p.Experiment(getattr(p, loss), model, instrument, spectrum, getattr(p, norm))


@pytest.mark.parametrize("norm", NORMS)
@pytest.mark.parametrize("loss", LOSSES)
def test_loss_matches_numpy(setup, loss, norm):
    y, measured = setup[3], setup[4]
    e = make(setup, loss, norm)
    e.scale_factor = 0.8
    expected = numpy_loss(y, measured, loss, norm, scale=0.8)
    assert p.loss(e) == pytest.approx(expected, rel=1e-12)
    assert expected > 0


@pytest.mark.parametrize("norm", NORMS)
def test_weighted_loss_matches_numpy(setup, norm):
    y, measured = setup[3], setup[4]
    e = make(setup, "WeightedL2Loss", norm)
    rng = np.random.default_rng(6)
    weights = rng.uniform(0.0, 2.0, y.size + 7)  # longer than the spectrum
    e.loss_weights = weights
    e.scale_factor = 1.7
    expected = numpy_loss(y, measured, "WeightedL2Loss", norm, 1.7, weights)
    assert p.loss(e) == pytest.approx(expected, rel=1e-12)
    # The tail beyond the spectrum is never read.
    weights[y.size :] = 1e12
    e.loss_weights = weights
    assert p.loss(e) == pytest.approx(expected, rel=1e-12)


@pytest.mark.parametrize("factor", [1e-9, 0.5, 4e3])
@pytest.mark.parametrize("norm", ["MaxNorm", "AnalyticNorm"])
@pytest.mark.parametrize("loss", LOSSES)
def test_proportional_measurement_scores_zero(setup, loss, norm, factor):
    e = make(setup, loss, norm, measured=factor * setup[3])
    assert p.loss(e) == pytest.approx(0.0, abs=1e-12)


def test_optimized_scale_norm_divides_by_scale_factor(setup):
    y = setup[3]
    e = make(setup, "L2Loss", "OptimizedScaleNorm", measured=y)
    assert p.loss(e) == pytest.approx(0.0, abs=1e-24)
    e.scale_factor = 2.0
    b = y / y.max()
    assert p.loss(e) == pytest.approx(np.sum((0.5 * b - b) ** 2), rel=1e-12)


def test_weighted_loss_without_or_with_unit_weights(setup):
    l2 = p.loss(make(setup, "L2Loss", "MaxNorm"))
    e = make(setup, "WeightedL2Loss", "MaxNorm")
    assert p.loss(e) == l2
    e.loss_weights = np.ones(setup[2].size)
    assert p.loss(e) == pytest.approx(l2 / setup[2].size, rel=1e-12)


def test_loss_refuses_inconsistent_measured_spectra(setup):
    e = make(setup, "L2Loss", "MaxNorm")
    n = setup[2].size
    # Accepted on assignment, refused on evaluation.
    e.true_spectrum.irradiance = np.ones(n - 40)
    with pytest.raises(ValueError) as info:
        p.loss(e)
    assert str(info.value) == f"loss: measured spectrum has {n} wavelengths but {n - 40} irradiance values"
    e.true_spectrum = p.Spectrum([], [])
    with pytest.raises(ValueError, match="^loss: measured spectrum is empty$"):
        p.loss(e)


def test_weighted_loss_refuses_short_weights(setup):
    e = make(setup, "WeightedL2Loss", "MaxNorm")
    e.loss_weights = [1.0, 2.0]
    with pytest.raises(ValueError) as info:
        p.loss(e)
    assert str(info.value) == f"loss: 2 weights for a spectrum of {setup[2].size} values"
    e.loss_type = p.L1Loss  # weights unused
    assert np.isfinite(p.loss(e))


def test_loss_is_positional_and_typed(setup):
    e = make(setup, "L2Loss", "MaxNorm")
    with pytest.raises(TypeError):
        p.loss(experiment=e)
    with pytest.raises(TypeError):
        p.loss(None)


def test_calculate_irradiance_test_forwards_to_the_model(setup):
    model, wl = setup[0], setup[2]
    result = p.calculate_irradiance_test(model, wl)
    np.testing.assert_array_equal(result, model.calculate_irradiance(wl))
    assert result.dtype == np.float64 and result.flags.writeable
    # The model's own checks come with it.
    with pytest.raises(ValueError, match=r"LTEModel.calculate_irradiance: wavelengths\[1\]"):
        p.calculate_irradiance_test(model, wl[::-1])


def test_codes_outside_the_enumerations(setup):
    # Stored as given, refused when scored (they used to score as L2Loss and MaxNorm).
    e = make(setup, "L2Loss", "MaxNorm")
    reference = p.loss(e)
    e.loss_type = p.LossType(7)
    assert int(e.loss_type) == 7
    with pytest.raises(ValueError, match=r"^loss: loss_type = 7 is no LossType"):
        p.loss(e)
    e.loss_type = p.L2Loss
    e.normalization_type = p.NormalizationType(5)
    with pytest.raises(ValueError, match=r"^loss: normalization_type = 5 is no NormalizationType"):
        p.loss(e)
    e.normalization_type = p.MaxNorm
    assert p.loss(e) == reference
