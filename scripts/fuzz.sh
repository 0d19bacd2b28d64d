#!/usr/bin/env bash
# Runs every fuzz target for a set time (default 30 s each) with a kept corpus.
#   scripts/fuzz.sh [SECONDS] [--merge]
# Each target starts from its seed corpus in fuzz/corpus/<target> and keeps
# what it finds in build/fuzz/corpus/<target> between runs. --merge folds the
# new inputs that add coverage back into fuzz/corpus/<target>, to be committed
# after a long campaign. A finding stops the run with a non-zero exit; the
# crashing input is left in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
merge=${2:-}

cmake --preset fuzz -DORVEL_WERROR=ON >/dev/null
cmake --build --preset fuzz

mkdir -p build/fuzz/artifacts
for seeds in fuzz/corpus/*/; do
    target=$(basename "$seeds")
    kept=build/fuzz/corpus/$target
    mkdir -p "$kept"
    echo "fuzz: $target for ${seconds}s"
    log=build/fuzz/$target.log
    if ! "build/fuzz/fuzz/$target" -max_total_time="$seconds" -max_len=1024 -print_final_stats=1 \
        -artifact_prefix=build/fuzz/artifacts/ "$kept" "$seeds" >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "fuzz: $target found a fault (full output: $log)" >&2
        exit 1
    fi
    grep -E '^(Done|stat::(number_of_executed_units|average_exec_per_sec|new_units_added))' "$log"
    if [[ $merge == --merge ]]; then
        "build/fuzz/fuzz/$target" -merge=1 -max_len=1024 "$seeds" "$kept" 2>&1 | tail -n 1
    fi
done
