"""Derivatives of the flat pipeline seen from Python: gradients, Jacobian,
per-line gradients and vector-Jacobian products.

Oracles: central differences of compute_loss (with few fine samples per line
width the simulation grid is the measured grid, so it does not move with the
parameters, and a tiny accuracy draws every line over the whole grid, so no
cut moves inside a step); central differences of the object road's spectrum,
which equals the flat spectrum at the build values; the loss adjoint of the
normalised L2 loss derived in NumPy; and the relations between the functions.
"""

import numpy as np
import pytest

import _plumora as p

WAVELENGTHS = np.linspace(421.0, 432.0, 1101)
COMPOSITION = {"Ca": 0.6, "Fe": 0.4}
REL_STEP = 1e-6
FD_TOL = 2e-5
# Per-line factors: the far wings of the Ca I lines at 610 to 733 nm move the
# loss by 2e-7 to 1e-6 of it per relative change of their A_ki, so at
# REL_STEP their differences are mostly rounding (up to 8e-3 off); at 1e-3
# they are within 3e-6 of the gradients, and those of the lines inside the
# window within 5e-7 (truncation).
LINE_REL_STEP = 1e-3


def lte_model():
    return p.LTEModel(dict(COMPOSITION), 9500.0, 1.5e23, 1.2e-3)


def make_experiment(model=None, instrument=None, norm=p.NormalizationType.OptimizedScaleNorm,
                    loss_type=p.LossType.L2Loss, wavelengths=WAVELENGTHS):
    model = model or lte_model()
    instrument = instrument or p.GenericSpectrometer(0.03, 0.005)
    simulated = instrument.calculate_spectrum(wavelengths, model)
    measured = 1.7 * simulated + 0.05 * simulated.max() * (1.0 + np.sin(0.1 * np.arange(len(wavelengths))))
    experiment = p.Experiment(loss_type, model, instrument, p.Spectrum(wavelengths, measured), norm)
    experiment.scale_factor = 0.8
    return experiment


@pytest.fixture
def fixed_grid(loaded_sample_db):
    """Settings under which the record's grids and cuts stay put within a
    difference step: the fine grid is the measured grid (0.01 nm steps, below
    half of every line's width) and every line is drawn over the whole grid.
    The database fixture restores the settings afterwards."""
    p.set_accuracy(1e-14)
    p.set_fine_samples_per_fwhm(0.5)
    return loaded_sample_db


def central_difference(f, x, rel_step=REL_STEP):
    h = rel_step * abs(x)
    return (f(x + h) - f(x - h)) / (2.0 * h)


def set_and_score(experiment, name):
    def score(value):
        if name == "scale_factor":
            experiment.scale_factor = value
        else:
            experiment.plasma_model.set_parameter(name, value)
        return p.compute_loss(experiment)
    return score


def parameter_value(experiment, name):
    if name == "scale_factor":
        return experiment.scale_factor
    return experiment.plasma_model.get_parameter(name)


def first_doc_line(function):
    lines = [line.strip() for line in function.__doc__.splitlines() if line.strip()]
    return lines[1]  # after pybind11's signature line


def test_functions_are_registered_in_order_with_their_docstrings():
    names = [n for n in vars(p) if not n.startswith("_")]
    order = ["calculate_irradiance_test", "optimal_scale_factor", "get_gradients", "compute_loss",
             "get_jacobian", "get_aki_gradient", "spectrum_vjp_aki"]
    positions = [names.index(n) for n in order]
    assert positions == list(range(positions[0], positions[0] + len(order)))
    assert names.index("spectrum_vjp_stark") == names.index("get_stark_gradient") + 1
    assert first_doc_line(p.get_gradients) == (
        "Calculate gradients using Enzyme reverse-mode AD (recommended default).")
    assert first_doc_line(p.get_jacobian) == (
        "Compute the Jacobian matrix of the forward model output w.r.t. parameters.")
    assert first_doc_line(p.get_aki_gradient) == (
        "Gradient of the loss w.r.t. every per-line Einstein coefficient A_ji.")
    assert first_doc_line(p.spectrum_vjp_aki) == "Vector-Jacobian product against the Aki Jacobian:"
    assert first_doc_line(p.get_stark_gradient) == (
        "Gradient of the loss w.r.t. every per-line Stark FWHM multiplier")
    assert first_doc_line(p.spectrum_vjp_stark) == (
        "Vector-Jacobian product against the Stark-multiplier Jacobian:")


