"""The LTE slab + GenericSpectrometer + MaxNorm/L2Loss pipeline, written in JAX.

The counterpart of the module's flat road for an ``LTEModel`` seen through
``GenericSpectrometer(sigma, gamma)`` and scored by ``L2Loss`` under
``MaxNorm``, written as a JAX user would write it (float64 through
``jax_enable_x64``, ``jit``, ``grad``, ``jacfwd``) from the model's definition
in README.md and the native sources. It reads the three database files itself
(NumPy) and never calls the module; ``bench_vs_jax.py`` compares its loss,
gradient and Jacobian with ``compute_loss``, ``get_gradients`` and
``get_jacobian`` and times both.

Parameters, in the module's vector order: temperature (K), electron density
(m^-3), length (m), then the mass ratio of each element in ascending symbol
order. ``accuracy`` and ``fine_samples_per_fwhm`` are the module's settings
(defaults 1e-5 and 5).

What runs where:

- Setup, once per experiment (NumPy, ``LTEPipeline.__init__``, not timed):
  the per-ion level and line arrays of the composition; the fine grid, whose
  step is the narrowest Voigt width of the listed lines over
  ``fine_samples_per_fwhm`` (at the setup parameters, as the module finds it),
  widened on both sides by the instrument kernel's half width in whole steps;
  the instrument kernel truncated where it falls to ``accuracy`` of its peak,
  scaled to unit sum and transformed (real-input FFT of a length
  2^a 3^b 5^c >= grid + 2 x half width); the resampling segments of the
  measured wavelengths on the measured range's own grid; the measured
  spectrum over its maximum.
- Decisions, once per evaluation point (NumPy, ``LTEPipeline.decisions``):
  which lines are drawn (slab peak not below ``accuracy`` x the tallest slab
  radiance a line reaches on the grid; a line outside the grid also needs its
  profile at the nearer end above the cut-off), the wing cut-off, and each
  drawn line's window on the fine grid (where the walk from its centre falls
  to the cut-off on each side). They depend on the
  parameter values only, and the module's derivatives are those of the
  branch the evaluation took, so they enter the jitted functions as arrays:
  the drawn lines' constants, and their windows cut into blocks of ``block``
  grid points (line, block, offsets covered), scanned in chunks. A fitting
  loop recomputes them at every step (their shapes change with the
  parameters, so it would also pad them or recompile); ``bench_vs_jax.py``
  times them beside the jitted calls.
- Inside the jitted call (``loss``, ``gradient``, ``jacobian``): stage
  populations (Saha-Boltzmann) and element densities from charge neutrality,
  every drawn line's emission coefficient, Doppler and Stark widths and Stark
  shift, its Voigt profile on its window added block by block onto the grid
  (a scatter-add of rows; reverse mode recomputes each scan step instead of
  storing it, which keeps memory O(grid + lines) and is also faster here), the
  slab radiance -expm1(-eps/B L) B, the convolution by real-input FFT, the
  clamp at 0, the linear resampling, MaxNorm and the L2 sum.

Needs NumPy and JAX; ``jax`` is imported when an ``LTEPipeline`` is made,
so the database reader and the module-level NumPy functions work without it.
"""

import math
import pathlib

import numpy as np

# Constants of the kernel, as the native sources hold them.
K_BOLTZMANN = 1.380649e-23          # J / K
K_BOLTZMANN_EV = 8.617333262e-05    # eV / K
ATOMIC_MASS_UNIT = 1.66053906892e-27
SPEED_OF_LIGHT = 299792458.0
SPEED_OF_LIGHT2 = 8.987551787368176e16
EV_PER_4PI = 1.2749716550371721e-20
TWO_HC2 = 1.1910429723971884e-16
HC = 1.9864458571489286e-25
NM_TO_M = 1e-9
PER_NM_TO_PER_M = 1e9
TWO_PI_HBAR2 = 6.987666833373485e-68       # populations of the kernel
TWO_PI_HBAR2_LIST = 6.987666833373484e-68  # populations of the line list
ELECTRON_MASS_K = 1.2576861498092276e-53
GAUSS_FWHM_PER_SIGMA = 2.3548200450309493
NO_IONIZATION = 1e30
MAX_ION_STAGE = 5

# Voigt profile: four-term rational approximation to the real part of the
# Faddeeva function, McLean, Mitchell & Swanston (1994).
VOIGT_A = (-1.2150, -1.3509, -1.2150, -1.3509)
VOIGT_B = (1.2359, 0.3786, -1.2359, -0.3786)
VOIGT_C = (-0.3085, 0.5906, -0.3085, 0.5906)
VOIGT_D = (0.0210, -1.1858, -0.0210, 1.1858)
SQRT2 = 1.4142135623730951
INV_SQRT_2PI = 0.39894228040143265

