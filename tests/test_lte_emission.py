"""The LTE model's spectrum, line list and continuum against an independent
NumPy re-derivation (tests/lte_reference.py), and the relations they obey."""

import re
import sys

import numpy as np
import pytest

import lte_reference as ref
from conftest import REAL_DB, SAMPLE_DB, write_database

DBL_MAX = sys.float_info.max
STARK = "1.000e+17,-1.0,0.1,0.0"  # reference density and width fit of the toy lines


def toy_line(symbol, stage, wavelength, aki, ei, ek, gk, shift=0.0, acc=0.1):
    return f"{symbol},{stage},{wavelength},{aki},{ei},{ek},1,{gk},{STARK},{shift},0.0,0.0,{acc}\n"


# Ca I: a line on the first grid point, two inside the range and one above
# it. Ca II: a line below the range, a shifted line, a line on the last grid
# point. He I lines, and an H I line that hydrogen never draws.
TOY_LINES = (
    toy_line("Ca", 1, 390.0, 1.0e8, 0.0, 3.18, 3)
    + toy_line("Ca", 1, 405.3, 4.0e7, 1.88, 4.94, 5)
    + toy_line("Ca", 1, 415.0, 9.0e7, 1.9, 4.89, 7)
    + toy_line("Ca", 1, 440.0, 9.0e7, 1.9, 4.72, 7)
    + toy_line("Ca", 2, 385.0, 1.5e8, 0.0, 3.22, 4)
    + toy_line("Ca", 2, 393.37, 1.47e8, 0.0, 3.15, 4, shift=0.4)
    + toy_line("Ca", 2, 396.85, 1.4e8, 0.0, 3.12, 2, shift=-0.2)
    + toy_line("Ca", 2, 430.0, 3.0e7, 1.7, 4.58, 4)
    + toy_line("He", 1, 402.62, 1.2e7, 20.96, 24.04, 15)
    + toy_line("He", 1, 412.08, 5.0e6, 20.96, 23.97, 3)
    + toy_line("H", 1, 410.17, 9.7e5, 10.2, 13.22, 72)
)
TOY_ENERGIES = (
    "Ca I,6.1131554\nCa II,11.871719\nCa III,50.91316\nCa IV,67.2732\nCa V,84.34\nCa VI,108.78\n"
    "He I,24.587\nHe II,54.418\nH I,13.598\n"
)
# Ca I and Ca II list a level above the ionization energy before a lower
# one: the kernel's partition sums skip it and go on, the line list's stop
# there. (With one electron donor only the partition functions of the ionised
# stages reach the line emission.)
TOY_LEVELS = (
    "1,0.0,Ca I\n3,1.88,Ca I\n9,7.0,Ca I\n5,2.5,Ca I\n"
    "2,0.0,Ca II\n4,1.7,Ca II\n8,12.5,Ca II\n6,3.15,Ca II\n"
    "1,0.0,Ca III\n5,25.0,Ca III\n4,0.0,Ca IV\n2,0.0,Ca V\n5,0.0,Ca VI\n"
    "1,0.0,He I\n3,19.82,He I\n1,20.62,He I\n2,0.0,He II\n2,0.0,H I\n8,10.2,H I\n"
)

STATE = (10000.0, 1e23, 1e-3)
TOY_GRID = np.linspace(390.0, 430.0, 2001)


@pytest.fixture
def toy_db(plumora, atomic_state, tmp_path):
    directory = write_database(tmp_path, TOY_LINES, TOY_ENERGIES, TOY_LEVELS)
    plumora.set_database_path(str(directory))
    plumora.load_databases(0)
    return ref.Database(directory)


@pytest.fixture
def sample_db(loaded_sample_db):
    return ref.Database(SAMPLE_DB)


@pytest.fixture
def real_db(loaded_real_db):
    return ref.Database(REAL_DB)


REAL_RATIOS = {"Fe": 0.4, "Ca": 0.1, "Na": 0.05, "Mg": 0.1, "Al": 0.1, "Si": 0.2, "Ti": 0.05}


