#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the demo
# need. Does nothing when all of them are present.
set -euo pipefail

packages=(
    # build
    g++ cmake ninja-build git pkg-config
    # libraries
    libgtest-dev libgmock-dev libyaml-cpp-dev
    # fuzzing: clang with its libFuzzer and sanitizer runtimes
    clang libclang-rt-14-dev
    # formatting check
    clang-format
    # the unit file checks (systemd-analyze)
    systemd
    # the sandbox launcher's network (ip)
    iproute2
    # the boot-entry tests count the writes to a boot variable
    strace
    # the network tests validate what the module writes with the real tools
    netplan.io ifupdown network-manager
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ $status == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
    echo "setup: missing packages: ${missing[*]}; run this script as root" >&2
    exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
