"""Fit temperature, electron density and composition to a LIBS spectrum.

The spectrum of a soil-like plasma is simulated from the atomic data in the
repository's data/ folder, seen through a spectrometer, given 1 % noise and
then treated as the measurement. From a clearly wrong start, SciPy's bounded
least-squares solver recovers the temperature, the electron density and the
element ratios with plumora's exact Jacobian. The script prints the fit with
each fitted quantity's standard error and the strongest lines it identifies,
and writes a plot of the measured and fitted spectra with the residual
beneath.

    python examples/fit_spectrum.py [--window 275 600] [--output FILE.png]
                                    [--database DIR] [--seed N]

It needs plumora, SciPy and matplotlib (`pip install .[examples]`). In the
repository matplotlib keeps its files in build/matplotlib unless MPLCONFIGDIR
names another folder. Copied elsewhere, give --database and --output.
"""

import argparse
import math
import os
import pathlib
import time
from dataclasses import dataclass

import numpy as np
from scipy.optimize import least_squares

import plumora

REPOSITORY = pathlib.Path(__file__).resolve().parent.parent
DEFAULT_DATABASE = REPOSITORY / "data"
DEFAULT_OUTPUT = REPOSITORY / "build" / "examples" / "fit_spectrum.png"

# The sample: the seven elements of the database in roughly their proportions
# in the Earth's crust (mass ratios; oxygen and the rest left out).
COMPOSITION = {"Si": 0.55, "Al": 0.16, "Fe": 0.11, "Ca": 0.08, "Na": 0.045, "Mg": 0.045, "Ti": 0.01}
TEMPERATURE = 9500.0  # K
ELECTRON_DENSITY = 3e23  # m^-3 (3e17 cm^-3)
LENGTH = 5e-4  # m; the plasma's depth is known here and kept fixed

# The wrong start: a hot, thin plasma of equal parts.
START_TEMPERATURE = 14000.0
START_ELECTRON_DENSITY = 3e22
BOUNDS_TEMPERATURE = (5000.0, 20000.0)
BOUNDS_ELECTRON_DENSITY = (1e22, 1e24)
BOUNDS_RATIO = (1e-4, 1e3)  # each element relative to the reference element

# Spectrometer: Voigt profile, Gaussian sigma and Lorentzian half width (nm).
SIGMA = 0.03
GAMMA = 0.005
SAMPLES_PER_FWHM = 4  # measured points per instrument FWHM
NOISE = 0.01  # standard deviation, as a fraction of the spectrum's maximum
CLOSE_VIEW = (391.5, 398.5)  # nm: Ca II 393.5 and 397.0, Al I 394.5 and 396.3


def voigt_fwhm(sigma, gamma):
    """FWHM of a Voigt profile (Olivero & Longbothum 1977), nm."""
    gauss = 2.0 * math.sqrt(2.0 * math.log(2.0)) * sigma
    lorentz = 2.0 * gamma
    return 0.5346 * lorentz + math.sqrt(0.2166 * lorentz**2 + gauss**2)


def measured_wavelengths(window, instrument_fwhm):
    """A grid over the window that samples the instrument profile."""
    step = instrument_fwhm / SAMPLES_PER_FWHM
    return np.arange(window[0], window[1] + 0.5 * step, step)


def simulate_measurement(model, instrument, wavelengths, noise, seed):
    """The model's spectrum through the instrument with Gaussian noise added."""
    spectrum = instrument.calculate_spectrum(wavelengths, model)
    rng = np.random.default_rng(seed)
    return spectrum + rng.normal(0.0, noise * spectrum.max(), spectrum.size)