def assert_same(got, expected, rtol=1e-12):
    np.testing.assert_allclose(got, expected, rtol=rtol, atol=0)


def assert_radiance(got, expected):
    """Radiances agree to 1e-12 relative, or within the reference's rounding
    bound (see lte_reference.kernel_irradiance)."""
    value, bound = expected
    excess = np.abs(got - value) - (1e-12 * np.abs(value) + bound)
    assert excess.max(initial=-1.0) <= 0, f"worst point {np.argmax(excess)}: {got[np.argmax(excess)]!r}"


@pytest.mark.parametrize(
    "ratios, state, accuracy",
    [
        ({"Ca": 1.0}, STATE, 1e-5),
        ({"Ca": 0.6, "He": 0.3, "H": 0.1}, (14000.0, 3e23, 2e-3), 1e-3),
        ({"Ca": 0.2, "He": 0.8}, (7000.0, 5e21, 5e-5), 0.0),
    ],
)
def test_toy_spectrum_matches_reference(plumora, toy_db, ratios, state, accuracy):
    plumora.set_accuracy(accuracy)
    model = plumora.LTEModel(ratios, *state)
    expected = ref.kernel_irradiance(toy_db, ratios, *state, TOY_GRID, accuracy)
    assert_radiance(model.calculate_irradiance(TOY_GRID), expected)
    # The lines on the first and the last grid point are drawn there.
    assert expected[0][0] > 0 and expected[0][-1] > 0


@pytest.mark.parametrize("density", ["", "0", "-1.0e+17"], ids=["empty", "zero", "negative"])
def test_lines_without_stark_reference_density_keep_their_doppler_profile(plumora, atomic_state, tmp_path, density):
    # The shifted Ca II line at 393.37 nm without a usable reference density:
    # no Stark width and no shift, on every road. (It used to vanish, its
    # width being infinite, and turn most gradients NaN.)
    row = toy_line("Ca", 2, 393.37, 1.47e8, 0.0, 3.15, 4, shift=0.4)
    assert row in TOY_LINES
    lines = TOY_LINES.replace(row, row.replace("1.000e+17", density, 1))
    directory = write_database(tmp_path, lines, TOY_ENERGIES, TOY_LEVELS)
    plumora.set_database_path(str(directory))
    plumora.load_databases(0)
    db = ref.Database(directory)
    model = plumora.LTEModel({"Ca": 1.0}, *STATE)
    expected = ref.kernel_irradiance(db, {"Ca": 1.0}, *STATE, TOY_GRID, 1e-5)
    assert_radiance(model.calculate_irradiance(TOY_GRID), expected)
    # Its profile is centred on the unshifted wavelength (the middle of this
    # grid), with the Doppler width; the wings of the lines on either side add
    # a floor of about 1 % of its peak, higher on one side.
    fine = np.linspace(393.30, 393.44, 1401)
    near = model.calculate_irradiance(fine)
    assert_radiance(near, ref.kernel_irradiance(db, {"Ca": 1.0}, *STATE, fine, 1e-5))
    assert near.max() > 50 * near.min()
    # (Planck's law tilts the saturated core by about 1e-4.)
    np.testing.assert_allclose(near[650:701], near[700:751][::-1], rtol=1e-3)
    listed = {entry[1]: entry[3] for entry in model.get_lines(TOY_GRID)}
    doppler_fwhm = ref.doppler_sigma(393.37, 40.078, STATE[0]) * 2 * np.sqrt(2 * np.log(2))
    assert listed[393.37] == pytest.approx(doppler_fwhm, rel=1e-12)
    compare_line_lists(model.get_lines(TOY_GRID), ref.line_list(db, {"Ca": 1.0}, *STATE, TOY_GRID, 1e-5)[0])

    # Every derivative stays finite; the line's Stark multiplier moves nothing.
    instrument = plumora.GenericSpectrometer(0.02, 0.001)
    wl = np.linspace(390.0, 400.0, 400)
    measured = plumora.Spectrum(wl, instrument.calculate_spectrum(wl, plumora.LTEModel({"Ca": 1.0}, 9000.0, 2e23, 1e-3)))
    made = plumora.Experiment(plumora.L2Loss, model, instrument, measured)
    gradients = plumora.get_gradients(made)
    assert np.isfinite(list(gradients.values())).all() and gradients["temperature"] != 0.0
    assert np.isfinite(plumora.get_jacobian(made)).all()
    assert np.isfinite(plumora.get_aki_gradient(made)).all()
    stark = plumora.get_stark_gradient(made)
    assert np.isfinite(stark).all()
    # Ca I's four lines come first, then Ca II's: the 393.37 nm line is the sixth.
    assert stark[5] == 0.0 and stark[6] != 0.0


