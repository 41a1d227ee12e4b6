"""Load throughput of the atomic databases.

Usage:

    PYTHONPATH=build/dev python benchmarks/bench_load.py [DBDIR] [--lines N] [--repeat R]

Without DBDIR a synthetic database of N lines (default 205,000, a lines file
of about 25 MB) is generated in a temporary directory first. Each repetition
points the module at the directory and loads all three files silently; the
figures are the best and the median wall time, and the throughput in MB/s
of the lines file and of all three files together.
"""

import argparse
import pathlib
import statistics
import sys
import tempfile
import time

import _plumora

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from generate_database import generate  # noqa: E402

FILES = ("lines_processed_all.csv", "levels_processed.csv", "ionization_energies_processed.csv")


def bench(directory, repeat):
    sizes = {name: (directory / name).stat().st_size for name in FILES}
    saved = _plumora.get_database_path()
    times = []
    try:
        for _ in range(repeat):
            _plumora.set_database_path(str(directory))
            start = time.perf_counter()
            _plumora.load_databases(0)
            times.append(time.perf_counter() - start)
        n_lines = sum(len(v) for v in _plumora.get_aki_values().values())
    finally:
        _plumora.set_database_path(saved)
    best, median = min(times), statistics.median(times)
    lines_mb = sizes[FILES[0]] / 1e6
    total_mb = sum(sizes.values()) / 1e6
    print(f"database: {directory}")
    print(f"  lines file {lines_mb:.2f} MB ({n_lines} lines), all files {total_mb:.2f} MB")
    print(f"  load time: best {best * 1e3:.1f} ms, median {median * 1e3:.1f} ms over {repeat} loads")
    print(f"  throughput (best): {lines_mb / best:.0f} MB/s lines file, {total_mb / best:.0f} MB/s all files")
    print(f"  throughput (median): {lines_mb / median:.0f} MB/s lines file, {total_mb / median:.0f} MB/s all files")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dbdir", nargs="?", help="database directory (default: generate one)")
    parser.add_argument("--lines", type=int, default=205_000, help="lines of the generated database")
    parser.add_argument("--repeat", type=int, default=10, help="number of loads (default 10)")
    args = parser.parse_args()
    if args.dbdir:
        bench(pathlib.Path(args.dbdir), args.repeat)
        return
    with tempfile.TemporaryDirectory() as tmp:
        bench(generate(tmp, args.lines, seed=1), args.repeat)


if __name__ == "__main__":
    main()
