"""The module's flat road against the same pipeline written in JAX, side by side.

Pipeline: LTEModel + GenericSpectrometer(0.05, 0.01) + L2Loss under MaxNorm,
5000 measured wavelengths over 200-800 nm (a fine grid of 1.1-1.8 M points),
T = 10,000 K, n_e = 1e23 m^-3, L = 1 mm; the measured spectrum is the
module's spectrum of the same composition at 9,500 K and 1.2e23 m^-3. The JAX
side is ``jax_model.py`` (see its docstring for what it computes outside the
jitted call). Rows:

  2k    2,000 generated lines over 24 elements (generate_database.py)
  real  the real sample in the repository's data/ (3,368 lines, 7 elements)
  20k   20,000 generated lines over 24 elements
  100k  100,000 generated lines over 24 elements

Each generated composition holds all 24 elements in equal ratios; the real
sample's is Fe 0.4, Si 0.2, Al, Ca, Mg 0.1, Na, Ti 0.05.

For every row, the module runs in a subprocess pinned to one CPU and JAX in
another pinned to two (XLA sizes its thread pools by the CPUs the process may
use); the two never run at the same time. Both use accuracy 1e-5 and 5 fine
samples per FWHM. Each first computes the loss, the gradient and the Jacobian
once (JAX after compiling, timed apart); the script prints their largest
relative differences (the loss; the gradient in relative parameter changes
g_i p_i against its largest entry; each Jacobian column against its largest
entry) and stops with an error beyond --tolerance. Then each side times
compute_loss / get_gradients / get_jacobian against the jitted loss / grad /
jacfwd: up to --repeat calls (at least 3; no new call once a cell has used
--budget seconds), printed as median (fastest-slowest). JAX's per-step NumPy
decisions (drawn lines and their windows) are timed alone, and each JAX call
again with the decisions made before it, as a fitting step runs them: the
second ratio table. Memory: each subprocess's peak resident size
(ru_maxrss), its size after setup and its peak during the timed calls.

JAX is installed with pip into the running virtual environment when it is
missing; outside a virtual environment the script refuses instead. It is no
dependency of the package or of the tests.

Run from the repository root:

    PYTHONPATH=build/dev python benchmarks/bench_vs_jax.py [--rows 2k,real,20k,100k]
        [--repeat 5] [--budget 20] [--cpus 6,7] [--tolerance 1e-9]
"""

import argparse
import importlib.util
import json
import os
import pathlib
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent

STATE = (10000.0, 1e23, 1e-3)
MEASURED_STATE = (9500.0, 1.2e23, 1e-3)
SIGMA, GAMMA = 0.05, 0.01
N_WAVELENGTHS, FIRST_NM, LAST_NM = 5000, 200.0, 800.0
ACCURACY, FINE_SAMPLES_PER_FWHM = 1e-5, 5.0
REAL_SAMPLE = {"Fe": 0.4, "Si": 0.2, "Al": 0.1, "Ca": 0.1, "Mg": 0.1, "Na": 0.05, "Ti": 0.05}
ROWS = {
    "2k": ("2,000 generated lines, 24 elements", 2_000),
    "real": ("the real sample (3,368 lines, 7 elements)", None),
    "20k": ("20,000 generated lines", 20_000),
    "100k": ("100,000 generated lines", 100_000),
}
FUNCTIONS = ("loss", "gradient", "Jacobian")
DATABASE_FILES = ("lines_processed_all.csv", "levels_processed.csv",
                  "ionization_energies_processed.csv")


def wavelengths():
    return np.linspace(FIRST_NM, LAST_NM, N_WAVELENGTHS)


def parameter_names(symbols):
    return ["temperature", "electron_density", "length"] + sorted(symbols)


# --- workers (one row, one side, in a pinned subprocess) ---------------------


def _status_kb(field):
    with open("/proc/self/status", encoding="ascii") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1])
    return 0


