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
# recovery boot entry in the firmware's variables and, after each power
# cycle, finds it and changes nothing.
#
# Then, under netplan with systemd-networkd, ifupdown and NetworkManager in
# turn, that orvel-netcfg switches eth0 from DHCP to a static address and back:
# the manager applies it (ip -4 addr show eth0 holds the new address alone)
# and the daemon's next host description on the UART carries the address it
# reports within 3 s of the kernel's change (description_bound_s says why).
# The daemon reports the address of the interface with the default route,
# 0.0.0.0 without one; QEMU's restricted network serves DHCP (10.0.2.15/24)
# without a router, so DHCP gives 0.0.0.0 and the static setting (10.0.2.20/24 via 10.0.2.2) its
# address. The change's moment is the kernel's event (ip monitor's time
# stamp in the guest) after which that address holds; the guest's clock is
# set against the host's on a virtio port (scripts/board.sh clock), and the
# bound is checked with the uncertainty added. Each manager's round starts
# from files orvel-netcfg wrote itself, then from those an installer or the
# manager left: a cloud image's /etc/netplan/50-cloud-init.yaml (match and
# set-name), Debian's installer's /etc/network/interfaces (with an inet6
# stanza, netplan not installed) and NetworkManager's own stored "Wired
# connection 1". Every step changes that one file of the managers' files,
# and what else it holds stays; in those three states the static setting
# goes through a power cycle, after which eth0 holds it, from that file, and
# the new boot's daemon describes it. Only one manager owns eth0 at a time:
# the others are stopped, disabled and masked, their files for eth0 removed
# (netplan's generated udev rule too, which hides eth0 from NetworkManager),
# eth0 flushed, and the next one enabled and started; the machine is left
# with NetworkManager. While NetworkManager takes over, a daemon stopped
# with SIGSTOP is killed by systemd's watchdog (its timeout logged) and
# started again (NRestarts grows); the next boot resets the count.
#
# Under each of the three managers, changes tried with orvel-netcfg --try:
# one not confirmed, one whose orvel-netcfg is killed and one that a power
# cycle interrupts come back as the old settings, a confirmed one stays.
# An unconfirmed one made while the managed file is a symbolic link to a
# file elsewhere comes back as well: the link stays a link to that file,
# which holds the old text, mode and owner, and nothing else in the
# managers' directories changes.
# Under netplan, a revert that cannot write /etc/netplan at first (a
# read-only bind) says so once and is tried again until it succeeds; under
# ifupdown, apt-get purge of the package inside the window reverts the
# change first and says so, and the packages are then installed again.
#
#   tests/board/run.sh [PACKAGE.deb...]
#
# Without packages it builds Debian 12's, which the board runs
# (scripts/package.sh bookworm arm64). Needs root.
# Prints how long the images, the boot and the checks took.
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD

name="board-test"
board=scripts/board.sh
failures=0
work=
bmc_pid=
background=()
stand_ins=()

source tests/board/checks.sh

