"""The fitting example recovers the plasma state it simulated, on a short window."""

import math
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

from conftest import REAL_DB, REPO, load_module

pytest.importorskip("scipy", reason="the example needs SciPy (the examples extra)")
pytest.importorskip("matplotlib", reason="the example needs matplotlib (the examples extra)")


@pytest.fixture(scope="module")
def example():
    return load_module(REPO / "examples" / "fit_spectrum.py")


def test_example_fit_recovers_temperature_and_density_and_writes_its_plot(example, atomic_state, tmp_path):
    printed = []
    # Ca, Al, Fe, Ti and Si lines, both stages of Ca and Ti.
    result, path = example.run(REAL_DB, window=(380.0, 440.0), output=tmp_path / "plots" / "fit.png",
                               report=printed.append)
    assert result.temperature == pytest.approx(example.TEMPERATURE, rel=0.03)
    assert result.electron_density == pytest.approx(example.ELECTRON_DENSITY, rel=0.03)
    assert path == tmp_path / "plots" / "fit.png"
    assert path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n" and path.stat().st_size > 10_000
    # The strongest lines are listed by ion and vacuum wavelength.
    assert any(line.split()[:3] == ["Ca", "II", "393.478"] for line in printed)


@pytest.mark.parametrize("own_folder", [False, True], ids=["no MPLCONFIGDIR", "the user's MPLCONFIGDIR"])
def test_the_example_run_as_a_script_writes_nothing_into_the_home_directory(plumora, tmp_path, own_folder):
    # As a new user runs it: an empty home, neither MPLCONFIGDIR nor the XDG
    # folders set. matplotlib's cache and configuration go to build/matplotlib,
    # or to the user's own MPLCONFIGDIR; the home stays empty.
    import plumora as package

    home = tmp_path / "home"
    home.mkdir()
    environment = {k: v for k, v in os.environ.items() if k != "MPLCONFIGDIR" and not k.startswith("XDG_")}
    environment["HOME"] = str(home)
    # The same builds as this test's: the extension's folder and the package's.
    found = [pathlib.Path(plumora.__file__).resolve().parent, pathlib.Path(package.__file__).resolve().parent.parent]
    environment["PYTHONPATH"] = os.pathsep.join(map(str, found))
    folder = tmp_path / "mine" if own_folder else REPO / "build" / "matplotlib"
    if own_folder:
        environment["MPLCONFIGDIR"] = str(folder)
    output = tmp_path / "fit.png"
    run = subprocess.run([sys.executable, str(REPO / "examples" / "fit_spectrum.py"), "--window", "380", "440",
                          "--output", str(output)], env=environment, cwd=tmp_path, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert output.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert sorted(home.rglob("*")) == []
    assert list(folder.glob("fontlist-*.json"))


@pytest.mark.parametrize("window, unconstrained", [
    ((380.0, 440.0), []),
    # Na has no line between 380 and 395 nm: only its share of the charge
    # balance and the faint far wings of its lines beyond reach the spectrum.
    ((380.0, 395.0), ["Na"]),
], ids=["380-440 nm", "380-395 nm without Na lines"])
def test_example_standard_errors_mark_what_the_window_does_not_constrain(example, atomic_state, tmp_path,
                                                                        window, unconstrained):
    printed = []
    result, _ = example.run(REAL_DB, window=window, output=tmp_path / "fit.png", report=printed.append)
    # The fit's own quantities: T, n_e and each element's ratio to the reference Si.
    fitted = {"temperature": result.temperature, "electron_density": result.electron_density}
    fitted |= {e: f / result.fractions["Si"] for e, f in result.fractions.items() if e != "Si"}
    truth = {"temperature": example.TEMPERATURE, "electron_density": example.ELECTRON_DENSITY}
    truth |= {e: r / example.COMPOSITION["Si"] for e, r in example.COMPOSITION.items() if e != "Si"}
    assert set(result.errors) == set(fitted) | {"scale"}
    for name, value in fitted.items():
        error = result.errors[name]
        if name in unconstrained:
            assert error > 1.0, name  # more than 100 %
        else:
            # Na's few weak lines in the longer window leave it the largest, about 20 %.
            assert error < (0.05 if name in ("temperature", "electron_density") else 0.5), name
            # Not too small either: the truth lies within four errors of the fit.
            assert abs(math.log(value / truth[name])) < 4 * error, name
    row = next(line for line in printed if line.split()[:3] == ["Na", "mass", "fraction"])
    assert row.endswith(example.percent(result.errors["Na"]))


# Least-squares problems with a known answer, built from three independent
# columns A0, A1, A2 (of the magnitudes of the example's Jacobian): as they
# are, with a column of zeros inserted, and with A2 repeated. A coordinate the
# residuals do not depend on, alone or against another, has an infinite
# error; every other one has the error of the problem of A0, A1, A2 alone,
# from the normal equations solved by NumPy (with the degrees of freedom of
# the whole problem).
RNG = np.random.default_rng(7)
A = RNG.normal(size=(40, 3)) * [1e15, 1e13, 1e14]
R = RNG.normal(size=40) * 1e12
ZEROS = np.zeros(40)
JACOBIANS = {  # Jacobian, {coordinate: column of A} of the coordinates with a finite error
    "independent": (A, {0: 0, 1: 1, 2: 2}),
    "zero column": (np.column_stack([A[:, 0], ZEROS, A[:, 1], A[:, 2]]), {0: 0, 2: 1, 3: 2}),
    "repeated column": (np.column_stack([A, A[:, 2]]), {0: 0, 1: 1}),
}


@pytest.mark.parametrize("jacobian, finite", JACOBIANS.values(), ids=JACOBIANS.keys())
def test_standard_errors_are_the_least_squares_ones_and_infinite_where_unconstrained(example, jacobian, finite):
    m, n = jacobian.shape
    expected = np.sqrt(np.diag((R @ R) / (m - n) * np.linalg.inv(A.T @ A)))
    errors = example.standard_errors(jacobian, R)
    assert [errors[i] for i in finite] == pytest.approx([expected[k] for k in finite.values()], rel=1e-9)
    assert all(math.isinf(errors[i]) for i in range(n) if i not in finite)
