"""A spectrum is right up to the first and last wavelength of its window.

The relation that must hold: the spectrum on a window equals, point by
point, the spectrum on a window 5 nm wider on each side at the same
wavelengths. Light from lines beyond the window's ends and from the part of
an instrument profile that lies beyond them reaches the first and last
points, on every road and in the derivatives. What is left differs across
the whole window alike: the fine grid's step follows the narrowest line and
the sloping spectrometer's grid follows the window's ends."""

import numpy as np
import pytest

import lte_reference as ref
from conftest import REPO, load_module

STATE = ({"Ca": 0.6, "Fe": 0.4}, 9500.0, 1.5e23, 1.2e-3)
WIDE = np.round(np.arange(416.0, 437.0 + 1e-9, 0.01), 10)
INSIDE = (WIDE >= 421.0 - 1e-9) & (WIDE <= 432.0 + 1e-9)
NARROW = WIDE[INSIDE]
# Points within 1 nm of either end of the window.
EDGES = (NARROW < 422.0) | (NARROW > 431.0)

# (instrument, worst difference of the spectra and of each Jacobian column,
# as a share of their largest values). Measured: generic 3.3e-4 and 3.2e-4,
# Lorentzian 5.8e-4 and 1.2e-3, ChemCam 4.2e-5 and 1.1e-4, Aryelle 6e-15 and
# 1.3e-14, sloping 3.8e-3 and 7.7e-3 (before: 0.15, 0.15, 0.094, 0.20, 0.15
# for the spectra, 0.08 to 0.36 for the Jacobian's edge rows).
INSTRUMENTS = {
    "generic": (lambda p: p.GenericSpectrometer(0.03, 0.005), 1e-3, 1e-3),
    "lorentzian": (lambda p: p.GenericSpectrometer(0.0, 0.02), 1e-3, 3e-3),
    "chemcam": (lambda p: p.ChemCam(), 1e-4, 3e-4),
    "aryelle": (lambda p: p.Aryelle(), 1e-12, 1e-12),
    "sloping": (lambda p: p.SlopingSpectrometer(1e-4, 0.03), 6e-3, 1.2e-2),
}


@pytest.fixture
def model(plumora, loaded_real_db):
    return plumora.LTEModel(*STATE)


# The accuracy settings the relations hold at: the default, and no cut-off at
# all, its limit (every line whose profile is above 0 at the window's nearer
# end reaches in; the first point used to be 1.5e-3 of its value there).
ACCURACIES = {"default accuracy": None, "accuracy 0": 0.0}


@pytest.fixture(params=ACCURACIES.values(), ids=ACCURACIES.keys())
def accuracy(plumora, loaded_real_db, request):
    if request.param is not None:
        plumora.set_accuracy(request.param)  # loaded_real_db restores it
    return request.param


def shares(got, expected):
    """|got - expected| as a share of the largest |expected|, per column."""
    return np.abs(got - expected) / np.abs(expected).max(axis=0)


def assert_edges_like_the_interior(difference, tolerance):
    assert difference.max() < tolerance
    # The ends of the window are no worse than its inside.
    assert difference[EDGES].max() <= 2.0 * difference[~EDGES].max() + 1e-13


def test_radiance_on_a_window_equals_the_wider_windows(model, accuracy):
    # The same grid points: the lines beyond the ends are drawn where their
    # wings reach, so every value is that of the wider grid bit for bit.
    assert np.array_equal(model.calculate_irradiance(NARROW), model.calculate_irradiance(WIDE)[INSIDE])
    # A point next to Ca II 393.48 nm when the window starts just above it
    # (it used to be 973 times too low).
    grid = np.linspace(393.5, 394.5, 101)
    wider = np.linspace(392.5, 394.5, 201)
    np.testing.assert_array_equal(model.calculate_irradiance(grid), model.calculate_irradiance(wider)[100:])


@pytest.mark.parametrize("make, spectrum_tolerance, jacobian_tolerance", INSTRUMENTS.values(), ids=INSTRUMENTS.keys())
def test_spectrum_on_a_window_equals_the_wider_windows(plumora, model, accuracy, make, spectrum_tolerance,
                                                      jacobian_tolerance):
    instrument = make(plumora)
    wide = instrument.calculate_spectrum(WIDE, model)
    difference = shares(instrument.calculate_spectrum(NARROW, model), wide[INSIDE])
    assert_edges_like_the_interior(difference, spectrum_tolerance)


