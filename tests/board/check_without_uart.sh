#!/usr/bin/env bash
# The packages on the emulated board with its UART taken away, as on a
# computer that is not the board, under the real systemd and apt: the tools
# package alone installs orvel-bmc and no service; the daemon's package
# installs and enables its unit, whose start is skipped (its condition),
# after the installation and at the next boot, and the firmware's boot
# entries stay as they were; with /dev/ttyAMA1 back the same unit runs the
# daemon, which makes its recovery entry. Then the daemon's package is
# removed and purged with /usr/local read-only.
#   tests/board/check_without_uart.sh [orvel-hostd.deb orvel-tools.deb]
# Without packages it builds Debian 12's (scripts/package.sh bookworm arm64).
# A check by hand, beside tests/board/run.sh; needs root, about five minutes.
# shellcheck disable=SC2016 # conditions are single-quoted for check's eval
set -euo pipefail
cd "$(dirname "$0")/../.."

name=check_without_uart
board=scripts/board.sh
failures=0
work=
source tests/board/checks.sh
cleanup() {
    local status=$?
    if [[ -n $work ]]; then
        "$board" stop "$work/machine" || true
        rm -rf --one-file-system "$work"
    fi
    exit "$status"
}

[[ $(id -u) -eq 0 ]] || die "needs root (the images, binfmt_misc)"
if (($# == 0)); then
    scripts/package.sh bookworm arm64 >&2
    set -- build/packages/orvel-hostd_*~deb12u1_arm64.deb build/packages/orvel-tools_*~deb12u1_arm64.deb
fi
(($# == 2)) || die "usage: $0 [orvel-hostd.deb orvel-tools.deb]"
hostd_deb=$1 tools_deb=$2
[[ -f $hostd_deb && -f $tools_deb ]] || die "no packages $hostd_deb $tools_deb"
if [[ ! -x build/debug/tests/make_overlay_data ]]; then
    cmake --preset debug >/dev/null
    cmake --build --preset debug --target make_overlay_data >/dev/null
fi
work=$(mktemp -d /var/tmp/orvel-no-uart.XXXXXX)
trap cleanup EXIT

boot() {
    "$board" boot "$work/machine" >"$work/boot.log" 2>&1 || {
        indent <"$work/boot.log"
        die "the machine did not boot"
    }
}
unit_state() {
    guest 'systemctl show orvel-hostd -p UnitFileState -p ActiveState -p ConditionResult \
        -p ConditionTimestampMonotonic -p ExecMainPID -p NRestarts'
}
# The daemon's own lines in the journal (its log lines, its banner).
daemon_lines() { guest 'journalctl -b -u orvel-hostd -o cat | grep -c "^\[\(INFO\|ERROR\|DEBUG\)\]" || true'; }
skipped() { # skipped STATE: enabled, its condition checked and failed, never started
    grep -qx UnitFileState=enabled <<<"$1" && grep -qx ConditionResult=no <<<"$1" &&
        grep -qE '^ConditionTimestampMonotonic=[1-9]' <<<"$1" &&
        grep -qx ActiveState=inactive <<<"$1" && grep -qx ExecMainPID=0 <<<"$1" && grep -qx NRestarts=0 <<<"$1"
}

echo "== a machine without /dev/ttyAMA1"
boot
# The board's udev rule names its UART; without it, and its link, the
# machine has a serial port but not the board's.
guest 'rm /etc/udev/rules.d/70-orvel-board.rules /dev/ttyAMA1 && udevadm control --reload'
check "no /dev/ttyAMA1" '! guest "test -e /dev/ttyAMA1"'
# As on the board test: the unit's sandbox takes seconds to set up on the
# emulated CPU.
guest 'mkdir -p /etc/systemd/system/orvel-hostd.service.d &&
    printf "[Service]\nTimeoutStartSec=90s\n" >/etc/systemd/system/orvel-hostd.service.d/emulated-cpu.conf'
entries=$(guest 'efibootmgr')
indent <<<"$entries"

echo "== the tools package alone"
"$board" install "$work/machine" "$tools_deb" >"$work/install.log" 2>&1 || {
    indent <"$work/install.log"
    die "orvel-tools did not install"
}
out=$(guest 'orvel-bmc --help 2>&1 | head -1')
check "orvel-bmc runs: $out" '[[ $out == Usage:* ]]'
units=$(guest 'systemctl list-unit-files "orvel*" --no-legend | wc -l')
check "no unit ($units unit files named orvel*), no orvel-hostd" \
    '[[ $units == 0 ]] && ! guest "command -v orvel-hostd"'

echo "== the daemon's package"
"$board" install "$work/machine" "$hostd_deb" >"$work/install.log" 2>&1 || {
    indent <"$work/install.log"
    die "orvel-hostd did not install"
}
tail -2 "$work/install.log" | indent
state=$(unit_state)
indent <<<"$state"
guest 'systemctl status orvel-hostd --no-pager' | indent || true
check "installed: the unit enabled, its start skipped by its condition" 'skipped "$state"'
sleep 30
state=$(unit_state)
lines=$(daemon_lines)
check "30 s later: never started, no restart, no line from the daemon ($lines)" \
    'skipped "$state" && [[ $lines == 0 ]]'
check "the firmware's boot entries as before" '[[ $(guest efibootmgr) == "$entries" ]]'

echo "== the next boot"
"$board" stop "$work/machine"
boot
state=$(unit_state)
lines=$(daemon_lines)
guest 'journalctl -b -u orvel-hostd -o cat' | indent || true
check "at boot: the start skipped, no line from the daemon ($lines)" 'skipped "$state" && [[ $lines == 0 ]]'
check "the firmware's boot entries as before" '[[ $(guest efibootmgr) == "$entries" ]]'

echo "== /dev/ttyAMA1 back"
guest 'ln -s ttyAMA0 /dev/ttyAMA1 && systemctl start orvel-hostd'
state=$(unit_state)
check "the same unit starts the daemon" 'grep -qx ActiveState=active <<<"$state" && grep -qx ConditionResult=yes <<<"$state"'
for _ in $(seq 60); do
    guest 'efibootmgr' | grep -q 'CORVANE HTTP OS Recovery' && break
    sleep 1
done
check "and it makes its recovery entry" 'guest efibootmgr | grep -q "CORVANE HTTP OS Recovery"'

echo "== remove and purge with /usr/local read-only"
out=$(guest 'mount --bind /usr/local /usr/local && mount -o remount,bind,ro /usr/local &&
    ! touch /usr/local/.written 2>/dev/null &&
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -q orvel-hostd &&
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q orvel-hostd 2>&1; echo "status $?"')
tail -3 <<<"$out" | indent
check "apt remove and purge succeed" '[[ $(tail -1 <<<"$out") == "status 0" ]]'
state=$(guest 'dpkg-query -W -f="\${Status}" orvel-hostd 2>&1 || true; echo; ls /usr/local/share/orvel/efi_entry')
indent <<<"$state"
check "orvel-hostd is gone, the board's data.bin stays" \
    '! grep -q "install ok" <<<"$state" && grep -qx data.bin <<<"$state"'

echo "$name: $failures failed"
((failures == 0))