# The last two are optically thin throughout: a slab of 1e-25 m, and a plasma
# of 1e12 electrons per m^3 (both gave zeros where 1 - exp(-tau) cancelled).
@pytest.mark.parametrize(
    "state", [STATE, (8000.0, 3e22, 1e-2), (16000.0, 4e23, 1e-4), (9500.0, 1.5e23, 1e-25), (9500.0, 1e12, 1.2e-3)]
)
def test_real_spectrum_matches_reference(plumora, real_db, state):
    grid = np.linspace(380.0, 400.0, 4001)
    model = plumora.LTEModel(REAL_RATIOS, *state)
    expected = ref.kernel_irradiance(real_db, REAL_RATIOS, *state, grid, 1e-5)
    assert_radiance(model.calculate_irradiance(grid), expected)


def test_a_line_shifted_beyond_its_width_is_drawn_at_its_centre(plumora, atomic_state, tmp_path):
    # A Ca II line whose Stark shift (0.025 nm, the width at the reference
    # density times b0 = 1) is thirteen Doppler widths at a density where its
    # Lorentzian part is negligible: at lambda its profile is far below the
    # cut-off, at lambda + shift it peaks.
    lines = toy_line("Ca", 2, 400.0, 1.47e8, 0.0, 3.1, 4, shift=1.0)
    directory = write_database(tmp_path, lines, TOY_ENERGIES, TOY_LEVELS)
    plumora.set_database_path(str(directory))
    plumora.load_databases(0)
    state = (10000.0, 1e19, 1e-3)
    grid = np.linspace(399.9, 400.1, 801)
    got = plumora.LTEModel({"Ca": 1.0}, *state).calculate_irradiance(grid)
    assert_radiance(got, ref.kernel_irradiance(ref.Database(directory), {"Ca": 1.0}, *state, grid, 1e-5))
    assert grid[np.argmax(got)] == pytest.approx(400.0251, abs=3e-4)
    assert got[np.abs(grid - 400.0) < 0.005].max() == 0.0


def test_lines_drawn_before_keep_their_values(plumora, loaded_real_db):
    # Values of the radiance on a fine grid where the walks' start beside the
    # shifted centre loses and adds no line, computed before that start moved
    # there from beside the tabulated wavelength: each drawn line adds the same
    # values to the same points. They were equal bit for bit until the profile
    # paired its terms and the lines were drawn in wavelength order, which
    # round differently: now to 1e-13 of the largest value, far below what one
    # line lost or added at the cut changes. The window's last point has since
    # received the wings of the lines beyond 400 nm, as the same point of a
    # wider grid does.
    model = plumora.LTEModel(REAL_RATIOS, *STATE)
    grid = model.build_fine_wavelength_grid(np.linspace(380.0, 400.0, 101))
    got = model.calculate_irradiance(grid)
    assert grid.size == 17619
    expected = {3469: 344732808423430.2, 3000: 14667934354810.049, 9000: 2817453325035.5015,
                15000: 79684655657023.06}
    tolerance = 1e-13 * got.max()
    for k, value in expected.items():
        assert float(got[k]) == pytest.approx(value, rel=0.0, abs=tolerance), k
    before = 3664615389869.9043  # the last point, without the lines beyond the grid
    step = grid[1] - grid[0]
    wider = np.concatenate([grid, grid[-1] + step * np.arange(1, 20001)])
    assert got[-1] == pytest.approx(model.calculate_irradiance(wider)[grid.size - 1], rel=1e-13)
    assert got[-1] > before + 1e-6 * got.max()