def test_ca_fe_generic_scale_norm_layout(loaded_sample_db):
    experiment = make_experiment()
    jacobian = p.get_jacobian(experiment)
    assert jacobian.shape == (len(WAVELENGTHS), 6)
    assert jacobian.flags.f_contiguous
    assert np.all(jacobian[:, 5] == 0.0)  # the free scale never reaches y_sim
    assert np.any(jacobian[:, 0] != 0.0)
    gradients = p.get_gradients(experiment)
    assert list(gradients) == ["Ca", "Fe", "electron_density", "length", "scale_factor", "temperature"]
    assert gradients["scale_factor"] != 0.0


def test_gradient_keys_come_in_byte_order(loaded_sample_db):
    n = 11
    model = p.LTESharedLayers(dict(COMPOSITION), [9000.0 - 100 * i for i in range(n)], [1e23] * n, [1e-4] * n)
    experiment = make_experiment(model=model, norm=p.NormalizationType.MaxNorm,
                                 wavelengths=np.linspace(421.0, 424.0, 301))
    keys = list(p.get_gradients(experiment))
    assert keys == sorted(keys, key=lambda k: k.encode())
    assert keys.index("layer_10_temperature") < keys.index("layer_2_temperature")
    assert len(keys) == 3 * n + 2


MODELS = {
    "lte": lte_model,
    "two_time": lambda: p.LTETwoTime(dict(COMPOSITION), 11000.0, 2e23, 1e-3, 7500.0, 6e22, 2e-3, 0.6),
    "shared_layers": lambda: p.LTESharedLayers(dict(COMPOSITION), [9000.0, 7000.0], [1e23, 5e22], [1e-3, 2e-3]),
    "time_integrated": lambda: p.LTETimeIntegrated(dict(COMPOSITION), 11000.0, 7000.0, 1e-6, 2e23, 5e22, 2e-6,
                                                   1e-3, 3e-3, 3e-6, 4e-6, 3),
}


@pytest.mark.parametrize("norm", [p.NormalizationType.OptimizedScaleNorm, p.NormalizationType.AnalyticNorm,
                                  p.NormalizationType.MaxNorm])
@pytest.mark.parametrize("model_name", list(MODELS))
def test_gradients_equal_central_differences_of_compute_loss(fixed_grid, model_name, norm):
    experiment = make_experiment(model=MODELS[model_name](), norm=norm,
                                 loss_type=p.LossType.IntensityWeightedLoss)
    gradients = p.get_gradients(experiment)
    for name, value in gradients.items():
        x = parameter_value(experiment, name)
        numeric = central_difference(set_and_score(experiment, name), x)
        set_and_score(experiment, name)(x)
        # The time models' own temperature, density and length enter nothing:
        # 0 on both sides.
        assert value == pytest.approx(numeric, rel=FD_TOL, abs=0), name


# Instrument widths: a Voigt, and the limits sigma = 0 (Lorentzian) and
# sigma = gamma = 0 (no broadening).
WIDTHS = {"voigt": (0.03, 0.005), "lorentzian": (0.0, 0.005), "no broadening": (0.0, 0.0)}


@pytest.mark.parametrize("widths", WIDTHS.values(), ids=WIDTHS.keys())
def test_jacobian_equals_differences_of_the_object_road(fixed_grid, widths):
    experiment = make_experiment(instrument=p.GenericSpectrometer(*widths))
    jacobian = p.get_jacobian(experiment)
    instrument = experiment.instrument
    model = lte_model()
    for j, name in enumerate(["temperature", "electron_density", "length", "Ca", "Fe"]):
        x = model.get_parameter(name)

        def spectrum(value):
            model.set_parameter(name, value)
            return instrument.calculate_spectrum(WAVELENGTHS, model)

        numeric = central_difference(spectrum, x)
        model.set_parameter(name, x)
        scale = np.abs(numeric).max()
        assert scale > 0.0, name
        np.testing.assert_allclose(jacobian[:, j], numeric, rtol=0, atol=FD_TOL * scale, err_msg=name)


