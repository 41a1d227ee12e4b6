#!/usr/bin/env bash
# Installs what building and testing need: Python build and test packages from
# PyPI, and the Catch2 headers from Debian when they are missing (as root).
set -euo pipefail
python3 -m pip install --quiet --disable-pip-version-check \
    "pybind11>=3" "scikit-build-core>=0.10" "cmeel-eigen>=3.4" "cmake>=3.20" ninja \
    "numpy>=1.24" "pytest>=8"
if [ ! -f /usr/include/catch2/catch.hpp ] && [ ! -f /usr/local/include/catch2/catch.hpp ]; then
    if [ "$(id -u)" = 0 ]; then
        apt-get update -qq && apt-get install -y -qq catch2 >/dev/null
    else
        echo "Catch2 2.x headers are missing: install Debian's 'catch2' package." >&2
        exit 1
    fi
fi
