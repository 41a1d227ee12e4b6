"""An independent NumPy re-derivation of the LTE emission, for tests.

Reads the three database files itself and recomputes, from the physical
constants, what the model computes: the line-emission kernel (stage
fractions with partition sums that skip levels above the ionization limit,
slab peaks, threshold, wing walks), the line list with its own rules
(partition sums that stop at the first level above the limit, strict
selection, no Stark multiplier) and the hydrogen-like continuum.
"""

import csv
import math
import pathlib

import numpy as np

# CODATA values; the combined constants below are derived here.
PLANCK = 6.62607015e-34
HBAR = 1.054571817e-34
LIGHT = 299792458.0
BOLTZMANN = 1.380649e-23
CHARGE = 1.602176634e-19
ELECTRON_MASS = 9.1093837015e-31
AMU = 1.66053906892e-27
BOLTZMANN_EV = 8.617333262e-05
RYDBERG = 2.179872361103e-18  # J

# (atomic number, mass in u) of the elements the tests use.
ELEMENTS = {
    "H": (1, 1.007), "He": (2, 4.002), "Li": (3, 6.941), "C": (6, 12.011), "Na": (11, 22.99),
    "Mg": (12, 24.305), "Al": (13, 26.982), "Si": (14, 28.086), "Ca": (20, 40.078),
    "Ti": (22, 47.867), "Fe": (26, 55.845),
}
ROMAN = ["I", "II", "III", "IV", "V", "VI"]


def top_stage(symbol):
    return min(ELEMENTS[symbol][0] - 1, 5)


def ion(symbol, stage):
    return f"{symbol} {ROMAN[stage]}"


class Database:
    """The three database files of a directory, in file order."""

    def __init__(self, directory):
        directory = pathlib.Path(directory)
        self.lines, self.levels, self.ionization = {}, {}, {}
        with open(directory / "lines_processed_all.csv") as f:
            for row in list(csv.reader(f))[1:]:
                name = f"{row[0]} {ROMAN[int(row[1]) - 1]}"
                # An empty cell reads as 0.
                self.lines.setdefault(name, []).append([float(x) if x.strip() else 0.0 for x in row[2:]] + [1.0])
        with open(directory / "levels_processed.csv") as f:
            for g, energy, name in list(csv.reader(f))[1:]:
                self.levels.setdefault(name, []).append((float(g), float(energy)))
        with open(directory / "ionization_energies_processed.csv") as f:
            for name, energy in list(csv.reader(f))[1:]:
                self.ionization[name] = float(energy)
        self.lines = {k: np.array(v) for k, v in self.lines.items()}

    def scale(self, ion_name, column, factors):
        """Per-line multipliers as the model's overrides apply them."""
        self.lines[ion_name][:, column] *= np.asarray(factors)


# Columns of a line row.
WL, AKI, EI, EK, GI, GK, NREF, A0, A1, A2, B0, B1, B2, ACC, STARK = range(15)


def voigt(offset, sigma, gamma, magnitude=False):
    """McLean, Mitchell & Swanston (1994) four-term Voigt approximation, nm^-1.
    With magnitude=True, the sum of the terms' absolute values instead: far in
    the wings the terms cancel, and rounding errors scale with this sum."""
    a = (-1.2150, -1.3509, -1.2150, -1.3509)
    b = (1.2359, 0.3786, -1.2359, -0.3786)
    c = (-0.3085, 0.5906, -0.3085, 0.5906)
    d = (0.0210, -1.1858, -0.0210, 1.1858)
    r = 1 / (sigma * math.sqrt(2))
    x = np.asarray(offset, dtype=float) * r
    y = gamma * r
    terms = [(c[i] * (y - a[i]) + d[i] * (x - b[i])) / ((y - a[i]) ** 2 + (x - b[i]) ** 2) for i in range(4)]
    v = sum(np.abs(t) for t in terms) if magnitude else sum(terms)
    return v / (sigma * math.sqrt(2 * math.pi))


def planck(wavelength_nm, t):
    lam = np.asarray(wavelength_nm, dtype=float) * 1e-9
    return 2 * PLANCK * LIGHT**2 / lam**5 / (np.exp(PLANCK * LIGHT / (lam * BOLTZMANN * t)) - 1)


def slab(emission, b, length):
    # 1 - exp(-tau) as -expm1(-tau): no cancellation in a thin slab.
    return -np.expm1(-emission / b * length) * b


def thermal_wavelength_cubed(t):
    return math.sqrt(2 * math.pi * HBAR**2 / (ELECTRON_MASS * BOLTZMANN * t)) ** 3


def partition(db, ion_name, t, rule):
    """rule "skip": levels at or above the limit are left out, later ones
    counted; rule "stop": the sum ends at the first such level."""
    limit = db.ionization[ion_name]
    u = 0.0
    for g, energy in db.levels[ion_name]:
        if energy >= limit:
            if rule == "stop":
                break
            continue
        u += g * math.exp(-energy / (BOLTZMANN_EV * t))
    return u


