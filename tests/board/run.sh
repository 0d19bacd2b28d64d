#!/usr/bin/env bash
# The daemon's arm64 package on the emulated board (scripts/board.sh): the
# real kernel, PL011, gpio-sim chip, firmware and systemd. The host end of the
# board's UART is the BMC (orvel-bmc); the guest is inspected through its
# agent. Shows that the package installs with apt as on a board, that its
# unit starts the daemon (ready notification) and keeps it running past the
# watchdog's period, that the first host description on the UART carries the
# guest's own OS name, that a PING asking for a response is answered, that
# the BMC's line 5 held high holds every transmission and its release drains
# the queue in order, that line 4 rises while a received frame is handled,
# that the UART is set to 19200 8N1, raw, and that the daemon creates the OS
# recovery boot entry in the firmware's variables and, after a power cycle,
# finds it and changes nothing.
#
#   tests/board/run.sh [PACKAGE.deb]
#
# Without a package it builds one (scripts/package.sh arm64). Needs root.
# Prints how long the images, the boot and the checks took.
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD

name="board-test"
board=scripts/board.sh
failures=0
work=
bmc_pid=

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

cleanup() {
    local status=$?
    [[ -z $bmc_pid ]] || kill "$bmc_pid" 2>/dev/null || true
    if [[ -n $work ]]; then
        "$board" stop "$work/machine" || true
        if [[ -n ${ORVEL_BOARD_KEEP:-} ]]; then
            echo "$name: left $work"
        else
            rm -rf --one-file-system "$work"
        fi
    fi
    exit "$status"
}

# wait_for SECONDS PATTERN FILE: until a line of FILE matches the extended
# regular expression.
wait_for() {
    local deadline=$((SECONDS + $1))
    until grep -qE -- "$2" "$3"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.5
    done
}

[[ $(id -u) -eq 0 ]] || die "needs root (the images, binfmt_misc)"
scripts/setup.sh board

deb=${1:-}
if [[ -z $deb ]]; then
    scripts/package.sh arm64 >&2
    deb=$(ls build/packages/orvel-hostd_*_arm64.deb)
fi
[[ -f $deb ]] || die "no package $deb"
bmc=$source_dir/build/debug/tools/orvel-bmc
if [[ ! -x $bmc ]]; then
    cmake --preset debug >/dev/null
    cmake --build --preset debug --target orvel-bmc make_overlay_data >/dev/null
fi

start=$SECONDS
"$board" images >/dev/null
images_s=$((SECONDS - start))

work=$(mktemp -d /var/tmp/orvel-board-test.XXXXXX)
trap cleanup EXIT
start=$SECONDS
"$board" boot "$work/machine"
boot_s=$((SECONDS - start))

start=$SECONDS
echo "== the BMC on the UART, then the package installed"
# The BMC listens before the daemon starts, so the first description is seen.
mkfifo "$work/bmc.in"
"$bmc" --device "$work/machine/uart" <"$work/bmc.in" >"$work/bmc.log" 2>&1 &
bmc_pid=$!
exec 4>"$work/bmc.in"
wait_for 10 '^LINE ' "$work/bmc.log" || true
"$board" install "$work/machine" "$deb" >"$work/install.log" 2>&1 || {
    indent <"$work/install.log"
    die "the package did not install"
}
tail -3 "$work/install.log" | indent

echo "== the service under systemd"
show='systemctl show orvel-hostd -p ActiveState -p SubState -p MainPID -p NRestarts -p ExecMainStartTimestampMonotonic'
before=$(guest "$show")
echo "$before" | indent
check "the service is active once the package is installed" 'grep -qx ActiveState=active <<<"$before"'
# shellcheck disable=SC2034 # in a check's condition
pid=$(sed -n 's/^MainPID=//p' <<<"$before")

echo "== the first host description"
os_name=$(guest '. /etc/os-release && echo "$PRETTY_NAME"')
echo "   the guest's OS name: $os_name"
if wait_for 20 '^HOST->BMC .* address=DESCRIPTION subaddress=OS ' "$work/bmc.log"; then
    first=$(grep -m1 -E '^HOST->BMC .* address=DESCRIPTION subaddress=OS ' "$work/bmc.log")
