import pytest

from conftest import SAMPLE_DB, write_database


def test_sample_database_loads_with_summary(plumora, atomic_state, capfd):
    plumora.set_database_path(str(SAMPLE_DB))
    plumora.load_databases()
    out, err = capfd.readouterr()
    assert out.splitlines() == [
        f"Loading databases from: {SAMPLE_DB}",
        "\u2713 Databases loaded successfully!",
        "  Lines: 84 lines across 8 ions",
        "  Ionization energies: 24 entries",
        "  Levels: 24 ions",
    ]
    assert err == ""
