"""Cost of a spectrum against the width of its window on a large database.

Lines outside a window are drawn where their wings reach it; the kernel
passes over the chunks of lines that cannot reach it with a bound per chunk,
so a narrow window costs in proportion to the lines near it, not to the
database. On the 100,000-line generated database (24 elements, 200-900 nm;
written to build/bench-db-100000 on the first run), for windows around
425 nm sampled every 0.01 nm, prints the lines whose centres lie in the
window and the milliseconds per call (best of --repeat) of the model's
calculate_irradiance, of GenericSpectrometer(0.03, 0.005).calculate_spectrum
and of compute_loss with that instrument.

Run: PYTHONPATH=build/dev python benchmarks/bench_window.py [--lines N] [--repeat R]
"""

import argparse
import pathlib
import sys

import numpy as np

import _plumora as pl

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from generate_database import generate  # noqa: E402
from timing import best_time  # noqa: E402

WINDOWS = [(424.95, 425.05), (424.5, 425.5), (420.0, 430.0), (375.0, 475.0), (200.0, 900.0)]


def database(lines):
    directory = HERE.parent / "build" / f"bench-db-{lines}"
    if not (directory / "lines_processed_all.csv").exists():
        generate(directory, lines, 1)
    return directory


def line_centres(directory):
    with open(directory / "lines_processed_all.csv") as f:
        header = f.readline().split(",")
        column = header.index("ritz_wl_vac(nm)")
        return np.array([float(row.split(",")[column]) for row in f])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lines", type=int, default=100000)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()

    directory = database(args.lines)
    centres = line_centres(directory)
    pl.set_database_path(str(directory))
    pl.load_databases(0)
    elements = sorted({name.split()[0] for name in pl.get_aki_values()})
    model = pl.LTEModel({e: 1.0 for e in elements}, 10000.0, 1e23, 1e-3)
    instrument = pl.GenericSpectrometer(0.03, 0.005)

    print(f"{args.lines} generated lines, {len(elements)} elements; T 10,000 K, n_e 1e23 m^-3, L 1 mm")
    print(f"{'window (nm)':<18}{'points':>8}{'lines in it':>13}{'irradiance ms':>15}"
          f"{'spectrum ms':>13}{'compute_loss ms':>17}")
    for first, last in WINDOWS:
        wavelengths = np.linspace(first, last, int(round((last - first) / 0.01)) + 1)
        inside = int(np.count_nonzero((centres >= first) & (centres <= last)))
        measured = instrument.calculate_spectrum(wavelengths, model)
        experiment = pl.Experiment(pl.L2Loss, model, instrument, pl.Spectrum(wavelengths, measured))
        t_irr = best_time(lambda: model.calculate_irradiance(wavelengths), args.repeat)
        t_spec = best_time(lambda: instrument.calculate_spectrum(wavelengths, model), args.repeat)
        t_loss = best_time(lambda: pl.compute_loss(experiment), args.repeat)
        print(f"{first:>7.2f}-{last:<10.2f}{wavelengths.size:>8}{inside:>13}{1e3 * t_irr:>15.2f}"
              f"{1e3 * t_spec:>13.2f}{1e3 * t_loss:>17.2f}")


if __name__ == "__main__":
    main()
