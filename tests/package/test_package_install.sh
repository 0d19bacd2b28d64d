#!/usr/bin/env bash
# Packages this build with CPack and installs the two packages with dpkg into
# throw-away roots (each with its own dpkg database; the maintainer scripts
# run with DPKG_ROOT set): the tools package alone, the daemon's alone, both,
# and then removal and purge, also with /usr/local read-only. Checks the
# files, the fields, the unit, its condition and enablement, the overlay data
# directories, and the programs from their installed places.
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
pass() { echo "PASS: $*"; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
made=("$work/package"/*.deb)
hostd_deb=$(echo "$work/package"/orvel-hostd_*.deb)
tools_deb=$(echo "$work/package"/orvel-tools_*.deb)
[[ ${#made[@]} -eq 2 && -f $hostd_deb && -f $tools_deb ]] ||
    fail "cpack made other packages than orvel-hostd and orvel-tools: ${made[*]##*/}"

# --- the packages' fields ------------------------------------------------------
field() { dpkg-deb -f "$1" "$2"; }
version=$(field "$tools_deb" Version)
[[ $(field "$hostd_deb" Version) == "$version" ]] || fail "the two packages' versions differ"
[[ $(field "$hostd_deb" Recommends) == "orvel-tools (= $version)" ]] ||
    fail "orvel-hostd recommends: $(field "$hostd_deb" Recommends)"
grep -qw efibootmgr <<<"$(field "$hostd_deb" Depends)" || fail "orvel-hostd does not depend on efibootmgr"
# The BMC-side computer gets nothing of the daemon's: neither the daemon nor
# the boot manager, nor any maintainer script that could enable a service.
tools_depends=$(field "$tools_deb" Depends)
! grep -q 'efibootmgr\|orvel-hostd' <<<"$tools_depends" || fail "orvel-tools depends on: $tools_depends"
grep -q 'libc6' <<<"$tools_depends" || fail "orvel-tools has no library dependencies: $tools_depends"
tools_control=$(dpkg-deb --ctrl-tarfile "$tools_deb" | tar -t)
! grep -qE '(^|/)(preinst|postinst|prerm|postrm)$' <<<"$tools_control" ||
    fail "orvel-tools has maintainer scripts: $tools_control"
pass "fields: orvel-hostd $version depends on efibootmgr and recommends orvel-tools (= $version); orvel-tools: $tools_depends, no maintainer scripts"

# Stand-ins that record any call: an install into another root must neither
# reload nor start anything on this machine.
mkdir "$work/fakes"
for tool in systemctl deb-systemd-invoke; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$work/calls" >"$work/fakes/$tool"
    chmod 755 "$work/fakes/$tool"
done

# new_root DIR: an empty root with its dpkg database and /usr/local.
root=
admin=
new_root() {
    root=$1 admin=$1/var/lib/dpkg
    mkdir -p "$admin/info" "$admin/updates" "$admin/triggers" "$root/usr/local"
    touch "$admin/status" "$admin/available"
}
# The root holds none of the packages' dependencies; the maintainer scripts
# run here (chrootless), with this machine's tools.
dpkg_root() {
    PATH="$work/fakes:$PATH" dpkg --root="$root" --log="$work/dpkg.log" \
        --force-script-chrootless --force-depends "$@" >>"$work/dpkg.out" 2>&1 ||
        { cat "$work/dpkg.out" >&2; fail "dpkg $*"; }
}
# The same with the root's /usr/local read-only (a read-only bind mount in a
# mount namespace of its own); a write there must fail first.
dpkg_root_ro_local() {
    local status=0
    # shellcheck disable=SC2016 # the inner shell expands its own arguments
    PATH="$work/fakes:$PATH" unshare -m --propagation private sh -c '
        mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" || exit 3
        if touch "$1/.written" 2>/dev/null; then rm -f "$1/.written"; exit 4; fi
        shift
        exec "$@"' sh "$root/usr/local" \
        dpkg --root="$root" --log="$work/dpkg.log" --force-script-chrootless --force-depends "$@" \
        >>"$work/dpkg.out" 2>&1 || status=$?
    case $status in
    0) ;;
    3) fail "could not bind /usr/local read-only" ;;
    4) fail "/usr/local stayed writable under its read-only bind" ;;
    *)
        cat "$work/dpkg.out" >&2
        fail "dpkg $* with /usr/local read-only (status $status)"
        ;;
    esac
}
status_of() { dpkg-query --admindir="$admin" -W -f='${Status}' "$1" 2>/dev/null || echo "not known"; }
installed_files() { (cd "$root" && find usr etc -type f -o -type l 2>/dev/null | sort); }
expect_files() { # expect_files WHAT FILE...
    local what=$1 wanted actual
    shift
    wanted=$(printf '%s\n' "$@" | sort)
    actual=$(installed_files | grep -v '^usr/local/' || true)
    [[ $actual == "$wanted" ]] || fail "$what: installed files differ: $(diff <(echo "$wanted") <(echo "$actual"))"
}
mode_of() { stat -c '%u:%g %a' "$1"; }