# (atomic number, atomic mass in u) of the elements the benchmarks use.
ELEMENTS = {
    "H": (1, 1.007), "He": (2, 4.002), "C": (6, 12.011), "N": (7, 14.007),
    "O": (8, 15.999), "Na": (11, 22.99), "Mg": (12, 24.305), "Al": (13, 26.982),
    "Si": (14, 28.086), "P": (15, 30.974), "S": (16, 32.065), "K": (19, 39.098),
    "Ca": (20, 40.078), "Ti": (22, 47.867), "V": (23, 50.942), "Cr": (24, 51.996),
    "Mn": (25, 54.938), "Fe": (26, 55.845), "Co": (27, 58.933), "Ni": (28, 58.693),
    "Cu": (29, 63.546), "Zn": (30, 65.38), "Sr": (38, 87.62), "Mo": (42, 95.96),
    "Ba": (56, 137.327), "W": (74, 183.84),
}

LINE_COLUMNS = ("element", "sp_num", "ritz_wl_vac(nm)", "Aki(s^-1)", "Ei(eV)", "Ek(eV)", "g_i",
                "g_k", "N (cm-3)", "electron a0", "electron a1", "electron a2", "electron b0",
                "electron b1", "electron b2", "Acc")
LINE_FIELDS = ("wavelength", "aki", "ei", "ek", "g_i", "g_k", "stark_ref_density", "a0", "a1",
               "a2", "b0", "b1", "b2", "acc")


def roman(n):
    numerals = ((1000, "M"), (900, "CM"), (500, "D"), (400, "CD"), (100, "C"), (90, "XC"),
                (50, "L"), (40, "XL"), (10, "X"), (9, "IX"), (5, "V"), (4, "IV"), (1, "I"))
    text = ""
    for value, numeral in numerals:
        while n >= value:
            text += numeral
            n -= value
    return text


def ion_name(symbol, stage):
    return f"{symbol} {roman(stage + 1)}"


def max_ion_stage(symbol):
    z = ELEMENTS[symbol][0]
    return min(z - 1, MAX_ION_STAGE) if z > 1 else 0


def _read_csv(path, columns):
    """The named columns of a database file, as lists of stripped cells."""
    with open(path, encoding="utf-8-sig", newline="") as f:
        rows = [line.rstrip("\r\n").split(",") for line in f]
    header = [cell.strip() for cell in rows[0]]
    where = [header.index(name) for name in columns]
    return [[row[i].strip() for row in rows[1:]] for i in where]


def _numbers(cells):
    return np.array([float(c) if c else 0.0 for c in cells])


def read_database(directory):
    """lines: ion name -> dict of per-line arrays (file order); levels: ion name
    -> (g, E) arrays (file order); ionization: ion name -> eV (last row wins)."""
    directory = pathlib.Path(directory)
    cells = _read_csv(directory / "lines_processed_all.csv", LINE_COLUMNS)
    names = [f"{e} {roman(int(s))}" for e, s in zip(cells[0], cells[1])]
    values = np.column_stack([_numbers(c) for c in cells[2:]]) if names else np.zeros((0, 14))
    order = {}
    for row, name in enumerate(names):
        order.setdefault(name, []).append(row)
    lines = {name: {field: values[rows, k] for k, field in enumerate(LINE_FIELDS)}
             for name, rows in order.items()}

    g, energy, ion = _read_csv(directory / "levels_processed.csv", ("g", "Level (eV)", "Sp. Name"))
    g, energy = _numbers(g), _numbers(energy)
    rows_of = {}
    for row, name in enumerate(ion):
        rows_of.setdefault(name, []).append(row)
    levels = {name: (g[rows], energy[rows]) for name, rows in rows_of.items()}

    names, energies = _read_csv(directory / "ionization_energies_processed.csv",
                                ("Sp. Name", "Ionization Energy (b) (eV)"))
    ionization = dict(zip(names, _numbers(energies).tolist()))
    return lines, levels, ionization


def voigt_terms(sigma, gamma):
    """Offset-independent terms of the profile: r, (C_i (y - A_i), (y - A_i)^2), scale."""
    r = 1.0 / (sigma * SQRT2)
    y = gamma * r
    terms = []
    for a, c in zip(VOIGT_A, VOIGT_C):
        ya = y - a
        terms.append((c * ya, ya * ya))
    return r, terms, INV_SQRT_2PI / sigma


def voigt_sum(x, terms):
    """Sum of the four terms at x = offset r, onto 0 in index order."""
    v = 0.0
    for (cya, ya2), b, d in zip(terms, VOIGT_B, VOIGT_D):
        xb = x - b
        v = v + (cya + d * xb) / (ya2 + xb * xb)
    return v


def voigt_profile(offset, sigma, gamma):
    r, terms, scale = voigt_terms(sigma, gamma)
    return voigt_sum(offset * r, terms) * scale


def planck_from_lk(xp, lambda_m5, lambda_k, temperature):
    """B = 2hc^2 / lambda^5 / (exp(hc / (lambda k T)) - 1), lambda_k = lambda k."""
    return TWO_HC2 / lambda_m5 / (xp.exp(HC / (lambda_k * temperature)) - 1.0)


def planck_five_products(xp, wavelength_nm, temperature):
    lm = wavelength_nm * NM_TO_M
    return planck_from_lk(xp, lm * lm * lm * lm * lm, lm * K_BOLTZMANN, temperature)