class LogScaledFit:
    """Residuals and Jacobian of a spectrum fit in log-scaled coordinates.

    The fitted vector x is [ln T, ln n_e, ln(r_e / r_ref) for every element e
    but the reference, ln s]. Ratios are relative (multiplying all of them by
    one factor leaves the spectrum unchanged), so the reference element's
    ratio stays 1 and the others are fitted against it; s scales the
    simulated spectrum onto the measured one. Logarithms make every step
    relative, keep the values positive and put T (thousands of K) and n_e
    (around 1e23 m^-3) on comparable scales.
    """

    def __init__(self, model, instrument, wavelengths, measured, reference):
        self.instrument = instrument
        self.wavelengths = wavelengths
        self.measured = measured
        self.reference = reference
        # The experiment holds its own copy of the model; the fit moves that
        # copy. Under MaxNorm the parameter vector is the model's alone.
        self.experiment = plumora.Experiment(
            plumora.LossType.L2Loss, model, instrument, plumora.Spectrum(wavelengths, measured)
        )
        self.model = self.experiment.plasma_model
        # Jacobian columns follow the model's parameter names: temperature,
        # electron_density, length, then the elements in ascending order.
        self.columns = {name: i for i, name in enumerate(self.model.get_parameter_names())}
        self.free = [e for e in sorted(self.model.element_ratio) if e != reference]
        self._last = (None, None)  # the last x and its spectrum

    def vector(self):
        """x of the model's present state, with s = 1."""
        r_ref = self.model.element_ratio[self.reference]
        ratios = [math.log(self.model.element_ratio[e] / r_ref) for e in self.free]
        return np.array([math.log(self.model.temperature), math.log(self.model.electron_density), *ratios, 0.0])

    def set_state(self, x):
        self.model.set_parameter("temperature", math.exp(x[0]))
        self.model.set_parameter("electron_density", math.exp(x[1]))
        self.model.set_parameter(self.reference, 1.0)
        for element, value in zip(self.free, x[2:-1]):
            self.model.set_parameter(element, math.exp(value))

    def simulated(self, x):
        # The solver asks for the residuals and then the Jacobian at one x.
        if self._last[0] is None or not np.array_equal(self._last[0], x):
            self.set_state(x)
            self._last = (np.array(x), self.instrument.calculate_spectrum(self.wavelengths, self.model))
        return self._last[1]

    def residuals(self, x):
        return math.exp(x[-1]) * self.simulated(x) - self.measured

    def jacobian(self, x):
        spectrum = self.simulated(x)  # also moves the model to x
        d = plumora.get_jacobian(self.experiment)  # dy/d(parameter), one column each
        s = math.exp(x[-1])
        # Chain rule: d(s y)/d(ln p) = s p dy/dp.
        columns = [s * self.model.temperature * d[:, self.columns["temperature"]],
                   s * self.model.electron_density * d[:, self.columns["electron_density"]]]
        columns += [s * self.model.element_ratio[e] * d[:, self.columns[e]] for e in self.free]
        columns.append(s * spectrum)
        return np.column_stack(columns)

    def bounds(self):
        lower = [BOUNDS_TEMPERATURE[0], BOUNDS_ELECTRON_DENSITY[0]] + [BOUNDS_RATIO[0]] * len(self.free)
        upper = [BOUNDS_TEMPERATURE[1], BOUNDS_ELECTRON_DENSITY[1]] + [BOUNDS_RATIO[1]] * len(self.free)
        return np.log(lower).tolist() + [-np.inf], np.log(upper).tolist() + [np.inf]


def standard_errors(jacobian, residuals):
    """Standard error of each fitted coordinate: the square roots of the
    diagonal of the least-squares covariance s^2 (J^T J)^-1, s^2 = |r|^2 / (m - n),
    from the Jacobian J (m residuals by n coordinates) and the residuals r at
    the solution. Computed from J's singular values (J = U S V^T, so the
    covariance is s^2 V S^-2 V^T); a coordinate that moves along a direction
    in which the residuals do not change at all (a singular value at rounding
    level) gets an infinite error."""
    m, n = jacobian.shape
    s2 = residuals @ residuals / (m - n)
    _, singular, vt = np.linalg.svd(jacobian, full_matrices=False)
    eps = np.finfo(float).eps
    seen = singular > singular[0] * max(m, n) * eps  # NumPy's rank tolerance
    variance = s2 * ((vt[seen] / singular[seen, None]) ** 2).sum(axis=0)
    variance[(np.abs(vt[~seen]) > math.sqrt(eps)).any(axis=0)] = np.inf
    return np.sqrt(variance)


