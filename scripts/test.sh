#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite in a
# debug build, the same suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the threaded parts (containers, GPIO lines, the
# link) under ThreadSanitizer, the tests that need no sandbox cross-built for
# arm64 and run under qemu-user, the build with each other release's
# compiler (Debian 13's GCC 14, in a clean root of that release, see
# scripts/build_root.sh) and its tests that need no sandbox, a brief run of
# every fuzz target, two builds of the packages of every release compared
# bit for bit, each release's packages installed on it, and at last Debian
# 12's arm64 packages on the emulated board (tests/board/run.sh; its
# images are built from the Debian archive once and cached, see
# scripts/board.sh). ORVEL_SKIP_BOARD=1 leaves the board out, and says so.
# After each of these steps tests/check_host_unchanged.sh compares this
# machine with its state after the set-up, and fails the run when anything
# outside the sandboxes changed. The sandboxed tests and the board need root
# (CI runs as root).
set -euo pipefail
cd "$(dirname "$0")/.."

# The emulated board's packages only when the board runs.
if [[ -n ${ORVEL_SKIP_BOARD:-} ]]; then
    scripts/setup.sh
else
    scripts/setup.sh board
fi
scripts/format.sh --check

# Whatever runs from here on leaves this machine as the set-up left it. A run
# that fails on its way still names what it changed.
host_before=$(mktemp)
host_compared=
host_unchanged() {
    host_compared=1
    tests/check_host_unchanged.sh compare "$host_before" "$1"
    host_compared=
}
end_run() {
    local status=$?
    if ((status != 0)) && [[ -z $host_compared ]]; then
        tests/check_host_unchanged.sh compare "$host_before" "the failed run" || true
    fi
    rm -f "$host_before"
    exit "$status"
}
trap end_run EXIT
tests/check_host_unchanged.sh snapshot "$host_before"

# Any sanitizer report fails the run at once.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

for preset in debug asan; do
    echo "== $preset build"
    cmake --preset "$preset" -DORVEL_WERROR=ON >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
    host_unchanged "the $preset build and suite"
done

echo "== tsan build"
threaded_tests=(test_list test_queue test_linux_gpio test_UART_link test_network)
cmake --preset tsan -DORVEL_WERROR=ON >/dev/null
cmake --build --preset tsan --target "${threaded_tests[@]}"
ctest --preset tsan -R '^(List|Queue|Gpio_Test|Gpio_Sim_Test|Link_Test|Network_Board_Threads)\.'
host_unchanged "the tsan build and tests"

echo "== arm64 build (tests under qemu-user)"
cmake --preset arm64 -DORVEL_WERROR=ON >/dev/null
cmake --build --preset arm64
ctest --preset arm64
host_unchanged "the arm64 build and tests"

# The releases other than this host's, each with its own compiler and
# libraries: -Werror, and the tests that need no sandbox.
host_release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
mapfile -t releases < <(scripts/build_root.sh releases)
for entry in "${releases[@]}"; do
    read -r release number <<<"$entry"
    [[ $release != "$host_release" ]] || continue
    echo "== Debian $number build (tests without the sandbox, in its root)"
    # shellcheck disable=SC2016 # the root's shell expands its own arguments
    scripts/build_root.sh run "$release" sh -ec 'g++ --version | head -n 1
        cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVEL_WERROR=ON -DORVEL_SANDBOX_TESTS=OFF >/dev/null
        cmake --build "$1"
        ctest --test-dir "$1" -j2 --output-on-failure' sh "build/deb$number-debug"
    host_unchanged "the Debian $number build and tests"
done

echo "== fuzzing"
scripts/fuzz.sh "${FUZZ_SECONDS:-30}"
host_unchanged "the fuzzing"

# Two package builds of the committed state, from two clones, compared.
echo "== reproducible packages"
tests/package/check_reproducible.sh
host_unchanged "the package builds"
echo "== packages on their releases"
tests/package/check_release_packages.sh
host_unchanged "the packages' installs on their releases"

if [[ -n ${ORVEL_SKIP_BOARD:-} ]]; then
    echo "== emulated board: skipped (ORVEL_SKIP_BOARD is set)"
else
    echo "== emulated board"
    tests/board/run.sh
    host_unchanged "the emulated board's tests"
fi