tools_files=(
    usr/bin/orvel-bmc
    usr/share/doc/orvel-tools/changelog.gz
    usr/share/doc/orvel-tools/copyright
    usr/share/man/man1/orvel-bmc.1.gz
)
hostd_files=(
    usr/bin/orvel-netcfg
    usr/lib/systemd/system/orvel-hostd.service
    usr/lib/systemd/system/orvel-netcfg-revert.service
    usr/sbin/orvel-hostd
    usr/share/doc/orvel-hostd/README.md
    usr/share/doc/orvel-hostd/changelog.gz
    usr/share/doc/orvel-hostd/copyright
    usr/share/man/man1/orvel-netcfg.1.gz
    usr/share/man/man8/orvel-hostd.8.gz
)
[[ ! -f $source/docs/OPERATING.md ]] || hostd_files+=(usr/share/doc/orvel-hostd/OPERATING.md)
unit=/usr/lib/systemd/system/orvel-hostd.service
revert_unit=/usr/lib/systemd/system/orvel-netcfg-revert.service
# Both units enabled: the daemon's, and the boot's revert of a tried change.
enabled_files=(etc/systemd/system/multi-user.target.wants/orvel-hostd.service
    etc/systemd/system/multi-user.target.wants/orvel-netcfg-revert.service)