@dataclass
class FitResult:
    temperature: float
    electron_density: float
    fractions: dict  # element -> mass fraction, the fitted ratios normalised to sum 1
    # Relative standard errors (of the logarithms the fit moves): temperature,
    # electron_density, each element's ratio to the reference, scale.
    errors: dict
    spectrum: np.ndarray  # fitted spectrum, scaled onto the measurement
    iterations: int  # Jacobian evaluations of the solver
    evaluations: int  # spectrum evaluations of the solver
    seconds: float
    message: str


def fit(start_model, instrument, wavelengths, measured, reference):
    """Least-squares fit of T, n_e and the ratios of start_model's elements."""
    problem = LogScaledFit(start_model, instrument, wavelengths, measured, reference)
    x0 = problem.vector()
    # The start's intensity scale: the least-squares one of its spectrum.
    y0 = problem.simulated(x0)
    x0[-1] = math.log((y0 @ measured) / (y0 @ y0))
    began = time.perf_counter()
    # Trust-region reflective least squares within the bounds; the coordinates
    # are logarithms, all on one scale already.
    solution = least_squares(problem.residuals, x0, jac=problem.jacobian, bounds=problem.bounds(), x_scale=1.0)
    seconds = time.perf_counter() - began
    spectrum = math.exp(solution.x[-1]) * problem.simulated(solution.x)
    ratios = dict(problem.model.element_ratio)
    total = sum(ratios.values())
    # solution.jac is the Jacobian at solution.x, solution.fun the residuals there.
    errors = standard_errors(solution.jac, solution.fun)
    return FitResult(
        temperature=problem.model.temperature,
        electron_density=problem.model.electron_density,
        fractions={e: r / total for e, r in ratios.items()},
        errors=dict(zip(["temperature", "electron_density", *problem.free, "scale"], errors)),
        spectrum=spectrum,
        iterations=solution.njev,
        evaluations=solution.nfev,
        seconds=seconds,
        message=solution.message,
    )


def strongest_lines(model, wavelengths, spectrum, count, separation, blend):
    """The `count` lines of get_lines that stand highest in `spectrum`, at
    least `separation` nm apart: (ion, vacuum wavelength nm, emission
    coefficient W m^-3 sr^-1, line FWHM nm, height in the spectrum). A peak
    made of lines closer than `blend` nm is named after the line that emits
    most."""
    lines = []
    for ion, wavelength, emission, fwhm, _accuracy in model.get_lines(wavelengths):
        lines.append((ion, wavelength, emission, fwhm, float(np.interp(wavelength, wavelengths, spectrum))))
    lines.sort(key=lambda line: line[4], reverse=True)  # tallest first
    chosen = []
    for line in lines:
        if all(abs(line[1] - other[1]) >= separation for other in chosen):
            chosen.append(max((other for other in lines if abs(other[1] - line[1]) <= blend), key=lambda o: o[2]))
            if len(chosen) == count:
                break
    return chosen


