#!/usr/bin/env bash
# Sets up the project's environment .venv (see setup.sh), builds and installs
# the package with its examples extra (SciPy, matplotlib) into it, and runs
# examples/fit_spectrum.py: a soil-like plasma simulated from the atomic data
# in data/, fitted back from a wrong start; it prints the fit and the
# strongest lines and writes a plot (build/examples/fit_spectrum.png unless
# --output is given). Arguments go to the example. PLUMORA_SKIP_INSTALL=1
# skips the set-up and runs the example with whatever python3 comes first on
# PATH, which must import plumora (e.g. an activated .venv with
# PYTHONPATH=build/dev:. for the development build and the package beside it).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${PLUMORA_SKIP_INSTALL:-0}" != 1 ]; then
    . scripts/setup.sh
    plumora_setup
    echo "Building the C++ extension and installing plumora[examples] into .venv (pip; about a minute the first time on 2 cores)"
    python -m pip install -v --no-build-isolation ".[examples]"
    echo "Running examples/fit_spectrum.py"
    exec python examples/fit_spectrum.py "$@"
fi
exec python3 examples/fit_spectrum.py "$@"
