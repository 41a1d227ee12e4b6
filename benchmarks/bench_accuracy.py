"""What a lower accuracy setting costs, and what it adds to a spectrum.

The accuracy setting decides which lines are drawn (peak at least accuracy
times the tallest) and where their wings stop (accuracy times the tallest
over the slab depth). Lowering it draws more of every wing, which matters in
line-poor windows where cut wings add up to a missing pedestal. For each
setting of ACCURACIES and each case below, prints

- lines: the lines that get_lines lists for the measured wavelengths (those
  inside the window with a peak above the threshold);
- missed: the median and the largest over the window of the spectrum's
  shortfall against the same spectrum at accuracy 1e-9, as a fraction of its
  maximum;
- the median time per call (ms) of calculate_irradiance on the fine grid the
  model builds for the window, compute_loss, get_gradients and get_jacobian,
  and in brackets its ratio to the default 1e-5. Each median is of --repeat
  calls, or of more for quick calls (as many as fit in about a second, up to
  51), after a warm-up call.

Cases: the atomic data in the repository's data/ with Ca 0.6 / Fe 0.4 at
9,500 K, 1.5e23 m^-3, 1.2 mm on a line-poor window (462-480 nm) and a wide
one (240-900 nm), and the example's soil plasma on 240-400 nm; the
100,000-line generated database (24 elements in equal ratios at 10,000 K,
1e23 m^-3, 1 mm; written to build/bench-db-100000 on the first run) on
462-480 and 200-900 nm. Every case: GenericSpectrometer(0.03, 0.005) (FWHM
0.076 nm) sampled every 0.019 nm, L2Loss under MaxNorm, the measured spectrum
the model's own at accuracy 1e-9.

With --cases zero it prints the same for the settings 1e-5, 1e-8 and 0 (no
cut-off), the shortfall taken against accuracy 0: what accuracy 0 costs a fit
and what the others miss. Cases: the example's soil plasma on 250-900 nm
(5,000 points, as a survey spectrum is sampled), on 393-398 nm (Ca II H and
K) and on 398-404 nm (a narrow window beside them), and Ca 0.6 / Fe 0.4 on
the line-poor 462-480 nm. A call at 0 can take a minute and a half, so each
is timed twice there, a warm-up and one call, unless --repeat asks for more.

Run: PYTHONPATH=build/dev python benchmarks/bench_accuracy.py [--repeat R] [--cpu N]
         [--cases data,100k | zero]
"""

import argparse
import os
import pathlib
import statistics
import sys
import time

import numpy as np

import _plumora as pl

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from bench_window import database  # noqa: E402

ACCURACIES = (1e-5, 1e-6, 1e-7, 1e-8)
REFERENCE_ACCURACY = 1e-9
DEFAULT_ACCURACY = 1e-5
BUDGET = 1.0  # s of calls a quick call's median is taken over
MOST_REPEATS = 51
STEP = 0.019  # nm, four points per instrument FWHM
SOIL = {"Si": 0.55, "Al": 0.16, "Fe": 0.11, "Ca": 0.08, "Na": 0.045, "Mg": 0.045, "Ti": 0.01}

# (database, label, composition or None for every element, T, n_e, L, window:
# (first, last) sampled every STEP, or (first, last, points) sampled evenly)
CASES = (
    ("data", "Ca 0.6 / Fe 0.4", {"Ca": 0.6, "Fe": 0.4}, 9500.0, 1.5e23, 1.2e-3, (462.0, 480.0)),
    ("data", "Ca 0.6 / Fe 0.4", {"Ca": 0.6, "Fe": 0.4}, 9500.0, 1.5e23, 1.2e-3, (240.0, 900.0)),
    ("data", "soil (example)", SOIL, 9500.0, 3e23, 5e-4, (240.0, 400.0)),
    ("100k", "24 elements", None, 10000.0, 1e23, 1e-3, (462.0, 480.0)),
    ("100k", "24 elements", None, 10000.0, 1e23, 1e-3, (200.0, 900.0)),
)