def plot(path, wavelengths, measured, fitted, labels, close_labels, title):
    """Measured and fitted spectra with the lines of `labels` marked, a close
    view (CLOSE_VIEW, or around the tallest line when the window misses it)
    with those of `close_labels`, and the residual beneath; written as a PNG
    with matplotlib's Agg canvas (no display needed)."""
    if not os.environ.get("MPLCONFIGDIR") and (REPOSITORY / "pyproject.toml").is_file():
        # In the repository, matplotlib's cache and configuration stay in
        # build/, as the set-up scripts keep them, not in the home directory.
        os.environ["MPLCONFIGDIR"] = str(REPOSITORY / "build" / "matplotlib")
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    top = measured.max()
    figure = Figure(figsize=(15, 7), layout="constrained")
    FigureCanvasAgg(figure)
    axes = figure.subplot_mosaic([["spectrum", "close"], ["residual", "residual"]],
                                 width_ratios=[3, 1], height_ratios=[3, 1])
    spectrum, close, residual = axes["spectrum"], axes["close"], axes["residual"]

    spectrum.plot(wavelengths, measured / top, color="0.6", lw=1.0, label=f"measured (simulated, {NOISE:.0%} noise)")
    spectrum.plot(wavelengths, fitted / top, color="tab:red", lw=0.6, label="fitted")
    for ion, wavelength, _emission, _fwhm, height in labels:
        spectrum.annotate(f"{ion} {wavelength:.2f}", (wavelength, height / top), xytext=(0, 3),
                          textcoords="offset points", rotation=90, ha="center", va="bottom", fontsize=7)
    spectrum.set_xlim(wavelengths[0], wavelengths[-1])
    spectrum.set_ylim(-0.05, 1.4)
    spectrum.set_ylabel("radiance / measured maximum")
    spectrum.set_title(title, fontsize=10)
    spectrum.legend(loc="upper right", fontsize=8)

    low, high = CLOSE_VIEW
    if low < wavelengths[0] or high > wavelengths[-1]:
        centre = max(labels, key=lambda line: line[4])[1] if labels else wavelengths[wavelengths.size // 2]
        low, high = centre - 3.5, centre + 3.5
    inside = (wavelengths >= low) & (wavelengths <= high)
    close.plot(wavelengths[inside], measured[inside] / top, ".", color="0.45", ms=2.5, label="measured")
    close.plot(wavelengths[inside], fitted[inside] / top, color="tab:red", lw=0.9, label="fitted")
    for ion, wavelength, _emission, _fwhm, height in close_labels:
        if low <= wavelength <= high:
            close.annotate(f"{ion} {wavelength:.2f}", (wavelength, height / top), xytext=(0, 3),
                           textcoords="offset points", rotation=90, ha="center", va="bottom", fontsize=7)
    close.set_ylim(-0.05, 1.4)
    close.set_xlabel("vacuum wavelength (nm)")
    close.set_title("close view", fontsize=9)
    close.legend(loc="upper left", fontsize=7)

    residual.plot(wavelengths, (measured - fitted) / top, color="0.3", lw=0.5)
    for level in (-2 * NOISE, 2 * NOISE):
        residual.axhline(level, color="tab:blue", lw=0.8, ls="--", label="±2σ of the noise" if level > 0 else None)
    residual.set_xlim(wavelengths[0], wavelengths[-1])
    residual.set_xlabel("vacuum wavelength (nm)")
    residual.set_ylabel("measured − fitted")
    residual.legend(loc="upper right", fontsize=8)

    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    figure.savefig(path, dpi=110)
    return path


def percent(error):
    """A relative error as a percentage, two decimals below 100 %."""
    return f"{100 * error:,.{2 if error < 1 else 0}f} %"


def run(database=DEFAULT_DATABASE, window=(275.0, 600.0), output=DEFAULT_OUTPUT, seed=1, report=print):
    """The whole example; returns the FitResult and the path of the plot."""
    plumora.set_database_path(str(database))
    plumora.load_databases(0)

    instrument = plumora.GenericSpectrometer(SIGMA, GAMMA)
    instrument_fwhm = voigt_fwhm(SIGMA, GAMMA)
    wavelengths = measured_wavelengths(window, instrument_fwhm)
    truth = plumora.LTEModel(COMPOSITION, TEMPERATURE, ELECTRON_DENSITY, LENGTH)
    measured = simulate_measurement(truth, instrument, wavelengths, NOISE, seed)
    report(f"Measurement: {wavelengths.size} points over {window[0]:g}-{window[1]:g} nm, "
           f"step {wavelengths[1] - wavelengths[0]:.4f} nm; instrument FWHM {instrument_fwhm:.4f} nm; "
           f"noise {NOISE:.0%} of the maximum")

    reference = max(COMPOSITION, key=COMPOSITION.get)
    start = plumora.LTEModel({e: 1.0 for e in COMPOSITION}, START_TEMPERATURE, START_ELECTRON_DENSITY, LENGTH)
    result = fit(start, instrument, wavelengths, measured, reference)

    equal = 1.0 / len(COMPOSITION)
    errors = {name: percent(error) for name, error in result.errors.items()}
    errors[reference] = "reference"
    rows = [("temperature (K)", f"{TEMPERATURE:.0f}", f"{START_TEMPERATURE:.0f}", f"{result.temperature:.0f}",
             errors["temperature"]),
            ("electron density (m^-3)", f"{ELECTRON_DENSITY:.3e}", f"{START_ELECTRON_DENSITY:.3e}",
             f"{result.electron_density:.3e}", errors["electron_density"])]
    rows += [(f"{e} mass fraction", f"{COMPOSITION[e] / sum(COMPOSITION.values()):.4f}", f"{equal:.4f}",
              f"{result.fractions[e]:.4f}", errors[e]) for e in COMPOSITION]
    report(f"\nFit (length fixed at {LENGTH * 1e3:g} mm; ratios fitted relative to {reference}, "
           f"then normalised to sum 1):")
    report(f"  {'parameter':<26}{'truth':>12}{'start':>12}{'fitted':>12}{'std. error':>14}")
    for name, *values, error in rows:
        report(f"  {name:<26}" + "".join(f"{v:>12}" for v in values) + f"{error:>14}")
    report(f"  Standard errors: relative, from the Jacobian at the solution (an element's: of its ratio to "
           f"{reference});\n  a large one marks a quantity that this window does not constrain.")
    report(f"  {result.iterations} iterations (Jacobian evaluations), {result.evaluations} spectrum "
           f"evaluations, {result.seconds:.1f} s wall time; {result.message}")

    fitted_model = plumora.LTEModel(
        {e: result.fractions[e] for e in COMPOSITION}, result.temperature, result.electron_density, LENGTH)
    # Distinct peaks for the table; for the plot, peaks far enough apart
    # (1 % of the window) for their labels not to overlap.
    blend = instrument_fwhm / 2
    lines = strongest_lines(fitted_model, wavelengths, result.spectrum, 15, 0.5, blend)
    labelled = strongest_lines(fitted_model, wavelengths, result.spectrum, 15, 0.01 * (window[1] - window[0]), blend)
    report("\nStrongest lines of the fitted spectrum (emission: the line's emission coefficient, integrated "
           "over its profile):")
    report(f"  {'ion':<7}{'vacuum wavelength (nm)':>24}{'emission (W m^-3 sr^-1)':>26}"
           f"{'line FWHM (nm)':>16}{'peak / max':>12}")
    for ion, wavelength, emission, fwhm, height in sorted(lines, key=lambda line: line[1]):
        report(f"  {ion:<7}{wavelength:>24.3f}{emission:>26.3e}{fwhm:>16.4f}{height / measured.max():>12.2f}")

    title = (f"Soil-like plasma, fitted: T = {result.temperature:.0f} K, "
             f"n$_e$ = {result.electron_density:.3e} m$^{{-3}}$ "
             f"(true: {TEMPERATURE:.0f} K, {ELECTRON_DENSITY:.3e} m$^{{-3}}$)")
    path = plot(output, wavelengths, measured, result.spectrum, labelled, lines, title)
    report(f"\nPlot written to {path}")
    return result, path


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--window", nargs=2, type=float, default=(275.0, 600.0), metavar=("FROM", "TO"),
                        help="wavelength window in nm (default 275 600)")
    parser.add_argument("--output", type=pathlib.Path, default=DEFAULT_OUTPUT, help="PNG file to write")
    parser.add_argument("--database", type=pathlib.Path, default=DEFAULT_DATABASE, help="atomic database directory")
    parser.add_argument("--seed", type=int, default=1, help="seed of the noise")
    args = parser.parse_args(argv)
    run(args.database, tuple(args.window), args.output, args.seed)


if __name__ == "__main__":
    main()