else
    first=
fi
echo "   $first"
# STRING data is printed in quotes; its terminating zero byte as \0.
check "the first description carries the guest's OS name" \
    '[[ $first == *" data=\"$os_name\\0\"" ]]'
check "the description comes from this boot's daemon (the first UART frames are its)" \
    '[[ $(grep -m1 "^HOST->BMC" "$work/bmc.log") == *"address=DESCRIPTION"* ]]'

echo "== PING with response-require"
pings_before=$(grep -c '^HOST->BMC .* type=PING_RESPONSE' "$work/bmc.log" || true)
echo 'ping rr' >&4
wait_for 10 '^BMC->HOST .* type=PING rr=1' "$work/bmc.log" || true
answered=0
deadline=$((SECONDS + 10))
while ((SECONDS < deadline)); do
    answered=$(grep -c '^HOST->BMC .* type=PING_RESPONSE' "$work/bmc.log" || true)
    ((answered <= pings_before)) || break
    sleep 0.5
done
grep -E 'type=PING' "$work/bmc.log" | tail -2 | indent
check "the daemon answers a PING that asks for a response" '((answered > pings_before))'

echo "== the BMC's line 5 holds transmission, its release drains the queue in order"
# gpio-sim sets an input line's level through its pull; the line is the
# kernel's, its edges reach the daemon through the real line event.
sim=$(guest 'echo /sys/devices/platform/gpio-sim.*/gpiochip0')
guest "echo pull-up >$sim/sim_gpio5/pull"
sleep 1
held_from=$(wc -l <"$work/bmc.log")
printf '%s\n' 'ping rr' 'read description os' 'ping rr' >&4
since_hold() { tail -n +$((held_from + 1)) "$work/bmc.log"; }
deadline=$((SECONDS + 10))
until (($(since_hold | grep -c '^BMC->HOST') >= 3)) || ((SECONDS >= deadline)); do sleep 0.5; done
# The three requests are on the line; give the daemon the time it would take
# to answer them, were it not held.
sleep 5
held=$(since_hold)
echo "$held" | indent
check "line 5 high: the requests arrive, nothing leaves" \
    '[[ $(grep -c "^BMC->HOST" <<<"$held") -ge 3 && $(grep -c "^HOST->BMC" <<<"$held") -eq 0 ]]'
guest "echo pull-down >$sim/sim_gpio5/pull"
answers() { since_hold | grep -oE '^HOST->BMC .* type=(PING|READ)_RESPONSE' | grep -oE 'type=[A-Z_]+'; }
deadline=$((SECONDS + 10))
until (($(answers | wc -l) >= 3)) || ((SECONDS >= deadline)); do sleep 0.5; done
released=$(answers | tr '\n' ' ')
echo "   answers after the release: $released"
check "line 5 low: the held answers leave, in the order asked" \
    '[[ $released == "type=PING_RESPONSE type=READ_RESPONSE type=PING_RESPONSE " ]]'

