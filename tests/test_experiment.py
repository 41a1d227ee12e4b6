import pickle

import numpy as np
import pytest

import _plumora as p


# --- Spectrum -----------------------------------------------------------------


def test_spectrum_copies_in_and_out():
    wl = np.array([400.0, 500.0, 600.0])
    irr = np.array([1.0, 2.0, 3.0])
    s = p.Spectrum(wl, irr)
    wl[0] = -1.0
    assert s.wavelengths.tolist() == [400.0, 500.0, 600.0]
    out = s.irradiance
    assert out.dtype == np.float64 and out.ndim == 1 and out.strides == (8,)
    out[1] = 99.0
    assert s.irradiance.tolist() == [1.0, 2.0, 3.0]
    assert s.wavelengths is not s.wavelengths


def test_spectrum_converts_array_likes():
    s = p.Spectrum([1, 2, 3], (4, 5, 6))
    assert s.wavelengths.dtype == np.float64
    assert s.irradiance.tolist() == [4.0, 5.0, 6.0]
    s = p.Spectrum(np.array([1.7, 2.2], dtype=np.float32), np.array([3, 4], dtype=np.int64))
    assert s.wavelengths.tolist() == [np.float32(1.7), np.float32(2.2)]
    empty = p.Spectrum([], [])
    assert empty.wavelengths.shape == (0,) and empty.irradiance.shape == (0,)


VIEWS = {
    "every second": lambda a: a[::2],
    "reversed": lambda a: a[::-1],
    "reversed every third": lambda a: a[::-3],
    "column of a matrix": lambda a: a.reshape(4, 3)[:, 1],
}


@pytest.mark.parametrize("view", VIEWS.values(), ids=VIEWS.keys())
def test_spectrum_honours_strides(view):
    base = np.arange(12.0) * 1.5
    v = view(base)
    s = p.Spectrum(v, v * 2)
    np.testing.assert_array_equal(s.wavelengths, v)
    np.testing.assert_array_equal(s.irradiance, v * 2)
    s.wavelengths = view(base + 100.0)
    np.testing.assert_array_equal(s.wavelengths, v + 100.0)


BAD_SPECTRA = [
    (np.zeros(3), np.zeros(4), "Wavelength and irradiance arrays must have the same size"),
    (np.zeros((3, 1)), np.zeros(3), "Arrays must be 1-dimensional"),
    (np.zeros(3), np.zeros((1, 3)), "Arrays must be 1-dimensional"),
    (1.0, 2.0, "Arrays must be 1-dimensional"),
    # The dimension test comes before the length test.
    (np.zeros((2, 2)), np.zeros(3), "Arrays must be 1-dimensional"),
]


@pytest.mark.parametrize("wl, irr, message", BAD_SPECTRA)
def test_spectrum_constructor_errors(wl, irr, message):
    with pytest.raises(RuntimeError) as info:
        p.Spectrum(wl, irr)
    assert str(info.value) == message


def test_spectrum_setters():
    s = p.Spectrum([1.0, 2.0, 3.0], [4.0, 5.0, 6.0])
    # The setters do not compare the two lengths.
    s.wavelengths = np.arange(5.0)
    assert s.wavelengths.tolist() == [0.0, 1.0, 2.0, 3.0, 4.0]
    assert s.irradiance.tolist() == [4.0, 5.0, 6.0]
    for field in ("wavelengths", "irradiance"):
        with pytest.raises(RuntimeError, match="^Array must be 1-dimensional$"):
            setattr(s, field, np.zeros((5, 1)))
    assert s.wavelengths.size == 5 and s.irradiance.size == 3
    with pytest.raises(TypeError):
        s.irradiance = "abc"


def test_spectrum_is_positional_only_and_closed():
    with pytest.raises(TypeError):
        p.Spectrum(wavelengths=[1.0], irradiance=[2.0])
    with pytest.raises(AttributeError):
        p.Spectrum([1.0], [2.0]).label = "x"


def test_spectrum_docstring():
    assert p.Spectrum.__doc__.startswith(
        "\n          Container for spectroscopic data with wavelength-intensity pairs.\n"
    )
    assert p.Spectrum.__doc__.endswith("\n      ")


# --- enumerations -------------------------------------------------------------

LOSS_MEMBERS = {
    "L2Loss": 0,
    "IntensityWeightedLoss": 1,
    "L1Loss": 2,
    "LogL2Loss": 3,
    "WeightedL2Loss": 4,
}
NORM_MEMBERS = {"MaxNorm": 0, "AnalyticNorm": 1, "OptimizedScaleNorm": 2}


@pytest.mark.parametrize(
    "enum, members, first_line",
    [
        (p.LossType, LOSS_MEMBERS, "Enumeration of available loss function types for optimization."),
        (p.NormalizationType, NORM_MEMBERS, "Enumeration of normalization strategies for spectral fitting."),
    ],
    ids=["LossType", "NormalizationType"],
)
def test_enumeration_members(enum, members, first_line):
    assert list(enum.__members__) == list(members)
    for name, value in members.items():
        member = getattr(enum, name)
        assert getattr(p, name) is member
        assert member.value == value and int(member) == value and member.name == name
        assert member == value and not member != value
        assert enum(value) == member
        assert hash(member) == value
        assert pickle.loads(pickle.dumps(member)) == member
    assert enum.__doc__.startswith("\n          " + first_line + "\n")


def test_enumerations_compare_and_convert():
    assert p.LossType(7) == 7 and p.LossType(7).value == 7
    assert p.LossType(2**32 - 1).value == 2**32 - 1
    with pytest.raises(TypeError):
        p.LossType(-1)
    assert int(p.WeightedL2Loss) == 4
    assert p.L2Loss != p.MaxNorm and not (p.L2Loss == p.MaxNorm)
    assert p.L2Loss != "L2Loss" and p.L2Loss != None  # noqa: E711
    with pytest.raises(TypeError):
        p.L1Loss < p.LogL2Loss
    with pytest.raises(TypeError):
        p.L1Loss | p.LogL2Loss
