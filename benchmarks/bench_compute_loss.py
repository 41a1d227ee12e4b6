"""compute_loss per call with each instrument, and where its time goes.

Generates a database of realistic size (``generate_database.py``, 50,000
lines) unless one is given, then

1. runs the native benchmark ``bench_compute_loss`` (build with
   ``-DPLUMORA_BUILD_BENCHMARKS=ON``), which prints per instrument the time of
   one compute_loss call, of building the flat record, of the evaluation, and
   of the evaluation's stages timed alone: line kernel, slab transfer,
   instrument convolution and loss;
2. times the same experiments from Python, ``compute_loss`` beside the
   reference ``loss`` on the object road.

Model: LTEModel of Al, Ca, Fe, Mg, Si, Ti at 10000 K, 1e23 m^-3, 1 mm; 5000
measured wavelengths over 200-900 nm; MaxNorm, L2Loss.

With ``--split``, instead: the stage split of the loss, the gradient and the
Jacobian (record with its kernel transform, line kernel, slab transfer,
convolution, loss) of ``bench_compute_loss --split`` for four line lists:
2,000, 20,000 and 100,000 generated lines over 24 elements and the atomic
database in the repository's ``data/``, each with every element of its list
in equal ratios, GenericSpectrometer(0.05, 0.01), MaxNorm and L2Loss, 5000
measured wavelengths over 200-800 nm. ``--cpu N`` pins the runs to one CPU.

Run: python3 benchmarks/bench_compute_loss.py [--binary build/bench/bench_compute_loss]
     [--database DIR] [--wavelengths N] [--split [--repeat R] [--cpu N]]
"""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
SPLIT_LINE_LISTS = (2_000, "data", 20_000, 100_000)


def best_ms(function, repeat=5):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - start)
    return best * 1e3


def python_timings(database, n_wavelengths):
    import _plumora as p

    p.set_database_path(str(database))
    p.load_databases(0)
    model = p.LTEModel({"Al": 0.1, "Ca": 0.1, "Fe": 0.4, "Mg": 0.1, "Si": 0.2, "Ti": 0.1},
                       10000.0, 1e23, 1e-3)
    wavelengths = np.linspace(200.0, 900.0, n_wavelengths)
    instruments = [
        ("GenericSpectrometer(0.05, 0.01)", p.GenericSpectrometer(0.05, 0.01)),
        ("SlopingSpectrometer(1e-4, 0.02)", p.SlopingSpectrometer(fwhm_slope=1e-4, fwhm_intercept=0.02)),
        ("ChemCam()", p.ChemCam()),
        ("Aryelle()", p.Aryelle()),
    ]
    print(f"\nFrom Python, best of 5 (ms per call):")
    print(f"{'instrument':32s} {'compute_loss':>12s} {'loss':>9s} {'ratio':>7s}")
    for name, instrument in instruments:
        measured = instrument.calculate_spectrum(wavelengths, model) + 1.0
        experiment = p.Experiment(p.LossType.L2Loss, model, instrument,
                                  p.Spectrum(wavelengths, measured))
        flat = best_ms(lambda: p.compute_loss(experiment))
        reference = best_ms(lambda: p.loss(experiment))
        print(f"{name:32s} {flat:12.2f} {reference:9.2f} {flat / reference:7.2f}")


def stage_split(binary, n_wavelengths, repeat, scratch):
    """The native stage split for each line list of SPLIT_LINE_LISTS."""
    from generate_database import generate

    for lines in SPLIT_LINE_LISTS:
        if lines == "data":
            database = ROOT / "data"
        else:
            database = generate(pathlib.Path(scratch) / f"lines_{lines}", lines, 1)
        subprocess.run([str(binary), "--split", str(database), str(n_wavelengths), str(repeat)],
                       check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default="build/bench/bench_compute_loss")
    parser.add_argument("--database", help="database directory (default: generate one)")
    parser.add_argument("--wavelengths", type=int, default=5000)
    parser.add_argument("--split", action="store_true",
                        help="stage split of loss, gradient and Jacobian for four line lists")
    parser.add_argument("--repeat", type=int, default=7, help="runs per median (--split)")
    parser.add_argument("--cpu", type=int, help="pin to this CPU")
    args = parser.parse_args()
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})
    if args.split:
        binary = pathlib.Path(args.binary)
        if not binary.exists():
            sys.exit(f"{binary} not found: build with -DPLUMORA_BUILD_BENCHMARKS=ON")
        sys.path.insert(0, str(HERE))
        with tempfile.TemporaryDirectory() as scratch:
            stage_split(binary, args.wavelengths, args.repeat, scratch)
        return

    with tempfile.TemporaryDirectory() as scratch:
        database = args.database
        if database is None:
            database = pathlib.Path(scratch) / "db"
            subprocess.run([sys.executable, str(HERE / "generate_database.py"), str(database)],
                           check=True, stdout=subprocess.DEVNULL)
        binary = pathlib.Path(args.binary)
        if binary.exists():
            subprocess.run([str(binary), str(database), str(args.wavelengths)], check=True)
        else:
            print(f"{binary} not found: build with -DPLUMORA_BUILD_BENCHMARKS=ON for the stage split")
        python_timings(database, args.wavelengths)


if __name__ == "__main__":
    main()
