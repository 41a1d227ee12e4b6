"""Writes a synthetic atomic database of realistic size for benchmarks.

Usage:

    python benchmarks/generate_database.py OUTDIR [--lines N] [--seed S]

OUTDIR receives the three files that ``load_databases`` reads:
``lines_processed_all.csv``, ``levels_processed.csv`` and
``ionization_energies_processed.csv``. The content is random but physically
plausible, and the same for the same seed:

- 24 elements from C to W, each with ionization energies and level lists for
  stages I to VI (ground level at 0 eV, levels crowding towards the
  ionization limit, statistical weights 2J + 1).
- N emission lines (default 50,000; about 122 bytes per row, so
  ``--lines 205000`` gives a lines file of about 25 MB) for stages I and II of
  every element and stage III of some, shared by the ions in proportion to
  a per-ion weight. Each line joins two listed levels; its vacuum wavelength
  is the Ritz value hc / (Ek - Ei), between 200 and 900 nm; the lines of an
  ion are ascending in wavelength and its levels ascending in energy.
- Aki log-normal around 1e7 s^-1, NIST-style accuracy fractions, Stark
  width fits at 1e17 cm^-3 with widths of 0.01 to 1 angstrom.

The script needs NumPy only and prints the three file sizes.
"""

import argparse
import pathlib

import numpy as np

HC_EV_NM = 1239.841984
WAVELENGTH_RANGE_NM = (200.0, 900.0)

# Ionization energies (eV) of stages I to VI.
ELEMENTS = {
    "C": (11.260, 24.383, 47.888, 64.494, 392.090, 489.993),
    "N": (14.534, 29.601, 47.445, 77.474, 97.890, 552.067),
    "O": (13.618, 35.121, 54.936, 77.414, 113.899, 138.119),
    "Na": (5.139, 47.286, 71.620, 98.936, 138.400, 172.180),
    "Mg": (7.646, 15.035, 80.144, 109.265, 141.330, 186.760),
    "Al": (5.986, 18.829, 28.448, 119.992, 153.825, 190.490),
    "Si": (8.152, 16.346, 33.493, 45.142, 166.767, 205.279),
    "P": (10.487, 19.769, 30.203, 51.444, 65.025, 220.421),
    "S": (10.360, 23.338, 34.860, 47.222, 72.594, 88.053),
    "K": (4.341, 31.625, 45.806, 60.913, 82.660, 99.440),
    "Ca": (6.113, 11.872, 50.913, 67.273, 84.340, 108.780),
    "Ti": (6.828, 13.576, 27.492, 43.267, 99.299, 119.533),
    "V": (6.746, 14.618, 29.311, 46.709, 65.282, 128.125),
    "Cr": (6.767, 16.486, 30.959, 49.160, 69.460, 90.635),
    "Mn": (7.434, 15.640, 33.668, 51.200, 72.400, 95.600),
    "Fe": (7.902, 16.199, 30.651, 54.910, 75.000, 99.063),
    "Co": (7.881, 17.084, 33.500, 51.270, 79.500, 102.000),
    "Ni": (7.640, 18.169, 35.187, 54.920, 76.060, 108.000),
    "Cu": (7.726, 20.292, 36.841, 57.380, 79.800, 103.000),
    "Zn": (9.394, 17.964, 39.723, 59.400, 82.600, 108.000),
    "Sr": (5.695, 11.030, 42.884, 57.000, 71.600, 90.800),
    "Mo": (7.092, 16.160, 27.130, 40.330, 54.417, 68.827),
    "Ba": (5.212, 10.004, 35.840, 47.000, 58.000, 71.000),
    "W": (7.864, 16.370, 26.000, 38.200, 51.600, 64.770),
}
ROMAN = ("I", "II", "III", "IV", "V", "VI")
# Stages III with lines, for elements whose doubly charged ion emits in range.
STAGE_III_WITH_LINES = ("Ti", "Fe", "Cr", "Mn", "Si")
ACCURACY_GRADES = np.array([0.003, 0.01, 0.03, 0.07, 0.1, 0.18, 0.25, 0.4, 0.5, 1.0])
GRADE_WEIGHTS = np.array([0.01, 0.03, 0.08, 0.08, 0.15, 0.15, 0.2, 0.1, 0.15, 0.05])


