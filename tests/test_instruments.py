"""Instrument models: NumPy re-derivations on the radiance the module returns,
detector ranges, window rules, bad input, and the Python construction rules."""

import numpy as np
import pytest

# Four-term rational approximation to the Voigt profile, McLean, Mitchell &
# Swanston (1994), written out again in NumPy for the references below.
_A = np.array([-1.2150, -1.3509, -1.2150, -1.3509])
_B = np.array([1.2359, 0.3786, -1.2359, -0.3786])
_C = np.array([-0.3085, 0.5906, -0.3085, 0.5906])
_D = np.array([0.0210, -1.1858, -0.0210, 1.1858])

FWHM_TO_SIGMA = 1.0 / (2.0 * np.sqrt(2.0 * np.log(2.0)))
CHEMCAM_RANGES = [(240.1, 342.2, 0.15), (382.1, 469.3, 0.20), (474.0, 906.5, 0.61)]


def voigt(offset, sigma, gamma):
    offset = np.asarray(offset, dtype=float)[..., None]
    r = 1.0 / (sigma * np.sqrt(2.0))
    ya = gamma * r - _A
    xb = offset * r - _B
    v = ((_C * ya + _D * xb) / (ya * ya + xb * xb)).sum(axis=-1)
    return v / (sigma * np.sqrt(2.0 * np.pi))


def kernel_extent(sigma, gamma, accuracy):
    threshold = accuracy * voigt(0.0, sigma, gamma)
    lo, hi = 0.0, 4.0 * sigma + 300.0 * gamma
    for _ in range(60):
        mid = (lo + hi) * 0.5
        if voigt(mid, sigma, gamma) > threshold:
            lo = mid
        else:
            hi = mid
    return hi


def interpolate_extrapolating(x, grid0, step, values):
    """Linear interpolation on a uniform grid; index clamped, weight not."""
    t = (np.asarray(x) - grid0) / step
    u = np.clip(np.trunc(t), 0, len(values) - 2).astype(int)
    f = t - u
    return (1.0 - f) * values[u] + f * values[u + 1]


def widened_fine_grid(plumora, wavelengths, model, margin):
    """The model's fine grid of the wavelengths, `margin` whole steps more on
    each side: point k = -margin .. at k step + first, the step the narrower of
    the first input step and the narrowest line FWHM over the samples per FWHM,
    so that the wavelengths' own grid keeps its points (build_fine_wavelength_grid)."""
    w = np.asarray(wavelengths, dtype=float)
    step = min(w[1] - w[0], model.get_minimum_voigt_fwhm(w) / plumora.get_fine_samples_per_fwhm())
    own = model.build_fine_wavelength_grid(w)
    grid = np.arange(-margin, len(own) + margin) * step + w[0]
    assert np.array_equal(grid[margin : margin + len(own)], own)
    return grid


def convolved_on_widened_grid(plumora, wavelengths, model, kernel_of, extent):
    """The model's radiance on its fine grid widened by the kernel's half
    width e, convolved linearly with kernel_of(offsets) (unit sum), clamped at
    0, and interpolated from the wavelengths' own grid."""
    own = model.build_fine_wavelength_grid(np.asarray(wavelengths, dtype=float))
    dx = own[1] - own[0]
    e = int(np.ceil(extent / dx))
    grid = widened_fine_grid(plumora, wavelengths, model, e)
    kernel = kernel_of(np.arange(-e, e + 1) * dx)
    kernel /= kernel.sum()
    conv = np.convolve(model.calculate_irradiance(grid), kernel)[2 * e : 2 * e + len(own)]
    return interpolate_extrapolating(wavelengths, own[0], dx, np.maximum(conv, 0.0))


def generic_reference(plumora, wavelengths, model, sigma, gamma, accuracy):
    return convolved_on_widened_grid(plumora, wavelengths, model, lambda d: voigt(d, sigma, gamma),
                                     kernel_extent(sigma, gamma, accuracy))


def aryelle_sigma(w):
    return 6.3984e-5 * w + 0.0033232


