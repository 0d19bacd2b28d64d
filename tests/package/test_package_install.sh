#!/usr/bin/env bash
# Packages this build with CPack and installs the package with dpkg into a
# throw-away root (its own dpkg database; the maintainer scripts run with
# DPKG_ROOT set), then checks the files, the unit, its enablement, the
# programs from their installed places, and removal.
#   test_package_install.sh BUILD_DIR SOURCE_DIR SANDBOX
# Exits 77 (skipped) without root: dpkg installs files owned by root.
set -euo pipefail
build=$1 source=$2 sandbox=$3

if [[ $(id -u) -ne 0 ]]; then
    echo "skipped: installing a package needs root"
    exit 77
fi

work=$(mktemp -d)
daemon=
cleanup() {
    [[ -z $daemon ]] || kill "$daemon" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work/package"/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "cpack made no single .deb"
deb=${debs[0]}

# Stand-ins that record any call: an install into another root must neither
# reload nor start anything on this machine.
mkdir "$work/fakes"
for tool in systemctl deb-systemd-invoke; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$work/calls" >"$work/fakes/$tool"
    chmod 755 "$work/fakes/$tool"
done

root=$work/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers" "$root/usr/local"
touch "$admin/status" "$admin/available"
# The root holds none of the package's dependencies; the maintainer scripts
# run here (chrootless), with this machine's tools.
dpkg_root() {
    PATH="$work/fakes:$PATH" dpkg --root="$root" --log="$work/dpkg.log" \
        --force-script-chrootless --force-depends "$@" >>"$work/dpkg.out" 2>&1 ||
        { cat "$work/dpkg.out" >&2; fail "dpkg $*"; }
}

dpkg_root --install "$deb"
status=$(dpkg-query --admindir="$admin" -W -f='${Status}' orvel-hostd)
[[ $status == "install ok installed" ]] || fail "package status after install: $status"

# Exactly these files, nothing of the tests and nothing under /usr/local.
expected=(
    usr/bin/orvel-bmc
    usr/bin/orvel-netcfg
    usr/lib/systemd/system/orvel-hostd.service
    usr/sbin/orvel-hostd
    usr/share/doc/orvel-hostd/README.md
    usr/share/doc/orvel-hostd/changelog.gz
    usr/share/doc/orvel-hostd/copyright
    usr/share/man/man1/orvel-bmc.1.gz
    usr/share/man/man1/orvel-netcfg.1.gz
    usr/share/man/man8/orvel-hostd.8.gz
)
[[ ! -f $source/docs/OPERATING.md ]] || expected+=(usr/share/doc/orvel-hostd/OPERATING.md)
actual=$(cd "$root" && find usr -type f | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
[[ $actual == "$wanted" ]] || fail "installed files differ: $(diff <(echo "$wanted") <(echo "$actual"))"
for program in usr/sbin/orvel-hostd usr/bin/orvel-bmc usr/bin/orvel-netcfg; do
    [[ -x $root/$program ]] || fail "$program is not executable"
done
cmp -s "$source/README.md" "$root/usr/share/doc/orvel-hostd/README.md" || fail "README.md differs from the source"

# The postinst enabled the unit in the root and made the overlay data
# directory, and touched nothing outside.
unit=/usr/lib/systemd/system/orvel-hostd.service
wants=$root/etc/systemd/system/multi-user.target.wants/orvel-hostd.service
[[ -L $wants && $(readlink "$wants") == "$unit" ]] || fail "the unit is not enabled: $(ls -l "$wants" 2>&1)"
[[ -d $root/usr/local/share/orvel/efi_entry ]] || fail "postinst made no /usr/local/share/orvel/efi_entry"
[[ ! -e $work/calls ]] || fail "the maintainer scripts called this machine's services: $(cat "$work/calls")"

# The unit verifies clean with the installed daemon at its path.
out=$("$sandbox" --bind "$root/usr/sbin/orvel-hostd:/usr/sbin/orvel-hostd" -- \
    systemd-analyze verify --man=no "$root$unit" 2>&1) || fail "systemd-analyze verify: $out"
[[ -z $out ]] || fail "systemd-analyze verify: $out"

# The manual pages read without a warning from their installed places.
for page in man1/orvel-bmc.1 man1/orvel-netcfg.1 man8/orvel-hostd.8; do
    name=${page#*/}
    out=$(MANWIDTH=80 man --warnings -l "$root/usr/share/man/$page.gz" 2>&1 >/dev/null) || fail "man $name: $out"
    [[ -z $out ]] || fail "man $name: $out"
    MANWIDTH=80 man -l "$root/usr/share/man/$page.gz" 2>/dev/null | grep -q "^NAME" || fail "man $name shows no NAME"
done

# The tools answer --help from their installed places.
for program in usr/bin/orvel-bmc usr/bin/orvel-netcfg; do
    out=$("$root/$program" --help 2>&1) || fail "$program --help: $out"
    grep -q '^Usage: ' <<<"$out" || fail "$program --help printed no usage: $out"
done
# orvel-bmc on a serial line (the sandbox's pty), and on the simulated board:
# the package holds nothing of the simulation, and needs nothing of it.
out=$("$sandbox" --tty -- "$root/usr/bin/orvel-bmc" --device /dev/ttyAMA1 --duration 1 2>&1) ||
    fail "orvel-bmc --device: $out"
grep -q '^LINE .* /dev/ttyAMA1 at 19200 baud 8N1$' <<<"$out" || fail "orvel-bmc --device: $out"
out=$("$sandbox" --tty --gpio -- "$root/usr/bin/orvel-bmc" --sim --duration 1 2>&1) || fail "orvel-bmc --sim: $out"
grep -q '^GPIO .* cpu uart ready=low$' <<<"$out" || fail "orvel-bmc --sim: $out"

# The daemon starts without the board and stays up. A boot manager that
# fails at once keeps it away from this machine's boot entries.
if [[ -e /dev/ttyAMA1 ]]; then
    echo "note: this machine has the board's serial port; the daemon is not started"
else
    mkdir "$work/tools"
    printf '#!/bin/sh\nexit 1\n' >"$work/tools/efibootmgr"
    chmod 755 "$work/tools/efibootmgr"
    # Nor does it talk to a service manager this test may run under.
    env -u NOTIFY_SOCKET -u WATCHDOG_USEC -u WATCHDOG_PID PATH="$work/tools:/usr/sbin:/usr/bin:/sbin:/bin" \
        "$root/usr/sbin/orvel-hostd" >"$work/daemon.out" 2>"$work/daemon.err" &
    daemon=$!
    for _ in $(seq 100); do
        grep -q 'Tessark ORVEL Host Side Daemon' "$work/daemon.out" && break
        sleep 0.1
    done
    grep -q 'Tessark ORVEL Host Side Daemon' "$work/daemon.out" ||
        fail "no banner from the installed daemon: $(cat "$work/daemon.out" "$work/daemon.err")"
    sleep 2
    kill -0 "$daemon" 2>/dev/null || fail "the installed daemon ended: $(cat "$work/daemon.out" "$work/daemon.err")"
    kill "$daemon"
    wait "$daemon" 2>/dev/null || true
    daemon=
fi

# Purging removes the files and the enablement, and the overlay data
# directory only when it is empty.
dpkg_root --purge orvel-hostd
[[ -z $(cd "$root" && find usr -type f) ]] || fail "files left after purge: $(cd "$root" && find usr -type f)"
[[ ! -e $wants && ! -L $wants ]] || fail "the unit is still enabled after purge"
[[ ! -e $root/usr/local/share/orvel ]] || fail "the empty overlay data directory is left after purge"

dpkg_root --install "$deb"
echo board >"$root/usr/local/share/orvel/efi_entry/data.bin"
dpkg_root --purge orvel-hostd
[[ -f $root/usr/local/share/orvel/efi_entry/data.bin ]] || fail "purge removed the board's overlay data"
[[ ! -e $work/calls ]] || fail "the maintainer scripts called this machine's services: $(cat "$work/calls")"

echo "installed, checked and purged ${deb##*/}"
