#!/usr/bin/env bash
# Fuzzes the database readers with libFuzzer for a bounded time (default 180 s):
# builds the target with clang, ASan and UBSan in build/fuzz, then runs it on
# the seeds of tests/fuzz/corpus. New corpus entries go to build/fuzz/corpus,
# a crashing or hanging input to build/fuzz/artifacts/. Extra arguments go to
# the fuzzer; input files given instead are replayed one by one.
#
#   bash scripts/run_fuzzer.sh [seconds] [libFuzzer arguments]
#   bash scripts/run_fuzzer.sh 0 build/fuzz/artifacts/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-180}
shift || true

find_clang() {
    for candidate in clang++ clang++-19 clang++-18 clang++-17 clang++-16 clang++-15 clang++-14; do
        if command -v "$candidate" >/dev/null; then echo "$candidate"; return; fi
    done
}
clang=$(find_clang)
if [ -z "$clang" ] || ! echo 'int LLVMFuzzerTestOneInput(const char*, long) { return 0; }' |
        "$clang" -x c++ -fsanitize=fuzzer - -o /dev/null 2>/dev/null; then
    if [ "$(id -u)" = 0 ]; then
        # Debian's clang with its compiler runtime, which holds libFuzzer.
        apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-14 libclang-rt-14-dev >/dev/null
        clang=clang++-14
    else
        echo "libFuzzer is missing: install Debian's 'clang' and its 'libclang-rt-*-dev'." >&2
        exit 1
    fi
fi
. scripts/setup.sh
plumora_setup

build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER="$clang" -DCMAKE_CXX_FLAGS="-D_GLIBCXX_ASSERTIONS" \
    -DPLUMORA_BUILD_FUZZERS=ON -DPLUMORA_BUILD_PYTHON=OFF >/dev/null
cmake --build "$build" --target fuzz_database_reader
mkdir -p "$build/corpus" "$build/artifacts"

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
fuzzer="$build/tests/fuzz/fuzz_database_reader"
if [ $# -gt 0 ] && [ -f "$1" ]; then
    exec "$fuzzer" "$@"  # replay the given inputs
fi
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -dict=tests/fuzz/database.dict -artifact_prefix="$build/artifacts/" \
    -print_final_stats=1 "$@" "$build/corpus" tests/fuzz/corpus