def aryelle_points(wavelengths):
    """The wavelengths and, beyond each end, points continuing the end step up
    to the first at or beyond four widths of the end wavelength."""
    w = np.asarray(wavelengths, dtype=float)
    left, right = [], []
    j = 1
    while not (left and left[-1] <= w[0] - 4 * aryelle_sigma(w[0])):
        left.append(w[0] - j * (w[1] - w[0]))
        j += 1
    j = 1
    while not (right and right[-1] >= w[-1] + 4 * aryelle_sigma(w[-1])):
        right.append(w[-1] + j * (w[-1] - w[-2]))
        j += 1
    return np.concatenate([left[::-1], w, right]), len(left)


def aryelle_reference(wavelengths, points, radiance):
    out = np.zeros(len(wavelengths))
    for i, wi in enumerate(wavelengths):
        s = aryelle_sigma(wi)
        g = voigt(wi - points, s, 0.0) * radiance
        # Intervals whose both ends lie strictly inside the open window.
        inside = (points[:-1] > wi - 4 * s) & (points[1:] < wi + 4 * s)
        out[i] = np.sum(((g[:-1] + g[1:]) * np.diff(points) * 0.5)[inside])
    return out


def sloping_reference(wavelengths, model, fwhm_slope, fwhm_intercept):
    """The grid evenly spaced in u = ln(a w + b) / a, widened by the points
    within 8.58 widths (where the Gaussian falls below 2^-53), the radiance
    weighted by the local width and convolved linearly with the Gaussian
    sampled every g/(g - 1) steps (g the smallest power of two >= n) with
    each value centred half a step above its point, divided by the width
    and interpolated from the wavelengths' own points. Points at or below
    0 nm give no light (the model is not asked there)."""
    w = np.asarray(wavelengths, dtype=float)
    n = len(w)
    a, b = fwhm_slope * FWHM_TO_SIGMA, fwhm_intercept * FWHM_TO_SIGMA
    u0, u1 = np.log(w[0] * a + b) / a, np.log(w[-1] * a + b) / a
    du = (u1 - u0) / (n - 1)
    e = int(np.ceil(8.58 / du)) + 1
    u = np.arange(-e, n + e) * du + u0
    mu = (np.exp(u * a) - b) / a
    width = a * mu + b
    g = 1 << int(np.ceil(np.log2(n)))
    h = g // 2
    offsets = np.arange(-e, e + 1)
    positions = np.where(offsets == h - 1, h, -h + (offsets + h) * (2.0 * h / (g - 1)))
    kernel = np.exp(-0.5 * (positions * du) ** 2)
    kernel /= kernel.sum()
    # kernel[m + e] weighs point j in the value at point j + m.
    radiance = np.zeros(len(mu))
    radiance[mu > 0.0] = model.calculate_irradiance(mu[mu > 0.0])
    conv = np.convolve(width * radiance, kernel)[2 * e : 2 * e + n]
    own = mu[e : e + n]
    y = conv / width[e : e + n]
    return np.interp(w, own, y), own


@pytest.fixture
def fe_ca(plumora, loaded_sample_db):
    return plumora.LTEModel({"Fe": 1.0, "Ca": 0.5}, 10000.0, 1e23, 1e-3)


def relative_error(got, expected):
    return np.max(np.abs(got - expected)) / np.max(np.abs(expected))


@pytest.mark.parametrize(
    "sigma, gamma, span",
    [(0.02, 0.005, (390.0, 400.0)), (0.05, 0.0, (390.0, 396.0)), (0.002, 0.0, (393.0, 394.0))],
    ids=["voigt", "gaussian", "narrow"],
)
def test_generic_matches_numpy_convolution(plumora, fe_ca, sigma, gamma, span):
    wavelengths = np.linspace(*span, 300)
    got = plumora.GenericSpectrometer(sigma, gamma).calculate_spectrum(wavelengths, fe_ca)
    expected = generic_reference(plumora, wavelengths, fe_ca, sigma, gamma, plumora.get_accuracy())
    assert got.dtype == np.float64 and got.shape == (300,)
    assert relative_error(got, expected) < 1e-11