def loss_adjoint(experiment):
    """dL/dy of the L2 loss under OptimizedScaleNorm, y the simulated spectrum
    (the object road's, equal to the flat one at the build values)."""
    y = experiment.instrument.calculate_spectrum(experiment.true_spectrum.wavelengths, experiment.plasma_model)
    y_true = experiment.true_spectrum.irradiance
    m = max(0.0, y_true.max())
    a = y / (experiment.scale_factor * m)
    return 2.0 * (a - y_true / m) / (experiment.scale_factor * m)


@pytest.mark.parametrize("widths", WIDTHS.values(), ids=WIDTHS.keys())
def test_reverse_mode_equals_forward_mode_and_differences_at_any_width(fixed_grid, widths):
    experiment = make_experiment(instrument=p.GenericSpectrometer(*widths))
    gradients = p.get_gradients(experiment)
    # Forward mode, carried through the loss's own adjoint.
    forward = loss_adjoint(experiment) @ p.get_jacobian(experiment)
    for j, name in enumerate(["temperature", "electron_density", "length", "Ca", "Fe"]):
        x = parameter_value(experiment, name)
        assert gradients[name] != 0.0, name
        assert gradients[name] == pytest.approx(forward[j], rel=1e-9, abs=0), name
        numeric = central_difference(set_and_score(experiment, name), x)
        set_and_score(experiment, name)(x)
        assert gradients[name] == pytest.approx(numeric, rel=FD_TOL, abs=0), name


def test_per_line_gradients_equal_vjps_with_the_loss_adjoint(loaded_sample_db):
    experiment = make_experiment()
    adjoint = loss_adjoint(experiment)
    aki_gradient = p.get_aki_gradient(experiment)
    stark_gradient = p.get_stark_gradient(experiment)
    n_lines = sum(len(v) for ion, v in p.get_aki_values().items() if ion.split()[0] in COMPOSITION)
    assert aki_gradient.shape == stark_gradient.shape == (n_lines,)
    assert np.count_nonzero(aki_gradient) >= 3
    for gradient, vjp in ((aki_gradient, p.spectrum_vjp_aki), (stark_gradient, p.spectrum_vjp_stark)):
        np.testing.assert_allclose(vjp(experiment, adjoint), gradient, rtol=1e-9, atol=0)


@pytest.mark.parametrize("vjp", [p.spectrum_vjp_aki, p.spectrum_vjp_stark])
def test_vjps_are_linear_in_the_adjoint(loaded_sample_db, vjp):
    experiment = make_experiment(wavelengths=np.linspace(421.0, 432.0, 221))
    rng = np.random.default_rng(7)
    u, v = rng.normal(size=(2, 221))
    combined = vjp(experiment, 2.5 * u - 0.75 * v)
    expected = 2.5 * vjp(experiment, u) - 0.75 * vjp(experiment, v)
    np.testing.assert_allclose(combined, expected, rtol=1e-10, atol=0)


def test_per_line_gradients_equal_differences_of_the_line_overrides(fixed_grid):
    experiment = make_experiment(loss_type=p.LossType.IntensityWeightedLoss)
    aki_gradient = p.get_aki_gradient(experiment)
    stark_gradient = p.get_stark_gradient(experiment)
    ca_lines = p.get_aki_values()["Ca I"]  # Ca I comes first in the line order
    # At this accuracy every Ca I line reaches the window: the three inside it
    # and those beyond it, up to 733 nm.
    assert np.count_nonzero(aki_gradient[:len(ca_lines)]) == len(ca_lines)
    for k in range(len(ca_lines)):
        factors = np.ones(len(ca_lines))

        def with_aki(factor):
            factors[k] = factor
            p.set_aki_multipliers({"Ca I": list(factors)})
            value = p.compute_loss(experiment)
            p.reset_aki()
            return value

        def with_stark(mult):
            factors[k] = mult
            p.set_stark_multipliers({"Ca I": list(factors)})
            value = p.compute_loss(experiment)
            p.reset_stark()
            return value

        aki_numeric = central_difference(with_aki, 1.0, LINE_REL_STEP) / ca_lines[k]
        factors[k] = 1.0
        stark_numeric = central_difference(with_stark, 1.0, LINE_REL_STEP)
        assert aki_gradient[k] == pytest.approx(aki_numeric, rel=FD_TOL, abs=0), k
        assert stark_gradient[k] == pytest.approx(stark_numeric, rel=FD_TOL, abs=0), k


