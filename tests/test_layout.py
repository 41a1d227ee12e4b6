"""The source folders depend on each other one way, in the order the data
flows through the system: a file includes project headers only from its own
folder and the folders before it."""

import pathlib
import re

import pytest

SRC = pathlib.Path(__file__).resolve().parent.parent / "src"
ORDER = ["atomic", "plasma", "instruments", "fitting", "flat", "derivatives", "python"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/', re.MULTILINE)


def test_every_source_folder_has_a_place_in_the_order():
    assert sorted(p.name for p in SRC.iterdir() if p.is_dir()) == sorted(ORDER)


@pytest.mark.parametrize("folder", ORDER)
def test_includes_point_only_back_along_the_order(folder):
    allowed = set(ORDER[: ORDER.index(folder) + 1])
    upward = [
        f"{path.relative_to(SRC)} includes {name}/"
        for path in sorted((SRC / folder).glob("*.[hc]pp"))
        for name in INCLUDE.findall(path.read_text(encoding="utf-8"))
        if name not in allowed
    ]
    assert not upward