def test_generic_reads_accuracy_at_each_call(plumora, fe_ca):
    wavelengths = np.linspace(390.0, 400.0, 200)
    instrument = plumora.GenericSpectrometer(0.01, 0.02)
    plumora.set_accuracy(1e-2)  # restored by the database fixture
    got = instrument.calculate_spectrum(wavelengths, fe_ca)
    expected = generic_reference(plumora, wavelengths, fe_ca, 0.01, 0.02, 1e-2)
    assert relative_error(got, expected) < 1e-11


def test_chemcam_ranges_bounds_gaps_and_factors(plumora, fe_ca):
    fe_ca.include_continuum = True  # radiance above 0 everywhere, lines or not
    wavelengths = np.concatenate(
        [np.linspace(235.0, 910.0, 4000), [240.1, 342.2, 382.1, 469.3, 474.0, 906.5]]
    )
    wavelengths.sort()
    instrument = plumora.ChemCam()
    instrument.scale_vio = 2.0
    instrument.scale_visnir = 0.5
    got = instrument.calculate_spectrum(wavelengths, fe_ca)
    covered = np.zeros(len(wavelengths), dtype=bool)
    for (lower, upper, fwhm), factor in zip(CHEMCAM_RANGES, (1.0, 2.0, 0.5)):
        inside = (wavelengths >= lower) & (wavelengths <= upper)
        covered |= inside
        expected = generic_reference(
            plumora, wavelengths[inside], fe_ca, fwhm * FWHM_TO_SIGMA, 0.0, plumora.get_accuracy()
        )
        assert relative_error(got[inside], factor * expected) < 1e-11
        for bound in (lower, upper):
            assert got[wavelengths == bound][0] > 0.0
    assert np.all(got[~covered] == 0.0)
    assert np.any(~covered)


def test_chemcam_gaps_only_give_zeros(plumora, fe_ca):
    got = plumora.ChemCam().calculate_spectrum([100.0, 350.0, 470.0, 473.9, 1000.0], fe_ca)
    assert np.array_equal(got, np.zeros(5))


def test_chemcam_scale_factors_change_only_their_range(plumora, fe_ca):
    wavelengths = np.linspace(300.0, 600.0, 3000)
    base = plumora.ChemCam().calculate_spectrum(wavelengths, fe_ca)
    scaled = plumora.ChemCam()
    scaled.scale_vio = 0.0
    scaled.scale_visnir = 2.0
    got = scaled.calculate_spectrum(wavelengths, fe_ca)
    vio = (wavelengths >= 382.1) & (wavelengths <= 469.3)
    visnir = wavelengths >= 474.0
    assert np.all(got[vio] == 0.0)
    assert np.array_equal(got[visnir], 2.0 * base[visnir])
    assert np.array_equal(got[~vio & ~visnir], base[~vio & ~visnir])


def test_chemcam_single_wavelength_in_a_range(plumora, fe_ca):
    # The lone VIO wavelength is broadened as the first wavelength of a range
    # reaching at least one kernel extent beyond it.
    lone = 393.3
    got = plumora.ChemCam().calculate_spectrum([300.0, 301.0, lone], fe_ca)
    sigma = 0.20 * FWHM_TO_SIGMA
    reach = max(kernel_extent(sigma, 0.0, plumora.get_accuracy()), sigma)
    expected = generic_reference(plumora, np.array([lone, lone + reach]), fe_ca, sigma, 0.0,
                                 plumora.get_accuracy())
    assert got[2] > 0.0
    assert got[2] == pytest.approx(expected[0], rel=1e-11)


def test_aryelle_matches_numpy_trapezoid_at_every_wavelength(plumora, fe_ca):
    wavelengths = np.linspace(392.0, 398.0, 1500)
    got = plumora.Aryelle().calculate_spectrum(wavelengths, fe_ca)
    points, lead = aryelle_points(wavelengths)
    assert lead > 0 and points.size > wavelengths.size + lead
    expected = aryelle_reference(wavelengths, points, fe_ca.calculate_irradiance(points))
    assert relative_error(got, expected) < 1e-12
    assert got[-1] > 0.0  # the last wavelength is convolved too


def test_aryelle_windows_without_intervals_give_zero(plumora, fe_ca):
    # Neighbours 1 nm apart, beyond 4 sigma: no interval in any window. Fewer
    # than two wavelengths are refused (tests/test_bad_input.py).
    got = plumora.Aryelle().calculate_spectrum(np.array([499.0, 500.0, 501.0]), fe_ca)
    assert np.array_equal(got, np.zeros(3))


