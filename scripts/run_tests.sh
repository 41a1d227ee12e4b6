#!/usr/bin/env bash
# Runs every test: the native Catch2 runner under ctest, then the pytest suite
# against a fresh installation of the package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
cmake -S . -B build/native-tests -G Ninja -DPLUMORA_BUILD_TESTS=ON -DPLUMORA_BUILD_PYTHON=OFF >/dev/null
cmake --build build/native-tests -j "$jobs"
ctest --test-dir build/native-tests --output-on-failure -j "$jobs"
python3 -m pip install --quiet --disable-pip-version-check --no-build-isolation .
python3 -m pytest "$@"
