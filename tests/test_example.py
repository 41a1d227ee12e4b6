"""The fitting example recovers the plasma state it simulated, on a short window."""

import pytest

from conftest import REAL_DB, REPO, load_module

pytest.importorskip("scipy", reason="the example needs SciPy (the examples extra)")
pytest.importorskip("matplotlib", reason="the example needs matplotlib (the examples extra)")


def test_example_fit_recovers_temperature_and_density_and_writes_its_plot(atomic_state, tmp_path):
    example = load_module(REPO / "examples" / "fit_spectrum.py")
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
