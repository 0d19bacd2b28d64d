#!/usr/bin/env bash
# Checks that scripts/setup.sh board installs everything the emulated board
# needs on a machine that has only the base system, rather than on this
# host, which has whatever earlier work left: makes a minimal Debian root of
# this host's release (mmdebstrap's minbase: the essential and required
# packages, and apt), and in it, through chroot, shows that
#   1. scripts/board.sh check fails there before the set-up (it can tell);
#   2. the committed scripts/setup.sh board succeeds, and board.sh check
#      then passes: every tool the images, the machine and the board test
#      use is there and starts, the kernel build's programs find their
#      libraries, and mmdebstrap resolves the board's root for arm64;
#   3. a second set-up installs nothing;
#   4. with --images, the board's images build there and the machine boots
#      from them and powers off.
# A one-off check, not part of scripts/test.sh. It needs root and this
# host's Debian archive (the one apt uses); it downloads what the set-up
# installs and leaves nothing behind. About 4 minutes on two cores; --images
# adds about 8.
#   setup_in_clean_root.sh [--images]
set -euo pipefail

name=setup_in_clean_root
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
images=
case ${1:-} in
"") ;;
--images) images=1 ;;
*)
    echo "usage: $0 [--images]" >&2
    exit 2
    ;;
esac
work=$(mktemp -d /var/tmp/orvel-clean-root.XXXXXX)
# shellcheck source=tests/system/nspawn.sh
. "$source_dir/tests/system/nspawn.sh"

need mmdebstrap chroot git

cleanup() {
    local status=$?
    local pid
    pid=$(cat "$root/var/tmp/machine/qemu.pid" 2>/dev/null || true)
    [[ -z $pid ]] || kill "$pid" 2>/dev/null || true
    local mount
    for mount in proc sys dev; do
        ! mountpoint -q "$root/$mount" || umount -R "$root/$mount" || umount -R -l "$root/$mount" || true
    done
    if grep -q " ${root}[/ ]" /proc/mounts; then
        echo "$name: $root still has mounts; left in place" >&2
    else
        rm -rf --one-file-system "$work"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

in_root() { chroot "$root" bash -c "cd /root/orvel && $1"; }
# Runs a step in the root, its output in the log; prints how long it took.
timed() { # timed LOG SHELL
    local start=$SECONDS status=0
    in_root "$2" >"$work/$1.log" 2>&1 || status=$?
    echo "   ($((SECONDS - start)) s, status $status)"
    return "$status"
}

# The archives of this host's release that apt knows for its own
# architecture: the project names no mirror.
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[[ -n $release ]] || die "this host's /etc/os-release names no release"
sources=$(apt-get indextargets --format '$(REPO_URI) $(CODENAME) $(COMPONENT)' 'Identifier: Packages' \
    'Origin: Debian' "Architecture: $(dpkg --print-architecture)" |
    awk -v release="$release" '$2 == release || index($2, release "-") == 1 { print "deb " $0 }' | sort -u)
[[ -n $sources ]] || die "this host's apt knows no Debian archive of $release"
mapfile -t mirrors <<<"$sources"

echo "== a minimal $release root in $root (mmdebstrap, minbase)"
start=$SECONDS
mmdebstrap --variant=minbase "$release" "$root" "${mirrors[@]}" >"$work/mmdebstrap.log" 2>&1 || {
    tail -20 "$work/mmdebstrap.log" >&2
    die "mmdebstrap failed"
}
echo "   ($((SECONDS - start)) s, $(chroot "$root" dpkg-query -W | wc -l) packages)"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --make-rslave "$root/sys"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
cp /etc/resolv.conf "$root/etc/resolv.conf"
git clone -q "$source_dir" "$root/root/orvel"
echo "   the committed tree: $(git -C "$root/root/orvel" log -1 --format='%h %s' | cut -c1-70)"

echo "== 1. scripts/board.sh check before the set-up"
status=0
in_root 'scripts/board.sh check' >"$work/check-before.log" 2>&1 || status=$?
grep -E '^(PASS|FAIL): ' "$work/check-before.log" | indent
check "the check fails in the bare root (status $status)" '((status != 0))'

echo "== 2. scripts/setup.sh board, then scripts/board.sh check"
before=$(chroot "$root" dpkg-query -W -f '${Package}\n' | sort)
status=0
timed setup 'scripts/setup.sh board' || status=$?
((status == 0)) || tail -20 "$work/setup.log" | indent
added=$(comm -13 <(echo "$before") <(chroot "$root" dpkg-query -W -f '${Package}\n' | sort) | wc -l)
check "scripts/setup.sh board succeeds ($added packages added)" '((status == 0))'
status=0
timed check 'scripts/board.sh check' || status=$?
indent <"$work/check.log"
check "scripts/board.sh check passes after the set-up" '((status == 0))'

echo "== 3. the set-up again"
status=0
timed setup-again 'scripts/setup.sh board' || status=$?
check "a second set-up succeeds and installs nothing" '((status == 0)) && [[ ! -s $work/setup-again.log ]]'

if [[ -n $images ]]; then
    echo "== 4. the board's images, a boot and a power-off"
    status=0
    timed images 'scripts/board.sh images' || status=$?
    grep '^board: ' "$work/images.log" | indent
    check "the images build" '((status == 0))'
    status=0
    timed boot 'scripts/board.sh boot /var/tmp/machine &&
        scripts/board.sh run /var/tmp/machine "uname -r; ls /dev/ttyAMA1 /dev/gpiochip0; findmnt -n -o FSTYPE /sys/firmware/efi/efivars" &&
        scripts/board.sh stop /var/tmp/machine' || status=$?
    indent <"$work/boot.log"
    check "the machine boots with its UART, GPIO chip and efivarfs, and powers off" \
        '((status == 0)) && grep -qx /dev/gpiochip0 "$work/boot.log" && grep -qx /dev/ttyAMA1 "$work/boot.log" &&
            grep -qx efivarfs "$work/boot.log"'
fi

finish