def test_sample_spectrum_on_its_fine_grid_matches_reference(plumora, sample_db):
    ratios = {"Ca": 0.3, "Fe": 0.5, "Mg": 0.1, "Na": 0.1}
    model = plumora.LTEModel(ratios, *STATE)
    grid = model.build_fine_wavelength_grid(np.linspace(385.0, 400.0, 50))
    assert grid.size > 1000
    expected = ref.kernel_irradiance(sample_db, ratios, *STATE, grid, 1e-5)
    assert_radiance(model.calculate_irradiance(grid), expected)


def test_scaling_all_ratios_changes_nothing(plumora, real_db):
    grid = np.linspace(250.0, 450.0, 3001)
    base = plumora.LTEModel(REAL_RATIOS, *STATE).calculate_irradiance(grid)
    doubled = {k: 2 * v for k, v in REAL_RATIOS.items()}
    assert np.array_equal(plumora.LTEModel(doubled, *STATE).calculate_irradiance(grid), base)
    tripled = {k: 3.7 * v for k, v in REAL_RATIOS.items()}
    bound = ref.kernel_irradiance(real_db, REAL_RATIOS, *STATE, grid, 1e-5)[1]
    assert_radiance(plumora.LTEModel(tripled, *STATE).calculate_irradiance(grid), (base, bound))


def test_hydrogen_adds_nothing(plumora, toy_db):
    with_h = plumora.LTEModel({"Ca": 0.5, "He": 0.4, "H": 0.1}, *STATE).calculate_irradiance(TOY_GRID)
    without = plumora.LTEModel({"Ca": 0.5, "He": 0.4}, *STATE).calculate_irradiance(TOY_GRID)
    assert np.array_equal(with_h, without)


# An optically thin slab radiates in proportion to its depth. Each road from
# a slab to a spectrum, as a function of the depth L; the flat road through
# the Jacobian's length column, which is the spectrum over L in that limit.
THIN_ROADS = {
    "calculate_irradiance": lambda p, model, wl: model.calculate_irradiance(wl),
    "LTELayers": lambda p, model, wl: p.LTELayers([model.element_ratio] * 2, [model.temperature] * 2,
                                                  [model.electron_density] * 2, [model.length] * 2
                                                  ).calculate_irradiance(wl),
    "LTESharedLayers": lambda p, model, wl: p.LTESharedLayers(model.element_ratio, [model.temperature] * 2,
                                                              [model.electron_density] * 2, [model.length] * 2
                                                              ).calculate_irradiance(wl),
    "GenericSpectrometer": lambda p, model, wl: p.GenericSpectrometer(0.03, 0.005).calculate_spectrum(wl, model),
    "ChemCam": lambda p, model, wl: p.ChemCam().calculate_spectrum(wl, model),
    "Aryelle": lambda p, model, wl: p.Aryelle().calculate_spectrum(wl, model),
    "SlopingSpectrometer": lambda p, model, wl: p.SlopingSpectrometer(1e-4, 0.03).calculate_spectrum(wl, model),
    "get_jacobian": lambda p, model, wl: model.length * p.get_jacobian(
        p.Experiment(p.L2Loss, model, p.GenericSpectrometer(0.03, 0.005), p.Spectrum(wl, np.ones(wl.size)))
    )[:, 2],
}


