"""Line-kernel throughput against a NumPy evaluation of the same profiles.

Runs the native benchmark ``bench_line_kernel`` (build with
``-DPLUMORA_BUILD_BENCHMARKS=ON``) on a generated database of realistic size
(``generate_database.py``): six elements at 10000 K, 1e23 m^-3 and 1 mm on
the 200-900 nm fine grid. It prints the kernel's profile values per second
on one core, then evaluates the same four-term Voigt profile at the same
(line, grid point) pairs with NumPy, vectorised over flat arrays of all pairs
(the arrays are built outside the timing, so NumPy is timed at its best),
and prints the ratio.

Run: python3 benchmarks/bench_line_kernel.py [--binary PATH] [--database DIR]
(the binary is looked up in build/bench and build/dev by default)
"""

import argparse
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent

A = (-1.2150, -1.3509, -1.2150, -1.3509)
B = (1.2359, 0.3786, -1.2359, -0.3786)
C = (-0.3085, 0.5906, -0.3085, 0.5906)
D = (0.0210, -1.1858, -0.0210, 1.1858)


def profile_values(x, y, scale, amplitude):
    """amplitude * V(x, y) * scale, the four-term sum term by term."""
    v = np.zeros_like(x)
    for i in range(4):
        ya = y - A[i]
        xb = x - B[i]
        v += (C[i] * ya + D[i] * xb) / (ya * ya + xb * xb)
    return amplitude * (v * scale)


def flat_pairs(grid, table):
    """Per-pair arrays x, y, scale, amplitude of every drawn grid point."""
    parts = [[], [], [], []]
    for centre, sigma, gamma, amplitude, lb, le, rb, re in table:
        r = 1.0 / (sigma * np.sqrt(2.0))
        for lo, hi in ((int(lb), int(le)), (int(rb), int(re))):
            if hi > lo:
                parts[0].append((grid[lo:hi] - centre) * r)
                parts[1].append(np.full(hi - lo, gamma * r))
                parts[2].append(np.full(hi - lo, 0.39894228040143265 / sigma))
                parts[3].append(np.full(hi - lo, amplitude))
    return [np.concatenate(p) for p in parts]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    candidates = [HERE.parent / "build" / d / "bench_line_kernel" for d in ("bench", "dev")]
    default = next((str(c) for c in candidates if c.exists()), str(candidates[0]))
    parser.add_argument("--binary", default=default, help="the native bench_line_kernel")
    parser.add_argument("--database", help="database directory (default: generate one)")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        database = args.database
        if database is None:
            database = str(pathlib.Path(tmp) / "db")
            subprocess.run([sys.executable, str(HERE / "generate_database.py"), database], check=True,
                           stdout=subprocess.DEVNULL)
        spans = pathlib.Path(tmp) / "spans.bin"
        subprocess.run([args.binary, database, str(spans)], check=True)
        raw = np.fromfile(spans, dtype=np.float64)

    n, drawn, kernel_seconds = int(raw[0]), int(raw[1]), raw[2]
    grid = raw[3 : 3 + n]
    table = raw[3 + n :].reshape(drawn, 8)
    x, y, scale, amplitude = flat_pairs(grid, table)
    values = x.size

    best = float("inf")
    for _ in range(5):
        start = time.perf_counter()
        profile_values(x, y, scale, amplitude)
        best = min(best, time.perf_counter() - start)
    native_rate = values / kernel_seconds
    numpy_rate = values / best
    print(f"NumPy, flat arrays of the same {values} (line, point) pairs: {best * 1e3:.2f} ms, "
          f"{numpy_rate * 1e-6:.1f} million profile values per second")
    print(f"kernel / NumPy: {native_rate / numpy_rate:.1f} x")


if __name__ == "__main__":
    main()
