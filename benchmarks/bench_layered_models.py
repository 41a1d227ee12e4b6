"""Cost of the layered and time-resolved models against one LTE slab.

Each composite evaluates LTE states through the same emission kernel, so its
cost should be the sum of its states' LTEModel costs (which differ: denser,
hotter states draw wider line wings) plus a small transfer or averaging term.
Prints milliseconds per calculate_irradiance call, the summed cost of the same
states as separate LTEModels, and the overhead, on the fine grid an instrument
would use.

Run: PYTHONPATH=build/dev python3 benchmarks/bench_layered_models.py
"""

import math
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
    base = pl.LTEModel(ratios, 10000.0, 1e23, 1e-3)
    grid = base.build_fine_wavelength_grid(np.linspace(200.0, 900.0, 2048))
    layer_states = [(12000.0, 2e23, 5e-4), (10000.0, 1e23, 1e-3), (8000.0, 5e22, 1e-3)]
    decay = dict(
        start_temperature=13000.0, end_temperature=6500.0, tau_temperature=195e-9,
        start_electron_density=4e23, end_electron_density=0.8e23, tau_electron_density=90e-9,
        start_length=0.5e-3, end_length=2e-3, tau_length=300e-9, integration_time=1990e-9,
    )  # fmt: skip
    two_states = [(12000.0, 1e24, 1e-4), (8000.0, 1e23, 1e-3)]
    # Each composite with the LTE states it evaluates.
    cases = {
        "LTELayers (3 layers)": (
            pl.LTELayers([ratios] * 3, *(list(c) for c in zip(*layer_states))), layer_states),
        "LTESharedLayers (3 layers)": (
            pl.LTESharedLayers(ratios, *(list(c) for c in zip(*layer_states))), layer_states),
        "LTETimeIntegrated (5 points)": (
            pl.LTETimeIntegrated(ratios, **decay), list(midpoint_states(decay, 5))),
        "LTETwoTime": (pl.LTETwoTime(ratios, *two_states[0], *two_states[1]), two_states),
    }  # fmt: skip
    print(f"fine grid: {grid.size} points, 200-900 nm, six elements")
    lte = best_time(lambda: base.calculate_irradiance(grid))
    print(f"{'LTEModel (10000 K, 1e23 m^-3)':30s} {lte * 1e3:9.2f} ms/call")
    print(f"{'model':30s} {'ms/call':>9s}  {'states':>9s}  overhead")
    for name, (model, states) in cases.items():
        seconds = best_time(lambda: model.calculate_irradiance(grid))
        alone = sum(best_time(lambda: pl.LTEModel(ratios, *s).calculate_irradiance(grid), 2) for s in states)
        print(f"{name:30s} {seconds * 1e3:9.2f}  {alone * 1e3:9.2f}  {seconds / alone - 1.0:+7.1%}")


def midpoint_states(p, n):
    dt = p["integration_time"] / n
    for i in range(n):
        t = (i + 0.5) * dt
        yield tuple(
            (p["start_" + q] - p["end_" + q]) * math.exp(-t / p["tau_" + q]) + p["end_" + q]
            for q in ("temperature", "electron_density", "length")
        )

if __name__ == "__main__":
    main()