@pytest.mark.parametrize("road", THIN_ROADS.values(), ids=THIN_ROADS.keys())
def test_an_optically_thin_slab_radiates_in_proportion_to_its_depth(plumora, loaded_real_db, road):
    # 1 - exp(-tau) used to cancel: radiance / L drifted by 1e-4 at 1e-19 m and
    # 11 % at 1e-22 m, and was 0 below 1e-23 m. At 1e20 electrons per m^3 the
    # optical depth of the strongest line at 1e-12 m is below 1e-9.
    wl = np.linspace(390.0, 400.0, 401)
    model = plumora.LTEModel({"Ca": 0.6, "Fe": 0.4}, 9500.0, 1e20, 1e-12)
    expected = road(plumora, model, wl) / 1e-12
    assert expected.max() > 0.0
    for length in 10.0 ** -np.arange(13.0, 31.0):
        model.length = length
        np.testing.assert_allclose(road(plumora, model, wl) / length, expected, rtol=0, atol=1e-9 * expected.max())


def test_an_optically_thin_slab_lists_the_lines_of_a_thicker_one(plumora, loaded_real_db):
    wl = np.linspace(390.0, 400.0, 401)
    model = plumora.LTEModel({"Ca": 0.6, "Fe": 0.4}, 9500.0, 1.5e23, 1e-12)
    lines = model.get_lines(wl)
    assert len(lines) > 0
    for length in (1e-20, 1e-25, 1e-30):
        model.length = length
        assert model.get_lines(wl) == lines
        assert model.get_minimum_voigt_fwhm(wl) == min(line[3] for line in lines)


def test_zero_length_radiates_nothing(plumora, real_db):
    model = plumora.LTEModel(REAL_RATIOS, 10000.0, 1e23, 0.0)
    assert np.array_equal(model.calculate_irradiance(np.linspace(300, 400, 500)), np.zeros(500))


def test_empty_grid_gives_empty_results(plumora, real_db):
    model = plumora.LTEModel(REAL_RATIOS, *STATE)
    empty = np.array([])
    assert model.calculate_irradiance(empty).shape == (0,)
    ff, fb = model.calculate_continuum_emission(empty)
    assert ff.shape == fb.shape == (0,)
    assert model.get_lines(empty) == []
    assert model.get_minimum_voigt_fwhm(empty) == DBL_MAX


def test_without_databases(plumora, atomic_state):
    # Every computation says to load the databases: none gives zeros.
    model = plumora.LTEModel({"Ca": 0.5, "Fe": 0.5}, *STATE)
    message = re.escape("unordered_map::at: no atomic data loaded: call load_databases() first")
    with pytest.raises(IndexError, match=message):
        model.calculate_irradiance(np.linspace(300, 400, 50))
    model.include_continuum = True
    with pytest.raises(IndexError, match=message):
        model.calculate_irradiance(np.linspace(300, 400, 50))
    with pytest.raises(IndexError, match=message):
        model.get_lines(np.linspace(300, 400, 50))
    with pytest.raises(IndexError, match=message):
        plumora.LTEModel({"H": 1.0}, *STATE).calculate_irradiance(np.linspace(300, 400, 5))
    # Hydrogen alone needs no table.
    assert plumora.LTEModel({"H": 1.0}, *STATE).get_lines(np.linspace(300, 400, 5)) == []


def test_unknown_symbol_fails_every_computation(plumora, real_db):
    model = plumora.LTEModel({"Ca": 1.0, "Qq": 0.1}, *STATE)
    for call in (model.calculate_irradiance, model.get_lines, model.calculate_continuum_emission):
        with pytest.raises(IndexError, match=r"^unordered_map::at: 'Qq' is not an element symbol"):
            call(np.linspace(300, 400, 5))


