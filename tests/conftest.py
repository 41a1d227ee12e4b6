"""Shared fixtures.

Databases: nothing loads them implicitly, and they are process-wide state.
A test that needs them asks for one of these fixtures:

- ``loaded_sample_db``: the small hand-made database in ``tests/data/handmade``
  (Ca, Fe, Mg, Na; lines of stages I and II, levels and ionization energies
  of I to VI), whose exact values tests rely on.
- ``loaded_real_db``: the project's real atomic data in ``data/`` (Ca, Fe,
  Na, Mg, Al, Si, Ti, lines of stages I and II, levels of I to VI; H I
  levels).

Each loads silently before the test and yields the directory used. Afterwards
it restores the process: the database path and both numerical settings as they
were, every table empty and the databases marked as not loaded; so per-line
multipliers set by the test go with it. ``atomic_state`` does only the
restoring, for tests that change the path or the settings without loading.
"""

import contextlib
import importlib.util
import os
import pathlib

import pytest

REPO = pathlib.Path(__file__).resolve().parent.parent
SAMPLE_DB = REPO / "tests" / "data" / "handmade"
REAL_DB = REPO / "data"

# matplotlib (the example's plot) keeps its cache and configuration in build/,
# as the set-up scripts have it, not in the home directory; a MPLCONFIGDIR of
# the user's own stays.
if not os.environ.get("MPLCONFIGDIR"):
    os.environ["MPLCONFIGDIR"] = str(REPO / "build" / "matplotlib")

DATABASE_FILES = {
    "lines_processed_all.csv": (
        "element,sp_num,ritz_wl_vac(nm),Aki(s^-1),Ei(eV),Ek(eV),g_i,g_k,N (cm-3),"
        "electron a0,electron a1,electron a2,electron b0,electron b1,electron b2,Acc\n"
    ),
    "ionization_energies_processed.csv": "Sp. Name,Ionization Energy (b) (eV)\n",
    "levels_processed.csv": "g,Level (eV),Sp. Name\n",
}


def write_database(directory, lines="", energies="", levels=""):
    """Writes the three database files into ``directory``: the standard header
    followed by the given rows (each a CSV text, rows ending in a newline)."""
    directory = pathlib.Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    for (name, header), rows in zip(DATABASE_FILES.items(), (lines, energies, levels)):
        (directory / name).write_text(header + rows, encoding="utf-8")
    return directory


def load_module(path):
    """The Python file at ``path`` imported as a module of its stem's name."""
    loader_spec = importlib.util.spec_from_file_location(path.stem, path)
    module = importlib.util.module_from_spec(loader_spec)
    loader_spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="session")
def plumora():
    import _plumora

    return _plumora


@pytest.fixture(scope="session")
def _empty_db(tmp_path_factory):
    return write_database(tmp_path_factory.mktemp("empty_db"))


@contextlib.contextmanager
def _restoring(module, empty_db):
    path = module.get_database_path()
    accuracy = module.get_accuracy()
    samples = module.get_fine_samples_per_fwhm()
    try:
        yield
    finally:
        # Loading the header-only database empties all four tables.
        module.set_database_path(str(empty_db))
        module.load_databases(0)
        module.set_database_path(path)
        module.set_accuracy(accuracy)
        module.set_fine_samples_per_fwhm(samples)


@pytest.fixture
def atomic_state(plumora, _empty_db):
    """Restores database path, settings and empty tables after the test."""
    with _restoring(plumora, _empty_db):
        yield


def _loaded(module, empty_db, directory):
    with _restoring(module, empty_db):
        module.set_database_path(str(directory))
        module.load_databases(0)
        yield directory


@pytest.fixture
def loaded_sample_db(plumora, _empty_db):
    """The hand-made database loaded for one test; yields its directory."""
    yield from _loaded(plumora, _empty_db, SAMPLE_DB)


@pytest.fixture
def loaded_real_db(plumora, _empty_db):
    """The real atomic data of data/ loaded for one test; yields its directory."""
    yield from _loaded(plumora, _empty_db, REAL_DB)
