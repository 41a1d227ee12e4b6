"""The pure-Python package `plumora` around the extension module."""

import email.parser
import os
import subprocess
import sys

import pytest

from conftest import REPO

import plumora as package


def test_version_is_the_one_the_build_backend_gives_the_distribution(tmp_path):
    # The metadata pip installs, prepared by the project's own build backend
    # from this checkout (nothing is compiled for it).
    pytest.importorskip("scikit_build_core", reason="the build backend prepares the metadata")
    code = ("import sys, scikit_build_core.build as backend; "
            "print(backend.prepare_metadata_for_build_wheel(sys.argv[1]))")
    run = subprocess.run([sys.executable, "-c", code, str(tmp_path)], cwd=REPO, capture_output=True, text=True,
                         check=False, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert run.returncode == 0, run.stderr
    metadata = (tmp_path / run.stdout.strip().splitlines()[-1] / "METADATA").read_text(encoding="utf-8")
    assert email.parser.Parser().parsestr(metadata)["Version"] == package.__version__
