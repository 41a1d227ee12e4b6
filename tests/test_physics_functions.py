"""Planck, partition and Saha functions, and the map-based stage fractions."""

import re

import numpy as np
import pytest

from conftest import write_database

K_EV = 8.617333262e-05  # Boltzmann constant, eV / K
# Independent CODATA constants for the reference formulas.
H = 6.62607015e-34
C = 299792458.0
K = 1.380649e-23
M_E = 9.1093837015e-31
HBAR = 1.054571817e-34  # as rounded by CODATA


def thermal_wavelength(t):
    """Thermal de Broglie wavelength of the electron, m."""
    return np.sqrt(2 * np.pi * HBAR**2 / (M_E * K * t))


def planck(wavelength_nm, t):
    lam = np.asarray(wavelength_nm, dtype=float) * 1e-9
    return 2 * H * C**2 / lam**5 / np.expm1(H * C / (lam * K * t))


@pytest.mark.parametrize(
    "wavelength, t, expected",
    [(500.0, 10000.0, 2.27261e14), (500.0, 5000.0, 1.21072e13), (500.0, 0.0, 0.0)],
)
def test_blackbody_examples(plumora, wavelength, t, expected):
    assert plumora.blackbody_irradiance(wavelength, t) == pytest.approx(expected, rel=5e-6, abs=0.0)


def test_blackbody_matches_planck_law(plumora):
    for t in (3000.0, 10000.0, 25000.0):
        for wavelength in np.geomspace(150.0, 2500.0, 23):
            got = plumora.blackbody_irradiance(wavelength, t)
            assert got == pytest.approx(planck(wavelength, t), rel=1e-12)


def test_blackbody_takes_scalars_by_position(plumora):
    assert plumora.blackbody_irradiance(500, 10000) == plumora.blackbody_irradiance(500.0, 10000.0)
    with pytest.raises(TypeError):
        plumora.blackbody_irradiance(np.array([400.0, 500.0]), 10000.0)
    with pytest.raises(TypeError):
        plumora.blackbody_irradiance(wavelength=500.0, T=1e4)


LEVEL_ROWS = "1,0,X I\n3,1.0,X I\n5,2.0,X I\n7,1.2,X I\n"


@pytest.fixture
def toy_db(plumora, atomic_state, tmp_path):
    """Ca with hand-made levels: Ca I has a level above its ionization energy
    followed by one below; Ca II to Ca VI single levels; Ca VI without an
    ionization energy."""
    energies = "Ca I,1.5\nCa II,1e-30\nCa III,10.0\nCa IV,60.0\nCa V,70.0\n"
    levels = LEVEL_ROWS.replace("X I", "Ca I") + "1,0,Ca II\n1,0,Ca III\n2,0,Ca IV\n3,0,Ca V\n4,0,Ca VI\n"
    plumora.set_database_path(str(write_database(tmp_path, energies=energies, levels=levels)))
    plumora.load_databases(0)
    return plumora


def test_partition_function_stops_at_the_first_level_above_the_limit(toy_db):
    kt = 0.8617333262
    expected = 1 + 3 * np.exp(-1 / kt)
    assert toy_db.calculate_partition_function("Ca I", 10000.0) == pytest.approx(1.94003, rel=3e-6)
    assert toy_db.calculate_partition_function("Ca I", 10000.0) == pytest.approx(expected, rel=1e-14)


def test_saha_prefactor_example(toy_db):
    # Ca II -> Ca III with U = 1 on both sides and a vanishing ionization energy:
    # the ratio is 2 / Lambda^3 alone.
    value = toy_db.calculate_saha_function("Ca", 1, 10000.0)
    assert value == pytest.approx(4.82937e27, rel=2e-6)
    assert value == pytest.approx(2 / thermal_wavelength(10000.0) ** 3, rel=1e-12)


def test_saha_function_relation(toy_db):
    t = 12000.0
    lam = thermal_wavelength(t)
    u_upper = toy_db.calculate_partition_function("Ca IV", t)
    u_lower = toy_db.calculate_partition_function("Ca III", t)
    expected = 2 / lam**3 * u_upper / u_lower * np.exp(-10.0 / (K_EV * t))
    assert toy_db.calculate_saha_function("Ca", 2, t) == pytest.approx(expected, rel=1e-12)


