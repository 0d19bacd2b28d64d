#!/usr/bin/env bash
# Checks the packaged unit under a real systemd: boots a minimal Debian 12
# root with systemd-nspawn, installs the amd64 package in it, and shows that
#   1. a healthy daemon is active, feeds the watchdog and is not restarted,
#      across its start-up description and the one of the 60th cycle;
#   2. a daemon whose main loop hangs in a stuck lsblk is killed by systemd's
#      watchdog and started again, and the new one stays up once the tool
#      returns;
#   3. a daemon whose first efibootmgr call takes 60 s (firmware with a slow
#      variable store) feeds the watchdog all along, is neither killed nor
#      restarted, and goes on past the boot-entry step.
# A one-off check, not part of scripts/test.sh. It needs root, the Debian 12
# archive this host's apt uses (debootstrap) and the packages debootstrap and
# systemd-container. It takes about seven minutes, the package build included
# (about a minute and a half of it) when no package is given.
#   watchdog_under_systemd.sh [PATH/TO/orvel-hostd_VERSION_amd64.deb]
# Without a package it builds Debian 12's, the container's release, with
# scripts/package.sh bookworm amd64 in a fresh clone of this repository (its
# committed state). Everything it makes lives in one temporary directory that
# is removed on exit, with the container.
#
# In the container the daemon gets /dev/ttyAMA1 from a pty pair that socat
# makes (the far end is read and thrown away), and no GPIO chip: the link runs
# without one and logs "[GPIO] ... error" lines, which the output here leaves
# out. The unit itself is unchanged; one drop-in only puts /opt/wd-check/bin
# (the fake lsblk and efibootmgr) first on the daemon's PATH and ties it to
# the pty service.
# shellcheck disable=SC2016 # conditions are single-quoted for check's eval
set -euo pipefail

unit=orvel-hostd.service
# The flag that makes the fake lsblk hang, in the container; /run is visible
# (read-only) to the daemon under ProtectSystem=strict, and its PrivateTmp
# hides /tmp.
hang_flag=/run/wd-check/lsblk.hang
# While this flag exists efibootmgr takes 60 s; the check removes it once the
# first call has started, so that only that call is slow.
slow_flag=/run/wd-check/efibootmgr.slow
efibootmgr_delay_s=60

source_dir=$(cd "$(dirname "$0")/../.." && pwd)

name=watchdog_under_systemd
work=$(mktemp -d /tmp/orvel-wd.XXXXXX)
# shellcheck source=tests/system/nspawn.sh
. "$source_dir/tests/system/nspawn.sh"
trap cleanup EXIT
trap 'exit 130' INT TERM