@pytest.mark.parametrize("make, spectrum_tolerance, jacobian_tolerance", INSTRUMENTS.values(), ids=INSTRUMENTS.keys())
def test_jacobian_on_a_window_equals_the_wider_windows_rows(plumora, model, make, spectrum_tolerance,
                                                           jacobian_tolerance):
    instrument = make(plumora)
    wide = instrument.calculate_spectrum(WIDE, model)
    narrow_experiment = plumora.Experiment(plumora.L2Loss, model, instrument, plumora.Spectrum(NARROW, wide[INSIDE]))
    wide_experiment = plumora.Experiment(plumora.L2Loss, model, instrument, plumora.Spectrum(WIDE, wide))
    jacobian = plumora.get_jacobian(narrow_experiment)
    expected = plumora.get_jacobian(wide_experiment)[INSIDE]
    # The columns the spectrum depends on (ChemCam's range factors of ranges
    # outside the window are zero throughout).
    columns = np.abs(expected).max(axis=0) > 0.0
    assert columns.sum() >= 5
    assert_edges_like_the_interior(shares(jacobian[:, columns], expected[:, columns]), jacobian_tolerance)


@pytest.mark.parametrize("make, spectrum_tolerance, jacobian_tolerance", INSTRUMENTS.values(), ids=INSTRUMENTS.keys())
def test_a_perfect_model_scores_the_wider_windows_spectrum_cut_to_the_window(plumora, model, make,
                                                                             spectrum_tolerance,
                                                                             jacobian_tolerance):
    # Scored against the wider window's spectrum cut to the window, the true
    # plasma scores a small fraction of a plasma 3 % too hot (it used to score
    # 5 to 10 % of it); the gradient in temperature is as small next to the
    # hot plasma's.
    instrument = make(plumora)
    measured = plumora.Spectrum(NARROW, instrument.calculate_spectrum(WIDE, model)[INSIDE])
    hot = plumora.LTEModel(STATE[0], 1.03 * STATE[1], *STATE[2:])
    perfect = plumora.Experiment(plumora.L2Loss, model, instrument, measured, plumora.MaxNorm)
    too_hot = plumora.Experiment(plumora.L2Loss, hot, instrument, measured, plumora.MaxNorm)
    for score in (plumora.compute_loss, plumora.loss):
        assert score(perfect) < 1e-3 * score(too_hot)
    gradient = plumora.get_gradients(perfect)["temperature"]
    assert abs(gradient) < 0.05 * abs(plumora.get_gradients(too_hot)["temperature"])


@pytest.fixture(scope="module")
def generated_database(tmp_path_factory):
    generator = load_module(REPO / "benchmarks" / "generate_database.py")
    return generator.generate(tmp_path_factory.mktemp("generated"), 6000, seed=3)


@pytest.mark.parametrize("first, last, points", [(318.0, 319.0, 501), (330.0, 330.2, 101), (250.0, 290.0, 4001)])
def test_windows_of_a_generated_database_match_the_reference(plumora, atomic_state, generated_database, first, last,
                                                             points):
    # The reference looks at every line of the composition; the kernel passes
    # over the chunks of lines that cannot reach the window without computing
    # them, which must change nothing.
    plumora.set_database_path(str(generated_database))
    plumora.load_databases(0)
    ratios = {"Fe": 0.5, "Ti": 0.3, "Ca": 0.2}
    state = (11000.0, 3e23, 1e-3)
    grid = np.linspace(first, last, points)
    value, bound = ref.kernel_irradiance(ref.Database(generated_database), ratios, *state, grid,
                                         plumora.get_accuracy())
    got = plumora.LTEModel(ratios, *state).calculate_irradiance(grid)
    assert (np.abs(got - value) <= 1e-12 * np.abs(value) + bound).all()


# Measured spectra of plasmas other than the model's, so that the loss is far
# from its minimum (at a measured spectrum proportional to the model's, MaxNorm
# divides the factor out and any gradient near 0 passes).
OTHER_PLASMAS = {
    "hotter": (STATE[0], 1.1 * STATE[1], *STATE[2:]),
    "denser": (STATE[0], STATE[1], 2.0 * STATE[2], STATE[3]),
}
# Central differences in the line's A_ki factor, relative difference from the
# gradient (hotter, denser plasma): 2.7e-4 and 3.3e-5 at a step of 1e-2,
# falling as h^2 to 2.7e-8 and 3.3e-9 at 1e-4 and 2.5e-10 and 4e-11 at 1e-5;
# rounding takes over below (2e-9 and 5e-9 at 1e-7). Both roads alike.
AKI_STEP = 1e-5


