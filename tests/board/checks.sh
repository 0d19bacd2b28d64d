# The checks' vocabulary of the emulated board's scripts, sourced by each
# after it sets name (its own), board (scripts/board.sh), work and
# failures=0.
die() {
    echo "$name: $*" >&2
    exit 2
}
result() { # result PASS|FAIL TEXT
    echo "$1: $2"
    [[ $1 == PASS ]] || failures=$((failures + 1))
}
check() { # check TEXT CONDITION (evaluated)
    if eval "$2"; then result PASS "$1"; else result FAIL "$1"; fi
}
indent() { sed 's/^/   | /'; }
guest() { "$board" run "$work/machine" "$1"; }