echo "== line 4 rises while a received frame is handled"
# The kernel traces every value set on a line; the daemon's label names
# line 4 in the chip's listing.
line4=$(guest 'grep "cpu uart ready" /sys/kernel/debug/gpio' | grep -oE 'gpio-[0-9]+' | grep -oE '[0-9]+' | head -1)
echo "   line 4 is gpio $line4"
guest 't=/sys/kernel/tracing; echo >$t/trace; echo 1 >$t/events/gpio/gpio_value/enable'
echo 'ping' >&4
sleep 3
values=$(guest 't=/sys/kernel/tracing; echo 0 >$t/events/gpio/gpio_value/enable
    grep -oE "gpio_value: [0-9]+ set [01]" $t/trace' | sed -n "s/^gpio_value: $line4 set //p" | tr -d '\n')
echo "   line 4 set to: $values"
# The BMC's answers to the host's own pings are received frames too.
check "line 4 goes high and back low around each frame" '[[ -n $line4 && $values =~ ^(10)+$ ]]'

echo "== the UART's settings"
stty_out=$(guest 'stty -F /dev/ttyAMA1 -a')
echo "$stty_out" | head -1 | indent
# One setting a word; "speed 19200 baud;" is the first line.
stty_words=$(tr -s ' ;\n' '\n' <<<"$stty_out")
stty_has() {
    local word
    for word; do
        grep -qx -- "$word" <<<"$stty_words" || { echo "   missing: $word"; return 1; }
    done
}
check "19200 baud, 8 data bits, no parity, 1 stop bit, raw, no flow control" \
    'grep -q "^speed 19200 baud;" <<<"$stty_out" &&
     stty_has cs8 -parenb -cstopb clocal -crtscts -ixon -ixoff -icrnl -opost -isig -icanon -echo'

echo "== the service stays active past the watchdog's 30 s"
# From the daemon's start on: at least 40 s.
guest_started=$(sed -n 's/^ExecMainStartTimestampMonotonic=//p' <<<"$before")
now=$(guest 'cut -d" " -f1 /proc/uptime')
wait_s=$((40 - (${now%.*} - guest_started / 1000000)))
((wait_s <= 0)) || sleep "$wait_s"
after=$(guest "$show")
echo "$after" | indent
check "still active, same process, not restarted" \
    'grep -qx ActiveState=active <<<"$after" && grep -qx "MainPID=$pid" <<<"$after" &&
     grep -qx NRestarts=0 <<<"$after"'
guest 'journalctl -u orvel-hostd --no-pager -o cat' | tail -15 | indent

echo "== the OS recovery boot entry in the firmware's variables"
label="CORVANE HTTP OS Recovery" # the overlay data's (tests/efi_image.h)
# The entry's line and its place in the boot order, from efibootmgr -v.
recovery_entry() {
    local listing entry number order
    listing=$(guest 'efibootmgr -v')
    entry=$(grep -F " $label" <<<"$listing" || true)
    number=$(grep -oE '^Boot[0-9A-F]{4}' <<<"$entry" | cut -c5- || true)
    order=$(sed -n 's/^BootOrder: //p' <<<"$listing")
    echo "entry: $entry"
    echo "in the boot order: $([[ -n $number && ,$order, == *",$number,"* ]] && echo yes || echo no)"
}
mac_hex=$(guest 'tr -d ":\n" </sys/class/net/eth0/address')
first_entry=$(recovery_entry)
echo "$first_entry" | indent
check "the daemon made the recovery entry from the overlay data, with eth0's MAC" \
    '[[ $(grep -c "^entry: Boot" <<<"$first_entry") -eq 1 && $first_entry == *"MAC($mac_hex"* ]] &&
     guest "journalctl -u orvel-hostd -o cat" | grep -q ": OS Recovery EFI Entry Create$"'
check "the entry is in the boot order" 'grep -qx "in the boot order: yes" <<<"$first_entry"'

echo "== a power cycle on the same variable store"
kill "$bmc_pid" 2>/dev/null || true
wait "$bmc_pid" 2>/dev/null || true
bmc_pid=
"$board" stop "$work/machine"
"$board" boot "$work/machine"
# The daemon's boot-entry step logs one line of two when it is done.
step=
for _ in $(seq 60); do
    step=$(guest 'journalctl -b -u orvel-hostd -o cat' | grep -oE ': OS Recovery EFI Entry (Found|Create)$' | cut -c3- || true)
    [[ -z $step ]] || break
    sleep 2
done
echo "   this boot's daemon: ${step:-no boot-entry line}"
second_entry=$(recovery_entry)
echo "$second_entry" | indent
check "the daemon finds its entry and changes nothing" \
    '[[ $step == "OS Recovery EFI Entry Found" && $second_entry == "$first_entry" ]]'
after_cycle=$(guest "$show")
echo "$after_cycle" | indent
check "the service started with the machine, not restarted" \
    'grep -qx ActiveState=active <<<"$after_cycle" && grep -qx NRestarts=0 <<<"$after_cycle"'
checks_s=$((SECONDS - start))

echo
echo "timings: images ${images_s} s, boot ${boot_s} s, checks ${checks_s} s"
echo "UART traffic (orvel-bmc):"
indent <"$work/bmc.log" | head -40
echo
if ((failures == 0)); then
    echo "PASS: $name"
else
    echo "FAIL: $name ($failures failed checks)"
    exit 1
fi