def test_line_multipliers(plumora, toy_db, tmp_path):
    model = plumora.LTEModel({"Ca": 1.0}, *STATE)
    base = model.calculate_irradiance(TOY_GRID)
    lines = model.get_lines(TOY_GRID)

    # Stark multipliers widen the drawn lines but not the listed widths.
    plumora.set_stark_multipliers({"Ca II": [1.0, 3.0, 0.5, 1.0]})
    toy_db.lines["Ca II"][:, ref.STARK] = [1.0, 3.0, 0.5, 1.0]
    widened = model.calculate_irradiance(TOY_GRID)
    assert not np.array_equal(widened, base)
    assert_radiance(widened, ref.kernel_irradiance(toy_db, {"Ca": 1.0}, *STATE, TOY_GRID, 1e-5))
    assert model.get_lines(TOY_GRID) == lines

    # Einstein coefficients change the emission, the peaks and so the list.
    plumora.reset_stark()
    toy_db.lines["Ca II"][:, ref.STARK] = 1.0
    plumora.set_aki_multipliers({"Ca I": [1.0, 1e-6, 1.0, 1.0]})
    toy_db.scale("Ca I", ref.AKI, [1.0, 1e-6, 1.0, 1.0])
    expected = ref.kernel_irradiance(toy_db, {"Ca": 1.0}, *STATE, TOY_GRID, 1e-5)
    assert_radiance(model.calculate_irradiance(TOY_GRID), expected)
    dimmed = model.get_lines(TOY_GRID)
    assert [entry[1] for entry in dimmed] != [entry[1] for entry in lines]


def test_accuracy_one_draws_the_tallest_line_but_lists_none(plumora, toy_db):
    plumora.set_accuracy(1.0)
    model = plumora.LTEModel({"Ca": 1.0}, *STATE)
    irradiance = model.calculate_irradiance(TOY_GRID)
    assert irradiance.max() > 0
    assert_radiance(irradiance, ref.kernel_irradiance(toy_db, {"Ca": 1.0}, *STATE, TOY_GRID, 1.0))
    assert model.get_lines(TOY_GRID) == []
    assert model.get_minimum_voigt_fwhm(TOY_GRID) == DBL_MAX


def compare_line_lists(got, expected):
    assert [e[0] for e in got] == [e[0] for e in expected]
    for g, e in zip(got, expected):
        assert g[1] == e[1] and g[4] == e[4]
        assert g[2] == pytest.approx(e[2], rel=1e-12) and g[3] == pytest.approx(e[3], rel=1e-12)


@pytest.mark.parametrize("accuracy", [1e-5, 1e-2, 0.3])
def test_toy_line_list_matches_reference(plumora, toy_db, accuracy):
    plumora.set_accuracy(accuracy)
    ratios = {"Ca": 0.7, "He": 0.2, "H": 0.1}
    model = plumora.LTEModel(ratios, *STATE)
    expected, _ = ref.line_list(toy_db, ratios, *STATE, TOY_GRID, accuracy)
    got = model.get_lines(TOY_GRID)
    compare_line_lists(got, expected)
    assert 440.0 not in [e[1] for e in got]  # above the range
    widths = [e[3] for e in got]
    assert model.get_minimum_voigt_fwhm(TOY_GRID) == min(widths)
    assert model.get_fine_grid_spacing(TOY_GRID) == min(widths) / plumora.get_fine_samples_per_fwhm()


@pytest.mark.parametrize("accuracy", [1e-5, 3e-3])
@pytest.mark.parametrize("state", [STATE, (7000.0, 2e22, 1e-2), (18000.0, 5e23, 1e-4)])
def test_narrowest_width_is_that_of_the_line_list(plumora, loaded_real_db, state, accuracy):
    # The narrowest width comes from each candidate's peak and width without
    # the line list itself: the same value, bit for bit.
    plumora.set_accuracy(accuracy)
    grid = np.linspace(250.0, 700.0, 50)
    model = plumora.LTEModel(REAL_RATIOS, *state)
    widths = [entry[3] for entry in model.get_lines(grid) if entry[3] > 0.0]
    assert widths
    assert model.get_minimum_voigt_fwhm(grid) == min(widths)


def test_real_line_list_matches_reference(plumora, real_db):
    grid = np.linspace(200.0, 900.0, 10)
    model = plumora.LTEModel(REAL_RATIOS, *STATE)
    expected, _ = ref.line_list(real_db, REAL_RATIOS, *STATE, grid, 1e-5)
    got = model.get_lines(grid)
    assert len(got) > 1000
    compare_line_lists(got, expected)
    assert [e[0] for e in got] == sorted((e[0] for e in got), key=str.encode)