def make_levels(rng, ionization_energy, stage, n_lines):
    """Level list (g, E) below the ionization limit, ascending in energy; rich
    enough to give `n_lines` distinct transitions."""
    count = int(rng.integers(150, 600)) if stage < 2 else int(rng.integers(20, 120))
    count = max(count, int(8 * np.sqrt(n_lines)))
    # Rydberg-like crowding: E = IP (1 - 1/n*^2) for effective quantum numbers n*.
    n_eff = rng.uniform(1.0, 12.0, count)
    energies = np.sort(ionization_energy * (1.0 - 1.0 / n_eff**2))
    energies[0] = 0.0
    two_j = rng.integers(0, 15, count)
    return 2 * (two_j // 2) + 1 + (stage % 2), energies


def make_lines(rng, levels, count, neutral):
    """`count` lines between the given levels, ascending in wavelength."""
    g, energies = levels
    e_min = HC_EV_NM / WAVELENGTH_RANGE_NM[1]
    e_max = HC_EV_NM / WAVELENGTH_RANGE_NM[0]
    n = energies.size
    pairs = np.empty(0, dtype=np.int64)
    for _ in range(50):
        # Lower levels favour the low-lying ones, as the strong lines do.
        i = np.minimum((rng.exponential(0.2, 4 * count) * n).astype(np.int64), n - 1)
        k = rng.integers(0, n, 4 * count)
        delta = energies[k] - energies[i]
        ok = (delta > e_min) & (delta < e_max)
        # Each pair of levels gives one line, in the order drawn.
        pairs = np.concatenate([pairs, i[ok] * n + k[ok]])
        _, first = np.unique(pairs, return_index=True)
        pairs = pairs[np.sort(first)]
        if pairs.size >= count:
            break
    pairs = np.resize(pairs, count)  # repeats pairs only if an ion runs out of them
    lower, upper = pairs // n, pairs % n
    wavelength = HC_EV_NM / (energies[upper] - energies[lower])
    order = np.argsort(wavelength, kind="stable")
    lower, upper, wavelength = lower[order], upper[order], wavelength[order]

    aki = 10.0 ** np.clip(rng.normal(7.0, 0.8, count), 3.0, 9.0)
    acc = rng.choice(ACCURACY_GRADES, count, p=GRADE_WEIGHTS / GRADE_WEIGHTS.sum())
    # Stark FWHM at 1e17 cm^-3 and 1e4 K grows as the upper level nears the limit.
    binding = np.maximum(energies[-1] - energies[upper], 0.05)
    width = np.clip(0.05 * rng.lognormal(0.0, 0.5, count) / np.sqrt(binding), 0.01, 1.0)
    a1 = rng.normal(0.17 if neutral else -0.40, 0.05, count)
    a2 = rng.normal(0.0, 0.01, count)
    a0 = np.log10(width) - 4.0 * a1 - 16.0 * a2
    b0 = rng.normal(0.3 if neutral else 0.0, 0.15, count)
    b1 = rng.normal(0.0, 0.02, count)
    b2 = np.zeros(count)
    return np.column_stack([
        wavelength, aki, energies[lower], energies[upper], g[lower], g[upper],
        np.full(count, 1e17), a0, a1, a2, b0, b1, b2, acc,
    ])


def generate(outdir, n_lines, seed):
    rng = np.random.default_rng(seed)
    outdir = pathlib.Path(outdir)
    outdir.mkdir(parents=True, exist_ok=True)

    emitting = [(s, 0) for s in ELEMENTS] + [(s, 1) for s in ELEMENTS]
    emitting += [(s, 2) for s in STAGE_III_WITH_LINES]
    emitting.sort(key=lambda ion: (list(ELEMENTS).index(ion[0]), ion[1]))
    weights = rng.lognormal(0.0, 0.6, len(emitting))
    counts = np.floor(weights / weights.sum() * n_lines).astype(int)
    counts[: n_lines - counts.sum()] += 1
    lines_of = dict(zip(emitting, counts.tolist()))

    levels = {}
    for symbol, energies in ELEMENTS.items():
        for stage, ionization_energy in enumerate(energies):
            n = lines_of.get((symbol, stage), 0)
            levels[(symbol, stage)] = make_levels(rng, ionization_energy, stage, n)

    fmt = "{},{},{:.5f},{:.4e},{:.6f},{:.6f},{:d},{:d},{:.3e},{:.6f},{:.6f},{:.6f},{:.6f},{:.6f},{:.6f},{:.3f}\n"
    with open(outdir / "lines_processed_all.csv", "w", encoding="ascii", newline="\n") as f:
        f.write("element,sp_num,ritz_wl_vac(nm),Aki(s^-1),Ei(eV),Ek(eV),g_i,g_k,N (cm-3),"
                "electron a0,electron a1,electron a2,electron b0,electron b1,electron b2,Acc\n")
        for (symbol, stage), count in zip(emitting, counts):
            rows = make_lines(rng, levels[(symbol, stage)], int(count), stage == 0)
            f.writelines(
                fmt.format(symbol, stage + 1, r[0], r[1], r[2], r[3], int(r[4]), int(r[5]), *r[6:])
                for r in rows.tolist()
            )
    with open(outdir / "levels_processed.csv", "w", encoding="ascii", newline="\n") as f:
        f.write("g,Level (eV),Sp. Name\n")
        for (symbol, stage), (g, energies) in levels.items():
            name = f"{symbol} {ROMAN[stage]}"
            f.writelines(f"{gi},{e:.6f},{name}\n" for gi, e in zip(g.tolist(), energies.tolist()))
    with open(outdir / "ionization_energies_processed.csv", "w", encoding="ascii", newline="\n") as f:
        f.write("Sp. Name,Ionization Energy (b) (eV)\n")
        for symbol, energies in ELEMENTS.items():
            f.writelines(f"{symbol} {ROMAN[stage]},{e}\n" for stage, e in enumerate(energies))
    return outdir


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("outdir", help="directory that receives the three CSV files")
    parser.add_argument("--lines", type=int, default=50_000, help="number of emission lines (default 50000)")
    parser.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    args = parser.parse_args()
    outdir = generate(args.outdir, args.lines, args.seed)
    for name in ("lines_processed_all.csv", "levels_processed.csv", "ionization_energies_processed.csv"):
        print(f"{name}: {(outdir / name).stat().st_size / 1e6:.2f} MB")


if __name__ == "__main__":
    main()