def stage_fractions(db, symbol, t, ne, rule):
    """Fractions of stages 0 .. top - 1; an ion missing from either table has
    U = 0 on the kernel's road ("skip")."""
    top = top_stage(symbol)

    def u(stage):
        name = ion(symbol, stage)
        if rule == "skip" and (name not in db.levels or name not in db.ionization):
            return 0.0
        return partition(db, name, t, rule)

    r = [1.0]
    for i in range(top):
        limit = db.ionization.get(ion(symbol, i), 1e30) if rule == "skip" else db.ionization[ion(symbol, i)]
        saha = 2 / thermal_wavelength_cubed(t) * u(i + 1) / u(i) * math.exp(-limit / (BOLTZMANN_EV * t))
        r.append(r[-1] * saha / ne)
    return np.array(r[:top]) / sum(r)


def free_electron_sum(ratios, fractions):
    return sum(
        ratio / ELEMENTS[s][1] * sum(z * fractions[s][z] for z in range(1, top_stage(s)))
        for s, ratio in ratios.items()
    )


def doppler_sigma(wavelength, mass, t):
    return wavelength * math.sqrt(BOLTZMANN * t / (mass * AMU * LIGHT**2))


def has_stark_data(line):
    """A reference density that is 0, negative or not finite gives no Stark
    width and no shift."""
    return math.isfinite(line[NREF]) and line[NREF] > 0


def stark_full_width(line, t, ne):
    """Full Stark width in nm at density ne (m^-3)."""
    if not has_stark_data(line):
        return 0.0
    x = math.log10(t)
    w = 10 ** (line[A0] + line[A1] * x + line[A2] * x * x)  # angstrom at the reference density
    return w / 10 * (ne * 1e-6 / line[NREF])


def emission_per_line(line, population, u, t):
    return (line[EK] - line[EI]) * CHARGE / (4 * math.pi) * line[AKI] * population * line[GK] * math.exp(
        -line[EK] / (BOLTZMANN_EV * t)) / u


def kernel_emission(db, ratios, t, ne, length, wl, accuracy, aki=None, stark=None, bound=False):
    """Spectral emission coefficient of the line kernel, W m^-4 sr^-1.
    aki / stark: optional dicts ion -> per-line values replacing the table's.
    With bound=True also the sum over the drawn values of their terms'
    magnitudes (see voigt), which bounds the rounding error of the sum."""
    wl = np.asarray(wl, dtype=float)
    n = wl.size
    out = np.zeros(n)
    magnitude = np.zeros(n)
    if n == 0:
        return (out, magnitude) if bound else out
    symbols = sorted(ratios)
    fractions = {s: stage_fractions(db, s, t, ne, "skip") for s in symbols}
    f_sum = free_electron_sum(ratios, fractions)

    # Lines inside the window are those before an ion's first line above it
    # and not below it. A line outside it counts by its slab radiance at the
    # nearer end of the grid (its peak when its shifted centre lies on the
    # window), is looked at only for L > 0, and is drawn where its profile at
    # that end is above a positive cut-off.
    drawn = []  # (centre, eps, sigma, gamma, peak, value at the nearer end or None)
    radiances = []
    for s in symbols:
        mass = ELEMENTS[s][1]
        for stage in range(top_stage(s)):
            name = ion(s, stage)
            if name not in db.lines:
                continue
            has_levels = name in db.levels and name in db.ionization
            u = partition(db, name, t, "skip") if has_levels else 0.0
            population = fractions[s][stage] * ratios[s] * ne / mass / f_sum
            above_window = False
            for i, line in enumerate(db.lines[name]):
                lam = line[WL]
                above_window = above_window or lam > wl[-1]
                inside = not above_window and not lam < wl[0]
                if not inside and not length > 0:
                    continue
                line = line.copy()
                if aki is not None:
                    line[AKI] = aki[name][i]
                if stark is not None:
                    line[STARK] = stark[name][i]
                eps = emission_per_line(line, population, u, t)
                sigma = doppler_sigma(lam, mass, t)
                gamma = line[STARK] * stark_full_width(line, t, ne) / 2
                peak = slab(1e9 * eps * voigt(0.0, sigma, gamma), planck(lam, t), length)
                x = math.log10(t)
                w = 10 ** (line[A0] + line[A1] * x + line[A2] * x * x)
                shift = w * (line[B0] + line[B1] * x + line[B2] * x * x) / 10 if has_stark_data(line) else 0.0
                centre = lam + shift
                value = None
                if not inside and (centre < wl[0] or centre > wl[-1]):
                    end = wl[0] if centre < wl[0] else wl[-1]
                    value = 1e9 * eps * voigt(end - centre, sigma, gamma)
                    radiances.append(slab(value, planck(end, t), length))
                else:
                    radiances.append(peak)
                drawn.append((centre, eps, sigma, gamma, peak, value))

    radiances = np.array(radiances)
    finite = radiances[~np.isnan(radiances)]
    max_peak = max(0.0, finite.max()) if finite.size else 0.0
    threshold = accuracy * max_peak
    cutoff = threshold / length if max_peak > 0 else 0.0
    for centre, eps, sigma, gamma, peak, value in drawn:
        if peak < threshold:
            continue
        if value is not None and not (max_peak > 0 and value > cutoff):
            continue
        v = 1e9 * eps * voigt(wl - centre, sigma, gamma)
        m = 1e9 * abs(eps) * voigt(wl - centre, sigma, gamma, magnitude=True)
        # The walks start beside the profile's centre, the shifted wavelength:
        # the left one at the last point at or below it, the right one above.
        idx = int(np.searchsorted(wl, centre, side="right")) - 1
        start = min(idx, n - 1)
        below = np.flatnonzero(~(v[: start + 1] > cutoff))
        first = below[-1] + 1 if below.size else 0
        above = np.flatnonzero(~(v[idx + 1 :] > cutoff))
        last = idx + 1 + (above[0] if above.size else n - idx - 1)
        for walk in (slice(first, start + 1), slice(idx + 1, last)):
            out[walk] += v[walk]
            magnitude[walk] += m[walk]
    return (out, magnitude) if bound else out