# Accuracy 0 in a fit, against the default and a low setting.
ZERO_ACCURACIES = (DEFAULT_ACCURACY, 1e-8, 0.0)
ZERO_CASES = (
    ("data", "soil (example)", SOIL, 9500.0, 3e23, 5e-4, (250.0, 900.0, 5000)),
    ("data", "soil (example)", SOIL, 9500.0, 3e23, 5e-4, (393.0, 398.0)),
    ("data", "soil (example)", SOIL, 9500.0, 3e23, 5e-4, (398.0, 404.0)),
    ("data", "Ca 0.6 / Fe 0.4", {"Ca": 0.6, "Fe": 0.4}, 9500.0, 1.5e23, 1.2e-3, (462.0, 480.0)),
)


def per_call(call, repeat):
    """Median seconds per call after a timed warm-up call: of `repeat` calls,
    or of more for quick ones (as many as fit in BUDGET, odd, at most
    MOST_REPEATS)."""
    start = time.perf_counter()
    call()
    first = time.perf_counter() - start
    count = max(repeat, min(int(BUDGET / max(first, 1e-6)) | 1, MOST_REPEATS))
    times = []
    for _ in range(count):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def load(source):
    directory = HERE.parent / "data" if source == "data" else database(100_000)
    pl.set_database_path(str(directory))
    pl.load_databases(0)


def run_case(label, composition, temperature, density, length, window, repeat, accuracies, reference_accuracy):
    if composition is None:
        composition = {e: 1.0 for e in sorted({name.split()[0] for name in pl.get_aki_values()})}
    model = pl.LTEModel(composition, temperature, density, length)
    instrument = pl.GenericSpectrometer(0.03, 0.005)
    if len(window) == 3:
        wavelengths = np.linspace(*window)
    else:
        wavelengths = np.arange(window[0], window[1] + 0.5 * STEP, STEP)

    pl.set_accuracy(reference_accuracy)
    reference = instrument.calculate_spectrum(wavelengths, model)
    experiment = pl.Experiment(pl.L2Loss, model, instrument, pl.Spectrum(wavelengths, reference))

    print(f"\n{label}, {wavelengths[0]:g}-{wavelengths[-1]:g} nm: {wavelengths.size} points, "
          f"T {temperature:g} K, n_e {density:g} m^-3, L {1e3 * length:g} mm")
    print(f"{'accuracy':>9} {'lines':>6} {'fine grid':>10} {'missed':>17}   "
          f"{'irradiance':>16} {'compute_loss':>16} {'get_gradients':>16} {'get_jacobian':>16}")
    baseline = None
    for accuracy in accuracies:
        pl.set_accuracy(accuracy)
        fine = model.build_fine_wavelength_grid(wavelengths)
        spectrum = instrument.calculate_spectrum(wavelengths, model)
        shortfall = (reference - spectrum) / reference.max()
        lines = len(model.get_lines(wavelengths))
        times = [per_call(call, repeat) for call in (
            lambda: model.calculate_irradiance(fine),
            lambda: pl.compute_loss(experiment),
            lambda: pl.get_gradients(experiment),
            lambda: pl.get_jacobian(experiment),
        )]
        baseline = baseline or times
        cells = " ".join(f"{1e3 * t:8.1f} ({t / b:5.2f})" for t, b in zip(times, baseline))
        print(f"{accuracy:>9.0e} {lines:>6} {fine.size:>10} {np.median(shortfall):8.1e} {shortfall.max():8.1e}   "
              f"{cells}")
    pl.set_accuracy(DEFAULT_ACCURACY)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, help="calls per median (default: 3, with --cases zero 1)")
    parser.add_argument("--cpu", type=int, help="pin to this CPU")
    parser.add_argument("--cases", default="data,100k",
                        help="databases to run (data, 100k or both), or zero: accuracy 0 in a fit")
    args = parser.parse_args()
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})
    wanted = args.cases.split(",")
    if wanted == ["zero"]:
        cases, accuracies, reference, repeat = ZERO_CASES, ZERO_ACCURACIES, 0.0, args.repeat or 1
    else:
        cases = [case for case in CASES if case[0] in wanted]
        accuracies, reference, repeat = ACCURACIES, REFERENCE_ACCURACY, args.repeat or 3
    print(f"median of at least {repeat} calls; ms (ratio to accuracy {DEFAULT_ACCURACY:g}); "
          f"missed: median and largest shortfall against accuracy {reference:g}, fraction of the maximum")
    loaded = None
    for source, label, composition, temperature, density, length, window in cases:
        if source != loaded:
            load(source)
            loaded = source
        run_case(label, composition, temperature, density, length, window, repeat, accuracies, reference)


if __name__ == "__main__":
    main()