@pytest.mark.parametrize(
    "grid, expected",
    [
        ([393.37, 393.37], [393.37]),  # a one-point range
        ([430.0, 390.0], []),  # first value above the last
        ([390.0, 500.0, 391.0], [390.0]),  # only the ends bound the range
    ],
)
def test_line_list_range(plumora, toy_db, grid, expected):
    model = plumora.LTEModel({"Ca": 1.0}, *STATE)
    assert [e[1] for e in model.get_lines(np.array(grid))] == expected


def test_fine_grid(plumora, real_db):
    model = plumora.LTEModel(REAL_RATIOS, *STATE)
    coarse = np.linspace(390.0, 400.0, 11)
    fine = model.build_fine_wavelength_grid(coarse)
    step = model.get_minimum_voigt_fwhm(coarse) / plumora.get_fine_samples_per_fwhm()
    assert step == model.get_fine_grid_spacing(coarse) and step < 1.0
    k = int(np.ceil(10.0 / step))
    assert fine.size == k + 1
    assert np.array_equal(fine, np.arange(k + 1) * step + 390.0)
    assert fine[-1] >= 400.0 > fine[-1] - step
    # A coarse step finer than the lines keeps the input step.
    assert np.array_equal(model.build_fine_wavelength_grid([390.0, 390.0 + step / 4]),
                          [390.0, 390.0 + step / 4])


@pytest.mark.parametrize("state", [STATE, (20000.0, 1e22, 1e-3)])
def test_continuum_matches_reference(plumora, real_db, state):
    ratios = {"Ca": 0.3, "Fe": 0.5, "H": 0.1, "Mg": 0.1}
    model = plumora.LTEModel(ratios, *state)
    grid = np.linspace(200.0, 900.0, 301)
    ff, fb = model.calculate_continuum_emission(wavelengths=grid)
    ref_ff, ref_fb = ref.continuum(real_db, ratios, *state[:2], grid)
    assert_same(ff, ref_ff)
    assert_same(fb, ref_fb)
    assert (fb > 0).all()

    lines, magnitude = ref.kernel_emission(real_db, ratios, *state, grid, 1e-5, bound=True)
    model.include_continuum = True
    b = ref.planck(grid, state[0])
    expected = ref.slab(lines + ref_ff + ref_fb, b, state[2])
    assert_radiance(model.calculate_irradiance(grid), (expected, 1e-15 * magnitude * state[2] + 4e-16 * b))


def test_element_densities_match_reference(plumora, real_db):
    ratios = {"Ca": 0.3, "Fe": 0.5, "H": 0.2}
    t, ne, _ = STATE
    densities = plumora.LTEModel(ratios, *STATE).calculate_element_fractions()
    fractions = {s: ref.stage_fractions(real_db, s, t, ne, "stop") if s != "H" else [] for s in ratios}
    f_sum = ref.free_electron_sum(ratios, fractions)
    assert list(densities) == ["Ca", "Fe", "H"]
    for symbol, ratio in ratios.items():
        assert densities[symbol] == pytest.approx(ne * ratio / ref.ELEMENTS[symbol][1] / f_sum, rel=1e-12)
    # The free electrons of the modelled stages add up to n_e.
    electrons = sum(densities[s] * sum(z * fractions[s][z] for z in range(1, 5)) for s in ("Ca", "Fe"))
    assert electrons == pytest.approx(ne, rel=1e-12)


def test_empty_composition(plumora, real_db):
    model = plumora.LTEModel({}, *STATE)
    grid = np.linspace(300.0, 400.0, 20)
    assert np.array_equal(model.calculate_irradiance(grid), np.zeros(20))
    model.include_continuum = True
    assert np.array_equal(model.calculate_irradiance(grid), np.zeros(20))
    assert model.get_lines(grid) == []
    assert model.get_minimum_voigt_fwhm(grid) == DBL_MAX
    assert model.get_parameter_names() == ["temperature", "electron_density", "length"]
