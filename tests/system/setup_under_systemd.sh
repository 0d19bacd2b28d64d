#!/usr/bin/env bash
# Checks that scripts/setup.sh leaves a host's services alone, on a real
# systemd: boots a minimal Debian 12 root with systemd-nspawn, runs the
# committed scripts/setup.sh of this repository in it, and shows that
#   1. `setup.sh demo` installs the demo's packages and none of the test-only
#      ones (cross compiler, qemu, clang, lintian, the network managers);
#   2. the full set-up enables and starts no network service;
#   3. on a host that already runs NetworkManager, the set-up keeps it
#      running as it was (same process), and its own policy-rc.d is put back.
# A one-off check, not part of scripts/test.sh. It needs root, the packages
# debootstrap, systemd-container and socat, and the Debian 12 archive this
# host's apt uses (over http); it downloads what the full set-up installs and
# takes about a quarter of an hour. The container has no network of its own:
# its apt reaches the archive through a forwarder on a socket.
#   setup_under_systemd.sh
set -euo pipefail

name=setup_under_systemd
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/orvel-setup.XXXXXX)
# shellcheck source=tests/system/nspawn.sh
. "$source_dir/tests/system/nspawn.sh"
trap cleanup EXIT
trap 'exit 130' INT TERM

need debootstrap systemd-nspawn nsenter pgrep socat git

mirror=$(host_debian_mirror)
[[ $mirror =~ ^http://([^/:]+)(:([0-9]+))?/ ]] || die "the archive $mirror is not served over http"
mirror_host=${BASH_REMATCH[1]} mirror_port=${BASH_REMATCH[3]:-80}

make_root socat,ca-certificates
git clone -q "$source_dir" "$root/root/orvel"

# apt in the container talks to a forwarder on its own loopback, which
# passes each connection through a socket to the archive.
mkdir -p "$work/proxy"
socat "UNIX-LISTEN:$work/proxy/http.sock,fork" "TCP:$mirror_host:$mirror_port" &
echo 'Acquire::http::Proxy "http://127.0.0.1:3142/";' >"$root/etc/apt/apt.conf.d/50orvel-check-proxy"

boot --bind="$work/proxy:/run/orvel-proxy"
in_ct socat TCP-LISTEN:3142,bind=127.0.0.1,reuseaddr,fork UNIX-CONNECT:/run/orvel-proxy/http.sock &

setup() { in_ct bash -c "cd /root/orvel && scripts/setup.sh $*" >>"$work/setup.log" 2>&1; }
installed() { in_ct dpkg-query -W -f '${Package}\n' | sort; }
enabled() { local state; state=$(in_ct systemctl is-enabled "$1" 2>/dev/null || true); echo "${state:-not-found}"; }
active() { in_ct systemctl is-active "$1" 2>/dev/null || true; }
services() {
    local s
    for s in NetworkManager networking; do echo "   $s: $(enabled $s.service), $(active $s.service)"; done
}

# --- 1. the demo's packages -----------------------------------------------------
echo "== 1. scripts/setup.sh demo"
before=$(installed)
setup demo || {
    tail -20 "$work/setup.log" >&2
    die "setup.sh demo failed"
}
added=$(comm -13 <(echo "$before") <(installed))
echo "   $(wc -l <<<"$added") packages added"
for p in g++ cmake ninja-build libyaml-cpp-dev libgtest-dev iproute2; do
    check "demo set-up installed $p" 'grep -qx "$p" <<<"$added"'
done
for p in clang g++-aarch64-linux-gnu qemu-user lintian network-manager ifupdown netplan.io; do
    check "demo set-up did not install $p" '! grep -qx "$p" <<<"$added"'
done

# --- 2. the full set-up on a host without a network manager ----------------------
echo "== 2. scripts/setup.sh on a host without NetworkManager and ifupdown"
echo "   before:"
services
setup || {
    tail -20 "$work/setup.log" >&2
    die "setup.sh failed"
}
echo "   after:"
services
for s in NetworkManager networking; do
    check "$s installed but not enabled ($(enabled $s.service))" \
        '[[ -n $(in_ct systemctl list-unit-files --no-legend $s.service) && $(enabled $s.service) != enabled ]]'
    check "$s not started ($(active $s.service))" '[[ $(active $s.service) != active ]]'
done
check "no NetworkManager process" '! in_ct pgrep -x NetworkManager >/dev/null'
check "no policy-rc.d left behind" '! in_ct test -e /usr/sbin/policy-rc.d'

# --- 3. a host that already runs NetworkManager ---------------------------------
echo "== 3. scripts/setup.sh on a host that runs NetworkManager, ifupdown missing"
in_ct systemctl enable --now --quiet NetworkManager.service
in_ct apt-get purge -y -qq ifupdown >>"$work/setup.log" 2>&1
printf '#!/bin/sh\n# the host'"'"'s own policy\nexit 0\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
policy_before=$(cat "$root/usr/sbin/policy-rc.d")
pid_before=$(in_ct systemctl show -p MainPID --value NetworkManager.service)
echo "   before (NetworkManager main PID $pid_before):"
services
setup || {
    tail -20 "$work/setup.log" >&2
    die "setup.sh failed"
}
pid_after=$(in_ct systemctl show -p MainPID --value NetworkManager.service)
echo "   after (NetworkManager main PID $pid_after):"
services
check "ifupdown installed again" 'in_ct dpkg-query -W ifupdown >/dev/null 2>&1'
check "NetworkManager still enabled and running as before (PID $pid_before -> $pid_after)" \
    '[[ $(enabled NetworkManager.service) == enabled && $(active NetworkManager.service) == active &&
        $pid_after == "$pid_before" && $pid_after != 0 ]]'
check "networking neither enabled nor started" \
    '[[ $(enabled networking.service) != enabled && $(active networking.service) != active ]]'
check "the host's policy-rc.d is back as it was" '[[ $(cat "$root/usr/sbin/policy-rc.d") == "$policy_before" ]]'

finish
