"""Instrument FFT and generic spectrometer beside numpy.fft, in one run.

Usage:

    cmake -S . -B build/bench -G Ninja -DPLUMORA_BUILD_BENCHMARKS=ON
    cmake --build build/bench
    PYTHONPATH=build/bench python benchmarks/bench_instruments.py [--repeat R]
        [--native build/bench/bench_instruments] [--db DBDIR]

Figures (best and median of R runs, milliseconds):

- fft+ifft of 2^20 and 2^21 complex points: the module's pair (timed by the
  native executable ``bench_instruments``, since the module exposes no FFT)
  and numpy.fft.fft followed by numpy.fft.ifft on the same lengths; the ratio
  module / NumPy.
- The generic spectrometer (sigma 0.05 nm, gamma 0.01 nm) on a fine grid of
  exactly 2^20 points, whose padded transform length is 2^21: natively with a
  cheap synthetic radiance, and from Python with an Fe-Ca LTEModel on the
  real sample database (the fine-sampling setting is chosen to give 2^20
  points), with the model's radiance on that grid timed alone; beside it the
  same convolution in NumPy (three transforms of 2^21 points and the product)
  on the radiance the module returned.
"""

import argparse
import pathlib
import re
import statistics
import subprocess
import sys
import time

import numpy as np

REPO = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests"))


def timed(run, repeat):
    run()  # warm up
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        times.append((time.perf_counter() - start) * 1e3)
    return min(times), statistics.median(times)


def line(name, best, median, extra=""):
    print(f"  {name:<48} best {best:8.2f} ms   median {median:8.2f} ms{extra}")


def native_figures(executable, repeat):
    out = subprocess.run([str(executable), str(repeat)], check=True, capture_output=True, text=True).stdout
    figures = {}
    for row in out.splitlines():
        match = re.match(r"(.*): best ([0-9.]+) ms, median ([0-9.]+) ms", row)
        if match:
            figures[match.group(1)] = (float(match.group(2)), float(match.group(3)))
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repeat", type=int, default=10)
    parser.add_argument("--native", type=pathlib.Path, default=REPO / "build/bench/bench_instruments")
    parser.add_argument("--db", type=pathlib.Path, default=None)
    args = parser.parse_args()

    import _plumora
    from conftest import REAL_DB

    native = native_figures(args.native, args.repeat)
    rng = np.random.default_rng(0)
    print(f"fft+ifft (module: {args.native.name}; NumPy {np.__version__})")
    for bits in (20, 21):
        n = 1 << bits
        x = rng.standard_normal(n) + 1j * rng.standard_normal(n)
        numpy_best, numpy_median = timed(lambda: np.fft.ifft(np.fft.fft(x)), args.repeat)
        ours_best, ours_median = native[f"fft+ifft 2^{bits}"]
        line(f"module fft+ifft 2^{bits}", ours_best, ours_median)
        line(f"numpy.fft fft+ifft 2^{bits}", numpy_best, numpy_median,
             f"   ratio module/NumPy {ours_best / numpy_best:.2f} (best), "
             f"{ours_median / numpy_median:.2f} (median)")

    print("generic spectrometer, fine grid of 2^20 points (transform length 2^21)")
    name = "model radiance on the 2^20 fine grid"
    line(f"native, synthetic: {name.replace('model ', '')}", *native[name])
    line("native, synthetic: whole spectrometer", *native["generic spectrometer, 2^20 fine grid"])

    db = args.db or REAL_DB
    saved = (_plumora.get_database_path(), _plumora.get_fine_samples_per_fwhm())
    try:
        _plumora.set_database_path(str(db))
        _plumora.load_databases(0)
        model = _plumora.LTEModel({"Fe": 1.0, "Ca": 0.5}, 10000.0, 1e23, 1e-3)
        wavelengths = np.linspace(380.0, 420.0, 4000)
        fine_points = 1 << 20
        # Step just above span / (2^20 - 1): ceil(span / step) = 2^20 - 1.
        span = wavelengths[-1] - wavelengths[0]
        _plumora.set_fine_samples_per_fwhm(
            model.get_minimum_voigt_fwhm(wavelengths) * (fine_points - 1) / span * (1 - 1e-12)
        )
        fine = model.build_fine_wavelength_grid(wavelengths)
        assert len(fine) == fine_points, len(fine)
        instrument = _plumora.GenericSpectrometer(0.05, 0.01)
        radiance = model.calculate_irradiance(fine)
        line("python, LTEModel: model radiance alone", *timed(lambda: model.calculate_irradiance(fine), args.repeat))
        line("python, LTEModel: whole spectrometer",
             *timed(lambda: instrument.calculate_spectrum(wavelengths, model), args.repeat))

        # The same convolution in NumPy on the returned radiance; the kernel's
        # half width is the bracket end 4 sigma + 300 gamma, which these widths
        # reach, and its shape does not matter for the timing.
        dx = fine[1] - fine[0]
        e = int(np.ceil((4 * 0.05 + 300 * 0.01) / dx))
        n_fft = 1 << int(np.ceil(np.log2(fine_points + 2 * e)))
        kernel = np.zeros(n_fft)
        offsets = np.arange(0, e + 1) * dx
        kernel[: e + 1] = 1.0 / (1.0 + (offsets / 0.05) ** 2)
        kernel[n_fft - e :] = kernel[e:0:-1]

        def numpy_convolution():
            signal = np.zeros(n_fft, dtype=complex)
            signal[:fine_points] = radiance
            conv = np.fft.ifft(np.fft.fft(signal) * np.fft.fft(kernel))
            return np.maximum(conv[:fine_points].real, 0.0)

        line(f"numpy.fft: the convolution alone (3 x 2^{n_fft.bit_length() - 1})",
             *timed(numpy_convolution, args.repeat))
    finally:
        _plumora.set_database_path(saved[0])
        _plumora.set_fine_samples_per_fwhm(saved[1])


if __name__ == "__main__":
    main()
