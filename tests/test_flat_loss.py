"""compute_loss: the flat pipeline's loss, seen from Python."""

import numpy as np
import pytest

import _plumora as p

WAVELENGTHS = np.linspace(382.0, 398.0, 321)


def make_experiment(loss_type=p.LossType.L2Loss, norm=p.NormalizationType.MaxNorm, model=None,
                    instrument=None, wavelengths=WAVELENGTHS):
    model = model or p.LTEModel({"Ca": 0.6, "Fe": 0.4}, 9500.0, 1.5e23, 1.2e-3)
    instrument = instrument or p.GenericSpectrometer(0.03, 0.005)
    simulated = instrument.calculate_spectrum(wavelengths, model)
    measured = 1.7 * simulated + 0.05 * simulated.max() * (1.0 + np.sin(0.1 * np.arange(len(wavelengths))))
    return p.Experiment(loss_type, model, instrument, p.Spectrum(wavelengths, measured), norm)


def test_compute_loss_is_registered_after_optimal_scale_factor():
    names = [n for n in vars(p) if not n.startswith("_")]
    assert names.index("compute_loss") > names.index("optimal_scale_factor")
    signature, body = p.compute_loss.__doc__.split("\n", 1)
    assert signature.startswith("compute_loss(")
    assert body.startswith("\n\n" + " " * 11 + "Compute loss using the Enzyme numerical pipeline.\n")


@pytest.mark.parametrize("norm", [p.NormalizationType.MaxNorm, p.NormalizationType.AnalyticNorm,
                                  p.NormalizationType.OptimizedScaleNorm])
@pytest.mark.parametrize("loss_type", [p.LossType.L2Loss, p.LossType.L1Loss, p.LossType.LogL2Loss])
def test_compute_loss_equals_loss_where_they_agree(loaded_sample_db, loss_type, norm):
    experiment = make_experiment(loss_type, norm)
    experiment.scale_factor = 0.8
    assert p.compute_loss(experiment) == pytest.approx(p.loss(experiment), rel=1e-12)


def test_compute_loss_is_positional_only(loaded_sample_db):
    with pytest.raises(TypeError):
        p.compute_loss(experiment=make_experiment())
    with pytest.raises(TypeError):
        p.compute_loss(None)


def test_weights_of_the_wrong_length_raise_the_record_message(loaded_sample_db):
    experiment = make_experiment(p.LossType.WeightedL2Loss, wavelengths=np.linspace(390, 394, 5))
    experiment.loss_weights = np.ones(3)
    with pytest.raises(RuntimeError, match=r"^Experiment\.loss_weights length \(3\) must match "
                                           r"true_spectrum length \(5\)$"):
        p.compute_loss(experiment)
    experiment.loss_weights = np.arange(1.0, 6.0)
    assert np.isfinite(p.compute_loss(experiment))


def test_measured_spectra_that_cannot_be_flattened(loaded_sample_db):
    experiment = make_experiment()
    experiment.true_spectrum.irradiance = np.ones(len(WAVELENGTHS) - 1)
    with pytest.raises(ValueError, match="irradiance"):
        p.compute_loss(experiment)
    experiment.true_spectrum = p.Spectrum([390.0], [1.0])
    with pytest.raises(ValueError, match="at least two wavelengths"):
        p.compute_loss(experiment)
    # Extra irradiance values are ignored.
    experiment = make_experiment()
    value = p.compute_loss(experiment)
    experiment.true_spectrum.irradiance = np.append(experiment.true_spectrum.irradiance, 1e30)
    assert p.compute_loss(experiment) == value


def test_layers_missing_an_element_of_layer_0_raise_index_error(loaded_sample_db):
    layers = p.LTELayers([{"Ca": 1.0, "Fe": 1.0}, {"Ca": 1.0}], [9000.0, 8000.0], [1e23, 1e23],
                         [1e-3, 1e-3])
    experiment = make_experiment(model=layers)
    with pytest.raises(IndexError, match="map::at"):
        p.compute_loss(experiment)


