"""Cost of the derivative functions against compute_loss on the same experiment.

A generated database of realistic size (benchmarks/generate_database.py,
50,000 lines over 24 elements), six of its elements in an LTE slab, 5000
measured wavelengths over 200-900 nm, for each instrument. Prints, side by
side, each call's time as a ratio to compute_loss (get_jacobian divided by the
number of parameters) and the peak memory a call adds to the process.

Aims: every reverse-mode call at most 4 x compute_loss; the Jacobian at most
1 x compute_loss per parameter.

Run: PYTHONPATH=build/dev python3 benchmarks/bench_derivatives.py [--lines N]
"""

import argparse
import pathlib
import sys
import tempfile

import numpy as np

import _plumora as pl

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import best_time  # noqa: E402
from generate_database import generate  # noqa: E402

ELEMENTS = {"Fe": 0.5, "Ca": 0.1, "Mg": 0.1, "Al": 0.1, "Si": 0.1, "Ti": 0.1}


def _status(field):
    with open("/proc/self/status", encoding="ascii") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1]) * 1024
    return 0


def peak_added_bytes(func):
    """Peak resident memory added by one call (Linux: the high-water mark is
    reset through /proc/self/clear_refs)."""
    try:
        with open("/proc/self/clear_refs", "w", encoding="ascii") as f:
            f.write("5")
    except OSError:
        return float("nan")
    before = _status("VmRSS:")
    func()
    return _status("VmHWM:") - before


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lines", type=int, default=50_000)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        generate(directory, args.lines, 1)
        pl.set_database_path(directory)
        pl.load_databases(0)

    wavelengths = np.linspace(200.0, 900.0, 5000)
    model = pl.LTEModel(dict(ELEMENTS), 10000.0, 1e23, 1e-3)
    instruments = {
        "GenericSpectrometer": pl.GenericSpectrometer(0.05, 0.01),
        "SlopingSpectrometer": pl.SlopingSpectrometer(1e-4, 0.05),
        "ChemCam": pl.ChemCam(),
        "Aryelle": pl.Aryelle(),
    }
    adjoint = np.cos(np.arange(wavelengths.size) * 0.01)
    print(f"{args.lines} generated lines, six elements, {wavelengths.size} measured wavelengths, "
          f"accuracy {pl.get_accuracy():g}")
    header = (f"{'instrument':20s} {'loss ms':>8s} {'params':>6s} {'lines':>6s} | {'grads':>6s} {'aki':>6s} "
              f"{'stark':>6s} {'vjp_a':>6s} {'vjp_s':>6s} {'jac/p':>6s} | peak MB: loss grads jac")
    print(header)
    for name, instrument in instruments.items():
        y = instrument.calculate_spectrum(wavelengths, model)
        experiment = pl.Experiment(pl.LossType.L2Loss, model, instrument, pl.Spectrum(wavelengths, 1.2 * y + 1e-3 * y.max()),
                                   pl.NormalizationType.OptimizedScaleNorm)
        n_params = len(pl.get_gradients(experiment))
        n_lines = pl.get_aki_gradient(experiment).size
        base = best_time(lambda: pl.compute_loss(experiment), 3)
        calls = {
            "grads": lambda: pl.get_gradients(experiment),
            "aki": lambda: pl.get_aki_gradient(experiment),
            "stark": lambda: pl.get_stark_gradient(experiment),
            "vjp_a": lambda: pl.spectrum_vjp_aki(experiment, adjoint),
            "vjp_s": lambda: pl.spectrum_vjp_stark(experiment, adjoint),
        }
        ratios = [best_time(call, 3) / base for call in calls.values()]
        jacobian = best_time(lambda: pl.get_jacobian(experiment), repeat=1) / base / n_params
        peaks = [peak_added_bytes(f) / 1e6 for f in (lambda: pl.compute_loss(experiment), calls["grads"],
                                                     lambda: pl.get_jacobian(experiment))]
        print(f"{name:20s} {base * 1e3:8.1f} {n_params:6d} {n_lines:6d} | "
              + " ".join(f"{r:6.2f}" for r in ratios) + f" {jacobian:6.2f} | "
              + " ".join(f"{m:7.2f}" for m in peaks))


if __name__ == "__main__":
    main()
