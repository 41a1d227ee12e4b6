"""Cost of the layered and time-resolved models against one LTE slab.

Each composite evaluates LTE states through the same emission kernel, so its
cost should be (number of states) x (one LTE evaluation) plus a small
transfer or averaging term. Prints milliseconds per calculate_irradiance call
and the ratio to one LTEModel call, on the fine grid an instrument would use.

Run: PYTHONPATH=build/dev python3 benchmarks/bench_layered_models.py
"""

import pathlib
import sys
import time

import numpy as np

import _plumora as pl

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
from conftest import REAL_DB  # noqa: E402


def per_call(func, repeat=5):
    func()
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        func()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    pl.set_database_path(str(REAL_DB))
    pl.load_databases(0)
    ratios = {"Ca": 0.1, "Fe": 0.5, "Mg": 0.1, "Al": 0.1, "Si": 0.1, "Ti": 0.1}
    base = pl.LTEModel(ratios, 10000.0, 1e23, 1e-3)
    grid = base.build_fine_wavelength_grid(np.linspace(200.0, 900.0, 2048))
    models = {
        "LTEModel": base,
        "LTELayers (3 layers)": pl.LTELayers([ratios] * 3, [12000.0, 10000.0, 8000.0], [2e23, 1e23, 5e22], [5e-4, 1e-3, 1e-3]),
        "LTESharedLayers (3 layers)": pl.LTESharedLayers(ratios, [12000.0, 10000.0, 8000.0], [2e23, 1e23, 5e22], [5e-4, 1e-3, 1e-3]),
        "LTETimeIntegrated (5 points)": pl.LTETimeIntegrated(
            ratios, start_temperature=13000.0, end_temperature=6500.0, tau_temperature=195e-9,
            start_electron_density=4e23, end_electron_density=0.8e23, tau_electron_density=90e-9,
            start_length=0.5e-3, end_length=2e-3, tau_length=300e-9, integration_time=1990e-9,
        ),
        "LTETwoTime": pl.LTETwoTime(ratios, 12000.0, 1e24, 1e-4, 8000.0, 1e23, 1e-3),
    }  # fmt: skip
    print(f"fine grid: {grid.size} points, 200-900 nm, six elements")
    reference = per_call(lambda: base.calculate_irradiance(grid))
    for name, model in models.items():
        seconds = per_call(lambda: model.calculate_irradiance(grid))
        print(f"{name:30s} {seconds * 1e3:9.2f} ms/call  {seconds / reference:5.2f} x LTEModel")


if __name__ == "__main__":
    main()
