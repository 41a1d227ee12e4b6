# Prepares the project's own Python environment. The other scripts source it
# from the repository root and call its function:
#
#   . scripts/setup.sh && plumora_setup [--catch2] [--test]
#
# (`bash scripts/setup.sh [--catch2] [--test]` does the installing alone.)
#
# - .venv at the repository root, made with `python3 -m venv` and reused when
#   it works; nothing is installed into the system Python. Debian's python3
#   needs its python3.X-venv package for that; as root it is installed with
#   apt-get, otherwise the script says so and stops.
# - Into .venv: the build tools (pybind11, scikit-build-core, cmeel-eigen,
#   cmake, ninja) and NumPy; with --test also pytest, SciPy and matplotlib.
# - With --catch2, Debian's Catch2 2.x headers for the native tests (apt-get,
#   as root) when they are missing.
#
# Afterwards .venv/bin comes first on PATH, pip keeps no cache, and temporary
# files and matplotlib's cache stay under build/, so that nothing but the
# packages above is written outside the repository. PLUMORA_JOBS (default:
# the number of usable cores) sets the parallel compile jobs.

plumora_setup() {
    local catch2=0 test_tools=0 option
    for option in "$@"; do
        case "$option" in
            --catch2) catch2=1 ;;
            --test) test_tools=1 ;;
            *) echo "setup.sh: unknown option $option" >&2; return 2 ;;
        esac
    done
    local root=$PWD

    export PIP_NO_CACHE_DIR=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1
    export TMPDIR="$root/build/tmp" MPLCONFIGDIR="$root/build/matplotlib"
    mkdir -p "$TMPDIR" "$MPLCONFIGDIR"
    export PLUMORA_JOBS=${PLUMORA_JOBS:-$(nproc)}
    export CMAKE_BUILD_PARALLEL_LEVEL=$PLUMORA_JOBS

    if ! { [ -x .venv/bin/python ] && .venv/bin/python -m pip --version >/dev/null 2>&1; }; then
        if ! command -v python3 >/dev/null; then
            echo "python3 is missing: install Python 3.11 or later (Debian: apt-get install python3 python3-venv)." >&2
            return 1
        fi
        local version
        version=$(python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
        if ! python3 -c 'import ensurepip, venv' 2>/dev/null; then
            if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
                echo "Installing Debian's python$version-venv (apt-get), which python3 -m venv needs"
                apt-get update -qq
                DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "python$version-venv" >/dev/null ||
                    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq python3-venv >/dev/null || true
            fi
            if ! python3 -c 'import ensurepip, venv' 2>/dev/null; then
                echo "python3 ($version) cannot create virtual environments: install Debian's" \
                     "'python$version-venv' package (apt-get install python$version-venv) and run again." >&2
                return 1
            fi
        fi
        echo "Creating the Python environment .venv (python3 $version -m venv)"
        rm -rf .venv
        python3 -m venv .venv
    fi

    local packages=("pybind11>=3" "scikit-build-core>=0.10" "cmeel-eigen>=3.4" "cmake>=3.20" ninja "numpy>=1.24")
    if [ "$test_tools" = 1 ]; then
        packages+=("pytest>=8" scipy matplotlib)
    fi
    if ! .venv/bin/python - "${packages[@]}" <<'PY' 2>/dev/null; then
# Exit status 0 when every requirement is already met in this environment.
import sys
from importlib.metadata import PackageNotFoundError, version

from packaging.requirements import Requirement

for text in sys.argv[1:]:
    requirement = Requirement(text)
    try:
        found = version(requirement.name)
    except PackageNotFoundError:
        sys.exit(1)
    if not requirement.specifier.contains(found, prereleases=True):
        sys.exit(1)
PY
        echo "Installing into .venv: ${packages[*]} (pip, from PyPI; under a minute the first time)"
        .venv/bin/python -m pip install "${packages[@]}"
    fi

    if [ "$catch2" = 1 ] && [ ! -f /usr/include/catch2/catch.hpp ] && [ ! -f /usr/local/include/catch2/catch.hpp ]; then
        if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
            echo "Installing Debian's catch2 headers for the native tests (apt-get)"
            apt-get update -qq
            DEBIAN_FRONTEND=noninteractive apt-get install -y -qq catch2 >/dev/null
        else
            echo "Catch2 2.x headers are missing: install Debian's 'catch2' package (apt-get install catch2)." >&2
            return 1
        fi
    fi

    export VIRTUAL_ENV="$root/.venv"
    export PATH="$VIRTUAL_ENV/bin:$PATH"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    cd "$(dirname "$0")/.."
    plumora_setup "$@"
fi
