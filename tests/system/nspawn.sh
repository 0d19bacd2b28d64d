# Shared by the checks under a real systemd: a minimal Debian 12 root booted
# with systemd-nspawn, commands run in it, and PASS/FAIL steps. Sourced; the
# sourcing script sets `work` (a temporary directory it owns) and `name` (its
# own name in messages) first.
# shellcheck shell=bash

root=$work/root
machine=orvel-check-$$
nspawn_pid=
init_pid=
failures=0

die() {
    echo "$name: $*" >&2
    exit 2
}

# need TOOL...: root and the tools, or a clear refusal.
need() {
    [[ $(id -u) -eq 0 ]] || die "needs root (debootstrap, chroot, systemd-nspawn)"
    local tool
    for tool; do
        command -v "$tool" >/dev/null ||
            die "$tool not found (apt-get install debootstrap systemd-container util-linux procps socat git)"
    done
}

# The Debian 12 archive this host's apt uses: the project names no mirror.
host_debian_mirror() {
    apt-get indextargets --format '$(REPO_URI)' 'Identifier: Packages' 'Codename: bookworm' | head -n 1
}

result() { # result PASS|FAIL TEXT
    echo "$1: $2"
    [[ $1 == PASS ]] || failures=$((failures + 1))
}
check() { # check TEXT CONDITION (evaluated)
    if eval "$2"; then result PASS "$1"; else result FAIL "$1"; fi
}
# The summary line and the exit status.
finish() {
    echo
    if [[ $failures -eq 0 ]]; then
        echo "PASS: $name"
    else
        echo "FAIL: $name ($failures failed steps)"
        exit 1
    fi
}

# Runs a command inside the booted container.
in_ct() { nsenter -t "$init_pid" -a "$@"; }
indent() { sed 's/^/   | /'; }

# make_root PACKAGE,PACKAGE...: a minimal root with systemd and the packages.
make_root() {
    local mirror
    mirror=$(host_debian_mirror)
    [[ -n $mirror ]] || die "this host's apt knows no Debian 12 (bookworm) archive"
    echo "== debootstrap bookworm into $root (from $mirror)"
    debootstrap --variant=minbase --include="systemd,systemd-sysv,dbus,$1" bookworm "$root" "$mirror" \
        >"$work/debootstrap.log" 2>&1 ||
        {
            tail -20 "$work/debootstrap.log" >&2
            die "debootstrap failed (is $mirror reachable?)"
        }
    # No login prompt on the console nobody reads.
    ln -sf /dev/null "$root/etc/systemd/system/console-getty.service"
}

# boot [NSPAWN OPTION...]: boots the root and waits until systemd has started.
boot() {
    echo "== booting the container"
    # --register=no and --keep-unit: no systemd on the host to register with or
    # to make a scope; --private-network keeps the host's interfaces out.
    systemd-nspawn -D "$root" --boot --machine="$machine" --register=no --keep-unit \
        --private-network --console=passive "$@" >"$work/nspawn.log" 2>&1 &
    nspawn_pid=$!
    # The container's PID 1 is nspawn's child running systemd.
    for _ in $(seq 60); do
        init_pid=$(pgrep -P "$nspawn_pid" -x systemd || true)
        [[ -n $init_pid ]] && break
        kill -0 "$nspawn_pid" 2>/dev/null || break
        sleep 0.5
    done
    if [[ -z $init_pid ]]; then
        cat "$work/nspawn.log" >&2
        die "the container did not boot"
    fi
    # "degraded" is fine here (units unrelated to the check may fail). Until
    # systemd listens, systemctl fails at once and says nothing.
    local state=
    for _ in $(seq 60); do
        state=$(timeout 10 nsenter -t "$init_pid" -a systemctl is-system-running --wait 2>/dev/null || true)
        [[ -n $state && $state != starting ]] && break
        sleep 1
    done
    echo "   system state: $state"
    [[ -n $state && $state != starting ]] || in_ct systemctl list-jobs --no-pager | indent
    check "systemd in the container finished booting ($state)" '[[ -n $state && $state != starting ]]'
}

# Powers the container off (nspawn turns SIGTERM into a clean shutdown),
# kills it if it does not stop, then removes the work directory, only once
# nspawn is gone, so that nothing is mounted in it. Installed as the EXIT trap.
cleanup() {
    local status=$?
    if [[ -n $nspawn_pid ]] && kill -0 "$nspawn_pid" 2>/dev/null; then
        kill -TERM "$nspawn_pid" 2>/dev/null || true
        for _ in $(seq 30); do
            kill -0 "$nspawn_pid" 2>/dev/null || break
            sleep 1
        done
        if kill -0 "$nspawn_pid" 2>/dev/null; then
            echo "$name: container did not power off, killing it" >&2
            kill -KILL "$nspawn_pid" 2>/dev/null || true
        fi
        wait "$nspawn_pid" 2>/dev/null || true
    fi
    # Whatever the check started in the background (and left running).
    local jobs_left
    jobs_left=$(jobs -p)
    [[ -z $jobs_left ]] || kill $jobs_left 2>/dev/null || true
    if grep -q " ${root}[/ ]" /proc/mounts; then
        echo "$name: $root still has mounts; left in place" >&2
    else
        rm -rf --one-file-system "$work"
    fi
    # nspawn leaves this directory behind on a host without systemd.
    rmdir "/run/systemd/nspawn/propagate/$machine" 2>/dev/null || true
    exit "$status"
}