def test_vjp_with_a_unit_adjoint_is_a_jacobian_row(fixed_grid):
    # Row i of J_A: d y_i / d aki_l, against differences of the object road.
    experiment = make_experiment()
    ca_lines = p.get_aki_values()["Ca I"]
    i = int(np.argmin(np.abs(WAVELENGTHS - 422.79)))
    unit = np.zeros(len(WAVELENGTHS))
    unit[i] = 1.0
    row = p.spectrum_vjp_aki(experiment, unit)
    k = int(np.argmax(np.abs(row)))
    assert k < len(ca_lines)
    factors = np.ones(len(ca_lines))

    def y_i(factor):
        factors[k] = factor
        p.set_aki_multipliers({"Ca I": list(factors)})
        value = experiment.instrument.calculate_spectrum(WAVELENGTHS, experiment.plasma_model)[i]
        p.reset_aki()
        return value

    assert row[k] == pytest.approx(central_difference(y_i, 1.0) / ca_lines[k], rel=FD_TOL)


def test_chemcam_scale_columns_hold_the_unscaled_range_values(loaded_sample_db):
    instrument = p.ChemCam()
    instrument.scale_vio = 1.6
    instrument.scale_visnir = 0.7
    wavelengths = np.linspace(440.0, 500.0, 241)  # VIO, the gap, VISNIR
    experiment = make_experiment(instrument=instrument, wavelengths=wavelengths,
                                 norm=p.NormalizationType.MaxNorm)
    jacobian = p.get_jacobian(experiment)
    names = ["temperature", "electron_density", "length", "Ca", "Fe", "scale_vio", "scale_visnir"]
    assert jacobian.shape == (241, len(names))
    y = instrument.calculate_spectrum(wavelengths, experiment.plasma_model)
    vio = (wavelengths >= 382.1) & (wavelengths <= 469.3)
    visnir = (wavelengths >= 474.0) & (wavelengths <= 906.5)
    np.testing.assert_allclose(jacobian[vio, 5], y[vio] / 1.6, rtol=1e-9, atol=1e-12 * y.max())
    np.testing.assert_allclose(jacobian[visnir, 6], y[visnir] / 0.7, rtol=1e-9, atol=1e-12 * y.max())
    assert np.all(jacobian[~vio, 5] == 0.0)
    assert np.all(jacobian[~visnir, 6] == 0.0)
    gradients = p.get_gradients(experiment)
    assert set(gradients) == set(names)


@pytest.mark.parametrize("function, prefix", [(p.spectrum_vjp_aki, "spectrum_vjp_aki"),
                                              (p.spectrum_vjp_stark, "spectrum_vjp_stark")])
@pytest.mark.parametrize("delta", [-1, 1])
def test_adjoint_of_the_wrong_length_is_refused(loaded_sample_db, function, prefix, delta):
    experiment = make_experiment(wavelengths=np.linspace(421.0, 424.0, 31))
    message = rf"^{prefix}: adjoint length \({31 + delta}\) must equal n_out \(31\)$"
    with pytest.raises(RuntimeError, match=message):
        function(experiment, np.ones(31 + delta))


