import pathlib

import pytest

REPO = pathlib.Path(__file__).resolve().parent.parent
SAMPLE_DB = REPO / "data"


def _find_real_db():
    # The real NIST-derived sample lies in shared/ beside the checkout.
    for parent in REPO.parents:
        candidate = parent / "shared" / "data" / "real-sample"
        if candidate.is_dir():
            return candidate
    return None


REAL_DB = _find_real_db()


@pytest.fixture(scope="session")
def plumora():
    import _plumora

    return _plumora