cleanup() {
    local status=$?
    [[ -z $bmc_pid ]] || kill "$bmc_pid" 2>/dev/null || true
    local pid
    for pid in "${background[@]}"; do
        pkill -P "$pid" 2>/dev/null || true
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "${stand_ins[@]}"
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

bmc=$source_dir/build/debug/tools/orvel-bmc
if [[ ! -x $bmc || ! -x build/debug/tests/make_overlay_data ]]; then
    cmake --preset debug >/dev/null
    cmake --build --preset debug --target orvel-bmc make_overlay_data >/dev/null
fi
work=$(mktemp -d /var/tmp/orvel-board-test.XXXXXX)
trap cleanup EXIT

# failing_build NAME COMMAND...: the images' build in a cache of its own,
# run by COMMAND (a wrapper such as env or unshare), in the background; its
# status and messages land in $work/NAME.
failing_build() {
    local dir=$work/$1
    shift
    mkdir -p "$dir"
    (
        status=0
        "$@" env -u ORVEL_BOARD_IMAGES ORVEL_BOARD_CACHE="$dir/cache" "$board" images >/dev/null 2>"$dir/log" ||
            status=$?
        echo "$status" >"$dir/status"
    ) &
    background+=("$!")
}
# Builds that cannot succeed say why and fail, rather than the board tests
# being skipped. They run beside the rest (apt waits on network errors) and
# are looked at later:
# - without the archive;
failing_build no-archive unshare --net
# - without arch-test, which mmdebstrap needs for arm64 (this host's
#   commands but that one);
mkdir -p "$work/no-arch-test/bin"
find /usr/bin /usr/sbin -maxdepth 1 ! -name arch-test ! -type d -exec ln -sf -t "$work/no-arch-test/bin" {} +
failing_build no-arch-test env PATH="$work/no-arch-test/bin"
# - with an mmdebstrap that fails as it did on a host without arch-test.
mkdir -p "$work/mmdebstrap-fails/bin"
printf '#!/bin/sh\necho "I: automatically chosen mode: root" >&2\n%s\nexit 25\n' \
    'echo "E: install arch-test for foreign architecture support" >&2' >"$work/mmdebstrap-fails/bin/mmdebstrap"
chmod 755 "$work/mmdebstrap-fails/bin/mmdebstrap"
failing_build mmdebstrap-fails env PATH="$work/mmdebstrap-fails/bin:$PATH"

# Of the other keys' images the cache keeps only the last used: two
# stand-ins for older sets (an empty disk each, from long ago) go in, and
# the older one must be gone once the images are found.
cache_root=${ORVEL_BOARD_CACHE:-/var/cache/orvel-board}
if [[ -z ${ORVEL_BOARD_IMAGES:-} ]]; then
    for day in 02 01; do
        stand_ins+=("$cache_root/$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')")
        mkdir -p "${stand_ins[-1]}"
        : >"${stand_ins[-1]}/disk.img"
        touch -d "2000-01-$day" "${stand_ins[-1]}"
    done
fi

# The images (found in the cache, or built the first time) and the boot run
# while the package builds: with the images cached, each takes about half a
# minute.
(
    start=$SECONDS
    "$board" images >/dev/null
    echo "images $((SECONDS - start))" >"$work/times"
    start=$SECONDS
    "$board" boot "$work/machine"
    echo "boot $((SECONDS - start))" >>"$work/times"
) >"$work/boot.log" 2>&1 &
machine_pid=$!
background+=("$machine_pid")

# The daemon's package and the tools package, installed together as on a
# board.
debs=("$@")
if ((${#debs[@]} == 0)); then
    # The board runs Debian 12: its release's packages.
    scripts/package.sh bookworm arm64 >&2
    debs=(build/packages/orvel-hostd_*~deb12u1_arm64.deb build/packages/orvel-tools_*~deb12u1_arm64.deb)
fi
for deb in "${debs[@]}"; do [[ -f $deb ]] || die "no package $deb"; done

wait "$machine_pid" || {
    indent <"$work/boot.log"
    die "the machine did not boot"
}
indent <"$work/boot.log"
images_s=$(sed -n 's/^images //p' "$work/times")
boot_s=$(sed -n 's/^boot //p' "$work/times")
if ((${#stand_ins[@]} > 0)); then
    image_sets=$(find "$cache_root" -mindepth 2 -maxdepth 2 -name disk.img | wc -l)
    check "the cache keeps one other key's images, the last used ($image_sets sets in all)" \
        '[[ ! -e ${stand_ins[1]} ]] && ((image_sets <= 2))'
    rm -rf "${stand_ins[@]}"
fi

for pid in "${background[@]::3}"; do wait "$pid" || true; done
build_status() { cat "$work/$1/status" 2>/dev/null || echo none; }
status=$(build_status no-archive)
grep -v '^E: ' "$work/no-archive/log" | indent
check "without the archive, the images' build fails and says why (status $status)" \
    '[[ $status == 2 ]] && grep -q "^board: cannot reach the Debian archive" "$work/no-archive/log"'
status=$(build_status no-arch-test)
indent <"$work/no-arch-test/log"
check "without arch-test, the images' build does not start and names it (status $status)" \
    '[[ $status == 2 ]] && grep -qx "board: missing commands: arch-test (scripts/setup.sh board installs them)" \
        "$work/no-arch-test/log"'
status=$(build_status mmdebstrap-fails)
grep -v '^board: building\|^board: root' "$work/mmdebstrap-fails/log" | indent
check "a failing mmdebstrap: the build quotes its error, and guesses nothing (status $status)" \
    '[[ $status == 2 ]] && grep -qx "board:   E: install arch-test for foreign architecture support" \
        "$work/mmdebstrap-fails/log" && ! grep -q mirror "$work/mmdebstrap-fails/log"'
rm -rf --one-file-system "$work/no-archive" "$work/no-arch-test" "$work/mmdebstrap-fails"
background=()

start=$SECONDS
echo "== the BMC on the UART, then the package installed"
# The BMC listens before the daemon starts, so the first description is seen.
# After a power cycle it attaches again to the new UART's host end, the
# same log going on.
bmc_start() {
    "$bmc" --device "$work/machine/uart" <"$work/bmc.in" >>"$work/bmc.log" 2>&1 &
    bmc_pid=$!
}
mkfifo "$work/bmc.in"
bmc_start
exec 4>"$work/bmc.in"
wait_for 10 '^LINE ' "$work/bmc.log" || true
# systemd takes 3.5 to 6 s to set up the unit's sandbox on the emulated CPU,
# and at boot, beside the other services, once went past the unit's 15 s to
# start; the board's own CPU does it in milliseconds.
guest 'mkdir -p /etc/systemd/system/orvel-hostd.service.d &&
    printf "[Service]\nTimeoutStartSec=90s\n" >/etc/systemd/system/orvel-hostd.service.d/emulated-cpu.conf'
"$board" install "$work/machine" "${debs[@]}" >"$work/install.log" 2>&1 || {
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
# shellcheck disable=SC2034 # in a check's condition
mac_hex=$(guest 'tr -d ":\n" </sys/class/net/eth0/address')
first_entry=$(recovery_entry)
echo "$first_entry" | indent
check "the daemon made the recovery entry from the overlay data, with eth0's MAC" \
    '[[ $(grep -c "^entry: Boot" <<<"$first_entry") -eq 1 && $first_entry == *"MAC($mac_hex"* ]] &&
     guest "journalctl -u orvel-hostd -o cat" | grep -q ": OS Recovery EFI Entry Create$"'
check "the entry is in the boot order" 'grep -qx "in the boot order: yes" <<<"$first_entry"'

echo "== the network managers: orvel-netcfg from DHCP to a static address and back"
net_start=$SECONDS
# What the daemon reports: the address of the interface that carries the
# default route, 0.0.0.0 without one. QEMU's restricted network serves DHCP
# (10.0.2.15/24) without a router, so under DHCP eth0 has no default route;
# the static setting brings one, via QEMU's own 10.0.2.2.
dhcp_address=10.0.2.15/24
static_address=10.0.2.20/24
static_settings="mode=static address=${static_address%/*} netmask=255.255.255.0 gateway=10.0.2.2"
# In the guest: that address each time it changes, with the kernel's time of
# the event that changed it (ip's time stamp, UTC), in /run/net-watch.log.
cat >"$work/net-watch" <<'WATCH'
#!/bin/bash
view() {
    local dev address=
    dev=$(awk '$2 == "00000000" && $8 == "00000000" { print $1; exit }' /proc/net/route)
    [[ -z $dev ]] || address=$(ip -4 -o addr show dev "$dev" | awk '{ sub(/\/.*/, "", $4); print $4; exit }')
    echo "${address:-0.0.0.0}"
}
last=
report() {
    local now
    now=$(view)
    [[ $now == "$last" ]] || echo "$1 $now"
    last=$now
}
report "$(date -u +%Y-%m-%dT%H:%M:%S.%6N)"
TZ=UTC0 ip -ts -4 monitor address route | while IFS= read -r line; do
    [[ $line == '['* ]] && report "${line:1:26}"
done
WATCH
# The watch, and the guest's clock against the host's; again after each
# boot (the watch lives in /run, the clock is set anew).
watch_start() {
    "$board" put "$work/machine" "$work/net-watch" /run/net-watch >/dev/null
    guest 'setsid nohup bash /run/net-watch >/run/net-watch.log 2>&1 &'
    read -r clock_offset clock_error <<<"$("$board" clock "$work/machine")"
    echo "   the guest's clock minus the host's: $clock_offset s (± $clock_error s)"
}
watch_start

# The host's time (seconds) of a BMC line's clock (HH:MM:SS.mmm, today).
bmc_time() {
    local t
    t=$(date -d "$(date +%F) $1" +%s.%N)
    # A line from before midnight.
    awk -v t="$t" -v now="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", (t > now + 60 ? t - 86400 : t) }'
}

# The daemon hears of the change from the kernel's route notices, checks the
# default route once they have settled (50 ms after the last) and describes
# the host at once, the OS name (a shell) before the address: 0.2 to 0.5 s
# here, where it used to wait for its next cycle (0.4 to 1.9 s). The emulated
# CPU takes 0.6 to 2.4 s for that shell alone under load, so the bound is
# the settling, the check and that shell, with room, and below a cycle and a
# half: a daemon that only found changes at its cycles could still meet it,
# but one that missed the change would describe the host only with its
# periodic description, minutes later. The delay is printed either way.
description_bound_s=3

# wait_addresses KERNEL: until eth0's IPv4 addresses are exactly KERNEL, for
# 90 s at most; they are left in addresses, and the guest's view printed.
addresses=
wait_addresses() {
    local deadline=$((SECONDS + 90))
    until addresses=$(guest 'ip -4 -o addr show dev eth0' | awk '{ print $4 }' | tr '\n' ' ')
        [[ $addresses == "$1 " ]] || ((SECONDS >= deadline)); do sleep 2; done
    guest 'ip -4 addr show eth0; ip -4 route' | indent
}

# net_step MANAGER WHAT KERNEL REPORTED SETTINGS: orvel-netcfg SETTINGS; the
# manager gives eth0 exactly the address KERNEL, and the daemon's next
# description carries REPORTED within description_bound_s of the kernel's
# change.
net_step() {
    local manager=$1 what=$2 kernel=$3 reported=$4 settings=$5
    local status=0
    guest "orvel-netcfg $settings" >"$work/netcfg.log" 2>&1 || status=$?
    grep -v '^\[INFO\]' "$work/netcfg.log" | tr '\n' ' ' | sed 's/^/   orvel-netcfg shows: /;s/ $/\n/'
    check "$manager, $what: orvel-netcfg $settings (status $status)" '((status == 0))'
    wait_addresses "$kernel"
    check "$manager, $what: the kernel's eth0 address is $kernel, alone" '[[ $addresses == "$kernel " ]]'
    # The kernel's last change to what the daemon reports, and the first
    # description on the UART with it from then on.
    local line changed="" sent="" delay="" deadline=$((SECONDS + 30))
    while ((SECONDS < deadline)); do
        line=$(guest 'tail -1 /run/net-watch.log')
        if [[ $line == *" $reported" ]]; then
            changed=$(date -u -d "${line% *}" +%s.%N)
            changed=$(awk -v t="$changed" -v o="$clock_offset" 'BEGIN { printf "%.6f\n", t - o }')
            local bmc_line
            while IFS= read -r bmc_line; do
                local t
                t=$(bmc_time "$(cut -d' ' -f2 <<<"$bmc_line")")
                if awk -v t="$t" -v c="$changed" -v e="$clock_error" 'BEGIN { exit !(t >= c - e) }'; then
                    sent=$t
                    break
                fi
            done < <(grep -F "address=DESCRIPTION subaddress=IP_ADDRESS data=\"$reported\\0\"" "$work/bmc.log" |
                grep -v 'type=READ_RESPONSE')
            [[ -z $sent ]] || break
        fi
        sleep 1
    done
    if [[ -n $sent ]]; then
        delay=$(awk -v s="$sent" -v c="$changed" 'BEGIN { printf "%.3f", s - c }')
        # Where the time went: the daemon logs the change before it describes the host.
        local seen
        seen=$(guest "journalctl -u orvel-hostd -o short-unix --no-pager -n 20" |
            awk -v a="IP: $reported," -v o="$clock_offset" 'index($0, a) { t = $1 - o } END { if (t) printf "%.3f", t }')
        echo "   the kernel's change to $reported at $(date -d "@$changed" +%T.%3N), the daemon's log line at" \
            "$(date -d "@${seen:-0}" +%T.%3N), the description on the UART at $(date -d "@$sent" +%T.%3N):" \
            "$delay s (± $clock_error s; host clock)"
    else
        echo "   no description with $reported after the kernel's change (watch: ${line:-none})"
    fi
    check "$manager, $what: the daemon's next description carries $reported within $description_bound_s s of the change" \
        '[[ -n $sent ]] && awk -v d="$delay" -v e="$clock_error" -v b="$description_bound_s" "BEGIN { exit !(d + e <= b) }"'
}

# The managers' configuration files in the guest, one "SHA-256  PATH" line
# each (a directory that is not there lists nothing).
config_files() {
    guest 'find /etc/netplan /etc/network /etc/NetworkManager/system-connections /etc/systemd/network \
        -type f -print0 2>/dev/null | sort -z | xargs -0r sha256sum'
}
# changed_files BEFORE AFTER: the paths of the files that differ between two
# such listings, came or went, each followed by a space.
changed_files() {
    { diff <(echo "$1") <(echo "$2") || true; } | sed -n 's/^[<>] [0-9a-f]\{64\}  //p' | sort -u | tr '\n' ' '
}

# power_cycle: the machine powered off and on again, on the same disk and
# variable store, with the BMC on the UART before the daemon starts (the
# firmware's own lines on it decode as garbage frames). This boot's daemon
# finds its recovery entry and changes nothing, and the service started with
# the machine; a restart by the watchdog earlier does not count across the
# boot. bmc_boot_line is where this boot's UART traffic starts in the log.
power_cycles=0
cycles_s=0
bmc_boot_line=0
power_cycle() {
    local cycle_start=$SECONDS
    power_cycles=$((power_cycles + 1))
    echo "   -- power cycle $power_cycles, on the same variable store"
    kill "$bmc_pid" 2>/dev/null || true
    wait "$bmc_pid" 2>/dev/null || true
    bmc_pid=
    "$board" stop "$work/machine"
    rm -f "$work/machine/uart"
    "$board" boot "$work/machine" >"$work/boot.log" 2>&1 &
    local boot_pid=$!
    # The UART's host end is there once QEMU runs, before the firmware.
    local deadline=$((SECONDS + 60))
    until [[ -e $work/machine/uart ]] || ((SECONDS >= deadline)); do sleep 0.2; done
    bmc_boot_line=$(wc -l <"$work/bmc.log")
    bmc_start
    wait "$boot_pid" || {
        indent <"$work/boot.log"
        die "the machine did not boot again"
    }
    indent <"$work/boot.log"
    # The daemon's boot-entry step logs one line of two when it is done.
    local step=""
    for _ in $(seq 60); do
        step=$(guest 'journalctl -b -u orvel-hostd -o cat' | grep -oE ': OS Recovery EFI Entry (Found|Create)$' | cut -c3- || true)
        [[ -z $step ]] || break
        sleep 2
    done
    echo "   this boot's daemon: ${step:-no boot-entry line}"
    local entry
    entry=$(recovery_entry)
    echo "$entry" | indent
    check "power cycle $power_cycles: the daemon finds its entry and changes nothing" \
        '[[ $step == "OS Recovery EFI Entry Found" && $entry == "$first_entry" ]]'
    local service
    service=$(guest "$show")
    echo "$service" | indent
    # systemd's and the daemon's lines of this boot: why, should it have restarted.
    guest 'journalctl -b -u orvel-hostd --no-pager -o short-monotonic' | tail -15 | indent
    check "power cycle $power_cycles: the service started with the machine, not restarted" \
        'grep -qx ActiveState=active <<<"$service" && grep -qx NRestarts=0 <<<"$service"'
    watch_start
    cycles_s=$((cycles_s + SECONDS - cycle_start))
}

# net_round STATE TYPE FILE [IN_CHARGE NAMES KEPT]: with eth0 on DHCP,
# orvel-netcfg shows its settings under the manager TYPE (as its log line
# names it) and changes none of the managers' files; then it sets the static
# address and DHCP again, each step changing FILE alone of them. With
# IN_CHARGE, a guest command that prints what configures eth0, the static
# setting goes through a power cycle: after the boot eth0 holds the static
# address alone, configured by NAMES from FILE as the step left it, and this
# boot's daemon describes that address. KEPT, a guest command, prints what of
# FILE no step may change.
net_round() {
    local state=$1 type=$2 file=$3 in_charge=${4:-} names=${5:-} kept=${6:-}
    wait_addresses "$dhcp_address"
    check "$state: eth0 holds $dhcp_address alone, from DHCP" '[[ $addresses == "$dhcp_address " ]]'
    local files kept_text=""
    files=$(config_files)
    [[ -z $kept ]] || kept_text=$(guest "$kept")
    local status=0
    guest orvel-netcfg >"$work/netcfg.log" 2>&1 || status=$?
    indent <"$work/netcfg.log"
    check "$state, read: orvel-netcfg shows eth0 under $type, on DHCP (status $status)" \
        '((status == 0)) && grep -q "Manager Type: $type$" "$work/netcfg.log" && grep -qx "mode: dhcp" "$work/netcfg.log"'
    round_files "$state, read" ""
    net_step "$state" "DHCP to static" "$static_address" "${static_address%/*}" "$static_settings"
    round_files "$state, DHCP to static" "$file "
    guest "cat $(printf '%q' "$file")" | indent
    if [[ -n $in_charge ]]; then
        power_cycle
        wait_addresses "$static_address"
        check "$state, after the power cycle: the kernel's eth0 address is $static_address, alone" \
            '[[ $addresses == "$static_address " ]]'
        local named
        named=$(guest "$in_charge" || true)
        echo "   eth0 configured by: $named"
        check "$state, after the power cycle: eth0 is configured by $names" '[[ $named == "$names" ]]'
        round_files "$state, the power cycle" ""
        local reported=${static_address%/*} described=""
        local deadline=$((SECONDS + 60))
        until described=$(tail -n +$((bmc_boot_line + 1)) "$work/bmc.log" | grep -v 'type=READ_RESPONSE' |
            grep -m1 -F "address=DESCRIPTION subaddress=IP_ADDRESS data=\"$reported\\0\""); do
            ((SECONDS < deadline)) || break
            sleep 1
        done
        echo "   ${described:-no description with $reported in this boot}"
        check "$state, after the power cycle: this boot's daemon describes $reported" '[[ -n $described ]]'
    fi
    net_step "$state" "static to DHCP" "$dhcp_address" 0.0.0.0 "mode=dhcp"
    round_files "$state, static to DHCP" "$file "
}
# round_files WHAT CHANGED: of the managers' files, those in CHANGED changed
# since net_round's last look, and no other; KEPT printed what it printed
# first (net_round's file, files, kept and kept_text).
round_files() {
    local expected=$2 now changed
    now=$(config_files)
    changed=$(changed_files "$files" "$now")
    files=$now
    [[ $changed == "$expected" ]] || echo "   changed: ${changed:-none}"
    check "$1: of the managers' files, ${expected:-none }changed" '[[ $changed == "$expected" ]]'
    [[ -n $kept ]] || return 0
    local kept_now
    kept_now=$(guest "$kept")
    [[ $kept_now == "$kept_text" ]] || diff <(echo "$kept_text") <(echo "$kept_now") | indent || true
    check "$1: what else $file holds is as it was" '[[ $kept_now == "$kept_text" ]]'
}

# try_round MANAGER FILE READS: orvel-netcfg --try under the manager, whose
# file for eth0 is FILE, eth0 on DHCP before and after. An address that cuts
# the board off from QEMU's network (cutoff_settings), not confirmed, is
# reverted within try_bound_s of the command's start, with the managers'
# files as they were, nothing pending and the DHCP address live again; so is
# one whose orvel-netcfg is killed with SIGKILL once it has changed FILE; a
# confirmed one (the static setting) stays after a power cycle; an
# unconfirmed one that a power cycle interrupts comes back as the old
# settings, put back by the boot's revert unit before the managers start;
# last, so does one made while FILE is a symbolic link (linked_try; READS is
# how the manager is seen to read it).
# The times are the guest's own, from the command's start to the moment
# eth0 holds the DHCP address alone and nothing is pending. The bound is
# the window and 5 s for the revert, plus what the manager needs to apply a
# change on this machine, measured as the tried run's own time: the
# emulated CPU runs netplan apply alone in 8 to 18 s, where the board's
# cores need about a second.
cutoff_address=192.0.2.50/24
cutoff_settings="mode=static address=${cutoff_address%/*} netmask=255.255.255.0 gateway=192.0.2.1"
try_s=30
try_bound_s=
# The guest's loop until eth0 holds the DHCP address alone and no change is
# pending (90 s at most), then the seconds since $start.
reverted_wait="until [ \"\$(ip -4 -o addr show dev eth0 | awk '{ print \$4 }')\" = $dhcp_address ] &&
        [ ! -e /var/lib/orvel-netcfg/pending ]; do
        [ \$(date +%s) -lt \$((\${start%.*} + 90)) ] || break; sleep 0.2; done
    echo \"reverted after \$(awk -v s=\$start -v e=\$(date +%s.%N) 'BEGIN { printf \"%.1f\", e - s }') s\""
try_reverted() { # try_reverted WHAT BEFORE OUTPUT: the revert's time in OUTPUT, the files as BEFORE
    local what=$1 before=$2 elapsed now
    elapsed=$(sed -n 's/.*reverted after \([0-9.]*\) s$/\1/p' <<<"$3")
    addresses=$(guest 'ip -4 -o addr show dev eth0' | awk '{ print $4 }' | tr '\n' ' ')
    now=$(config_files)
    echo "   eth0: ${addresses:-none}, reverted after ${elapsed:-?} s"
    guest 'journalctl -b --no-pager -o short-monotonic -u "orvel-netcfg-revert-*"' | tail -4 | indent
    check "$what: eth0 holds $dhcp_address alone again within $try_bound_s s" \
        '[[ $addresses == "$dhcp_address " && -n $elapsed ]] && awk -v e="$elapsed" -v b="$try_bound_s" "BEGIN { exit !(e <= b) }"'
    check "$what: the managers' files are as they were, nothing pending" \
        '[[ $now == "$before" ]] && ! guest "test -e /var/lib/orvel-netcfg/pending"'
}
try_round() {
    local manager=$1 file=$2 reads=$3 before out status
    wait_addresses "$dhcp_address"
    before=$(config_files)
    echo "   orvel-netcfg --try $try_s $cutoff_settings, not confirmed"
    out=$(guest "start=\$(date +%s.%N)
        orvel-netcfg --try $try_s $cutoff_settings 2>&1 | grep -v '^\\[INFO\\]'
        echo \"status \${PIPESTATUS[0]}; eth0: \$(ip -4 -o addr show dev eth0 | awk '{ print \$4 }')\"
        echo \"applied after \$(awk -v s=\$start -v e=\$(date +%s.%N) 'BEGIN { printf \"%.1f\", e - s }') s\"
        $reverted_wait")
    indent <<<"$out"
    check "$manager, --try: orvel-netcfg puts $cutoff_address on eth0" \
        'grep -qx "status 0; eth0: $cutoff_address" <<<"$out"'
    local applied
    applied=$(sed -n 's/^applied after \([0-9.]*\) s$/\1/p' <<<"$out")
    try_bound_s=$(awk -v w="$try_s" -v a="${applied:-0}" 'BEGIN { printf "%.1f", w + 5 + a }')
    echo "   the bound: ${try_s} s + 5 s + ${applied:-?} s, the tried run's own time"
    try_reverted "$manager, --try not confirmed" "$before" "$out"

    echo "   orvel-netcfg --try $try_s $cutoff_settings, killed with SIGKILL once it has changed $file"
    out=$(guest "old=\$(sha256sum $(printf '%q' "$file"))
        start=\$(date +%s.%N)
        orvel-netcfg --try $try_s $cutoff_settings >/dev/null 2>&1 &
        pid=\$!
        until [ \"\$(sha256sum $(printf '%q' "$file"))\" != \"\$old\" ]; do sleep 0.05; done
        kill -KILL \$pid; wait \$pid; echo \"killed: status \$?\"
        $reverted_wait")
    indent <<<"$out"
    try_reverted "$manager, --try killed" "$before" "$out"

    echo "   orvel-netcfg --try $try_s $static_settings, confirmed, then a power cycle"
    status=0
    guest "orvel-netcfg --try $try_s $static_settings && orvel-netcfg --confirm" >"$work/netcfg.log" 2>&1 || status=$?
    grep -v '^\[INFO\]' "$work/netcfg.log" | indent
    check "$manager, --try then --confirm (status $status)" '((status == 0))'
    power_cycle
    wait_addresses "$static_address"
    check "$manager, a confirmed --try after the power cycle: eth0 holds $static_address alone" \
        '[[ $addresses == "$static_address " ]]'
    status=0
    guest "orvel-netcfg mode=dhcp" >"$work/netcfg.log" 2>&1 || status=$?
    wait_addresses "$dhcp_address"
    check "$manager, back to DHCP (status $status)" '((status == 0)) && [[ $addresses == "$dhcp_address " ]]'

    before=$(config_files)
    echo "   orvel-netcfg --try 300 $static_settings, interrupted by a power cycle"
    status=0
    guest "orvel-netcfg --try 300 $static_settings" >"$work/netcfg.log" 2>&1 || status=$?
    check "$manager, --try 300 (status $status)" '((status == 0))'
    power_cycle
    wait_addresses "$dhcp_address"
    guest 'journalctl -b --no-pager -o cat -u orvel-netcfg-revert.service' | indent
    local now
    now=$(config_files)
    check "$manager, a --try interrupted by a power cycle: eth0 holds $dhcp_address alone, the files as before" \
        '[[ $addresses == "$dhcp_address " && $now == "$before" ]] && ! guest "test -e /var/lib/orvel-netcfg/pending"'

    linked_try "$manager" "$file" "$reads"
}

# linked_try MANAGER FILE READS: FILE made a symbolic link to itself moved
# to link_dir (root's, its mode kept), as an administrator keeps a file
# under version control elsewhere; READS, a guest command, exits 0 with
# nothing on standard error when the manager reads eth0's settings through
# the link. A --try of the static setting, not confirmed, is reverted as
# try_round's are; after it FILE is still a link to the same file, which
# holds the old text byte for byte, with its mode and owner, and nothing
# else in the managers' directories changed. NetworkManager's client
# writes a plain file in the link's place when it modifies the profile: the
# revert puts the link back. FILE is then a plain file again.
link_dir=/srv/orvel-netcfg-test
link_try_s=20
# The managers' files and links, and those in link_dir, one line each: the
# mode and owner, then a file's SHA-256 and path or "link PATH -> TEXT".
config_entries() {
    guest 'find /etc/netplan /etc/network /etc/NetworkManager/system-connections /etc/systemd/network '"$link_dir"' \
        \( -type f -o -type l \) -print0 2>/dev/null | sort -z |
        while IFS= read -r -d "" path; do
            if [ -L "$path" ]; then echo "$(stat -c "%a %U:%G" "$path") link $path -> $(readlink "$path")"
            else echo "$(stat -c "%a %U:%G" "$path") $(sha256sum "$path")"; fi
        done'
}
# entries_of LISTING PATH...: the lines of such a listing for the paths.
entries_of() {
    local listing=$1 path
    shift
    for path; do awk -v p="$path" '$4 == p' <<<"$listing"; done
}
linked_try() {
    local manager=$1 file=$2 reads=$3
    local target=$link_dir/${2##*/} plain entries files_before out now
    wait_addresses "$dhcp_address"
    # shellcheck disable=SC2034 # in a check's condition
    plain=$(config_files)
    echo "   $file made a link to $target"
    out=$(guest "mkdir -p $link_dir && mv $(printf '%q %q' "$file" "$target") && ln -s $(printf '%q %q' "$target" "$file")
        errors=\$( { $reads; } 2>&1 >/dev/null); echo \"status \$?\"; echo \"\$errors\"")
    indent <<<"$out"
    entries=$(config_entries)
    entries_of "$entries" "$file" "$target" | indent
    check "$manager, $file a link to $target: the manager reads eth0's settings through the link" \
        '[[ $out == "status 0" && $(entries_of "$entries" "$file") == *" link $file -> $target" ]]'
    files_before=$(config_files)
    echo "   orvel-netcfg --try $link_try_s $static_settings, not confirmed"
    out=$(guest "start=\$(date +%s.%N)
        orvel-netcfg --try $link_try_s $static_settings 2>&1 | grep '^pending:\|orvel-netcfg:'
        echo \"status \${PIPESTATUS[0]}; eth0: \$(ip -4 -o addr show dev eth0 | awk '{ print \$4 }')\"
        echo \"in the window: $(printf '%q' "$file") is a \$(stat -c %F $(printf '%q' "$file"))\"
        echo \"applied after \$(awk -v s=\$start -v e=\$(date +%s.%N) 'BEGIN { printf \"%.1f\", e - s }') s\"
        $reverted_wait")
    indent <<<"$out"
    check "$manager, linked: --try puts $static_address on eth0" \
        'grep -qx "status 0; eth0: $static_address" <<<"$out"'
    local applied try_bound_s
    applied=$(sed -n 's/^applied after \([0-9.]*\) s$/\1/p' <<<"$out")
    try_bound_s=$(awk -v w="$link_try_s" -v a="${applied:-0}" 'BEGIN { printf "%.1f", w + 5 + a }')
    try_reverted "$manager, linked, --try not confirmed" "$files_before" "$out"
    now=$(config_entries)
    entries_of "$now" "$file" "$target" | indent
    check "$manager, linked, reverted: $file still a link to $target, which holds the old text, mode and owner" \
        '[[ $(entries_of "$now" "$file") == *" link $file -> $target" &&
            $(entries_of "$now" "$file" "$target") == "$(entries_of "$entries" "$file" "$target")" ]]'
    [[ $now == "$entries" ]] || diff <(echo "$entries") <(echo "$now") | indent || true
    check "$manager, linked, reverted: nothing else in the managers' directories changed" '[[ $now == "$entries" ]]'
    guest "rm $(printf '%q' "$file") && mv $(printf '%q %q' "$target" "$file") && rmdir $link_dir
        ! systemctl -q is-active NetworkManager.service || nmcli connection reload" 2>&1 | indent
    now=$(config_files)
    check "$manager: $file a plain file again, as before" '[[ $now == "$plain" ]] && ! guest "test -L $(printf "%q" "$file")"'
}

# stuck_revert MANAGER DIRECTORY: a --try of the static setting, not
# confirmed, whose revert cannot write the manager's DIRECTORY at first (a
# read-only bind of it on itself, made once the change is applied and
# before its deadline). The revert service says once that it failed and
# tries again (after 2 s, then twice as long, at most a minute apart);
# meanwhile the tried settings stay and the change stays pending. Once the
# directory is writable again, the next try reverts it: the old settings
# live, the files as before, nothing pending.
stuck_revert() {
    local manager=$1 dir=$2 before out unit
    local failed="the revert of the tried change failed: .*; it is tried again until it succeeds$"
    wait_addresses "$dhcp_address"
    before=$(config_files)
    echo "   orvel-netcfg --try $try_s $static_settings, then $dir read-only"
    out=$(guest "orvel-netcfg --try $try_s --json $static_settings 2>/dev/null
        echo \"status \$?; eth0: \$(ip -4 -o addr show dev eth0 | awk '{ print \$4 }')\"
        mount --bind $dir $dir && mount -o remount,bind,ro $dir
        touch $dir/.writable 2>&1; rm -f $dir/.writable
        [ -e /var/lib/orvel-netcfg/pending ] && echo pending")
    unit=$(sed -n 's/^ *"unit": "\(orvel-netcfg-revert-[0-9-]*\)",\{0,1\}$/\1/p' <<<"$out")
    grep -v '^ *[]{}"[]' <<<"$out" | indent
    check "$manager, --try then $dir read-only before the deadline: $static_address on eth0, pending in $unit" \
        'grep -qx "status 0; eth0: $static_address" <<<"$out" && grep -q "Read-only file system" <<<"$out" &&
         grep -qx pending <<<"$out" && [[ -n $unit ]]'
    local journal="" deadline=$((SECONDS + try_s + 60))
    until journal=$(guest "journalctl -b --no-pager -o cat -u $unit.service"); grep -qE -- "$failed" <<<"$journal"; do
        ((SECONDS < deadline)) || break
        sleep 2
    done
    # Two more tries fail, 2 s and 6 s after the first.
    sleep 8
    journal=$(guest "journalctl -b --no-pager -o cat -u $unit.service")
    out=$(guest "ip -4 -o addr show dev eth0 | awk '{ print \$4 }'; [ -e /var/lib/orvel-netcfg/pending ] && echo pending
        systemctl is-active $unit.service")
    indent <<<"$journal"
    indent <<<"$out"
    local held=$static_address$'\n'pending$'\n'active
    check "$manager, the revert fails while $dir is read-only: said once, tried again, the change still pending and live" \
        '[[ $(grep -cE -- "$failed" <<<"$journal") == 1 && $out == "$held" ]]'
    echo "   $dir writable again"
    out=$(guest "umount $dir; start=\$(date +%s.%N)
        $reverted_wait")
    indent <<<"$out"
    journal=$(guest "journalctl -b --no-pager -o cat -u $unit.service")
    indent <<<"$journal"
    addresses=$(guest 'ip -4 -o addr show dev eth0' | awk '{ print $4 }' | tr '\n' ' ')
    local now
    now=$(config_files)
    check "$manager, $dir writable again: a retry reverts, eth0 holds $dhcp_address alone, the files as before, nothing pending" \
        '[[ $addresses == "$dhcp_address " && $now == "$before" ]] && ! guest "test -e /var/lib/orvel-netcfg/pending"'
    check "$manager, $dir writable again: the revert service says the change was reverted, its failure told once" \
        'grep -q ": the change of eth0 tried at .* was not confirmed: reverted$" <<<"$journal" &&
         [[ $(grep -cE -- "$failed" <<<"$journal") == 1 ]]'
}

# terminated_revert MANAGER: a --try of the static setting, not confirmed,
# whose revert service's process is ended by SIGTERM (kill, pkill and
# killall send it) inside the window. systemd starts the service again, and
# it reverts at the deadline: the old settings live, the files as before.
terminated_revert() {
    local manager=$1 before out now
    wait_addresses "$dhcp_address"
    before=$(config_files)
    echo "   orvel-netcfg --try $try_s $static_settings, then SIGTERM to its revert service"
    out=$(guest "orvel-netcfg --try $try_s $static_settings >/dev/null 2>&1; echo \"status \$?\"
        unit=\$(sed -n 's/^unit=//p' /var/lib/orvel-netcfg/pending/change)
        kill -TERM \$(systemctl show -p MainPID --value \$unit.service); sleep 3
        systemctl show -p NRestarts,ActiveState \$unit.service
        start=\$(date +%s.%N)
        $reverted_wait")
    indent <<<"$out"
    now=$(config_files)
    check "$manager, the revert service ended by SIGTERM: started again by systemd, it reverts at the deadline" \
        'grep -qx "status 0" <<<"$out" && grep -qx NRestarts=1 <<<"$out" && grep -qx ActiveState=active <<<"$out" &&
         grep -q "^reverted after " <<<"$out" && [[ $now == "$before" ]] &&
         ! guest "test -e /var/lib/orvel-netcfg/pending"'
}

# purged_try MANAGER: a --try of the static setting, then the package purged
# with apt inside its window. The removal reverts the change first (its
# prerm runs orvel-netcfg --cancel) and says so: right after the purge the
# old settings are live, the files as they were, nothing pending and no
# revert service left. The packages then go in again with apt, as at the
# start, and the daemon runs again.
purged_try() {
    local manager=$1 before out now
    wait_addresses "$dhcp_address"
    before=$(config_files)
    local old_pid
    # shellcheck disable=SC2034 # in a check's condition
    old_pid=$(guest "$show" | sed -n 's/^MainPID=//p')
    echo "   orvel-netcfg --try 300 $static_settings, then apt-get purge -y orvel-hostd"
    out=$(guest "orvel-netcfg --try 300 $static_settings 2>&1 | grep '^pending:\|orvel-netcfg:'
        echo \"status \${PIPESTATUS[0]}; eth0: \$(ip -4 -o addr show dev eth0 | awk '{ print \$4 }')\"
        cd / && DEBIAN_FRONTEND=noninteractive apt-get purge -y -q orvel-hostd 2>&1 | tr -d '\\r' | grep -v '^(Reading database'
        echo \"purge status \${PIPESTATUS[0]}; eth0: \$(ip -4 -o addr show dev eth0 | awk '{ print \$4 }' | tr '\\n' ' ')\"
        ls -A /var/lib/orvel-netcfg 2>/dev/null; systemctl list-units --all --no-legend 'orvel-netcfg-revert-*'")
    indent <<<"$out"
    check "$manager, --try 300: $static_address on eth0" 'grep -qx "status 0; eth0: $static_address" <<<"$out"'
    check "$manager, apt-get purge orvel-hostd inside the window: done, and says the change was reverted first" \
        'grep -q "^purge status 0;" <<<"$out" &&
         grep -qx "orvel-hostd: the network change tried with orvel-netcfg --try was reverted before the removal" <<<"$out"'
    now=$(config_files)
    check "$manager, right after the purge: eth0 holds $dhcp_address alone, the files as before, nothing pending, no revert service" \
        '[[ $(tail -n +$(grep -n "^purge status" <<<"$out" | cut -d: -f1) <<<"$out") == "purge status 0; eth0: $dhcp_address " &&
            $now == "$before" ]] && ! guest "test -e /var/lib/orvel-netcfg/pending"'
    echo "   the packages installed again"
    local status=0
    "$board" install "$work/machine" "${debs[@]}" >"$work/install.log" 2>&1 || status=$?
    tail -3 "$work/install.log" | indent
    out=$(guest "$show; systemctl is-enabled orvel-hostd.service orvel-netcfg-revert.service")
    indent <<<"$out"
    check "$manager, installed again with apt (status $status): a new daemon active, both units enabled" \
        '((status == 0)) && grep -qx ActiveState=active <<<"$out" && ! grep -qx "MainPID=$old_pid" <<<"$out" &&
         [[ $(grep -cx enabled <<<"$out") == 2 ]]'
}

# One manager owns eth0 at a time: the others are stopped, disabled and
# masked, their configuration for eth0 removed, and eth0's addresses
# flushed before the next one starts.
echo "-- netplan with systemd-networkd (the image's own manager)"
# The image's document goes; orvel-netcfg finds no configuration and writes
# its own, eth0 on DHCP, as on a fresh board.
guest 'rm -f /etc/netplan/01-eth0.yaml' >/dev/null
guest 'orvel-netcfg; cat /etc/netplan/01-netcfg.yaml' 2>&1 | indent
net_round netplan netplan /etc/netplan/01-netcfg.yaml

echo "== the service stays active past the watchdog's 30 s"
# From the daemon's start on: at least 40 s (netplan's round takes about
# that), through each change of address.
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

# Tried changes under netplan, past the watchdog's check: their power cycles
# start the daemon anew.
try_round netplan /etc/netplan/01-netcfg.yaml 'netplan generate && [ "$(netplan get ethernets.eth0.dhcp4)" = true ]'
stuck_revert netplan /etc/netplan
terminated_revert netplan

# The three states below are the machine as an installer or a manager left
# it, the installer's own file in charge of eth0; orvel-netcfg must change
# that file, and the static setting must outlive a power cycle.
echo "-- a cloud image: eth0 in cloud-init's /etc/netplan/50-cloud-init.yaml, systemd-networkd"
# cloud-init's document for the image's NIC (its fallback configuration:
# DHCP, matched by MAC address and given its name), as its netplan renderer
# writes it on Debian 12: the distribution's header, the keys sorted, 4-space
# indents, mode 0644. orvel-netcfg's own document goes.
mac=$(guest 'cat /sys/class/net/eth0/address')
cat >"$work/50-cloud-init.yaml" <<CLOUD
# This file is generated from information provided by the datasource.  Changes
# to it will not persist across an instance reboot.  To disable cloud-init's
# network configuration capabilities, write a file
# /etc/cloud/cloud.cfg.d/99-disable-network-config.cfg with the following:
# network: {config: disabled}
network:
    ethernets:
        eth0:
            dhcp4: true
            match:
                macaddress: $mac
            set-name: eth0
    version: 2
CLOUD
"$board" put "$work/machine" "$work/50-cloud-init.yaml" /etc/netplan/50-cloud-init.yaml >/dev/null
guest 'chmod 644 /etc/netplan/50-cloud-init.yaml
    rm /etc/netplan/01-netcfg.yaml
    netplan apply 2>&1 | grep -v openvswitch
    ls -l /etc/netplan' | indent
# What no step may change, as netplan reads it: the ids its ethernets are
# defined under, and eth0's match and name.
net_round "cloud image" netplan /etc/netplan/50-cloud-init.yaml \
    'networkctl status eth0 --no-pager 2>/dev/null | sed -n "s/^ *Network File: //p"' \
    /run/systemd/network/10-netplan-eth0.network \
    'netplan get ethernets 2>/dev/null | grep -v "^ "
     netplan get ethernets.eth0.match 2>/dev/null; netplan get ethernets.eth0.set-name 2>/dev/null'

echo "-- ifupdown"
# switch_manager "OLD UNITS" "NEW UNIT" "SHELL": stops, disables and masks the
# old units, runs SHELL (the old configuration goes, the new one comes),
# flushes eth0's addresses, then unmasks, enables and starts the new unit.
# One daemon-reload for all (each costs seconds on the emulated machine).
switch_manager() {
    guest "systemctl stop $1
        systemctl disable --quiet --no-reload $1
        systemctl mask --quiet --no-reload $1
        $3
        ip -4 addr flush dev eth0
        systemctl unmask --quiet --no-reload $2
        systemctl enable --quiet --no-reload $2
        systemctl daemon-reload && systemctl start $2" 2>&1 | indent
}
switch_manager "systemd-networkd.socket systemd-networkd.service systemd-networkd-wait-online.service" \
    networking.service \
    'rm -f /etc/netplan/*.yaml
    # What netplan generated, its udev rule (eth0 unmanaged by NetworkManager) too.
    rm -f /run/systemd/network/10-netplan-* /run/udev/rules.d/90-netplan.rules
    udevadm control --reload && udevadm trigger --action=change --settle /sys/class/net/eth0
    printf "auto eth0\niface eth0 inet dhcp\n" >/etc/network/interfaces.d/eth0'
net_round ifupdown ifupdown /etc/network/interfaces.d/eth0
try_round ifupdown /etc/network/interfaces.d/eth0 'ifquery --list | grep -qx eth0 && ifquery eth0'
# ifupdown's revert is the quickest (no netplan apply, no profile brought up).
purged_try ifupdown

echo "-- Debian's installer: eth0 in /etc/network/interfaces beside an inet6 stanza, netplan not installed"
# The file as Debian's installer writes it for a NIC on DHCP with IPv6
# autoconfiguration. netplan is removed (nothing here depends on it), so that
# no netplan document can come into play; NetworkManager, which follows,
# needs none. eth0 comes up as a boot brings up an allow-hotplug NIC, by
# udev's ifup@eth0; the image's own interfaces file is kept for the next
# manager.
cat >"$work/interfaces" <<'INSTALLER'
# This file describes the network interfaces available on your system
# and how to activate them. For more information, see interfaces(5).

source /etc/network/interfaces.d/*

# The loopback network interface
auto lo
iface lo inet loopback

# The primary network interface
allow-hotplug eth0
iface eth0 inet dhcp
# This is an autoconfigured IPv6 interface
iface eth0 inet6 auto
INSTALLER
"$board" put "$work/machine" "$work/interfaces" /root/interfaces.installer >/dev/null
guest 'ifdown eth0
    rm /etc/network/interfaces.d/eth0
    cp -p /etc/network/interfaces /root/interfaces.image
    cp /root/interfaces.installer /etc/network/interfaces
    dpkg --remove netplan.io
    systemctl restart ifup@eth0.service' 2>&1 | indent
# dpkg's status of the package ("un " once removed, "rc " with its
# configuration files left), and no command or directory of it.
netplan_left=$(guest 'dpkg-query -W -f="\${db:Status-Abbrev}\n" netplan.io; command -v netplan; ls -d /etc/netplan 2>/dev/null
    true')
echo "$netplan_left" | indent
check "Debian's installer: netplan is not installed" '[[ $netplan_left == "un " || $netplan_left == "rc " ]]'
# The file but the interface's inet stanza: its "iface" line and the address,
# netmask and gateway lines that follow it go, whatever else the file holds
# (the inet6 stanza too) stays.
net_round "Debian's installer" ifupdown /etc/network/interfaces \
    'echo "$(systemctl is-active networking.service) $(ifquery --state eth0)"' "active eth0=eth0" \
    'awk '\''/^iface eth0 inet / { skip = 1; next }
        skip && /^[[:space:]]+#?(address|netmask|gateway)[[:space:]]/ { next }
        { skip = 0; print }'\'' /etc/network/interfaces'

echo "== a hung daemon: systemd's watchdog kills it and starts it again"
# The watchdog's 30 s pass while NetworkManager takes eth0 over, which needs
# no daemon; NetworkManager's round then runs with the new one.
wd_start=$SECONDS
hung=$(guest "$show")
hung_pid=$(sed -n 's/^MainPID=//p' <<<"$hung")
hung_restarts=$(sed -n 's/^NRestarts=//p' <<<"$hung")
since=$(guest 'date +%s')
guest "kill -STOP $hung_pid"
echo "   stopped the daemon (PID $hung_pid, NRestarts $hung_restarts)"

echo "-- meanwhile, NetworkManager takes eth0 over"
# The image's interfaces file comes back: NetworkManager leaves alone a NIC
# that ifupdown's files name.
switch_manager "networking.service ifup@eth0.service" NetworkManager.service \
    'cp -p /root/interfaces.image /etc/network/interfaces'
# orvel-netcfg finds NetworkManager running and no profile: it makes one.
guest 'orvel-netcfg
    for _ in $(seq 60); do
        [[ $(nmcli -g GENERAL.CONNECTION device show eth0) == eth0 ]] && ip -4 -o addr show dev eth0 | grep -q . && break
        sleep 1
    done
    nmcli -t -f DEVICE,NAME,FILENAME connection show' 2>&1 | indent

journal_since() { guest "journalctl -u orvel-hostd --no-pager -o cat --since @$since"; }
timeout_line=
for _ in $(seq 60); do
    timeout_line=$(journal_since | grep -m1 'Watchdog timeout' || true)
    [[ -z $timeout_line ]] || break
    sleep 3
done
echo "   $timeout_line"
check "systemd logs the watchdog timeout" '[[ -n $timeout_line ]]'
restarted=
for _ in $(seq 60); do
    restarted=$(guest "$show")
    grep -qx ActiveState=active <<<"$restarted" && ! grep -qx "MainPID=$hung_pid" <<<"$restarted" &&
        [[ $(sed -n 's/^NRestarts=//p' <<<"$restarted") -gt $hung_restarts ]] && break
    sleep 2
done
echo "$restarted" | indent
journal_since | tail -8 | indent
check "systemd killed the hung daemon and started a new one: active, NRestarts grew" \
    'grep -qx ActiveState=active <<<"$restarted" && ! grep -qx "MainPID=$hung_pid" <<<"$restarted" &&
     [[ $(sed -n "s/^NRestarts=//p" <<<"$restarted") -gt $hung_restarts ]]'
wd_s=$((SECONDS - wd_start))

echo "-- NetworkManager, with the restarted daemon"
net_round NetworkManager "network manager" /etc/NetworkManager/system-connections/eth0.nmconnection
try_round NetworkManager /etc/NetworkManager/system-connections/eth0.nmconnection \
    'nmcli connection reload && nmcli -t -f DEVICE,FILENAME connection show --active |
        grep -qx eth0:/etc/NetworkManager/system-connections/eth0.nmconnection'

echo '-- NetworkManager with its own profile for eth0, "Wired connection 1", stored'
# orvel-netcfg's profile goes. NetworkManager, started with eth0 unconfigured
# and without a profile (as at a first boot), makes "Wired connection 1" for
# it in memory and activates it; its D-Bus Save then stores it on disk, as a
# client that saves the profile has it do.
wired=/etc/NetworkManager/system-connections/"Wired connection 1.nmconnection"
guest 'nmcli connection delete "$(nmcli -t -f UUID,FILENAME connection show |
        sed -n "s|:/etc/NetworkManager/system-connections/eth0.nmconnection\$||p")"
    systemctl stop NetworkManager.service
    ip link set dev eth0 down
    systemctl start NetworkManager.service
    for _ in $(seq 60); do
        nmcli -t -f NAME,DEVICE connection show --active | grep -qx "Wired connection 1:eth0" &&
            ip -4 -o addr show dev eth0 | grep -q . && break
        sleep 1
    done
    busctl call org.freedesktop.NetworkManager \
        "$(nmcli -t -f NAME,DBUS-PATH connection show | sed -n "s/^Wired connection 1://p")" \
        org.freedesktop.NetworkManager.Settings.Connection Save' 2>&1 | indent
profiles=$(guest 'nmcli -t -f NAME,DEVICE,FILENAME connection show')
echo "$profiles" | indent
check 'NetworkManager made "Wired connection 1" for eth0, active on it and stored, and no other profile' \
    '[[ $(grep -v "^lo:" <<<"$profiles") == "Wired connection 1:eth0:$wired" ]]'
# The profile but its IPv4 settings (and the time stamp, which
# NetworkManager keeps or drops as it rewrites the file).
net_round '"Wired connection 1"' "network manager" "$wired" \
    'nmcli -g GENERAL.CONNECTION device show eth0' "Wired connection 1" \
    "sed '/^\\[ipv4\\]/,/^\$/d; /^timestamp=/d' $(printf '%q' "$wired")"
guest 'pkill -f /run/net-watch' >/dev/null || true
net_s=$((SECONDS - net_start))
checks_s=$((SECONDS - start))

echo
echo "timings: images ${images_s} s, boot ${boot_s} s, checks ${checks_s} s (network managers ${net_s} s," \
    "of which the watchdog's restart ${wd_s} s and $power_cycles power cycles ${cycles_s} s)"
echo "UART traffic (orvel-bmc):"
# head ends early; indent then gets SIGPIPE, which set -e -o pipefail would
# take for a failure.
head -40 "$work/bmc.log" | indent
echo
if ((failures == 0)); then
    echo "PASS: $name"
else
    echo "FAIL: $name ($failures failed checks)"
    exit 1
fi