need debootstrap systemd-nspawn nsenter pgrep chroot git
[[ $# -le 1 ]] || die "usage: $0 [PATH/TO/orvel-hostd_VERSION_amd64.deb]"
deb=${1:-}
if [[ -n $deb ]]; then
    [[ -f $deb ]] || die "no package at $deb"
    deb=$(realpath "$deb")
fi
prop() { in_ct systemctl show "$unit" -p "$1" --value; }
# The journal's current end, and the daemon's lines after such a mark
# (without the no-GPIO-chip lines).
mark() { in_ct journalctl -q -n 1 -o cat --show-cursor | sed -n 's/^-- cursor: //p'; }
journal_after() {
    in_ct journalctl -u "$unit" --no-pager -o short-precise --after-cursor="$1" |
        grep -v '\[GPIO\]' || true
}
now() { in_ct date +%s; }
# The monotonic clock in microseconds, as systemd's *TimestampMonotonic
# (from /proc/uptime, which counts alike on a machine never suspended).
uptime_us() {
    local uptime
    read -r uptime _ </proc/uptime
    echo $((10#${uptime/./} * 10000))
}

# --- the package --------------------------------------------------------------
if [[ -z $deb ]]; then
    echo "== building the package in a clone of $source_dir"
    git clone -q "$source_dir" "$work/src"
    (cd "$work/src" && scripts/package.sh bookworm amd64) >"$work/package.log" 2>&1 ||
        {
            tail -20 "$work/package.log" >&2
            die "scripts/package.sh failed"
        }
    debs=("$work"/src/build/packages/orvel-hostd_*~deb12u1_amd64.deb)
    [[ -f ${debs[0]} ]] || die "scripts/package.sh made no amd64 package"
    deb=${debs[0]}
fi
echo "== package: $deb"

# --- the root -----------------------------------------------------------------
# The package's dependencies come with the root, so that dpkg installs it as
# it is; socat makes the serial port.
make_root socat,efibootmgr,libyaml-cpp0.7

cp "$deb" "$root/tmp/orvel-hostd.deb"
chroot "$root" dpkg -i /tmp/orvel-hostd.deb >"$work/dpkg.log" 2>&1 ||
    {
        cat "$work/dpkg.log" >&2
        die "dpkg -i in the root failed"
    }
rm "$root/tmp/orvel-hostd.deb"
check "package installed and its unit enabled" \
    '[[ -L $root/etc/systemd/system/multi-user.target.wants/$unit ]]'

# The serial port: socat makes a pty pair, links the daemon's end to
# /dev/ttyAMA1 and throws away what the daemon writes. A holder keeps that end
# open, or the daemon's close on a restart would hang it up and end socat.
mkdir -p "$root/opt/wd-check/bin"
cat >"$root/opt/wd-check/serial-port" <<'EOF'
#!/bin/sh
socat -u PTY,link=/dev/ttyAMA1,rawer OPEN:/dev/null &
while [ ! -e /dev/ttyAMA1 ]; do sleep 0.1; done
sleep infinity 3<>/dev/ttyAMA1 &
wait
EOF
cat >"$root/etc/systemd/system/wd-serial-port.service" <<'EOF'
[Unit]
Description=pty standing in for the BMC UART /dev/ttyAMA1
[Service]
ExecStart=/opt/wd-check/serial-port
EOF

# lsblk, first on the daemon's PATH: says in the journal that it ran, waits
# while the flag exists, then runs the real one.
cat >"$root/opt/wd-check/bin/lsblk" <<EOF
#!/bin/sh
echo "wd-check: fake lsblk called" >&2
while [ -e $hang_flag ]; do sleep 1; done
exec /usr/bin/lsblk "\$@"
EOF
# efibootmgr, first on the daemon's PATH: says in the journal that it ran,
# takes its time while the flag exists, then runs the real one (which finds
# no EFI variables in the container and fails at once).
cat >"$root/opt/wd-check/bin/efibootmgr" <<EOF
#!/bin/sh
echo "wd-check: fake efibootmgr called: \$*" >&2
if [ -e $slow_flag ]; then
    sleep $efibootmgr_delay_s
    echo "wd-check: slow efibootmgr returns" >&2
fi
exec /bin/efibootmgr "\$@"
EOF
chmod 755 "$root/opt/wd-check/serial-port" "$root/opt/wd-check/bin/lsblk" "$root/opt/wd-check/bin/efibootmgr"

mkdir -p "$root/etc/systemd/system/$unit.d"
cat >"$root/etc/systemd/system/$unit.d/wd-check.conf" <<'EOF'
[Unit]
Requires=wd-serial-port.service
After=wd-serial-port.service
[Service]
Environment=PATH=/opt/wd-check/bin:/usr/sbin:/usr/bin:/sbin:/bin
EOF

# --- boot ---------------------------------------------------------------------
boot

# --- 1. healthy ---------------------------------------------------------------
echo "== 1. healthy: no flag, watching for 130 s (the 60th cycle is at 120 s)"
from=$(mark) start=$(now)
in_ct systemctl restart "$unit" || result FAIL "systemctl restart $unit"
restarts0=$(prop NRestarts) pid=$(prop MainPID)
check "unit active after start (main PID $pid)" '[[ $(prop ActiveState) == active ]]'
check "unit has the 30 s watchdog" '[[ $(prop WatchdogUSec) == 30s ]]'
fed1=$(prop WatchdogTimestampMonotonic)
sleep 130
fed2=$(prop WatchdogTimestampMonotonic)
log=$(journal_after "$from")
indent <<<"$log"
restarts1=$(prop NRestarts) pid1=$(prop MainPID)
check "still active after 130 s" '[[ $(prop ActiveState) == active ]]'
check "not restarted: NRestarts $restarts0 -> $restarts1, main PID $pid -> $pid1" \
    '[[ $restarts1 == "$restarts0" && $pid1 == "$pid" ]]'
check "watchdog fed (last ping moved: $fed1 -> $fed2 us)" '[[ $fed2 -gt $fed1 ]]'
# The start-up description runs lsblk at once; the next one comes with the
# 60th cycle, 120 s later.
late=$(in_ct journalctl -u "$unit" -o cat --since "@$((start + 100))" | grep -c 'fake lsblk called' || true)
check "lsblk ran again for the 60th-cycle description ($late calls after 100 s)" '[[ $late -ge 1 ]]'
check "no watchdog timeout in the journal" '! grep -q "Watchdog timeout" <<<"$log"'

# --- 2. hung lsblk ------------------------------------------------------------
echo "== 2. hang: flag set, restarting so that the start-up description hangs"
in_ct mkdir -p "${hang_flag%/*}"
in_ct touch "$hang_flag"
from=$(mark) start=$(now)
in_ct systemctl restart "$unit" || result FAIL "systemctl restart $unit"
restarts0=$(prop NRestarts) pid=$(prop MainPID)
check "unit active after the restart (main PID $pid; ready before the description)" \
    '[[ $(prop ActiveState) == active ]]'

# Waits for systemd's kill; the watchdog is 30 s.
killed=
for _ in $(seq 60); do
    if journal_after "$from" | grep -q 'Watchdog timeout'; then
        killed=$(now)
        break
    fi
    sleep 1
done
# Lets the tool return, so that the restarted daemon gets through.
in_ct rm -f "$hang_flag"
check "systemd reported a watchdog timeout ($((${killed:-$start} - start)) s after the restart)" \
    '[[ -n $killed ]]'

for _ in $(seq 20); do
    [[ $(prop NRestarts) -gt $restarts0 && $(prop ActiveState) == active ]] && break
    sleep 1
done
restarts1=$(prop NRestarts) pid1=$(prop MainPID)
check "restarted automatically: NRestarts $restarts0 -> $restarts1, main PID $pid -> $pid1" \
    '[[ $restarts1 -eq $((restarts0 + 1)) && $pid1 != "$pid" && $(prop ActiveState) == active ]]'

echo "   waiting 40 s (past the watchdog) with the tool returning again"
sleep 40
journal_after "$from" | indent
restarts2=$(prop NRestarts) pid2=$(prop MainPID)
check "stays up: active, NRestarts $restarts2, main PID $pid2" \
    '[[ $(prop ActiveState) == active && $restarts2 == "$restarts1" && $pid2 == "$pid1" ]]'

# --- 3. slow efibootmgr -------------------------------------------------------
echo "== 3. slow firmware: the first efibootmgr call takes $efibootmgr_delay_s s"
in_ct touch "$slow_flag"
from=$(mark) start=$(now)
in_ct systemctl restart "$unit" || result FAIL "systemctl restart $unit"
restarts0=$(prop NRestarts) pid=$(prop MainPID)
check "unit active after the restart (main PID $pid)" '[[ $(prop ActiveState) == active ]]'
calls=0
for _ in $(seq 10); do
    calls=$(journal_after "$from" | grep -c 'fake efibootmgr called' || true)
    [[ $calls -ge 1 ]] && break
    sleep 1
done
in_ct rm -f "$slow_flag"
check "the boot-entry step started efibootmgr ($calls calls)" '[[ $calls -ge 1 ]]'

# While the call is under way, the last ping every 10 s: newer than the one
# before, and no older than a third of the 30 s.
stale=0 ages=
prev=$(prop WatchdogTimestampMonotonic)
for _ in 1 2 3 4 5; do
    sleep 10
    fed=$(prop WatchdogTimestampMonotonic)
    age=$(($(uptime_us) - fed))
    ages="$ages $((age / 1000))"
    [[ $fed -gt $prev && $age -le 10000000 ]] || stale=$((stale + 1))
    prev=$fed
done
check "watchdog fed while efibootmgr ran (age of the last ping, ms:$ages; $stale stale)" \
    '[[ $stale -eq 0 ]]'
check "efibootmgr was still under way then" '! journal_after "$from" | grep -q "slow efibootmgr returns"'

for _ in $(seq 30); do
    journal_after "$from" | grep -q 'Tessark ORVEL Host Side Daemon' && break
    sleep 1
done
sleep 10
log=$(journal_after "$from")
indent <<<"$log"
restarts1=$(prop NRestarts) pid1=$(prop MainPID)
check "not killed or restarted: active, NRestarts $restarts0 -> $restarts1, main PID $pid -> $pid1" \
    '[[ $(prop ActiveState) == active && $restarts1 == "$restarts0" && $pid1 == "$pid" ]]'
check "no watchdog timeout in the journal" '! grep -q "Watchdog timeout" <<<"$log"'
check "the banner came after the slow call ($(($(now) - start)) s after the restart)" \
    'sed -n "/slow efibootmgr returns/,\$p" <<<"$log" | grep -q "Tessark ORVEL Host Side Daemon"'

finish
