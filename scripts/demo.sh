#!/usr/bin/env bash
# Runs the real orvel-hostd on the simulated board, with orvel-bmc playing
# the BMC and printing the decoded traffic live, until Ctrl-C or for the
# given number of seconds:
#   scripts/demo.sh [SECONDS]
# The daemon describes this machine (its OS name, memory and disks) and the
# simulated board's eth0 (192.0.2.10). Its own log lines are interleaved with
# orvel-bmc's; DEBUG=1 scripts/demo.sh shows its debug lines too.
set -euo pipefail
cd "$(dirname "$0")/.."

duration=${1:-0}
[[ $duration =~ ^[0-9]+$ ]] || { echo "usage: scripts/demo.sh [SECONDS]" >&2; exit 2; }

scripts/setup.sh demo
cmake --preset debug >/dev/null
cmake --build --preset debug --target orvel-hostd orvel-bmc orvel-sandbox gpio_sim fake_efibootmgr \
    make_overlay_data >/dev/null

build=build/debug
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Boot variables and the overlay data for the boot-entry step, and a boot
# manager that keeps the variables as files: this machine has neither.
mkdir -p "$work/efivars" "$work/efi_entry" "$work/tools"
"$build/tests/make_overlay_data" "$work/efi_entry/data.bin"
ln -s "$PWD/$build/tests/fakes/efibootmgr" "$work/tools/efibootmgr"

"$build/simboard/orvel-sandbox" --tty --gpio --net --path "$work/tools" \
    --bind "$work/efivars:/sys/firmware/efi/efivars" \
    --bind "$work/efi_entry:/usr/local/share/orvel/efi_entry" \
    -- bash -c '
        # The daemon must not hold the BMC side of the line.
        (eval "exec ${ORVEL_SIM_PTY_FD}<&-"; exec "$1") &
        daemon=$!
        trap "kill $daemon 2>/dev/null" EXIT
        "$2" --sim --duration "$3"
    ' demo "$PWD/$build/src/orvel-hostd" "$PWD/$build/tools/orvel-bmc" "$duration"
