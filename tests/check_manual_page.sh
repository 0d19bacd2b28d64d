#!/usr/bin/env bash
# A manual page reads without a warning from man, and names every option
# that its program's --help lists.
#   check_manual_page.sh PAGE [PROGRAM]
set -euo pipefail
page=$1 program=${2:-}

warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[[ -z $warnings ]] || { echo "man ${page##*/}: $warnings" >&2; exit 1; }
[[ -n $program ]] || exit 0

help=$("$program" --help)
options=$(grep -oE '(^|[[:space:](|,])--[a-z][a-z-]*' <<<"$help" | grep -oE -- '--[a-z-]+' | sort -u)
[[ -n $options ]] || { echo "${program##*/} --help lists no option" >&2; exit 1; }
# roff writes a hyphen as \-.
text=$(sed 's/\\-/-/g' "$page")
missing=()
for option in $options; do
    grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" <<<"$text" || missing+=("$option")
done
[[ ${#missing[@]} -eq 0 ]] || { echo "${page##*/} does not name: ${missing[*]}" >&2; exit 1; }
echo "${page##*/}: $(wc -w <<<"$options") options, no warnings"