def test_weights_error_comes_before_the_adjoint_length(loaded_sample_db):
    experiment = make_experiment(wavelengths=np.linspace(421.0, 424.0, 31),
                                 loss_type=p.LossType.WeightedL2Loss)
    experiment.loss_weights = np.ones(3)
    with pytest.raises(RuntimeError, match=r"^Experiment\.loss_weights length \(3\)"):
        p.spectrum_vjp_aki(experiment, np.ones(5))
    with pytest.raises(RuntimeError, match=r"^Experiment\.loss_weights length \(3\)"):
        p.get_gradients(experiment)


def test_no_lines_give_empty_per_line_results(loaded_real_db):
    # Hydrogen has a single modelled stage and so no line group.
    model = p.LTEModel({"H": 1.0}, 9000.0, 1e23, 1e-3)
    wavelengths = np.linspace(421.0, 424.0, 31)
    experiment = p.Experiment(p.LossType.L2Loss, model, p.GenericSpectrometer(0.03, 0.0),
                              p.Spectrum(wavelengths, np.ones(31)))
    for result in (p.get_aki_gradient(experiment), p.get_stark_gradient(experiment),
                   p.spectrum_vjp_aki(experiment, np.ones(31)), p.spectrum_vjp_stark(experiment, np.ones(31))):
        assert result.shape == (0,)
        assert result.dtype == np.float64


def test_derivative_functions_are_positional_only(loaded_sample_db):
    experiment = make_experiment(wavelengths=np.linspace(421.0, 424.0, 31))
    with pytest.raises(TypeError):
        p.get_gradients(experiment=experiment)
    with pytest.raises(TypeError):
        p.spectrum_vjp_aki(experiment, adjoint=np.ones(31))
    with pytest.raises(TypeError):
        p.get_jacobian(None)


def test_real_database_gradients_agree_with_differences(loaded_real_db):
    p.set_accuracy(1e-12)
    p.set_fine_samples_per_fwhm(0.5)
    model = p.LTEModel({"Fe": 0.5, "Ti": 0.3, "Ca": 0.2}, 10000.0, 1e23, 1e-3)
    wavelengths = np.linspace(430.0, 434.0, 401)
    experiment = make_experiment(model=model, wavelengths=wavelengths, loss_type=p.LossType.LogL2Loss)
    gradients = p.get_gradients(experiment)
    for name in ("temperature", "electron_density", "Ti", "scale_factor"):
        x = parameter_value(experiment, name)
        numeric = central_difference(set_and_score(experiment, name), x)
        set_and_score(experiment, name)(x)
        assert gradients[name] == pytest.approx(numeric, rel=FD_TOL, abs=0), name


# Cold plasmas. Below about 50 K the Planck radiance of these wavelengths
# underflows to 0: the spectrum is 0 and nothing moves it. Up to a few hundred
# K, charge neutrality asks for element densities so large that the lines
# saturate to the Planck radiance over much of the grid (their emission
# coefficients overflow there), and the spectrum is tiny but not 0.
INSTRUMENTS = {
    "generic": lambda: p.GenericSpectrometer(0.03, 0.005),
    "sloping": lambda: p.SlopingSpectrometer(1e-4, 0.03),
    "aryelle": p.Aryelle,
    "chemcam": p.ChemCam,
}


@pytest.mark.parametrize("temperature", [1.0, 10.0, 60.0, 100.0, 300.0])
@pytest.mark.parametrize("instrument", INSTRUMENTS.values(), ids=INSTRUMENTS.keys())
def test_cold_plasmas_have_finite_derivatives_through_every_instrument(loaded_sample_db, instrument, temperature):
    # They were NaN at 1, 10, 60 and 100 K.
    model = p.LTEModel(dict(COMPOSITION), temperature, 1e17, 0.1)
    n = len(WAVELENGTHS)
    experiment = p.Experiment(p.LossType.L2Loss, model, instrument(), p.Spectrum(WAVELENGTHS, np.ones(n)),
                              p.NormalizationType.OptimizedScaleNorm)
    results = [list(p.get_gradients(experiment).values()), p.get_jacobian(experiment),
               p.get_aki_gradient(experiment), p.get_stark_gradient(experiment),
               p.spectrum_vjp_aki(experiment, np.ones(n)), p.spectrum_vjp_stark(experiment, np.ones(n))]
    for result in results:
        assert np.isfinite(result).all()
    if temperature <= 10.0:
        assert not any(np.any(result) for result in results)