def slab_radiance(xp, emission, b, length):
    return -xp.expm1(-emission / b * length) * b


def next_fast_length(n):
    """Smallest 2^a 3^b 5^c >= n."""
    best = 1 << max(0, (n - 1).bit_length())
    p5 = 1
    while p5 < 2 * n:
        p35 = p5
        while p35 < 2 * n:
            p = p35
            while p < n:
                p *= 2
            best = min(best, p)
            p35 *= 3
        p5 *= 5
    return best


class FlatRecord:
    """The composition's atomic data as flat arrays (NumPy).

    ions: for element e (ascending symbols) and stage s = 0 .. max_stage[e],
    level weights/energies padded to a common length with the weight 0 where a
    level is at or above the ionization energy (the kernel skips such levels),
    and ionization energies with 1e30 where unknown and at the top stage.
    lines: every line of every (element, stage < max_stage) group in group
    order, with its ion index; `in_window(first, last)` selects those the
    kernel examines on a grid spanning [first, last].
    """

    def __init__(self, database, symbols):
        lines_db, levels_db, ionization_db = database
        self.symbols = list(symbols)
        self.masses = np.array([ELEMENTS[s][1] for s in self.symbols])
        self.max_stage = np.array([max_ion_stage(s) for s in self.symbols])
        self.n_stages = int(self.max_stage.max()) + 1 if self.symbols else 1
        n_el = len(self.symbols)
        # (element, stage) grid of ions, stages beyond an element's top padded.
        level_lists = []
        self.ionization = np.full((n_el, self.n_stages), NO_IONIZATION)
        for e, symbol in enumerate(self.symbols):
            for s in range(self.n_stages):
                name = ion_name(symbol, s)
                g, energy = np.zeros(0), np.zeros(0)
                if s <= self.max_stage[e]:
                    if name in levels_db and name in ionization_db:
                        ie = ionization_db[name]
                        g, energy = levels_db[name]
                        g = np.where(energy >= ie, 0.0, g)
                    if s < self.max_stage[e] and name in ionization_db:
                        self.ionization[e, s] = ionization_db[name]
                level_lists.append((g, energy))
        width = max([g.size for g, _ in level_lists] + [1])
        self.level_g = np.zeros((len(level_lists), width))
        self.level_e = np.zeros((len(level_lists), width))
        for i, (g, energy) in enumerate(level_lists):
            self.level_g[i, : g.size] = g
            self.level_e[i, : g.size] = energy

        groups = []
        for e, symbol in enumerate(self.symbols):
            for s in range(int(self.max_stage[e])):
                name = ion_name(symbol, s)
                if name in lines_db:
                    groups.append((e, s, lines_db[name]))
        self.groups = groups
        self.fields = {f: np.concatenate([g[2][f] for g in groups]) if groups else np.zeros(0)
                       for f in LINE_FIELDS}
        self.line_element = np.concatenate(
            [np.full(g[2]["wavelength"].size, g[0]) for g in groups]).astype(np.int64) \
            if groups else np.zeros(0, dtype=np.int64)
        self.line_ion = self.line_element * self.n_stages + np.concatenate(
            [np.full(g[2]["wavelength"].size, g[1]) for g in groups]).astype(np.int64) \
            if groups else np.zeros(0, dtype=np.int64)

    def in_window(self, first, last):
        """Global indices of the lines the kernel examines on [first, last]: a
        line below `first` is passed over, the first line above `last` ends its
        group."""
        picked = []
        base = 0
        for _, _, group in self.groups:
            wl = group["wavelength"]
            above = np.flatnonzero(wl > last)
            end = above[0] if above.size else wl.size
            keep = np.flatnonzero(~(first > wl[:end]))
            picked.append(base + keep)
            base += wl.size
        return np.concatenate(picked) if picked else np.zeros(0, dtype=np.int64)


def populations(xp, record, temperature, electron_density, ratios, level_g, level_e):
    """Kernel populations: (number density of each ion (e, s), partition
    function of each ion), both flattened as e * n_stages + s."""
    u = xp.sum(level_g * xp.exp(-level_e / (K_BOLTZMANN_EV * temperature)), axis=1)
    n_el, n_st = record.ionization.shape
    u2 = u.reshape(n_el, n_st)
    lambda2 = TWO_PI_HBAR2 / (ELECTRON_MASS_K * temperature)
    lambda3 = xp.sqrt(lambda2) ** 3.0
    ratio = 1.0
    total = 1.0
    stage_ratios = [xp.ones(n_el)]
    for i in range(n_st - 1):
        active = xp.asarray(record.max_stage > i)
        u_upper = u2[:, i + 1]
        u_lower = u2[:, i]
        saha = 2.0 / lambda3 * xp.where(active, u_upper, 1.0) / xp.where(active, u_lower, 1.0)
        step = (xp.exp(-xp.asarray(record.ionization[:, i]) / (K_BOLTZMANN_EV * temperature))
                * saha) / electron_density
        ratio = ratio * xp.where(active, step, 0.0)
        total = total + ratio
        stage_ratios.append(ratio)
    fractions = xp.stack(stage_ratios, axis=1) / total[:, None]
    # The top stage enters only the normalisation: z runs from 1 to max_stage - 1.
    z = np.arange(n_st)
    electron_weight = np.where((z[None, :] >= 1) & (z[None, :] < record.max_stage[:, None]),
                               z[None, :], 0).astype(float)
    electrons = xp.sum(fractions * electron_weight, axis=1)
    f_sum = xp.sum(ratios / record.masses * electrons)
    element_density = ratios * electron_density / record.masses / f_sum
    population = fractions * element_density[:, None]
    return population.reshape(-1), u


