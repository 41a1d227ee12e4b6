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

Run: python3 benchmarks/bench_compute_loss.py [--binary build/bench/bench_compute_loss]
     [--database DIR] [--wavelengths N]
"""

import argparse
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent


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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default="build/bench/bench_compute_loss")
    parser.add_argument("--database", help="database directory (default: generate one)")
    parser.add_argument("--wavelengths", type=int, default=5000)
    args = parser.parse_args()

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
