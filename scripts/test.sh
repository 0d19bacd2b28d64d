#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite in a
# debug build, the same suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then a brief run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/format.sh --check

# Any sanitizer report fails the run at once.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

for preset in debug asan; do
    echo "== $preset build"
    cmake --preset "$preset" -DORVEL_WERROR=ON >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done

echo "== fuzzing"
scripts/fuzz.sh "${FUZZ_SECONDS:-30}"