class LineConstants:
    """Per-line constants of the lines in a set (NumPy arrays)."""

    def __init__(self, record, index):
        f = record.fields
        self.ion = record.line_ion[index]
        self.element = record.line_element[index]
        self.wavelength = f["wavelength"][index]
        self.energy_factor = (f["ek"][index] - f["ei"][index]) * EV_PER_4PI * f["aki"][index]
        self.ek = f["ek"][index]
        self.g_k = f["g_k"][index]
        ref = f["stark_ref_density"][index]
        # A reference density that is 0 (an empty cell), negative or not
        # finite means no Stark data: no Stark width and no shift.
        self.has_stark = np.isfinite(ref) & (ref > 0.0)
        self.ref = np.where(self.has_stark, ref, 1.0)
        self.a = (f["a0"][index], f["a1"][index], f["a2"][index])
        self.b = (f["b0"][index], f["b1"][index], f["b2"][index])
        self.stark_mult = np.ones(index.size)


def line_shapes(xp, c, temperature, electron_density, population, partition, doppler):
    """centre (nm), emission eps (W m^-3 sr^-1), sigma and gamma (nm) of each
    line of c; the ion quantities are gathered by the lines' ion indices."""
    kt = K_BOLTZMANN_EV * temperature
    emission = c.energy_factor * (population[c.ion] * (xp.exp(-c.ek / kt) * (c.g_k / partition[c.ion])))
    sigma = c.wavelength * doppler[c.element]
    x = xp.log10(temperature)
    a0, a1, a2 = c.a
    b0, b1, b2 = c.b
    stark_width = xp.where(c.has_stark, 10.0 ** (a2 * x * x + (a1 * x + a0)), 0.0)
    gamma = xp.where(c.has_stark,
                     c.stark_mult * (stark_width / 10.0 * electron_density / c.ref * 1e-6 * 0.5),
                     0.0)
    shift = xp.where(c.has_stark, stark_width * (b2 * x * x + (b1 * x + b0)) / 10.0, 0.0)
    return c.wavelength + shift, emission, sigma, gamma


def doppler_factors(xp, record, temperature):
    """sqrt(kT / (m c^2)) per element."""
    denominator = record.masses * ATOMIC_MASS_UNIT * SPEED_OF_LIGHT * SPEED_OF_LIGHT
    return xp.sqrt(K_BOLTZMANN * temperature / denominator)


