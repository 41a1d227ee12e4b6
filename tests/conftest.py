import pathlib

import pytest

REPO = pathlib.Path(__file__).resolve().parent.parent
SAMPLE_DB = REPO / "data"
REAL_DB = REPO.parent / "shared" / "data" / "real-sample"


@pytest.fixture(scope="session")
def plumora():
    import _plumora

    return _plumora
