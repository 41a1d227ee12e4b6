#!/usr/bin/env bash
# Runs the whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer:
# the native Catch2 tests under ctest, then pytest against the sanitized
# extension (with the sanitizer runtimes preloaded into the interpreter).
# Extra arguments go to pytest. Any report makes the run fail.
#
#   bash scripts/run_sanitized_tests.sh [pytest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build=build/sanitize
jobs=${PLUMORA_JOBS:-$(nproc)}
cxx=${CXX:-g++}

# Optimised enough to keep the suite quick, with debug info for the reports and
# bounds-checked standard containers.
cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="-D_GLIBCXX_ASSERTIONS" \
    -DPLUMORA_SANITIZE=ON -DPLUMORA_BUILD_TESTS=ON -DPLUMORA_BUILD_PYTHON=ON >/dev/null
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
ctest --test-dir "$build" --output-on-failure -j "$jobs"

# The interpreter is not instrumented, so the runtimes must be loaded first;
# its own allocations are never freed at exit, hence no leak detection there.
asan_runtime=$("$cxx" -print-file-name=libasan.so)
ubsan_runtime=$("$cxx" -print-file-name=libubsan.so)
export LD_PRELOAD="$asan_runtime $ubsan_runtime${LD_PRELOAD:+ $LD_PRELOAD}"
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:abort_on_error=1:strict_string_checks=1:check_initialization_order=1"
export PYTHONPATH="$PWD/$build${PYTHONPATH:+:$PYTHONPATH}"
python3 -m pytest -p no:cacheprovider "$@"