@pytest.mark.parametrize(
    "n, fwhm_slope, fwhm_intercept",
    [(500, 1.5e-4, 7.8e-3), (300, 4e-4, 0.02), (2, 1.5e-4, 7.8e-3)],
    ids=["typical", "wide", "two-points"],
)
def test_sloping_matches_numpy_fft_convolution(plumora, fe_ca, n, fwhm_slope, fwhm_intercept):
    wavelengths = np.linspace(390.0, 400.0, n)
    instrument = plumora.SlopingSpectrometer(fwhm_slope=fwhm_slope, fwhm_intercept=fwhm_intercept)
    got = instrument.calculate_spectrum(wavelengths, fe_ca)
    if n == 2:
        # A grid step of hundreds of widths: the kernel's narrow limit, half
        # on each of the two positions nearest zero, so each value is the mean
        # of its point and the next one in u, beyond the last wavelength for
        # the last value.
        a, b = fwhm_slope * FWHM_TO_SIGMA, fwhm_intercept * FWHM_TO_SIGMA
        u = np.log(wavelengths * a + b) / a
        points = (np.exp(np.r_[u, 2 * u[1] - u[0]] * a) - b) / a
        signal = (a * points + b) * fe_ca.calculate_irradiance(points)
        expected = 0.5 * (signal[:2] + signal[1:]) / (a * points[:2] + b)
        assert got == pytest.approx(expected, rel=1e-9)
    else:
        expected, _ = sloping_reference(wavelengths, fe_ca, fwhm_slope, fwhm_intercept)
        assert relative_error(got, expected) < 1e-10


def test_sloping_values_on_the_transformed_grid(plumora, fe_ca):
    wavelengths = np.linspace(390.0, 400.0, 64)
    expected, mu = sloping_reference(wavelengths, fe_ca, 1.5e-4, 7.8e-3)
    instrument = plumora.SlopingSpectrometer(1.5e-4, 7.8e-3)
    assert mu[0] == pytest.approx(390.0, rel=1e-14) and mu[-1] == pytest.approx(400.0, rel=1e-14)
    got = instrument.calculate_spectrum(wavelengths, fe_ca)
    assert relative_error(got, expected) < 1e-10


@pytest.mark.parametrize("wavelengths", [[], [400.0]], ids=["none", "one"])
@pytest.mark.parametrize(
    "make", ["GenericSpectrometer(0.05, 0.01)", "SlopingSpectrometer(1e-4, 0.01)", "Aryelle()"]
)
def test_fewer_than_two_wavelengths_raise_value_error(plumora, fe_ca, make, wavelengths):
    instrument = eval("plumora." + make)
    with pytest.raises(ValueError, match="at least two wavelengths"):
        instrument.calculate_spectrum(np.array(wavelengths, dtype=float), fe_ca)


@pytest.fixture
def calcium_iron(plumora, loaded_real_db):
    return plumora.LTEModel({"Ca": 0.6, "Fe": 0.4}, 9500.0, 1.5e23, 1.2e-3)


def flat_road_agrees(plumora, model, instrument, wavelengths):
    """compute_loss equals loss on a measured spectrum unlike the simulation,
    and the Jacobian's temperature column equals central differences of the
    object road's spectrum (every line drawn over the whole grid, so that no
    wing's cut moves within the step; the database fixture restores the
    accuracy)."""
    plumora.set_accuracy(1e-14)
    spectrum = instrument.calculate_spectrum(wavelengths, model)
    measured = plumora.Spectrum(wavelengths, spectrum * (1.0 + 0.2 * np.sin(wavelengths)))
    experiment = plumora.Experiment(plumora.L2Loss, model, instrument, measured, plumora.MaxNorm)
    # The roads' transforms round differently: about 1e-12 of the loss under
    # kernels this wide, trimmed or not.
    assert plumora.compute_loss(experiment) == pytest.approx(plumora.loss(experiment), rel=1e-11, abs=0)
    jacobian = plumora.get_jacobian(experiment)
    assert np.isfinite(jacobian).all()
    temperature, h = model.temperature, 1e-5 * model.temperature
    model.temperature = temperature + h
    up = instrument.calculate_spectrum(wavelengths, model)
    model.temperature = temperature - h
    down = instrument.calculate_spectrum(wavelengths, model)
    model.temperature = temperature
    difference = (up - down) / (2.0 * h)
    assert np.max(np.abs(jacobian[:, 0] - difference)) < 1e-7 * np.max(np.abs(difference))


