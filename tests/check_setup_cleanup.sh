#!/usr/bin/env bash
# scripts/setup.sh leaves the host's services and its policy-rc.d as they
# were, whatever ends the install: apt-get failing after a package enabled
# its service, and the script stopped by SIGTERM while apt-get runs; and a
# policy-rc.d that a killed run left is removed at the next start, the
# host's own put back, and the units its install enabled disabled, also when
# nothing is left to install; a dpkg that was interrupted is finished first. apt-get, dpkg, dpkg-query and systemctl are stand-ins
# that keep their state in a directory; /usr/sbin, where the policy lives, is
# a directory of its own in a private mount namespace.
#   check_setup_cleanup.sh SOURCE_DIR
# Exits 77 (skipped) without root.
set -euo pipefail
source_dir=$1

if [[ $(id -u) -ne 0 ]]; then
    echo "skipped: a private mount namespace needs root"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fakes=$work/fakes state=$work/state sbin=$work/sbin
mkdir "$fakes" "$state" "$sbin"
failures=0
check() { # check TEXT CONDITION (evaluated)
    if eval "$2"; then echo "PASS: $1"; else echo "FAIL: $1"; failures=$((failures + 1)); fi
}

# Every package is missing unless $state/installed exists; arm64 is known
# already. dpkg was interrupted while $state/interrupted exists, until
# "dpkg --configure -a" notes the policy in force and finishes.
cat >"$fakes/dpkg-query" <<FAKE
#!/bin/sh
[ -e "$state/installed" ] || exit 1
echo "install ok installed"
FAKE
cat >"$fakes/dpkg" <<FAKE
#!/bin/sh
case \$1 in
--print-architecture) echo amd64 ;;
--print-foreign-architectures) echo arm64 ;;
--audit) [ ! -e "$state/interrupted" ] || echo "The following packages are only half configured" ;;
--configure)
    cat /usr/sbin/policy-rc.d >"$state/policy-during-configure"
    rm -f "$state/interrupted" ;;
esac
FAKE
# The enabled units are the lines of $state/enabled.
cat >"$fakes/systemctl" <<FAKE
#!/bin/bash
case \$1 in
list-unit-files) sed 's/\$/ enabled enabled/' "$state/enabled" ;;
disable)
    shift
    for unit; do [[ \$unit == -* ]] || sed -i "/^\$unit\\\$/d" "$state/enabled"; done ;;
esac
FAKE
# install: notes the policy in force, enables a service as a package's
# postinst does, then hangs while $state/hang exists and fails.
cat >"$fakes/apt-get" <<FAKE
#!/bin/bash
[[ \$1 == install || \$* == *" install "* ]] || exit 0
cat /usr/sbin/policy-rc.d >"$state/policy-during-install"
echo NetworkManager.service >>"$state/enabled"
while [[ -e $state/hang ]]; do sleep 0.1; done
exit 100
FAKE
printf '#!/bin/sh\nexit 0\n' >"$fakes/apt-cache"
chmod 755 "$fakes"/*

# run_setup [TASK]: scripts/setup.sh in the private namespace, in the background;
# its PID in setup_pid, its output in $work/out.
run_setup() {
    unshare --mount --propagation private -- bash -c '
        mount --bind "$1" /usr/sbin && PATH="$2:$PATH" exec "$3/scripts/setup.sh" "${@:4}"' \
        - "$sbin" "$fakes" "$source_dir" "$@" >"$work/out" 2>&1 &
    setup_pid=$!
}
host_policy=$'#!/bin/sh\n# the host\'s own\nexit 0'
start() { # start: the host's policy and one service of its own enabled
    printf '%s\n' "$host_policy" >"$sbin/policy-rc.d"
    echo ssh.service >"$state/enabled"
    rm -f "$state/policy-during-install" "$state/installed" "$state/interrupted"
}
host_restored() {
    [[ $(cat "$sbin/policy-rc.d") == "$host_policy" && ! -e $sbin/policy-rc.d.orvel-setup &&
        $(cat "$state/enabled") == ssh.service ]]
}

echo "== apt-get fails after a package enabled its service"
start
run_setup
status=0
wait "$setup_pid" || status=$?
sed 's/^/   | /' "$work/out"
check "the install ran under the set-up's policy (exit 101)" 'grep -qx "exit 101" "$state/policy-during-install"'
check "setup fails (status $status), NetworkManager.service disabled again, the host's policy back" \
    '((status != 0)) && host_restored'

echo "== SIGTERM while apt-get runs"
start
touch "$state/hang"
run_setup
for _ in $(seq 100); do [[ -e $state/policy-during-install ]] && break; sleep 0.1; done
# unshare and bash exec the script: the PID is the script's.
kill -TERM "$setup_pid"
sleep 0.5
rm -f "$state/hang"
status=0
wait "$setup_pid" || status=$?
sed 's/^/   | /' "$work/out"
check "setup ends with status 143 (was $status), NetworkManager.service disabled again, the host's policy back" \
    '((status == 143)) && host_restored'

echo "== a killed run's policy-rc.d, with the host's saved beside it"
start
mv "$sbin/policy-rc.d" "$sbin/policy-rc.d.orvel-setup"
printf '#!/bin/sh\n# Left by scripts/setup.sh while it installs packages.\nexit 101\n' >"$sbin/policy-rc.d"
run_setup
status=0
wait "$setup_pid" || status=$?
sed 's/^/   | /' "$work/out"
check "the stale policy is named and removed" 'grep -q "removing the policy-rc.d an interrupted run left" "$work/out"'
check "the host's policy was saved again, not ours: it is back after the run" 'host_restored'

echo "== SIGKILL while apt-get runs, then a run with nothing left to install"
start
touch "$state/hang"
run_setup
for _ in $(seq 100); do [[ -e $state/policy-during-install ]] && break; sleep 0.1; done
kill -KILL "$setup_pid"
wait "$setup_pid" || true
rm -f "$state/hang"
check "the killed run left its policy and NetworkManager.service enabled" \
    'grep -q "Left by scripts/setup.sh" "$sbin/policy-rc.d" && grep -qx NetworkManager.service "$state/enabled"'
touch "$state/installed"
run_setup demo
status=0
wait "$setup_pid" || status=$?
sed 's/^/   | /' "$work/out"
check "the next run (status $status) disables NetworkManager.service and puts the host's policy back" \
    '((status == 0)) && host_restored'

echo "== dpkg interrupted, nothing missing"
start
touch "$state/installed" "$state/interrupted"
run_setup demo
status=0
wait "$setup_pid" || status=$?
sed 's/^/   | /' "$work/out"
check "setup (status $status) finishes dpkg's work under its policy (exit 101), the host's policy back" \
    '((status == 0)) && [[ ! -e $state/interrupted ]] && grep -qx "exit 101" "$state/policy-during-configure" && host_restored'

((failures == 0)) || exit 1
