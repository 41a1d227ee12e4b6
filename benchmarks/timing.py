"""Timing helper shared by the Python benchmarks."""

import time


def best_time(func, repeat=5):
    """Best wall time of `repeat` calls of func, in seconds, after one warm-up call."""
    func()
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        func()
        best = min(best, time.perf_counter() - start)
    return best