def test_a_broad_generic_grid_stops_at_its_last_point_above_0_nm(plumora, calcium_iron):
    # A Lorentzian of 1.5 nm reaches 300 gamma = 450 nm below 421 nm: the
    # widened grid (step 2^-5 nm) had a point on 0 nm itself and every value
    # was NaN. It now stops at its last point above 0 nm, which gives the
    # NumPy convolution of the radiance on the positive part of the grid, the
    # points below giving no light: direct sums, at wavelengths on the grid.
    gamma = 1.5
    dx = 2.0**-5
    wavelengths = 421.0 + dx * np.arange(33)  # no line: the fine grid is the measured one
    instrument = plumora.GenericSpectrometer(0.0, gamma)
    got = instrument.calculate_spectrum(wavelengths, calcium_iron)
    assert np.array_equal(calcium_iron.build_fine_wavelength_grid(wavelengths), wavelengths)
    extent = min(300.0 * gamma, gamma * np.sqrt(1.0 / plumora.get_accuracy() - 1.0))
    e = int(np.ceil(extent / dx))
    grid = np.arange(-e, len(wavelengths) + e) * dx + wavelengths[0]
    assert grid[0] < 0.0 and 0.0 in grid
    radiance = np.zeros(len(grid))
    radiance[grid > 0.0] = calcium_iron.calculate_irradiance(grid[grid > 0.0])
    kernel = lorentzian(np.arange(-e, e + 1) * dx, gamma)
    kernel /= kernel.sum()
    for k in [0, 1, 20, 31, 32]:
        # Wavelength k is grid point k + e; its kernel spans points k .. k + 2e.
        expected = max(np.dot(kernel, radiance[k : k + 2 * e + 1]), 0.0)
        assert got[k] == pytest.approx(expected, rel=1e-11, abs=0)
    flat_road_agrees(plumora, calcium_iron, instrument, wavelengths)


def test_a_broad_sloping_grid_stops_at_its_last_point_above_0_nm(plumora, calcium_iron):
    # An intercept of 120 nm FWHM: the lower margin, 8.58 sigma in u, reaches
    # some 140 nm below 0 nm from 300 nm, and stops at its last point above
    # it. The grid's wavelengths are formed through exp near b, whose rounding
    # (NumPy's or the C library's) moves them by about 1e-16 b / a = 1e-10 nm;
    # the lines turn that into some 1e-9 of the spectrum.
    wavelengths = np.linspace(300.0, 420.0, 300)
    instrument = plumora.SlopingSpectrometer(1e-4, 120.0)
    got = instrument.calculate_spectrum(wavelengths, calcium_iron)
    expected, _ = sloping_reference(wavelengths, calcium_iron, 1e-4, 120.0)
    a, b = 1e-4 * FWHM_TO_SIGMA, 120.0 * FWHM_TO_SIGMA
    assert (np.exp(np.log(300.0 * a + b) - 8.58 * a) - b) / a < -100.0  # 8.58 sigma below 300 nm, in u
    assert relative_error(got, expected) < 1e-8
    flat_road_agrees(plumora, calcium_iron, instrument, wavelengths)


def test_sloping_zero_slope_and_undefined_log_raise(plumora, fe_ca):
    wavelengths = np.linspace(390.0, 400.0, 50)
    with pytest.raises(ValueError, match="fwhm_slope must not be 0"):
        plumora.SlopingSpectrometer(0.0, 0.01).calculate_spectrum(wavelengths, fe_ca)
    with pytest.raises(ValueError, match="is -0.961 nm at w = 390 nm; it must be positive and finite"):
        plumora.SlopingSpectrometer(1e-4, -1.0).calculate_spectrum(wavelengths, fe_ca)