# check_docs PACKAGE: its doc directory holds the source's copyright file and
# changelog, as Debian wants them.
check_docs() {
    local doc=$root/usr/share/doc/$1
    cmp -s "$source/packaging/debian/copyright" "$doc/copyright" || fail "$1: copyright differs from the source"
    zcat "$doc/changelog.gz" | cmp -s "$source/packaging/debian/changelog" - ||
        fail "$1: changelog.gz is not the source's changelog"
}
# check_manual_page PAGE: reads without a warning from its installed place.
check_manual_page() {
    local page=$1 name=${1#*/} out
    out=$(MANWIDTH=80 man --warnings -l "$root/usr/share/man/$page.gz" 2>&1 >/dev/null) || fail "man $name: $out"
    [[ -z $out ]] || fail "man $name: $out"
    MANWIDTH=80 man -l "$root/usr/share/man/$page.gz" 2>/dev/null | grep -q "^NAME" || fail "man $name shows no NAME"
}

# --- the tools package alone (the BMC-side computer) --------------------------
new_root "$work/tools-root"
dpkg_root --install "$tools_deb"
[[ $(status_of orvel-tools) == "install ok installed" ]] || fail "orvel-tools after install: $(status_of orvel-tools)"
[[ $(status_of orvel-hostd) == "not known" ]] || fail "orvel-hostd came with orvel-tools: $(status_of orvel-hostd)"
# Exactly these files: no daemon, no unit, no enablement, nothing under
# /usr/local.
expect_files "orvel-tools alone" "${tools_files[@]}"
[[ ! -e $root/etc ]] || fail "orvel-tools made files under /etc: $(find "$root/etc")"
[[ -z $(ls -A "$root/usr/local") ]] || fail "orvel-tools made $(ls -A "$root/usr/local") under /usr/local"
[[ -x $root/usr/bin/orvel-bmc ]] || fail "usr/bin/orvel-bmc is not executable"
check_docs orvel-tools
check_manual_page man1/orvel-bmc.1
out=$("$root/usr/bin/orvel-bmc" --help 2>&1) || fail "orvel-bmc --help: $out"
grep -q '^Usage: ' <<<"$out" || fail "orvel-bmc --help printed no usage: $out"
# orvel-bmc on a serial line (the sandbox's pty), and on the simulated board:
# the package holds nothing of the simulation, and needs nothing of it.
out=$("$sandbox" --tty -- "$root/usr/bin/orvel-bmc" --device /dev/ttyAMA1 --duration 1 2>&1) ||
    fail "orvel-bmc --device: $out"
grep -q '^LINE .* /dev/ttyAMA1 at 19200 baud 8N1$' <<<"$out" || fail "orvel-bmc --device: $out"
out=$("$sandbox" --tty --gpio -- "$root/usr/bin/orvel-bmc" --sim --duration 1 2>&1) || fail "orvel-bmc --sim: $out"
grep -q '^GPIO .* cpu uart ready=low$' <<<"$out" || fail "orvel-bmc --sim: $out"
dpkg_root --purge orvel-tools
expect_files "orvel-tools purged"
pass "orvel-tools alone: orvel-bmc and its manual page, no unit, nothing under /etc or /usr/local; purged"

# --- the daemon's package alone, on a machine without the board ---------------
new_root "$work/root"
dpkg_root --install "$hostd_deb"
[[ $(status_of orvel-hostd) == "install ok installed" ]] || fail "orvel-hostd after install: $(status_of orvel-hostd)"
expect_files "orvel-hostd alone" "${hostd_files[@]}" "${enabled_files[@]}"
for program in usr/sbin/orvel-hostd usr/bin/orvel-netcfg; do
    [[ -x $root/$program ]] || fail "$program is not executable"
done
cmp -s "$source/README.md" "$root/usr/share/doc/orvel-hostd/README.md" || fail "README.md differs from the source"
check_docs orvel-hostd

# The postinst enabled the unit in the root and touched nothing outside.
wants=$root/etc/systemd/system/multi-user.target.wants/orvel-hostd.service
[[ -L $wants && $(readlink "$wants") == "$unit" ]] || fail "the unit is not enabled: $(ls -l "$wants" 2>&1)"
revert_wants=$root/etc/systemd/system/multi-user.target.wants/orvel-netcfg-revert.service
[[ -L $revert_wants && $(readlink "$revert_wants") == "$revert_unit" ]] ||
    fail "the revert unit is not enabled: $(ls -l "$revert_wants" 2>&1)"
[[ ! -e $work/calls ]] || fail "the maintainer scripts called this machine's services: $(cat "$work/calls")"

# It made the overlay data directories as their parent is (root:root 0755
# in this root): nobody else may put boot data there.
for dir in share share/orvel share/orvel/efi_entry; do
    [[ -d $root/usr/local/$dir ]] || fail "postinst made no /usr/local/$dir"
    [[ $(mode_of "$root/usr/local/$dir") == "0:0 755" ]] ||
        fail "/usr/local/$dir is $(mode_of "$root/usr/local/$dir"), not 0:0 755 as /usr/local"
done
pass "orvel-hostd alone: its files, the unit enabled in the root, nothing started; /usr/local/share/orvel/efi_entry 0:0 755 as /usr/local"

# The unit verifies clean with the installed daemon at its path.
out=$("$sandbox" --bind "$root/usr/sbin/orvel-hostd:/usr/sbin/orvel-hostd" -- \
    systemd-analyze verify --man=no "$root$unit" 2>&1) || fail "systemd-analyze verify: $out"
[[ -z $out ]] || fail "systemd-analyze verify: $out"
out=$("$sandbox" --bind "$root/usr/bin/orvel-netcfg:/usr/bin/orvel-netcfg" -- \
    systemd-analyze verify --man=no "$root$revert_unit" 2>&1) || fail "systemd-analyze verify (revert unit): $out"
[[ -z $out ]] || fail "systemd-analyze verify (revert unit): $out"

# The unit runs only where the board's UART is: its conditions, as systemd
# evaluates them, fail without /dev/ttyAMA1 (so no start, and no efibootmgr)
# and hold with it (the sandbox's pty). Both in the sandbox, whose /dev has
# the port only with --tty and whose /run takes systemd-analyze's stamp.
conditions=$(sed -n '/^\[Unit\]/,/^\[/{/^Condition/p}' "$root$unit")
grep -qx 'ConditionPathExists=/dev/ttyAMA1' <<<"$conditions" ||
    fail "the unit has no ConditionPathExists=/dev/ttyAMA1 in [Unit]: ${conditions:-no conditions}"
mapfile -t condition_args <<<"$conditions"
if out=$("$sandbox" -- systemd-analyze condition "${condition_args[@]}" 2>&1); then
    fail "the unit's conditions hold without /dev/ttyAMA1: $out"
fi
grep -q 'ConditionPathExists=/dev/ttyAMA1 failed' <<<"$out" || fail "systemd-analyze condition: $out"
out=$("$sandbox" --tty -- systemd-analyze condition "${condition_args[@]}" 2>&1) ||
    fail "the unit's conditions fail with /dev/ttyAMA1: $out"
pass "the unit verifies; its conditions (${condition_args[*]}) fail without /dev/ttyAMA1 and hold with it"

# The manual pages read without a warning from their installed places.
check_manual_page man1/orvel-netcfg.1
check_manual_page man8/orvel-hostd.8
out=$("$root/usr/bin/orvel-netcfg" --help 2>&1) || fail "orvel-netcfg --help: $out"
grep -q '^Usage: ' <<<"$out" || fail "orvel-netcfg --help printed no usage: $out"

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

# --- both packages --------------------------------------------------------------
dpkg_root --install "$tools_deb"
expect_files "both packages" "${hostd_files[@]}" "${tools_files[@]}" "${enabled_files[@]}"
[[ $(status_of orvel-tools) == "install ok installed" ]] || fail "orvel-tools beside orvel-hostd: $(status_of orvel-tools)"
# An upgrade (the same package again) keeps the directories.
dpkg_root --install "$hostd_deb"
[[ -d $root/usr/local/share/orvel/efi_entry ]] || fail "an upgrade removed /usr/local/share/orvel/efi_entry"
pass "both packages: the files of each, side by side; an upgrade keeps the overlay data directories"

# --- removal and purge ----------------------------------------------------------
# Removal takes the empty overlay data directories (never /usr/local/share,
# which the FHS lists), and leaves the unit's enablement for a purge.
dpkg_root --remove orvel-hostd
[[ $(status_of orvel-hostd) == "deinstall ok config-files" ]] || fail "orvel-hostd after remove: $(status_of orvel-hostd)"
[[ ! -e $root/usr/local/share/orvel ]] || fail "removal left the empty /usr/local/share/orvel"
[[ -d $root/usr/local/share ]] || fail "removal took /usr/local/share"
# The enablement stays, masked, for a reinstallation.
expect_files "orvel-hostd removed" "${tools_files[@]}" "${enabled_files[@]}" \
    etc/systemd/system/orvel-hostd.service etc/systemd/system/orvel-netcfg-revert.service
for masked in orvel-hostd.service orvel-netcfg-revert.service; do
    [[ $(readlink "$root/etc/systemd/system/$masked") == /dev/null ]] || fail "the removed $masked is not masked"
done
dpkg_root --purge orvel-hostd
[[ $(status_of orvel-hostd) == "not known" ]] || fail "orvel-hostd after purge: $(status_of orvel-hostd)"
[[ ! -e $wants && ! -L $wants && ! -L $revert_wants ]] || fail "a unit is still enabled after purge"
expect_files "orvel-hostd purged" "${tools_files[@]}"
pass "removal takes the empty overlay data directories, not /usr/local/share; purge the enablement; orvel-tools stays"

# A change tried with orvel-netcfg --try and still pending keeps the package:
# nothing would revert it once the tool is gone. In this root, reached from
# outside, the removal refuses with the reason; purge never drops the record.
dpkg_root --install "$hostd_deb"
mkdir -p "$root/var/lib/orvel-netcfg/pending"
echo tried >"$root/var/lib/orvel-netcfg/pending/change"
: >"$work/dpkg.out"
if PATH="$work/fakes:$PATH" dpkg --root="$root" --log="$work/dpkg.log" --force-script-chrootless \
    --force-depends --remove orvel-hostd >"$work/dpkg.out" 2>&1; then
    fail "orvel-hostd was removed while a tried change was pending"
fi
grep -q "a network change tried with orvel-netcfg --try is pending in $root" "$work/dpkg.out" ||
    fail "the refused removal does not say why: $(cat "$work/dpkg.out")"
# Still installed (dpkg keeps the removal asked for).
[[ $(status_of orvel-hostd) == *" ok installed" ]] ||
    fail "orvel-hostd after the refused removal: $(status_of orvel-hostd)"
[[ -x $root/usr/bin/orvel-netcfg ]] || fail "the refused removal took orvel-netcfg"
rm -r "$root/var/lib/orvel-netcfg/pending"
dpkg_root --remove orvel-hostd
mkdir -p "$root/var/lib/orvel-netcfg/pending"
echo tried >"$root/var/lib/orvel-netcfg/pending/change"
: >"$work/dpkg.out"
dpkg_root --purge orvel-hostd
[[ $(cat "$root/var/lib/orvel-netcfg/pending/change") == tried ]] || fail "purge dropped a pending tried change"
grep -q "pending holds a network change tried with orvel-netcfg --try that was never reverted" \
    "$work/dpkg.out" || fail "purge kept the tried change without a word: $(cat "$work/dpkg.out")"
rm -r "$root/var/lib/orvel-netcfg"
pass "a pending tried change keeps the package on removal, with the reason, and purge keeps it"

# A board's data.bin keeps its directories through removal and purge.
dpkg_root --install "$hostd_deb"
echo board >"$root/usr/local/share/orvel/efi_entry/data.bin"
dpkg_root --purge orvel-hostd
[[ -f $root/usr/local/share/orvel/efi_entry/data.bin ]] || fail "purge removed the board's overlay data"
rm -r "$root/usr/local/share/orvel"

# With /usr/local read-only, removal and purge succeed; the directories stay,
# since nothing can remove them.
dpkg_root --install "$hostd_deb"
dpkg_root_ro_local --remove orvel-hostd
[[ $(status_of orvel-hostd) == "deinstall ok config-files" ]] ||
    fail "orvel-hostd after remove with /usr/local read-only: $(status_of orvel-hostd)"
dpkg_root_ro_local --purge orvel-hostd
[[ $(status_of orvel-hostd) == "not known" ]] ||
    fail "orvel-hostd after purge with /usr/local read-only: $(status_of orvel-hostd)"
[[ -d $root/usr/local/share/orvel/efi_entry ]] || fail "the read-only /usr/local lost a directory"
expect_files "orvel-hostd purged with /usr/local read-only" "${tools_files[@]}"
# And installing there makes nothing, and fails nothing.
rm -r "$root/usr/local/share/orvel"
dpkg_root_ro_local --install "$hostd_deb"
[[ $(status_of orvel-hostd) == "install ok installed" ]] ||
    fail "orvel-hostd after install with /usr/local read-only: $(status_of orvel-hostd)"
[[ ! -e $root/usr/local/share/orvel ]] || fail "a directory appeared on the read-only /usr/local"
dpkg_root --purge orvel-hostd orvel-tools
expect_files "both purged"
[[ ! -e $work/calls ]] || fail "the maintainer scripts called this machine's services: $(cat "$work/calls")"
pass "install, remove and purge succeed with /usr/local read-only; a board's data.bin stays"

# --- directories as their parent, whatever it is --------------------------------
new_root "$work/parent-root"
mkdir "$root/usr/local/share"
chown 0:12345 "$root/usr/local/share"
chmod 2750 "$root/usr/local/share"
dpkg_root --install "$hostd_deb"
for dir in share/orvel share/orvel/efi_entry; do
    [[ $(mode_of "$root/usr/local/$dir") == "0:12345 2750" ]] ||
        fail "/usr/local/$dir is $(mode_of "$root/usr/local/$dir"), not 0:12345 2750 as /usr/local/share"
done
dpkg_root --purge orvel-hostd
pass "under a /usr/local/share of 0:12345 2750 the directories are 0:12345 2750"

# A /usr/local that is a link (its own mode 0777) to a group-writable
# directory: the directories take the mode of the directory it leads to, and
# no write for others than its owner, which stays after a purge.
new_root "$work/linked-root"
rmdir "$root/usr/local"
mkdir -p "$root/srv/local"
chown 0:12345 "$root/srv/local"
chmod 0775 "$root/srv/local"
ln -s ../srv/local "$root/usr/local"
dpkg_root --install "$hostd_deb"
for dir in share share/orvel share/orvel/efi_entry; do
    [[ $(mode_of "$root/usr/local/$dir") == "0:12345 755" ]] ||
        fail "under a linked /usr/local, /usr/local/$dir is $(mode_of "$root/usr/local/$dir"), not 0:12345 755"
done
dpkg_root --purge orvel-hostd
[[ $(mode_of "$root/srv/local/share") == "0:12345 755" ]] ||
    fail "after a purge under a linked /usr/local, /usr/local/share is $(mode_of "$root/srv/local/share")"
pass "under a /usr/local linked to a directory of 0:12345 775 the directories are 0:12345 755, after a purge too"

echo "installed, checked and purged ${hostd_deb##*/} and ${tools_deb##*/}"
