"""Cost of the reference loss against the simulation it scores.

loss(experiment) runs the instrument's calculate_spectrum on the model and
then normalises and sums over the measured pixels; the second part should be
negligible. Prints milliseconds per call of loss and of calculate_spectrum
alone, per instrument, and the cost of the normalisation and loss arithmetic
(their difference, and optimal_scale_factor on the same number of points).

Run: PYTHONPATH=build/dev python3 benchmarks/bench_loss.py
"""

import pathlib
import sys

import numpy as np

import _plumora as pl

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import best_time  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
from conftest import REAL_DB  # noqa: E402


def main():
    pl.set_database_path(str(REAL_DB))
    pl.load_databases(0)
    ratios = {"Ca": 0.1, "Fe": 0.5, "Mg": 0.1, "Al": 0.1, "Si": 0.1, "Ti": 0.1}
    model = pl.LTEModel(ratios, 10000.0, 1e23, 1e-3)
    wl = np.linspace(240.0, 850.0, 5000)
    instruments = {
        "GenericSpectrometer": pl.GenericSpectrometer(0.05, 0.01),
        "SlopingSpectrometer": pl.SlopingSpectrometer(1.5e-4, 0.01),
        "Aryelle": pl.Aryelle(),
        "ChemCam": pl.ChemCam(),
    }
    print(f"{wl.size} measured wavelengths, 240-850 nm, six elements")
    print(f"{'instrument':<22}{'loss ms':>10}{'spectrum ms':>13}{'difference ms':>15}")
    for name, instrument in instruments.items():
        measured = instrument.calculate_spectrum(wl, model) * 1.1 + 1.0
        experiment = pl.Experiment(pl.L2Loss, model, instrument, pl.Spectrum(wl, measured),
                                   pl.AnalyticNorm)
        t_loss = best_time(lambda: pl.loss(experiment))
        t_spec = best_time(lambda: instrument.calculate_spectrum(wl, model))
        print(f"{name:<22}{1e3 * t_loss:>10.2f}{1e3 * t_spec:>13.2f}{1e3 * (t_loss - t_spec):>15.3f}")
    y = np.random.default_rng(0).random(wl.size)
    t_scale = best_time(lambda: pl.optimal_scale_factor(y, y), repeat=200)
    print(f"optimal_scale_factor on {wl.size} points: {1e6 * t_scale:.1f} us per call")


if __name__ == "__main__":
    main()