@pytest.mark.parametrize(
    "make",
    [
        "GenericSpectrometer(0.05, 0.01)",
        "Aryelle()",
        "ChemCam()",
        "SlopingSpectrometer(fwhm_slope=1.5e-4, fwhm_intercept=7.8e-3)",
    ],
)
def test_wavelengths_out_of_order_raise_naming_the_first(plumora, fe_ca, make):
    instrument = eval("plumora." + make)
    name = make.split("(")[0]
    wavelengths = [395.0, 390.0, 400.0, float("nan"), 393.0, 420.0, 380.0]
    with pytest.raises(ValueError, match=rf"^{name}.calculate_spectrum: wavelengths\[1\] = 390 is not above "
                                          rf"wavelengths\[0\] = 395; wavelengths must be finite and strictly "):
        instrument.calculate_spectrum(wavelengths, fe_ca)
    with pytest.raises(ValueError, match=r"wavelengths\[3\] = nan is not finite"):
        instrument.calculate_spectrum([390.0, 395.0, 400.0, float("nan")], fe_ca)
    with pytest.raises(ValueError, match=r"wavelengths\[1\] = 399.8989898989899 is not above"):
        instrument.calculate_spectrum(np.linspace(400.0, 390.0, 100), fe_ca)


def lorentzian(offset, gamma):
    """Area-normalised Lorentzian of half width gamma."""
    return gamma / np.pi / (np.asarray(offset) ** 2 + gamma**2)


@pytest.mark.parametrize("gamma, accuracy", [(0.01, 1e-5), (0.004, 1e-3)], ids=["to 300 gamma", "to accuracy"])
def test_generic_without_gaussian_is_the_lorentzian_instrument(plumora, fe_ca, gamma, accuracy):
    # The kernel: the Lorentzian itself, cut where it falls to `accuracy` of
    # its peak, gamma sqrt(1 / accuracy - 1), or at 300 gamma, whichever is
    # nearer; unit sum on the fine grid.
    plumora.set_accuracy(accuracy)  # restored by the database fixture
    wavelengths = np.linspace(390.0, 400.0, 300)
    got = plumora.GenericSpectrometer(0.0, gamma).calculate_spectrum(wavelengths, fe_ca)
    extent = min(300.0 * gamma, gamma * np.sqrt(1.0 / accuracy - 1.0))
    expected = convolved_on_widened_grid(plumora, wavelengths, fe_ca, lambda d: lorentzian(d, gamma), extent)
    assert relative_error(got, expected) < 1e-11
    # The flat road uses the same kernel.
    experiment = plumora.Experiment(plumora.L2Loss, fe_ca, plumora.GenericSpectrometer(0.0, gamma),
                                    plumora.Spectrum(wavelengths, 1.3 * expected + 1.0))
    assert plumora.compute_loss(experiment) == pytest.approx(plumora.loss(experiment), rel=1e-12)


def test_generic_sigma_towards_zero_tends_to_the_lorentzian_instrument(plumora, fe_ca):
    wavelengths = np.linspace(390.0, 400.0, 300)
    limit = plumora.GenericSpectrometer(0.0, 0.01).calculate_spectrum(wavelengths, fe_ca)
    # Below 2^-53 gamma the limit itself; above it, within O(sigma / gamma).
    tiny = plumora.GenericSpectrometer(1e-300, 0.01).calculate_spectrum(wavelengths, fe_ca)
    assert np.array_equal(tiny, limit)
    for sigma in (1e-9, 1e-6):
        near = plumora.GenericSpectrometer(sigma, 0.01).calculate_spectrum(wavelengths, fe_ca)
        assert 0.0 < relative_error(near, limit) < 10.0 * sigma / 0.01


def test_generic_without_widths_returns_the_resampled_radiance(plumora, fe_ca):
    wavelengths = np.linspace(390.0, 400.0, 300)
    got = plumora.GenericSpectrometer(0.0, 0.0).calculate_spectrum(wavelengths, fe_ca)
    fine = fe_ca.build_fine_wavelength_grid(wavelengths)
    dx = fine[1] - fine[0]
    expected = interpolate_extrapolating(wavelengths, fine[0], dx, fe_ca.calculate_irradiance(fine))
    # The transforms round at about 1e-16 of the largest value.
    assert relative_error(got, expected) < 1e-12
    experiment = plumora.Experiment(plumora.L2Loss, fe_ca, plumora.GenericSpectrometer(0.0, 0.0),
                                    plumora.Spectrum(wavelengths, 1.3 * expected + 1.0))
    assert plumora.compute_loss(experiment) == pytest.approx(plumora.loss(experiment), rel=1e-12)


