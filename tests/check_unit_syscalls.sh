#!/usr/bin/env bash
# Runs orvel-hostd for a few seconds on the simulated board under strace and
# checks that every system call it and the tools it starts make is allowed by
# the unit's system call filter (its SystemCallFilter= lines: the first an
# allow list, each "~" line taking calls away): under systemd a call outside
# it would fail with EPERM.
#   check_unit_syscalls.sh SANDBOX HOSTD EFIBOOTMGR_DIR MAKE_OVERLAY_DATA UNIT
set -euo pipefail
sandbox=$1 hostd=$2 efibootmgr_dir=$3 make_overlay_data=$4 unit=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/efivars" "$work/efi_entry"
"$make_overlay_data" "$work/efi_entry/data.bin"

# Expands a filter set into system call names, following nested sets.
expand() {
    local item
    for item in $(systemd-analyze syscall-filter "$1" | sed -n '2,$p' | sed 's/^[[:space:]]*//' | grep -v '^#'); do
        case $item in
        @*) expand "$item" ;;
        *) echo "$item" ;;
        esac
    done
}
filters=$(sed -n 's/^SystemCallFilter=//p' "$unit")
[[ -n $filters && ${filters:0:1} != "~" ]] || { echo "$unit: no allow list of system calls" >&2; exit 1; }
: >"$work/allowed"
while read -r filter; do
    denied=
    [[ ${filter:0:1} == "~" ]] && denied=1 filter=${filter:1}
    for set in $filter; do
        if [[ $set == @* ]]; then expand "$set"; else echo "$set"; fi
    done | sort -u >"$work/set"
    if [[ -n $denied ]]; then
        comm -23 "$work/allowed" "$work/set" >"$work/left"
    else
        sort -u "$work/allowed" "$work/set" >"$work/left"
    fi
    mv "$work/left" "$work/allowed"
done <<<"$filters"

# The service manager's variables make the daemon send its notifications too
# (to an abstract name nobody holds: the send fails, the calls are made).
"$sandbox" --tty --gpio --net --path "$efibootmgr_dir" \
    --setenv NOTIFY_SOCKET=@orvel-syscall-check --setenv WATCHDOG_USEC=30000000 \
    --bind "$work/efivars:/sys/firmware/efi/efivars" --bind "$work/efi_entry:/usr/local/share/orvel/efi_entry" \
    -- strace -f -qq -o "$work/trace" timeout 5 "$hostd" >/dev/null 2>&1 || true

# Lines read "PID name(arguments) = result"; the trace's first call is
# strace's own execve of timeout, which is as good as any.
awk '{ name = $2; sub(/\(.*/, "", name); if (name ~ /^[a-z_0-9]+$/) print name }' "$work/trace" | sort -u >"$work/used"
[[ -s $work/used ]] || { echo "no system calls traced" >&2; exit 1; }
grep -q '^epoll_wait$' "$work/used" || { echo "the daemon's loop was not traced" >&2; exit 1; }
outside=$(comm -23 "$work/used" "$work/allowed")
if [[ -n $outside ]]; then
    echo "system calls the unit's filter refuses: $outside" >&2
    exit 1
fi
echo "$(wc -l <"$work/used") system calls, all allowed by the unit's filter ($(wc -l <"$work/allowed") calls)"
