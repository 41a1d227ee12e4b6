import numpy as np
import pytest

import _plumora as p


def test_optimal_scale_factor():
    y = np.array([1.0, 2.0, 3.0])
    r = np.array([2.0, 1.0, 0.5])
    assert p.optimal_scale_factor(y, r) == pytest.approx(y @ y / (y @ r), rel=1e-15)
    assert p.optimal_scale_factor(y, 0.25 * y) == pytest.approx(4.0, rel=1e-15)
    assert p.optimal_scale_factor([0.0, 0.0], [0.0, 0.0]) == 0.0
    assert p.optimal_scale_factor(np.arange(6.0)[::-2], [1, 1, 1]) == pytest.approx(35.0 / 9.0)


def test_optimal_scale_factor_refuses_different_lengths():
    with pytest.raises(ValueError) as info:
        p.optimal_scale_factor([1.0, 2.0, 3.0], [1.0, 2.0])
    assert str(info.value) == "optimal_scale_factor: y_sim has 3 values but y_ref has 2"
    with pytest.raises(TypeError):
        p.optimal_scale_factor(y_sim=[1.0], y_ref=[1.0])


@pytest.mark.parametrize(
    "name, first_line",
    [
        ("calculate_irradiance_test", "Reference irradiance calculation used by the test suite."),
        ("optimal_scale_factor", "Compute the analytically optimal scale factor between two spectra."),
        ("loss", "Calculate the loss function value for an experiment."),
    ],
)
def test_function_docstrings(name, first_line):
    doc = getattr(p, name).__doc__
    # pybind11 puts the signature line first.
    assert "\n           " + first_line + "\n" in doc
    assert doc.endswith("\n       \n")  # pybind11 appends a line break