def _reset_peak():
    try:
        with open("/proc/self/clear_refs", "w", encoding="ascii") as f:
            f.write("5")
    except OSError:
        pass


def _timed_calls(func, repeat, budget):
    """Wall times of up to `repeat` calls (at least 3 unless repeat is smaller;
    no new call once `budget` seconds are spent)."""
    times = []
    while len(times) < repeat and (len(times) < 3 or sum(times) < budget):
        start = time.perf_counter()
        func()
        times.append(time.perf_counter() - start)
    return times


def _say(message):
    print(json.dumps(message), flush=True)


def _await_go():
    return sys.stdin.readline().strip() == "time"


def module_worker(job):
    import _plumora as p

    p.set_accuracy(ACCURACY)
    p.set_fine_samples_per_fwhm(FINE_SAMPLES_PER_FWHM)
    p.set_database_path(job["database"])
    p.load_databases(0)
    composition = job["composition"]
    names = parameter_names(composition)
    model = p.LTEModel(composition, *STATE)
    instrument = p.GenericSpectrometer(SIGMA, GAMMA)
    experiment = p.Experiment(p.LossType.L2Loss, model, instrument,
                              p.Spectrum(wavelengths(), np.load(job["measured"])),
                              p.NormalizationType.MaxNorm)
    setup_rss = _status_kb("VmRSS:")
    loss = p.compute_loss(experiment)
    gradients = p.get_gradients(experiment)
    jacobian = np.asarray(p.get_jacobian(experiment))
    np.savez(job["out"], loss=loss, gradient=[gradients[n] for n in names], jacobian=jacobian)
    _say({"ready": True, "fine_grid": int(model.build_fine_wavelength_grid(wavelengths()).size)})
    if not _await_go():
        return
    _reset_peak()
    calls = (lambda: p.compute_loss(experiment), lambda: p.get_gradients(experiment),
             lambda: p.get_jacobian(experiment))
    _say({"times": [_timed_calls(f, job["repeat"], job["budget"]) for f in calls],
          "setup_rss_mb": setup_rss / 1024, "call_peak_mb": _status_kb("VmHWM:") / 1024,
          "maxrss_mb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024})


def jax_worker(job):
    sys.path.insert(0, str(HERE))
    import jax_model

    composition = job["composition"]
    symbols = sorted(composition)
    params = np.array(list(STATE) + [composition[s] for s in symbols])
    database = jax_model.read_database(job["database"])
    pipeline = jax_model.LTEPipeline(database, symbols, params, wavelengths(),
                                     np.load(job["measured"]), SIGMA, GAMMA, accuracy=ACCURACY,
                                     fine_samples_per_fwhm=FINE_SAMPLES_PER_FWHM)
    import jax

    windows = pipeline.decisions(params)
    inputs = pipeline.inputs(windows)
    x = jax.numpy.asarray(params)
    setup_rss = _status_kb("VmRSS:")
    compiled, compile_times = [], []
    for function in pipeline.jitted():
        start = time.perf_counter()
        compiled.append(function.lower(x, inputs).compile())
        compile_times.append(time.perf_counter() - start)
    loss, gradient, jacobian = (np.asarray(f(x, inputs)) for f in compiled)
    np.savez(job["out"], loss=loss, gradient=gradient, jacobian=jacobian)
    _say({"ready": True, "compile": compile_times, "fine_grid": int(pipeline.grid.size),
          "fft_size": int(pipeline.fft_size), "kernel_half_width": int(pipeline.half_width),
          "window_lines": int(pipeline.inside.sum()), "drawn": int(windows.lines.size),
          "profile_values": windows.n_values, "devices": len(jax.devices()),
          "cpus": sorted(os.sched_getaffinity(0))})
    if not _await_go():
        return
    _reset_peak()

    def decide():
        return pipeline.inputs(pipeline.decisions(params))

    def call(f):
        return lambda: jax.block_until_ready(f(x, inputs))

    def step(f):
        # One fitting step: the decisions at the point, then the call.
        return lambda: jax.block_until_ready(f(x, decide()))

    decisions = _timed_calls(decide, job["repeat"], job["budget"])
    times = [_timed_calls(call(f), job["repeat"], job["budget"]) for f in compiled]
    steps = [_timed_calls(step(f), job["repeat"], job["budget"]) for f in compiled]
    _say({"times": times, "decisions": decisions, "steps": steps, "setup_rss_mb": setup_rss / 1024,
          "call_peak_mb": _status_kb("VmHWM:") / 1024,
          "maxrss_mb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024})


def run_worker(side, job_file):
    job = json.loads(pathlib.Path(job_file).read_text(encoding="utf-8"))
    os.sched_setaffinity(0, job["cpus"])
    (module_worker if side == "module" else jax_worker)(job)


# --- the driver ----------------------------------------------------------


def in_virtual_environment():
    # The interpreter's own prefix, not VIRTUAL_ENV: a system python3 run with
    # VIRTUAL_ENV still set would install into the system.
    return sys.prefix != sys.base_prefix


def ensure_jax():
    if importlib.util.find_spec("jax") is not None:
        return
    if not in_virtual_environment():
        sys.exit("bench_vs_jax: JAX is not installed and this interpreter is not in a virtual "
                 "environment, so nothing is installed. Activate one first, for instance the "
                 "project's own (bash scripts/setup.sh makes .venv):\n"
                 "    . .venv/bin/activate\n"
                 "then run this script again; it installs JAX into that environment.")
    print("JAX is missing: installing it into this virtual environment "
          f"({sys.prefix}) with pip ...", flush=True)
    subprocess.run([sys.executable, "-m", "pip", "install", "--quiet", "jax"], check=True)


def ensure_module():
    if importlib.util.find_spec("_plumora") is None:
        sys.exit("bench_vs_jax: the extension _plumora is not importable: build it "
                 "(cmake --build build/dev) and run with PYTHONPATH=build/dev, or install the "
                 "project into this environment.")


def find_real_sample():
    """The repository's real sample, data/, holding lines of all seven elements."""
    directory = ROOT / "data"
    if all((directory / name).is_file() for name in DATABASE_FILES):
        with open(directory / "lines_processed_all.csv", encoding="utf-8-sig") as f:
            next(f, None)
            elements = {line.split(",", 1)[0].strip() for line in f}
        if set(REAL_SAMPLE) <= elements:
            return directory
    sys.exit("bench_vs_jax: the real sample is missing: expected the three database files "
             f"({', '.join(DATABASE_FILES)}) with lines of {', '.join(sorted(REAL_SAMPLE))} "
             f"in {directory}. Leave the row out with --rows 2k,20k,100k.")


def prepare_row(key, scratch):
    """(database directory, composition) of a row."""
    n_lines = ROWS[key][1]
    if n_lines is None:
        return find_real_sample(), dict(REAL_SAMPLE)
    sys.path.insert(0, str(HERE))
    from generate_database import ELEMENTS, generate

    directory = pathlib.Path(scratch) / f"db{n_lines}"
    generate(directory, n_lines, 1)
    return directory, {symbol: 1.0 / len(ELEMENTS) for symbol in ELEMENTS}


def measured_spectrum(database, composition, path):
    import _plumora as p

    p.set_accuracy(ACCURACY)
    p.set_fine_samples_per_fwhm(FINE_SAMPLES_PER_FWHM)
    p.set_database_path(str(database))
    p.load_databases(0)
    model = p.LTEModel(composition, *MEASURED_STATE)
    spectrum = p.GenericSpectrometer(SIGMA, GAMMA).calculate_spectrum(wavelengths(), model)
    np.save(path, np.asarray(spectrum))


class Worker:
    def __init__(self, side, job, scratch):
        job_file = pathlib.Path(scratch) / f"job_{side}.json"
        job_file.write_text(json.dumps(job), encoding="utf-8")
        env = dict(os.environ)
        threads = "1" if side == "module" else str(len(job["cpus"]))
        env.update(OMP_NUM_THREADS=threads, OPENBLAS_NUM_THREADS=threads, MKL_NUM_THREADS=threads)
        self.side = side
        self.process = subprocess.Popen(
            [sys.executable, str(pathlib.Path(__file__).resolve()), "--worker", side,
             str(job_file)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)

    def read(self):
        line = self.process.stdout.readline()
        if not line:
            code = self.process.wait()
            raise RuntimeError(f"the {self.side} worker ended without a result (exit code {code})")
        return json.loads(line)

    def go(self):
        self.process.stdin.write("time\n")
        self.process.stdin.flush()
        message = self.read()
        self.process.wait()
        return message

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            self.process.wait()


def agreement(module_file, jax_file, params):
    """Largest relative differences: the loss; the gradient in relative
    parameter changes (g_i p_i) against its largest component, since a
    component that is small through cancellation carries the rounding of the
    large ones; each Jacobian column against its largest magnitude. Also the
    largest difference of a gradient component relative to itself."""
    a, b = np.load(module_file), np.load(jax_file)

    def relative(difference, scale):
        # 0 / 0 (both exactly zero) agrees; anything else over 0 does not.
        with np.errstate(divide="ignore", invalid="ignore"):
            return float(np.max(np.where(difference == 0.0, 0.0, difference / scale)))

    loss = relative(np.abs(b["loss"] - a["loss"]), np.abs(a["loss"]))
    gradient = relative(np.abs(b["gradient"] - a["gradient"]) * np.abs(params),
                        np.max(np.abs(a["gradient"] * params)))
    jacobian = relative(np.max(np.abs(b["jacobian"] - a["jacobian"]), axis=0),
                        np.max(np.abs(a["jacobian"]), axis=0))
    component = relative(np.abs(b["gradient"] - a["gradient"]), np.abs(a["gradient"]))
    return [loss, gradient, jacobian], component


def spread(times):
    ms = np.asarray(times) * 1e3
    return f"{np.median(ms):.0f} ({ms.min():.0f}-{ms.max():.0f} of {ms.size})"


def print_table(title, labels, ratios):
    print(f"\n{title}")
    print("| line list | loss | gradient | Jacobian |")
    print("|---|---|---|---|")
    for label, row in zip(labels, ratios):
        print(f"| {label} | " + " | ".join(f"{r:.2f}" for r in row) + " |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", default="2k,real,20k,100k",
                        help="comma-separated rows among " + ", ".join(ROWS))
    parser.add_argument("--repeat", type=int, default=5, help="timed calls per cell (default 5)")
    parser.add_argument("--budget", type=float, default=20.0,
                        help="seconds per cell after which no more than 3 calls are made")
    parser.add_argument("--cpus", help="two CPUs: JAX runs on both, the module on the second "
                                       "(default: the last two this process may use)")
    parser.add_argument("--tolerance", type=float, default=1e-9,
                        help="largest relative difference accepted (default 1e-9)")
    parser.add_argument("--worker", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        run_worker(*args.worker)
        return

    rows = [r.strip() for r in args.rows.split(",") if r.strip()]
    unknown = [r for r in rows if r not in ROWS]
    if unknown:
        sys.exit(f"bench_vs_jax: unknown rows {unknown}; choose among {', '.join(ROWS)}")
    cpus = sorted(os.sched_getaffinity(0))[-2:] if args.cpus is None else \
        [int(c) for c in args.cpus.split(",")]
    if len(cpus) != 2:
        sys.exit("bench_vs_jax: --cpus takes two CPUs")
    ensure_module()
    if "real" in rows:
        find_real_sample()
    ensure_jax()

    print(f"LTEModel + GenericSpectrometer({SIGMA}, {GAMMA}) + L2Loss/MaxNorm, "
          f"{N_WAVELENGTHS} wavelengths over {FIRST_NM:.0f}-{LAST_NM:.0f} nm; "
          f"module on CPU {cpus[1]}, JAX on CPUs {cpus[0]},{cpus[1]}; "
          f"median of up to {args.repeat} calls (budget {args.budget:g} s per cell)")
    print(f"load average at start: {' '.join(f'{v:.1f}' for v in os.getloadavg())}")
    labels, results = [], []
    with tempfile.TemporaryDirectory() as scratch:
        for key in rows:
            label = ROWS[key][0]
            database, composition = prepare_row(key, scratch)
            measured = pathlib.Path(scratch) / f"measured_{key}.npy"
            measured_spectrum(database, composition, measured)
            job = {"database": str(database), "composition": composition,
                   "measured": str(measured), "repeat": args.repeat, "budget": args.budget}
            module = Worker("module", dict(job, cpus=[cpus[1]],
                                           out=str(pathlib.Path(scratch) / "module.npz")), scratch)
            jax_side = None
            try:
                module_info = module.read()
                jax_side = Worker("jax", dict(job, cpus=cpus,
                                              out=str(pathlib.Path(scratch) / "jax.npz")), scratch)
                jax_info = jax_side.read()
                params = np.array(list(STATE) + [composition[s] for s in sorted(composition)])
                differences, component = agreement(pathlib.Path(scratch) / "module.npz",
                                                   pathlib.Path(scratch) / "jax.npz", params)
                print(f"\n{label}: fine grid {jax_info['fine_grid']} points "
                      f"(module {module_info['fine_grid']}), JAX transform length "
                      f"{jax_info['fft_size']}, kernel half width {jax_info['kernel_half_width']}; "
                      f"{jax_info['window_lines']} lines on the grid, {jax_info['drawn']} drawn, "
                      f"{jax_info['profile_values']} profile values")
                print("  agreement, largest relative difference: " + ", ".join(
                    f"{name} {d:.1e}" for name, d in zip(FUNCTIONS, differences))
                    + f" (a gradient component against itself: {component:.1e})")
                if not all(d <= args.tolerance for d in differences):
                    raise SystemExit(
                        f"bench_vs_jax: DISAGREEMENT on {label}: the JAX pipeline and the module "
                        f"differ beyond {args.tolerance:g}; no timing is worth reading.")
                print("  JAX compile (s): " + ", ".join(
                    f"{name} {t:.1f}" for name, t in zip(FUNCTIONS, jax_info["compile"])))
                module_times = module.go()
                jax_times = jax_side.go()
            finally:
                module.stop()
                if jax_side is not None:
                    jax_side.stop()
            print("  median time per call in ms (fastest-slowest of n calls):")
            print("    module: " + "; ".join(
                f"{n} {spread(t)}" for n, t in zip(FUNCTIONS, module_times["times"])))
            print("    JAX:    " + "; ".join(
                f"{n} {spread(t)}" for n, t in zip(FUNCTIONS, jax_times["times"]))
                + f"; NumPy decisions {spread(jax_times['decisions'])}")
            print("    JAX with its decisions before each call: " + "; ".join(
                f"{n} {spread(t)}" for n, t in zip(FUNCTIONS, jax_times["steps"])))
            for side, m in (("module", module_times), ("JAX", jax_times)):
                print(f"  {side:6s} memory (MB): peak {m['maxrss_mb']:.0f}, "
                      f"after setup {m['setup_rss_mb']:.0f}, peak during the timed calls "
                      f"{m['call_peak_mb']:.0f}")
            labels.append(label)
            results.append((module_times, jax_times))

    median = np.median
    print_table("JAX time / module time (above 1: the module is faster)", labels,
                [[median(j) / median(m) for j, m in zip(jt["times"], mt["times"])]
                 for mt, jt in results])
    print_table("The same, JAX timed with its NumPy decisions before each call", labels,
                [[median(j) / median(m) for j, m in zip(jt["steps"], mt["times"])]
                 for mt, jt in results])
    print(f"\nload average at the end: {' '.join(f'{v:.1f}' for v in os.getloadavg())}")


if __name__ == "__main__":
    main()