# The text keeps the lookup's "unordered_map::at" first, then says what is missing.
@pytest.mark.parametrize(
    "call, missing",
    [
        (lambda m: m.calculate_partition_function("Fe I", 1e4), "no ionization energy for 'Fe I' in the loaded database"),
        # Levels but no ionization energy.
        (lambda m: m.calculate_partition_function("Ca VI", 1e4), "no ionization energy for 'Ca VI'"),
        (lambda m: m.calculate_partition_function("fe I", 1e4),
         "'fe I' is not an ion name: 'fe' is not an element symbol (symbols are case-sensitive, e.g. 'Fe')"),
        (lambda m: m.calculate_saha_function("Ca", 5, 1e4), "no ionization energy for 'Ca VI'"),
        # stage + 1 wraps to "Ca ".
        (lambda m: m.calculate_saha_function("Ca", 4294967295, 1e4), "no ionization energy for 'Ca '"),
        (lambda m: m.LTEModel({"Ca": 1.0}, 1e4, 1e23, 1e-3).get_population_fractions(), "no ionization energy for 'Ca VI'"),
        (lambda m: m.LTEModel({"Xx": 1.0}, 1e4, 1e23, 1e-3).get_population_fractions(), "'Xx' is not an element symbol"),
    ],
)
def test_missing_table_entries_raise(toy_db, call, missing):
    with pytest.raises(IndexError, match="^unordered_map::at: " + re.escape(missing)):
        call(toy_db)


def test_missing_tables_before_any_load_say_to_load(plumora, atomic_state):
    for call in (lambda: plumora.calculate_partition_function("Ca I", 1e4),
                 lambda: plumora.calculate_saha_function("Ca", 0, 1e4)):
        with pytest.raises(IndexError, match=re.escape("unordered_map::at: no atomic data loaded: call load_databases() first")):
            call()


@pytest.mark.parametrize("stage", [-1, 1.0, 2**32, "0"])
def test_saha_stage_must_be_an_unsigned_int(plumora, stage):
    with pytest.raises(TypeError):
        plumora.calculate_saha_function("Ca", stage, 1e4)


@pytest.mark.parametrize("t, ne", [(10000.0, 1e23), (40000.0, 1e21)])
def test_stage_fractions(loaded_real_db, plumora, t, ne):
    fractions = plumora.LTEModel({"H": 1.0, "Ca": 1.0, "Fe": 1.0}, t, ne, 1e-3).get_population_fractions()
    assert list(fractions) == ["Ca", "Fe", "H"]
    assert fractions["H"].size == 0
    for symbol in ("Ca", "Fe"):
        f = fractions[symbol]
        assert f.shape == (5,)
        saha = [plumora.calculate_saha_function(symbol, i, t) / ne for i in range(5)]
        ratios = np.cumprod([1.0] + saha)
        np.testing.assert_allclose(f, ratios[:5] / ratios.sum(), rtol=1e-13, atol=0)
        # The top stage enters only the normalisation.
        assert f.sum() + ratios[5] / ratios.sum() == pytest.approx(1.0, rel=1e-14)


def test_helium_has_one_fraction(plumora, atomic_state, tmp_path):
    write_database(tmp_path, energies="He I,24.587\nHe II,54.418\n", levels="1,0,He I\n3,19.82,He I\n2,0,He II\n")
    plumora.set_database_path(str(tmp_path))
    plumora.load_databases(0)
    t, ne = 20000.0, 1e22
    (f,) = plumora.LTEModel({"He": 1.0}, t, ne, 1e-3).get_population_fractions()["He"]
    s0 = plumora.calculate_saha_function("He", 0, t)
    assert f == pytest.approx(1 / (1 + s0 / ne), rel=1e-14)


@pytest.mark.parametrize(
    "function, first_line",
    [
        ("blackbody_irradiance", "Spectral radiance of a blackbody at temperature ``T``."),
        ("calculate_partition_function", "Calculate the partition function for a given ion and temperature."),
        ("calculate_saha_function", "Calculate the Saha function for a given element and ionization level."),
    ],
)
def test_docstrings(plumora, function, first_line):
    doc = getattr(plumora, function).__doc__
    body = doc.split("\n\n", 1)[1]  # after the generated signature line
    assert body.startswith("\n           " + first_line + "\n")
    assert body.rstrip("\n").endswith("\n       ")


def test_registration_order(plumora):
    names = list(vars(plumora))
    assert names.index("PlasmaModel") + 1 == names.index("LTEModel")
    functions = ["blackbody_irradiance", "calculate_partition_function", "calculate_saha_function"]
    assert [names.index(f) for f in functions] == sorted(names.index(f) for f in functions)