def minimum_listed_width(database, symbols, params, wavelengths, accuracy):
    """The narrowest Voigt FWHM (nm) of the line list on the measured range:
    map-based populations (partition sums stop at the first level at or above
    the ionization energy), lines whose slab peak is strictly above accuracy x
    the tallest, Stark widths without multipliers, Olivero & Longbothum."""
    lines_db, levels_db, ionization_db = database
    temperature, electron_density, length = params[0], params[1], params[2]
    ratios = dict(zip(symbols, params[3:]))
    kt = temperature * K_BOLTZMANN_EV

    def partition(name):
        ie = ionization_db[name]
        g, energy = levels_db[name]
        stop = np.flatnonzero(energy >= ie)
        n = stop[0] if stop.size else energy.size
        u = 0.0
        for k in range(n):
            u += math.exp(-energy[k] / kt) * g[k]
        return u

    fractions = {}
    for symbol in symbols:
        n = max_ion_stage(symbol)
        lam = math.sqrt(TWO_PI_HBAR2_LIST / (ELECTRON_MASS_K * temperature))
        r, total, rs = 1.0, 1.0, [1.0]
        for i in range(n):
            lower, upper = ion_name(symbol, i), ion_name(symbol, i + 1)
            f = math.exp(ionization_db[lower] / (temperature * -K_BOLTZMANN_EV))
            saha = ((2.0 / math.pow(lam, 3.0)) * partition(upper) / partition(lower)) * f
            r = r * (saha / electron_density)
            total += r
            rs.append(r)
        fractions[symbol] = [v / total for v in rs[:n]]
    f_sum = 0.0
    for symbol in symbols:
        n = max_ion_stage(symbol)
        t = 0.0
        for i in range(1, n):
            t += i * fractions[symbol][i]
        f_sum += ratios[symbol] / ELEMENTS[symbol][1] * t

    first, last = wavelengths[0], wavelengths[-1]
    x = math.log10(temperature)
    peaks, widths = [], []
    for symbol in symbols:
        z, mass = ELEMENTS[symbol]
        if z == 1:
            continue
        element_density = electron_density * ratios[symbol] / mass / f_sum
        for s in range(max_ion_stage(symbol)):
            name = ion_name(symbol, s)
            if name not in lines_db:
                continue
            u = partition(name)
            ln = lines_db[name]
            wl = ln["wavelength"]
            above = np.flatnonzero(wl > last)
            end = above[0] if above.size else wl.size
            keep = np.flatnonzero(~(wl[:end] < first))
            g = {k: v[keep] for k, v in ln.items()}
            emission = ((np.exp(-g["ek"] / (K_BOLTZMANN_EV * temperature)) * (g["g_k"] / u))
                        * (element_density * fractions[symbol][s])
                        * ((g["ek"] - g["ei"]) * EV_PER_4PI * g["aki"]))
            sigma = np.sqrt(K_BOLTZMANN * temperature
                            / (mass * ATOMIC_MASS_UNIT * SPEED_OF_LIGHT2)) * g["wavelength"]
            exponent = (g["a1"] * x + g["a0"]) + x * x * g["a2"]
            ref = g["stark_ref_density"]
            has_stark = np.isfinite(ref) & (ref > 0.0)
            stark = np.where(has_stark, 10.0 ** exponent / 10.0 * electron_density
                             / np.where(has_stark, ref, 1.0) * 1e-6, 0.0)
            phi0 = voigt_profile(0.0, sigma, stark * 0.5)
            lm = g["wavelength"] * NM_TO_M
            b = TWO_HC2 / lm ** 5.0 / (np.exp(HC / (lm * K_BOLTZMANN * temperature)) - 1.0)
            peaks.append(slab_radiance(np, PER_NM_TO_PER_M * emission * phi0, b, length))
            gauss = sigma * GAUSS_FWHM_PER_SIGMA
            widths.append(stark * 0.5343 + np.sqrt(stark * 0.2169 * stark + gauss * gauss))
    if not peaks:
        return float(np.finfo(float).max)
    peaks, widths = np.concatenate(peaks), np.concatenate(widths)
    finite = peaks[~np.isnan(peaks)]
    max_peak = max(0.0, finite.max()) if finite.size else 0.0
    listed = widths[peaks > accuracy * max_peak]
    listed = listed[(listed > 0.0)]
    return float(listed.min()) if listed.size else float(np.finfo(float).max)


def fine_grid(wavelengths, minimum_fwhm, samples_per_fwhm):
    first = wavelengths[0]
    input_step = wavelengths[1] - first
    fine_step = minimum_fwhm / samples_per_fwhm
    step = input_step if input_step < fine_step else fine_step
    k = int(math.ceil((wavelengths[-1] - first) / step))
    m = k + 1 if k >= 2 else 2
    return np.arange(m, dtype=float) * step + first, step


def kernel_extent(sigma, gamma, accuracy):
    threshold = accuracy * voigt_profile(0.0, sigma, gamma)
    lo, hi = 0.0, 4.0 * sigma + 300.0 * gamma
    for _ in range(60):
        mid = (lo + hi) * 0.5
        if voigt_profile(mid, sigma, gamma) > threshold:
            lo = mid
        else:
            hi = mid
    return hi


def instrument_kernel(sigma, gamma, accuracy, step):
    """Half width e and the 2e + 1 unit-sum samples of the truncated kernel."""
    e = int(math.ceil(kernel_extent(sigma, gamma, accuracy) / abs(step)))
    offsets = np.arange(-e, e + 1, dtype=float) * step
    k = voigt_profile(offsets, sigma, gamma)
    total = np.cumsum(k)[-1]
    return e, k * step / (total * step)


def resampling_segments(wavelengths, first, step, size):
    t = (wavelengths - first) / step
    u = np.where(~(t >= 1.0), 0, np.where(t >= size - 1, size - 2, np.floor(np.nan_to_num(t))))
    u = u.astype(np.int64)
    return u, t - u


class Windows:
    """The decisions of one evaluation point: drawn lines (global indices),
    the first grid point `begin` and the number `count` of points of each one's
    window, and the threshold and cut-off that chose them."""

    def __init__(self, lines, begin, count, threshold, cutoff):
        self.lines, self.begin, self.count = lines, begin, count
        self.threshold, self.cutoff = threshold, cutoff

    @property
    def n_values(self):
        return int(self.count.sum())


