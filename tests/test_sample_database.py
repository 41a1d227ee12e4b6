"""The bundled databases and the benchmark generator keep the order the models rely on."""

import csv
import itertools

import pytest

from conftest import REAL_DB, REPO, SAMPLE_DB, load_module

ROMAN = ["I", "II", "III", "IV", "V", "VI"]
HC_EV_NM = 1239.841984


def read_rows(directory, name):
    with open(directory / name, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


def check_database(directory, levels_below_limit=True):
    """Lines ascending in wavelength per ion, within 200-900 nm and equal to
    their Ritz value; levels ascending from 0 (and below the ionization limit
    unless autoionising levels are allowed); every emitting element with levels
    and ionization energies for stages I to VI."""
    lines = read_rows(directory, "lines_processed_all.csv")
    levels = read_rows(directory, "levels_processed.csv")
    limits = {r["Sp. Name"]: float(r["Ionization Energy (b) (eV)"]) for r in read_rows(directory, "ionization_energies_processed.csv")}

    for ion, rows in itertools.groupby(lines, key=lambda r: f"{r['element']} {ROMAN[int(r['sp_num']) - 1]}"):
        wavelengths = [float(r["ritz_wl_vac(nm)"]) for r in rows]
        assert wavelengths == sorted(wavelengths), ion
    for r in lines:
        wavelength = float(r["ritz_wl_vac(nm)"])
        assert 200.0 < wavelength < 900.0
        ritz = HC_EV_NM / (float(r["Ek(eV)"]) - float(r["Ei(eV)"]))
        assert wavelength == pytest.approx(ritz, rel=1e-6)

    ions_with_levels = set()
    for ion, rows in itertools.groupby(levels, key=lambda r: r["Sp. Name"]):
        assert ion not in ions_with_levels, f"levels of {ion} are not in one run"
        ions_with_levels.add(ion)
        energies = [float(r["Level (eV)"]) for r in rows]
        assert energies[0] == 0.0
        assert energies == sorted(energies), ion
        if levels_below_limit:
            assert energies[-1] < limits[ion], ion

    for element in {r["element"] for r in lines}:
        stages = {f"{element} {roman}" for roman in ROMAN}
        assert stages <= ions_with_levels
        assert stages <= set(limits)
    return len(lines)


@pytest.mark.parametrize(
    "directory, levels_below_limit, n_lines",
    [(SAMPLE_DB, True, 84), (REAL_DB, False, 3368)],
    ids=["hand-made", "real"],
)
def test_bundled_database_is_ordered_and_complete(directory, levels_below_limit, n_lines):
    assert check_database(directory, levels_below_limit) == n_lines


def test_generated_database_is_ordered_complete_and_loads(plumora, atomic_state, tmp_path):
    generator = load_module(REPO / "benchmarks" / "generate_database.py")
    directory = generator.generate(tmp_path / "generated", 3000, seed=5)
    assert check_database(directory) == 3000
    again = generator.generate(tmp_path / "again", 3000, seed=5)
    for name in ("lines_processed_all.csv", "levels_processed.csv"):
        assert (directory / name).read_bytes() == (again / name).read_bytes()

    plumora.set_database_path(str(directory))
    plumora.load_databases(0)
    aki = plumora.get_aki_values()
    assert sum(len(v) for v in aki.values()) == 3000
    assert len(aki) >= 40
