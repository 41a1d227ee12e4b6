#!/usr/bin/env bash
# Runs the whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer:
# the native Catch2 tests under ctest, then pytest against the sanitized
# extension (with the sanitizer runtimes preloaded into the interpreter of
# the project's environment .venv, see setup.sh).
# Extra arguments go to pytest. Any report makes the run fail.
#
#   bash scripts/run_sanitized_tests.sh [pytest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
plumora_setup --catch2 --test

build=${PLUMORA_SANITIZE_BUILD_DIR:-build/sanitize}
build_type=${PLUMORA_SANITIZE_BUILD_TYPE:-Debug}
jobs=$PLUMORA_JOBS  # set by plumora_setup
cxx=${CXX:-g++}
user_asan_options=${ASAN_OPTIONS:-}
user_ubsan_options=${UBSAN_OPTIONS:-}

echo "Building the library, the native test runner and the extension with the sanitizers ($cxx, $build_type at -O1, in $build)"
# Debug (Eigen's index checks on, bounds-checked standard containers) at -O1:
# unoptimised code makes the derivative tests run several times longer under
# the sanitizers than -O1 takes to compile, and -O2 compiles much slower still.
cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE="$build_type" \
    -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="-D_GLIBCXX_ASSERTIONS -O1" \
    -DPLUMORA_SANITIZE=ON -DPLUMORA_BUILD_TESTS=ON -DPLUMORA_BUILD_PYTHON=ON >/dev/null
cmake --build "$build" -j "$jobs"

# Allocation stacks cut to 8 frames: recording the default 30 for every
# allocation of a deep recursion (the FFT's) is what makes it slow.
asan_options="allocator_may_return_null=1:abort_on_error=1:malloc_context_size=8:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1"
export ASAN_OPTIONS="$asan_options:detect_leaks=1${user_asan_options:+:$user_asan_options}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${user_ubsan_options:+:$user_ubsan_options}"
echo "Running the native tests under the sanitizers"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

# The interpreter is not instrumented, so the runtimes must be loaded first;
# its own allocations are never freed at exit, hence no leak detection there.
extension=$(ls "$build"/_plumora*.so)
if ! ldd "$extension" | grep libasan >/dev/null; then
    echo "$extension is not linked against AddressSanitizer" >&2
    exit 1
fi
asan_runtime=$("$cxx" -print-file-name=libasan.so)
ubsan_runtime=$("$cxx" -print-file-name=libubsan.so)
export LD_PRELOAD="$asan_runtime $ubsan_runtime${LD_PRELOAD:+ $LD_PRELOAD}"
export ASAN_OPTIONS="$asan_options:detect_leaks=0${user_asan_options:+:$user_asan_options}"
export PYTHONPATH="$PWD/$build${PYTHONPATH:+:$PYTHONPATH}"
echo "Running pytest against the sanitized extension"
python -m pytest -p no:cacheprovider "$@"