def _walk_end(value, good, limit, direction, cutoff, stride):
    """First index beyond `good` (direction +1 or -1) whose value is not above
    the cut-off, or `limit` (n or -1) when none is, for profiles that fall
    monotonically from `good` outwards. Vectorised over lines: exponential
    search from the first strides given, then bisection."""
    good = good.copy()
    bad = np.full_like(good, limit)
    active = np.ones(good.size, dtype=bool)
    stride = stride.copy()
    while active.any():
        probe = good + direction * stride
        outside = (probe >= limit) if direction > 0 else (probe <= limit)
        idx = np.flatnonzero(active)
        p = probe[idx]
        inside = ~outside[idx]
        below = np.zeros(idx.size, dtype=bool)
        below[inside] = ~(value(idx[inside], p[inside]) > cutoff)
        stop = outside[idx] | below
        bad[idx[stop & ~outside[idx]]] = p[stop & ~outside[idx]]
        good[idx[~stop]] = p[~stop]
        stride[idx[~stop]] *= 2
        active[idx[stop]] = False
    while True:
        gap = np.abs(bad - good) > 1
        if not gap.any():
            return bad
        idx = np.flatnonzero(gap)
        mid = (good[idx] + bad[idx]) // 2
        above = value(idx, mid) > cutoff
        good[idx[above]] = mid[above]
        bad[idx[~above]] = mid[~above]


