#!/usr/bin/env bash
# Formats every C++ source with the project's .clang-format.
#   scripts/format.sh          rewrite the files in place
#   scripts/format.sh --check  list unformatted files and fail, changing nothing
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.h' '*.cpp')
if [[ ${1:-} == --check ]]; then
    clang-format --dry-run --Werror "${files[@]}"
else
    clang-format -i "${files[@]}"
fi