MODELS = {
    "LTEModel": lambda p: p.LTEModel({"Fe": 1.0, "Ca": 0.5}, 10000.0, 1e23, 1e-3),
    "LTELayers": lambda p: p.LTELayers(
        [{"Fe": 1.0}, {"Ca": 1.0}], [10000.0, 8000.0], [1e23, 5e22], [1e-3, 2e-3]
    ),
    "LTESharedLayers": lambda p: p.LTESharedLayers(
        {"Fe": 1.0, "Ca": 0.5}, [10000.0, 8000.0], [1e23, 5e22], [1e-3, 2e-3]
    ),
    "LTETimeIntegrated": lambda p: p.LTETimeIntegrated(
        {"Fe": 1.0, "Ca": 0.5},
        start_temperature=13000.0, end_temperature=6500.0, tau_temperature=195e-9,
        start_electron_density=4e23, end_electron_density=0.8e23, tau_electron_density=90e-9,
        start_length=0.5e-3, end_length=2e-3, tau_length=300e-9, integration_time=1990e-9,
    ),  # fmt: skip
    "LTETwoTime": lambda p: p.LTETwoTime({"Fe": 1.0, "Ca": 0.5}, 12000.0, 2e23, 1e-3, 8000.0, 5e22, 2e-3),
}


@pytest.mark.parametrize("make_model", MODELS.values(), ids=MODELS.keys())
def test_every_model_class_is_accepted(plumora, loaded_sample_db, make_model):
    model = make_model(plumora)
    wavelengths = np.linspace(392.0, 398.0, 400)
    got = plumora.GenericSpectrometer(0.02, 0.005).calculate_spectrum(wavelengths, model)
    expected = generic_reference(plumora, wavelengths, model, 0.02, 0.005, plumora.get_accuracy())
    assert relative_error(got, expected) < 1e-11
    for instrument in (plumora.Aryelle(), plumora.ChemCam(), plumora.SlopingSpectrometer(1.5e-4, 7.8e-3)):
        assert instrument.calculate_spectrum(wavelengths, model).shape == (400,)


def continuum_model(p):
    model = MODELS["LTEModel"](p)
    model.include_continuum = True
    return model


def irradiance_of(make):
    return lambda p, model, w: make(p).calculate_irradiance(w)


def spectrum_through(instrument):
    return lambda p, model, w: eval("p." + instrument).calculate_spectrum(w, model)


def experiment_road(road, instrument):
    def call(p, model, w):
        measured = p.Spectrum(w, np.linspace(1.0, 2.0, len(w)))
        result = getattr(p, road)(p.Experiment(p.L2Loss, model, eval("p." + instrument), measured))
        return np.array(list(result.values())) if isinstance(result, dict) else np.asarray(result)

    return call


# Every road from a spectrum's wavelengths to a number, as call(p, model, wavelengths).
SPECTRUM_ROADS = {
    **{f"{name}.calculate_irradiance": irradiance_of(make) for name, make in MODELS.items()},
    "LTEModel with continuum.calculate_irradiance": irradiance_of(continuum_model),
    **{
        f"{instrument}.calculate_spectrum": spectrum_through(instrument)
        for instrument in ["GenericSpectrometer(0.02, 0.005)", "Aryelle()", "ChemCam()",
                           "SlopingSpectrometer(1e-4, 0.05)"]
    },
    **{
        road: experiment_road(road, "GenericSpectrometer(0.02, 0.005)")
        for road in ["loss", "compute_loss", "get_jacobian"]
    },
    "get_gradients, Aryelle": experiment_road("get_gradients", "Aryelle()"),
    "get_jacobian, SlopingSpectrometer": experiment_road("get_jacobian", "SlopingSpectrometer(1e-4, 0.05)"),
}