def test_unknown_element_raises_index_error(loaded_sample_db):
    model = p.LTEModel({"Xx": 1.0}, 9000.0, 1e23, 1e-3)
    experiment = p.Experiment(p.LossType.L2Loss, model, p.GenericSpectrometer(0.03, 0.0),
                              p.Spectrum(WAVELENGTHS, np.ones(len(WAVELENGTHS))))
    with pytest.raises(IndexError, match="unordered_map::at"):
        p.compute_loss(experiment)


@pytest.mark.parametrize("instrument", [p.GenericSpectrometer(0.03, 0.005),
                                        p.GenericSpectrometer(0.0, 0.005),
                                        p.GenericSpectrometer(0.0, 0.0),
                                        p.SlopingSpectrometer(fwhm_slope=1.5e-4, fwhm_intercept=0.01),
                                        p.Aryelle()], ids=["generic", "lorentzian", "unbroadened", "sloping", "aryelle"])
def test_every_instrument_on_the_real_database(loaded_real_db, instrument):
    experiment = make_experiment(instrument=instrument)
    assert p.compute_loss(experiment) == pytest.approx(p.loss(experiment), rel=1e-12)


def test_chemcam_on_the_real_database(loaded_real_db):
    chemcam = p.ChemCam()
    chemcam.scale_vio = 1.5
    experiment = make_experiment(instrument=chemcam, wavelengths=np.linspace(330.0, 480.0, 601))
    assert p.compute_loss(experiment) == pytest.approx(p.loss(experiment), rel=1e-12)


# (instrument, loss, normalisation) -> loss, compute_loss, and the gradients in
# temperature and Ca. Letting NaN through the clamps and normalisation guards
# and starting the line walks beside the shifted centres changed no finite,
# well-formed result; these values were recomputed when the light of lines and
# instrument profiles beyond the window's ends began to reach its first and
# last points (0.01 % to 1 % of each value). The tolerance allows for faster
# transforms that round differently (up to 1e-12 relative).
WELL_FORMED = [
    ("generic", "L2Loss", "MaxNorm", 0.4019559718842332, 0.40195597188407883, 0.0003082166509972916,
     -0.18464973339282345),
    ("sloping", "IntensityWeightedLoss", "AnalyticNorm", 7.018855506465795, 6.371689500279153,
     0.0022904938758633053, -1.893101471190583),
    ("aryelle", "L1Loss", "OptimizedScaleNorm", 21.332096853633843, 21.332096853633843, -0.009554767413960899,
     -5.3028415706386065),
    ("chemcam", "WeightedL2Loss", "MaxNorm", 0.001208504265322115, 0.001208504265322299, 9.598190523445893e-07,
     -0.0010697122956581642),
    ("generic", "LogL2Loss", "OptimizedScaleNorm", 1.3010416576855701, 1.3010416576865964, -0.0014066198795450121,
     -0.6042910863625282),
]
INSTRUMENTS = {
    "generic": lambda: p.GenericSpectrometer(0.03, 0.005),
    "sloping": lambda: p.SlopingSpectrometer(1.5e-4, 0.01),
    "aryelle": p.Aryelle,
    "chemcam": p.ChemCam,
}


@pytest.mark.parametrize("instrument, loss_type, norm, by_object, by_flat, d_temperature, d_ca", WELL_FORMED,
                         ids=[f"{i}-{l}-{n}" for i, l, n, *_ in WELL_FORMED])
def test_well_formed_experiments_keep_their_values(loaded_sample_db, instrument, loss_type, norm, by_object,
                                                   by_flat, d_temperature, d_ca):
    experiment = make_experiment(getattr(p.LossType, loss_type), getattr(p.NormalizationType, norm),
                                 instrument=INSTRUMENTS[instrument]())
    experiment.scale_factor = 0.8
    if loss_type == "WeightedL2Loss":
        experiment.loss_weights = np.linspace(0.5, 1.5, len(WAVELENGTHS))
    gradients = p.get_gradients(experiment)
    got = (p.loss(experiment), p.compute_loss(experiment), gradients["temperature"], gradients["Ca"])
    assert got == pytest.approx((by_object, by_flat, d_temperature, d_ca), rel=1e-12, abs=0)
