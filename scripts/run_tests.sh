#!/usr/bin/env bash
# Runs every test: the native Catch2 runner under ctest, then the pytest suite
# against a fresh installation of the package in the project's environment
# .venv (see setup.sh; Debian's catch2 is installed when missing, as root).
# Arguments go to pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
plumora_setup --catch2 --test
echo "Building the native test runner (C++; about 1.5 minutes the first time on 2 cores)"
cmake -S . -B build/native-tests -G Ninja -DPLUMORA_BUILD_TESTS=ON -DPLUMORA_BUILD_PYTHON=OFF >/dev/null
cmake --build build/native-tests
echo "Running the native tests"
ctest --test-dir build/native-tests --output-on-failure -j "$PLUMORA_JOBS"
echo "Building the C++ extension and installing plumora[test,examples] into .venv (pip; about a minute the first time on 2 cores)"
python -m pip install -v --no-build-isolation ".[test,examples]"
echo "Running pytest"
python -m pytest "$@"