@pytest.mark.parametrize("road", SPECTRUM_ROADS.values(), ids=SPECTRUM_ROADS.keys())
def test_a_subnormal_first_wavelength_gives_the_values_of_a_tiny_normal_one(plumora, fe_ca, road):
    # 5e-324 nm is 0 m: Planck's law formed inf / inf there, the continuum
    # 0 * inf, and every value of a convolved spectrum was NaN. 1e-30 nm is
    # too small to move any other point of the grids, and radiates nothing
    # either, so every road gives the same numbers, bit for bit.
    wavelengths = np.linspace(390.0, 400.0, 120)
    subnormal = road(plumora, fe_ca, np.r_[5e-324, wavelengths])
    assert np.isfinite(subnormal).all()
    assert np.array_equal(subnormal, road(plumora, fe_ca, np.r_[1e-30, wavelengths]))


def test_construction_and_properties(plumora):
    generic = plumora.GenericSpectrometer(0.05, 0.01)
    assert (generic.sigma, generic.gamma) == (0.05, 0.01)
    generic.sigma, generic.gamma = 0.1, 0.0
    assert (generic.sigma, generic.gamma) == (0.1, 0.0)
    with pytest.raises(TypeError):
        plumora.GenericSpectrometer(sigma=0.05, gamma=0.01)

    chemcam = plumora.ChemCam()
    assert (chemcam.scale_vio, chemcam.scale_visnir) == (1.0, 1.0)
    with pytest.raises(TypeError):
        plumora.ChemCam(2.0)

    for sloping in (
        plumora.SlopingSpectrometer(fwhm_slope=1.5e-4, fwhm_intercept=7.8e-3),
        plumora.SlopingSpectrometer(fwhm_intercept=7.8e-3, fwhm_slope=1.5e-4),
        plumora.SlopingSpectrometer(1.5e-4, 7.8e-3),
    ):
        assert (sloping.fwhm_slope, sloping.fwhm_intercept) == (1.5e-4, 7.8e-3)
    with pytest.raises(TypeError):
        plumora.SlopingSpectrometer(fwhm_slope=1.5e-4)

    aryelle = plumora.Aryelle()
    with pytest.raises(AttributeError):
        aryelle.sigma = 0.1
    with pytest.raises(TypeError, match=r"^_plumora\.Instrument: No constructor defined!$"):
        plumora.Instrument()
    for instrument in (generic, chemcam, sloping, aryelle):
        assert isinstance(instrument, plumora.Instrument)


def test_calculate_spectrum_arguments(plumora, fe_ca):
    instrument = plumora.GenericSpectrometer(0.05, 0.01)
    from_list = instrument.calculate_spectrum([390.0, 391.0, 392.0], fe_ca)
    from_array = instrument.calculate_spectrum(np.array([390.0, 391.0, 392.0]), fe_ca)
    assert np.array_equal(from_list, from_array)
    for not_a_model in (None, "Fe", instrument):
        with pytest.raises(TypeError):
            instrument.calculate_spectrum([390.0, 391.0], not_a_model)


def test_docstrings(plumora):
    first_lines = {
        plumora.Instrument: "Abstract base class for spectroscopic instrument models.",
        plumora.GenericSpectrometer: "Generic spectrometer model with configurable Voigt line broadening.",
        plumora.Aryelle: "Aryelle spectrometer model with instrument-specific characteristics.",
        plumora.ChemCam: "ChemCam spectrometer model for the Mars Science Laboratory rover.",
        plumora.SlopingSpectrometer: "Spectrometer with wavelength-dependent Gaussian broadening.",
    }
    for cls, first in first_lines.items():
        assert cls.__doc__.startswith("\n          " + first + "\n")
        assert cls.__doc__.endswith("\n      ")
    assert plumora.ChemCam.scale_vio.__doc__ == (
        "Relative scale factor for the VIO CCD (382.1\u2013469.3 nm). "
        "UV is the reference (implicitly 1.0)."
    )
    assert plumora.ChemCam.scale_visnir.__doc__ == (
        "Relative scale factor for the VISNIR CCD (474.0\u2013906.5 nm). "
        "UV is the reference (implicitly 1.0)."
    )