# At these temperatures charge neutrality asks for so many atoms that every
# line is opaque wherever it reaches, and at this accuracy each reaches the
# whole grid: the spectrum is the Planck radiance (about 1e-140 at 100 K),
# which follows T steeply (as exp(-hc / lambda k T)) and nothing else. The T
# column is compared with differences on the scale of its own values; the
# columns of n_e, L and the ratios are 0 on both roads, and so are their
# gradients.
COLD_WAVELENGTHS = np.linspace(390.0, 400.0, 201)
COLD_REL_STEPS = {"temperature": 1e-5, "electron_density": 1e-3, "length": 1e-3, "Ca": 1e-3, "Fe": 1e-3}


@pytest.mark.parametrize("temperature", [100.0, 150.0, 300.0])
@pytest.mark.parametrize("instrument", ["sloping", "aryelle"])  # grids that do not follow the line widths
def test_cold_derivatives_equal_differences_and_each_other(fixed_grid, instrument, temperature):
    model = p.LTEModel(dict(COMPOSITION), temperature, 1e17, 0.1)
    experiment = make_experiment(model=model, instrument=INSTRUMENTS[instrument](), wavelengths=COLD_WAVELENGTHS)
    jacobian = p.get_jacobian(experiment)
    spectrum = experiment.instrument.calculate_spectrum(COLD_WAVELENGTHS, model)
    assert spectrum.max() > 0.0
    for j, name in enumerate(COLD_REL_STEPS):
        x = model.get_parameter(name)
        h = COLD_REL_STEPS[name] * x
        model.set_parameter(name, x + h)
        upper = experiment.instrument.calculate_spectrum(COLD_WAVELENGTHS, model)
        model.set_parameter(name, x - h)
        lower = experiment.instrument.calculate_spectrum(COLD_WAVELENGTHS, model)
        model.set_parameter(name, x)
        numeric = (upper - lower) / (2.0 * h)
        assert np.any(numeric) == (name == "temperature"), name
        np.testing.assert_allclose(jacobian[:, j], numeric, rtol=0, atol=FD_TOL * np.abs(numeric).max(),
                                   err_msg=name)
    # Reverse mode equals forward mode carried through the loss's adjoint.
    gradients = p.get_gradients(experiment)
    forward = loss_adjoint(experiment) @ jacobian
    assert gradients["temperature"] != 0.0
    for j, name in enumerate(COLD_REL_STEPS):
        assert gradients[name] == pytest.approx(forward[j], rel=1e-9, abs=0), name


@pytest.mark.parametrize("case", ["no_time_samples", "chemcam_without_ranges"])
def test_spectra_that_ignore_the_parameters_have_zero_derivatives(loaded_sample_db, case):
    if case == "no_time_samples":
        # A measured spectrum of its own: the simulation's, all 0, would make
        # the loss NaN, and a NaN loss has NaN gradients.
        model = p.LTETimeIntegrated(dict(COMPOSITION), 11000.0, 7000.0, 1e-6, 2e23, 5e22, 2e-6, 1e-3, 3e-3,
                                    3e-6, 4e-6, 0)
        wavelengths = np.linspace(421.0, 424.0, 301)
        experiment = p.Experiment(p.LossType.L2Loss, model, p.GenericSpectrometer(0.03, 0.005),
                                  p.Spectrum(wavelengths, np.ones(301)), p.NormalizationType.MaxNorm)
    else:
        # Every measured wavelength lies between the ChemCam ranges.
        wavelengths = np.linspace(350.0, 380.0, 301)
        experiment = p.Experiment(p.LossType.L2Loss, lte_model(), p.ChemCam(),
                                  p.Spectrum(wavelengths, np.ones(301)))
    assert set(p.get_gradients(experiment).values()) == {0.0}
    assert not np.any(p.get_jacobian(experiment))
    assert not np.any(p.get_aki_gradient(experiment))
    assert not np.any(p.get_stark_gradient(experiment))