@pytest.mark.parametrize("measured_state", OTHER_PLASMAS.values(), ids=OTHER_PLASMAS.keys())
def test_a_line_outside_the_window_gets_its_gradient_there(plumora, model, measured_state):
    # Ca II 393.478 nm lies below a window starting at 393.5 nm; its wing is
    # most of the window's first points, so its A_ki moves the loss.
    with open(REPO / "data" / "lines_processed_all.csv") as f:
        rows = [line.split(",") for line in f.read().splitlines()[1:]]
    ca_ii = [float(row[2]) for row in rows if row[0] == "Ca" and row[1] == "2"]
    k = ca_ii.index(393.47771)
    index = len(plumora.get_aki_values()["Ca I"]) + k  # Ca I's lines come first
    wavelengths = np.linspace(393.5, 394.5, 201)
    instrument = plumora.GenericSpectrometer(0.01, 0.002)
    measured = instrument.calculate_spectrum(wavelengths, plumora.LTEModel(*measured_state))
    experiment = plumora.Experiment(plumora.L2Loss, model, instrument, plumora.Spectrum(wavelengths, measured))
    gradient = plumora.get_aki_gradient(experiment)[index]
    aki = plumora.get_aki_values()["Ca II"][k]

    def loss_with(score, factor):
        factors = np.ones(len(ca_ii))
        factors[k] = factor
        plumora.set_aki_multipliers({"Ca II": list(factors)})
        value = score(experiment)
        plumora.reset_aki()
        return value

    def difference(score, h):
        return (loss_with(score, 1.0 + h) - loss_with(score, 1.0 - h)) / (2.0 * h * aki)

    # The line moves the loss by much more than rounding: a tenth of it or
    # more for a relative change of its A_ki.
    assert abs(gradient) * aki > 0.1 * plumora.compute_loss(experiment)
    # The flat road, whose derivative this is, and the object road.
    for score in (plumora.compute_loss, plumora.loss):
        numeric = difference(score, AKI_STEP)
        assert difference(score, 10.0 * AKI_STEP) == pytest.approx(numeric, rel=1e-6, abs=0), score.__name__
        assert gradient == pytest.approx(numeric, rel=1e-7, abs=0), score.__name__


def test_without_a_cut_off_the_derivatives_are_those_of_central_differences(plumora, model):
    # With set_accuracy(0) no line cut moves with the state, and Aryelle
    # evaluates the model on the measured wavelengths alone (no fine grid that
    # moves with it either): central differences of the loss and the spectrum
    # are smooth. The window starts above Ca II K, whose wing covers its first
    # points; the measured spectrum is a hotter, denser plasma's, so the loss
    # is far from its minimum.
    plumora.set_accuracy(0.0)
    wavelengths = np.linspace(393.5, 396.0, 251)
    instrument = plumora.Aryelle()
    hotter = plumora.LTEModel(STATE[0], 10500.0, 2e23, STATE[3])
    measured = plumora.Spectrum(wavelengths, instrument.calculate_spectrum(wavelengths, hotter))
    experiment = plumora.Experiment(plumora.L2Loss, model, instrument, measured, plumora.MaxNorm)
    gradients = plumora.get_gradients(experiment)
    jacobian = plumora.get_jacobian(experiment)
    held = experiment.plasma_model
    h = 1e-6
    for column, name in enumerate(held.get_parameter_names()):
        value = held.get_parameter(name)
        scores, spectra = [], []
        for factor in (1.0 + h, 1.0 - h):
            held.set_parameter(name, value * factor)
            scores.append(plumora.compute_loss(experiment))
            spectra.append(instrument.calculate_spectrum(wavelengths, held))
        held.set_parameter(name, value)
        step = 2.0 * h * value
        assert gradients[name] == pytest.approx((scores[0] - scores[1]) / step, rel=1e-6, abs=0)
        numeric = (spectra[0] - spectra[1]) / step
        assert np.abs(jacobian[:, column] - numeric).max() <= 1e-6 * np.abs(numeric).max()
