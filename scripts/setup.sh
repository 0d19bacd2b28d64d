#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the demo
# need. Does nothing when all of them are present.
set -euo pipefail

native=$(dpkg --print-architecture)
# Libraries installed for two architectures are named with theirs.
packages=(
    # build
    g++ cmake ninja-build git pkg-config
    # libraries
    libgtest-dev:$native libgmock-dev:$native libyaml-cpp-dev:$native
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
    # the arm64 build: cross compiler, the target's libraries through
    # multiarch, and qemu-user to run its tests. libyaml-cpp-dev cannot be
    # installed for two architectures at once: the arm64 build takes the
    # headers of the native one and links the arm64 runtime library.
    g++-aarch64-linux-gnu qemu-user
    libgtest-dev:arm64 libgmock-dev:arm64 libyaml-cpp0.7:arm64
    # the Debian packages
    dpkg-dev fakeroot lintian
)

# The arm64 libraries come from the same archive through multiarch.
need_arm64=0
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    need_arm64=1
fi

missing=()
for p in "${packages[@]}"; do
    # An unqualified name may list one line per installed architecture.
    status=$(dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null || true)
    grep -qx "install ok installed" <<<"$status" || missing+=("$p")
done

if ((${#missing[@]} == 0 && need_arm64 == 0)); then
    exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
    echo "setup: missing packages: ${missing[*]}; run this script as root" >&2
    exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ((need_arm64)); then
    dpkg --add-architecture arm64
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
