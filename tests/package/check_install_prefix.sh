#!/usr/bin/env bash
# `cmake --install` of the daemon's component under several prefixes: each
# unit runs the program at the path where this install put it, and the
# package's prefix keeps the package's paths (/usr/bin, /usr/sbin).
#   check_install_prefix.sh BUILD_DIR
# Installs into a temporary directory (DESTDIR), removed at the end.
set -euo pipefail
build_dir=$1
root=$(mktemp -d /tmp/orvel-install-prefix.XXXXXX)
trap 'rm -rf "$root"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The program a unit's ExecStart= runs.
exec_start() { sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$1"; }

check() { # check PREFIX SBINDIR BINDIR: ... under DESTDIR
    local prefix=$1 dest=$root/${1//\//_}
    DESTDIR=$dest cmake --install "$build_dir" --prefix "$prefix" --component daemon >"$root/install.log" 2>&1 ||
        fail "cmake --install --prefix $prefix: $(tail -5 "$root/install.log")"
    local units=$dest$prefix/lib/systemd/system
    [[ $(exec_start "$units/orvel-hostd.service") == "$2/orvel-hostd" ]] ||
        fail "prefix $prefix: orvel-hostd.service runs $(exec_start "$units/orvel-hostd.service"), not $2/orvel-hostd"
    [[ $(exec_start "$units/orvel-netcfg-revert.service") == "$3/orvel-netcfg" ]] ||
        fail "prefix $prefix: orvel-netcfg-revert.service runs" \
            "$(exec_start "$units/orvel-netcfg-revert.service"), not $3/orvel-netcfg"
    for program in "$2/orvel-hostd" "$3/orvel-netcfg"; do
        [[ -x $dest$program ]] || fail "prefix $prefix: no program at $program, which a unit runs"
    done
    echo "prefix $prefix: the units run $2/orvel-hostd and $3/orvel-netcfg"
}

check /usr/local /usr/local/sbin /usr/local/bin
check /opt/orvel /opt/orvel/sbin /opt/orvel/bin
check /usr /usr/sbin /usr/bin