def kernel_irradiance(db, ratios, t, ne, length, wl, accuracy, **overrides):
    """Slab radiance of the kernel's emission, and a bound on the rounding
    error of the computed value: a few units in the last place of the terms
    that cancel in the profiles' wings, carried through the slab (whose
    derivative in eps is at most L), and a few of the radiance itself."""
    eps, magnitude = kernel_emission(db, ratios, t, ne, length, wl, accuracy, bound=True, **overrides)
    radiance = slab(eps, planck(wl, t), length)
    return radiance, 1e-15 * magnitude * length + 1e-15 * np.abs(radiance)


def line_list(db, ratios, t, ne, length, wl, accuracy):
    """(ion, wavelength, eps, Voigt FWHM, acc) of the selected lines, ions in
    byte order, and the tallest peak."""
    wl = np.asarray(wl, dtype=float)
    symbols = sorted(ratios)
    fractions = {s: stage_fractions(db, s, t, ne, "stop") if ELEMENTS[s][0] > 1 else [] for s in symbols}
    f_sum = free_electron_sum(ratios, fractions)
    candidates = []
    for s in symbols:
        if ELEMENTS[s][0] == 1:
            continue
        mass = ELEMENTS[s][1]
        for stage in range(top_stage(s)):
            name = ion(s, stage)
            if name not in db.lines:
                continue
            u = partition(db, name, t, "stop")
            population = fractions[s][stage] * ratios[s] * ne / mass / f_sum
            for line in db.lines[name]:
                if wl.size == 0:
                    break
                if line[WL] < wl[0]:
                    continue
                if line[WL] > wl[-1]:
                    break
                eps = emission_per_line(line, population, u, t)
                sigma = doppler_sigma(line[WL], mass, t)
                stark = stark_full_width(line, t, ne)
                peak = slab(1e9 * eps * voigt(0.0, sigma, stark / 2), planck(line[WL], t), length)
                fwhm_g = sigma * 2 * math.sqrt(2 * math.log(2))
                fwhm = 0.5343 * stark + math.sqrt(0.2169 * stark**2 + fwhm_g**2)
                candidates.append(((name, line[WL], eps, fwhm, line[ACC]), peak))
    peaks = [p for _, p in candidates if not math.isnan(p)]
    max_peak = max([0.0] + peaks)
    selected = [c for c, p in candidates if p > accuracy * max_peak]
    selected.sort(key=lambda c: c[0].encode())  # stable: LINES order within an ion
    return selected, max_peak


def continuum(db, ratios, t, ne, wl):
    """(free-free, free-bound) hydrogen-like emission, Gaunt factor 1, W m^-4."""
    wl = np.asarray(wl, dtype=float)
    fractions = {s: stage_fractions(db, s, t, ne, "stop") if ELEMENTS[s][0] > 1 else [] for s in ratios}
    f_sum = free_electron_sum(ratios, fractions)
    ions = []
    for s in sorted(ratios):
        z_number, mass = ELEMENTS[s]
        if z_number - 1 < 2:
            continue
        density = ne * ratios[s] / mass / f_sum
        ions += [(z, fractions[s][z] * density) for z in range(1, top_stage(s)) if fractions[s][z] * density > 0]
    s2 = sum(z * z * nz for z, nz in ions)
    kt = BOLTZMANN * t
    a = RYDBERG / kt
    lam = wl * 1e-9
    photon = PLANCK * LIGHT / lam
    common = math.sqrt(a) * 1.7218025562317159e-53 * ne * LIGHT * np.exp(-photon / kt) / lam**2
    recombination = np.zeros(wl.size)
    for z, nz in ions:
        lowest = np.ceil(np.sqrt(RYDBERG / photon) * z)
        for shell in range(1, 31):
            term = math.exp(-z * z * a / shell**2) * z**4 / shell**3 * nz
            recombination += np.where(shell >= lowest, term, 0.0)
    return s2 * common, common * (2 / 3 * a) * recombination