class LTEPipeline:
    """The JAX pipeline of one experiment: LTEModel(symbols) seen through
    GenericSpectrometer(sigma, gamma), L2Loss under MaxNorm, on the measured
    (wavelengths, measured) spectrum. `params` fixes the fine grid."""

    def __init__(self, database, symbols, params, wavelengths, measured, sigma, gamma,
                 accuracy=1e-5, fine_samples_per_fwhm=5.0, block=128, chunk_values=1 << 16,
                 remat=True):
        import jax

        jax.config.update("jax_enable_x64", True)
        self.jax = jax
        self.symbols = sorted(symbols)
        self.record = FlatRecord(database, self.symbols)
        self.accuracy = accuracy
        self.block = block
        self.chunk_values = chunk_values
        self.remat = remat
        wavelengths = np.asarray(wavelengths, dtype=float)
        params = np.asarray(params, dtype=float)
        width = minimum_listed_width(database, self.symbols, params, wavelengths, accuracy)
        own, self.step = fine_grid(wavelengths, width, fine_samples_per_fwhm)
        # The instrument reads the step off the grid: grid[1] - grid[0], which
        # may differ from the step the grid was built with in the last bit.
        dx = own[1] - own[0]
        self.half_width, kernel = instrument_kernel(sigma, gamma, accuracy, dx)
        e = self.half_width
        # The measured range's own grid widened by e points on each side:
        # point i at (i - e) step + first, so the own points keep their values.
        self.lead, self.first = e, float(own[0])
        self.grid = np.arange(-e, own.size + e, dtype=float) * self.step + self.first
        m = self.grid.size
        self.fft_size = next_fast_length(m + 2 * e)
        wrapped = np.zeros(self.fft_size)
        wrapped[: e + 1] = kernel[e:]
        if e:
            wrapped[-e:] = kernel[:e]
        self.kernel_fft = np.fft.rfft(wrapped)
        self.segment, self.weight = resampling_segments(wavelengths, self.first, dx, own.size)
        self.segment = self.segment + e
        top = max(0.0, np.max(measured))
        self.measured_normalised = np.asarray(measured, dtype=float) / top
        lm = self.grid * NM_TO_M
        self.grid_lambda5 = lm * lm * lm * lm * lm
        self.grid_lambda_k = lm * K_BOLTZMANN
        # Every line of the composition: those outside the grid may reach it.
        self.inside = np.zeros(self.record.line_ion.size, dtype=bool)
        self.inside[self.record.in_window(self.grid[0], self.grid[-1])] = True
        self.constants = LineConstants(self.record, np.arange(self.record.line_ion.size))
        self._fixed = {}  # device copies of the arrays that no decision changes

    # --- decisions (NumPy) -------------------------------------------------

    def grid_point(self, k):
        """The fine-grid wavelengths at indices k, as the grid holds them."""
        return (k - self.lead).astype(float) * self.step + self.first

    def points_up_to(self, x, strictly_below=False):
        """Number of grid points not above x (below x when strictly_below):
        the uniform grid's quotient, then corrected against the grid values."""
        n = self.grid.size
        k = np.clip(np.floor((np.nan_to_num(x) - self.grid[0]) / self.step) + 1, 0, n).astype(np.int64)
        for _ in range(2):
            at = self.grid[np.minimum(k, n - 1)]
            k = np.where((k < n) & ((at < x) if strictly_below else (at <= x)), k + 1, k)
            before = self.grid[np.maximum(k - 1, 0)]
            k = np.where((k > 0) & ((before >= x) if strictly_below else (before > x)), k - 1, k)
        return k

    def decisions(self, params):
        """Drawn lines and their windows at these parameter values."""
        params = np.asarray(params, dtype=float)
        temperature, electron_density, length = params[0], params[1], params[2]
        ratios = params[3:]
        rec, c = self.record, self.constants
        population, partition = populations(np, rec, temperature, electron_density, ratios,
                                            rec.level_g, rec.level_e)
        doppler = doppler_factors(np, rec, temperature)
        centre, emission, sigma, gamma = line_shapes(np, c, temperature, electron_density,
                                                     population, partition, doppler)
        amplitude = PER_NM_TO_PER_M * emission
        phi0 = voigt_profile(0.0, sigma, gamma)
        b = planck_five_products(np, c.wavelength, temperature)
        peak = slab_radiance(np, amplitude * phi0, b, length)
        # A line outside the grid counts by its slab radiance at the nearer
        # end of the grid (its peak when its shifted centre lies on it) and is
        # looked at only for L > 0.
        first, last = self.grid[0], self.grid[-1]
        beyond = ~self.inside & ((centre < first) | (centre > last))
        end = np.where(centre < first, first, last)
        end_value = amplitude * voigt_profile(end - centre, sigma, gamma)
        end_radiance = slab_radiance(np, end_value, planck_five_products(np, end, temperature), length)
        looked_at = self.inside | (length > 0.0)
        seen = np.where(beyond, end_radiance, peak)[looked_at]
        finite = seen[~np.isnan(seen)]
        max_peak = max(0.0, float(finite.max())) if finite.size else 0.0
        threshold = self.accuracy * max_peak
        cutoff = threshold / length if max_peak > 0.0 else 0.0
        reaches = ~beyond | ((cutoff > 0.0) & (end_value > cutoff))
        drawn = np.flatnonzero(looked_at & ~(peak < threshold) & reaches)

        n = self.grid.size
        r, terms, scale = voigt_terms(sigma[drawn], gamma[drawn])
        centre_d = centre[drawn]
        # One row per drawn line: centre, amplitude, r, scale, C_i (y - A_i), (y - A_i)^2.
        shape = np.stack([centre_d, amplitude[drawn], r, scale]
                         + [q for pair in terms for q in pair])

        def value(i, k):
            p = shape[:, i]
            x = (self.grid_point(k) - p[0]) * p[2]
            t = [(p[4 + 2 * j], p[5 + 2 * j]) for j in range(4)]
            return p[1] * (voigt_sum(x, t) * p[3])

        # First strides of the searches: a sixteenth of the distance at which
        # the Lorentzian or the Gaussian wing falls to the cut-off.
        amp_d, sigma_d, gamma_d = amplitude[drawn], sigma[drawn], gamma[drawn]
        with np.errstate(divide="ignore", invalid="ignore"):
            lorentz = np.sqrt(amp_d * gamma_d / (np.pi * cutoff))
            gauss = sigma_d * np.sqrt(np.maximum(
                2.0 * np.log(amp_d * INV_SQRT_2PI / (sigma_d * cutoff)), 0.0))
            reach = np.nan_to_num(np.maximum(lorentz, gauss) / self.step, posinf=n)
        first_stride = np.clip(reach / 16.0, 1, n).astype(np.int64)

        # The walks start beside the centre: the left one at the last grid
        # point at or below it (none when idx = -1), the right one at the
        # next point; each runs while the profile stays above the cut-off.
        idx = self.points_up_to(centre_d) - 1
        left_start = np.minimum(idx, n - 1)
        begin = left_start + 1
        sel = np.flatnonzero(left_start >= 0)
        sel = sel[value(sel, left_start[sel]) > cutoff]
        if sel.size:
            end = _walk_end(lambda i, k: value(sel[i], k), left_start[sel], -1, -1, cutoff,
                            first_stride[sel])
            begin[sel] = end + 1
        right_start = idx + 1
        right_end = right_start.copy()
        sel = np.flatnonzero(right_start < n)
        sel = sel[value(sel, right_start[sel]) > cutoff]
        if sel.size:
            right_end[sel] = _walk_end(lambda i, k: value(sel[i], k), right_start[sel], n, +1,
                                       cutoff, first_stride[sel])
        count = right_end - begin
        keep = count > 0
        return Windows(drawn[keep], begin[keep], count[keep], threshold, cutoff)

    # --- the jitted functions ----------------------------------------------

    def _blocks(self, windows):
        """Each drawn line's window cut into the blocks of `block` grid points
        it touches: per block, the line (index into the windows), the block
        index and the offsets [lo, hi) it covers inside the block; padded with
        empty blocks to whole scan steps, shaped [steps, blocks per step]."""
        size = self.block
        first = windows.begin // size
        n_blocks = (windows.begin + windows.count - 1) // size - first + 1
        total = int(n_blocks.sum())
        line = np.repeat(np.arange(windows.lines.size), n_blocks)
        block = first[line] + np.arange(total) - np.repeat(np.cumsum(n_blocks) - n_blocks, n_blocks)
        lo = np.maximum(windows.begin[line] - block * size, 0)
        hi = np.minimum(windows.begin[line] + windows.count[line] - block * size, size)
        per_step = max(1, min(self.chunk_values // size, total))
        steps = -(-total // per_step)
        pad = steps * per_step - total
        fields = {"line": line, "block": block, "lo": lo, "hi": hi}
        return {k: np.concatenate([v, np.zeros(pad, dtype=v.dtype)]).reshape(steps, per_step)
                for k, v in fields.items()}

    def inputs(self, windows):
        """The array arguments of the jitted functions for these decisions."""
        jnp = self.jax.numpy
        c, drawn = self.constants, windows.lines
        lines = {
            "ion": c.ion[drawn], "element": c.element[drawn], "wavelength": c.wavelength[drawn],
            "energy_factor": c.energy_factor[drawn], "ek": c.ek[drawn], "g_k": c.g_k[drawn],
            "ref": c.ref[drawn], "has_stark": c.has_stark[drawn], "a0": c.a[0][drawn], "a1": c.a[1][drawn], "a2": c.a[2][drawn],
            "b0": c.b[0][drawn], "b1": c.b[1][drawn], "b2": c.b[2][drawn],
            "stark_mult": c.stark_mult[drawn],
        }
        if not self._fixed:
            self._fixed = {
                "level_g": jnp.asarray(self.record.level_g),
                "level_e": jnp.asarray(self.record.level_e),
                "grid_lambda5": jnp.asarray(self.grid_lambda5),
                "grid_lambda_k": jnp.asarray(self.grid_lambda_k),
                "kernel_fft": jnp.asarray(self.kernel_fft),
                "segment": jnp.asarray(self.segment),
                "weight": jnp.asarray(self.weight),
                "measured": jnp.asarray(self.measured_normalised),
            }
        return dict(self._fixed, lines={k: jnp.asarray(v) for k, v in lines.items()},
                    blocks={k: jnp.asarray(v) for k, v in self._blocks(windows).items()})

    def spectrum_function(self):
        """y_sim(params, inputs): the simulated spectrum on the measured
        wavelengths (not jitted)."""
        jax, jnp = self.jax, self.jax.numpy
        rec = self.record
        m, n_fft, step, first, lead = self.grid.size, self.fft_size, self.step, self.first, self.lead
        size = self.block
        n_rows = -(-m // size)

        class Lines:  # the drawn lines' fields, as line_shapes reads them
            def __init__(self, d):
                self.ion, self.element = d["ion"], d["element"]
                self.wavelength, self.energy_factor = d["wavelength"], d["energy_factor"]
                self.ek, self.g_k, self.ref = d["ek"], d["g_k"], d["ref"]
                self.has_stark = d["has_stark"]
                self.a = (d["a0"], d["a1"], d["a2"])
                self.b = (d["b0"], d["b1"], d["b2"])
                self.stark_mult = d["stark_mult"]

        def y_sim(params, inp):
            temperature, electron_density, length = params[0], params[1], params[2]
            population, partition = populations(jnp, rec, temperature, electron_density,
                                                params[3:], inp["level_g"], inp["level_e"])
            doppler = doppler_factors(jnp, rec, temperature)
            centre, eps, sigma, gamma = line_shapes(jnp, Lines(inp["lines"]), temperature,
                                                    electron_density, population, partition,
                                                    doppler)
            r, terms, scale = voigt_terms(sigma, gamma)
            shapes = (centre, PER_NM_TO_PER_M * eps, r, scale) + tuple(t for pair in terms for t in pair)
            offsets = jnp.arange(size)

            def draw(rows, d):
                # One scan step: the profile values of a chunk of blocks, added
                # row by row onto the grid held as [rows, block] values.
                centre, amplitude, r, scale, *flat = (q[d["line"]][:, None] for q in shapes)
                t = list(zip(flat[0::2], flat[1::2]))
                pos = d["block"][:, None] * size + offsets[None, :]
                x = ((pos - lead).astype(jnp.float64) * step + first - centre) * r
                v = amplitude * (voigt_sum(x, t) * scale)
                valid = (offsets[None, :] >= d["lo"][:, None]) & (offsets[None, :] < d["hi"][:, None])
                rows = rows.at[d["block"]].add(jnp.where(valid, v, 0.0), mode="promise_in_bounds")
                return rows, None

            body = jax.checkpoint(draw) if self.remat else draw
            rows, _ = jax.lax.scan(body, jnp.zeros((n_rows, size)), inp["blocks"])
            emission = rows.reshape(-1)[:m]
            b = planck_from_lk(jnp, inp["grid_lambda5"], inp["grid_lambda_k"], temperature)
            radiance = slab_radiance(jnp, emission, b, length)
            conv = jnp.fft.irfft(jnp.fft.rfft(radiance, n=n_fft) * inp["kernel_fft"], n=n_fft)[:m]
            conv = jnp.where(conv <= 0.0, 0.0, conv)  # a NaN passes
            u, f = inp["segment"], inp["weight"]
            return (1.0 - f) * conv[u] + f * conv[u + 1]

        return y_sim

    def loss_function(self):
        """loss(params, inputs): L2 sum of the MaxNorm-normalised spectra."""
        jnp = self.jax.numpy
        y_sim = self.spectrum_function()

        def loss(params, inp):
            y = y_sim(params, inp)
            top = y[jnp.argmax(y)]  # the first NaN, if any
            a = y / jnp.where(top <= 0.0, 1.0, top)
            d = a - inp["measured"]
            return jnp.sum(d * d)

        return loss

    def jitted(self):
        """(loss, gradient, jacobian), each jitted, each called as f(params, inputs)."""
        jax = self.jax
        loss = self.loss_function()
        return (jax.jit(loss), jax.jit(jax.grad(loss)),
                jax.jit(jax.jacfwd(self.spectrum_function())))
