#!/usr/bin/env bash
# Installs the Debian packages a task needs, and does nothing when all of
# them are present:
#   scripts/setup.sh          everything: building, every test, packaging
#   scripts/setup.sh demo     only what building and running the demo needs
#   scripts/setup.sh board    everything, and what the emulated board needs
#                             (scripts/board.sh)
# Beside the packages, all but demo unpack cloud-init (never installed: its
# package enables boot services) into /var/cache/orvel-cloud-init, whose
# renderers the network tests run; the version unpacked is kept until the
# archive offers another.
# Installing never enables or starts a service on this host: the network
# managers come only for their validators, and must not take over the
# interfaces of a workstation.
set -euo pipefail

task=${1:-all}
native=$(dpkg --print-architecture)

# Libraries installed for two architectures are named with theirs.
demo_packages=(
    # build
    g++ cmake ninja-build git pkg-config
    # libraries (the test framework too: the debug build configures the tests)
    libgtest-dev:$native libgmock-dev:$native libyaml-cpp-dev:$native
    # orvel-netcfg's JSON output (headers only)
    nlohmann-json3-dev
    # the simulated board's network (ip)
    iproute2
)
test_packages=(
    # fuzzing: clang with its libFuzzer and sanitizer runtimes
    clang libclang-rt-14-dev
    # formatting check
    clang-format
    # the unit file checks (systemd-analyze)
    systemd
    # the boot-entry tests count the writes to a boot variable
    strace
    # the network tests validate what the module writes with the real tools
    netplan.io ifupdown network-manager
    # and run cloud-init's renderers, unpacked, which import these modules
    python3-yaml python3-configobj python3-jinja2 python3-jsonpatch python3-jsonschema python3-requests
    # the arm64 build: cross compiler, the target's libraries through
    # multiarch, and qemu-user to run its tests. libyaml-cpp-dev cannot be
    # installed for two architectures at once: the arm64 build takes the
    # headers of the native one and links the arm64 runtime library.
    g++-aarch64-linux-gnu qemu-user
    libgtest-dev:arm64 libgmock-dev:arm64 libyaml-cpp0.7:arm64
    # the Debian packages, and the manual pages' checks (man --warnings)
    dpkg-dev fakeroot lintian man-db
    # each release's clean root the packages and the second compiler's build
    # are made in (scripts/build_root.sh)
    mmdebstrap
)
board_packages=(
    # the arm64 root through qemu-user (a static emulator works in a chroot);
    # mmdebstrap refuses a foreign architecture without arch-test, which it
    # only recommends
    arch-test qemu-user-static
    # gpio-sim: the kernel's source (tar.xz) and its build tools, whose
    # programs are unpacked, not installed, so nothing pulls in their
    # libraries
    make xz-utils libelf1:$native libssl3:$native
    # the disk image: GPT, the EFI system partition, and the initramfs
    # (modules compressed or not)
    gdisk dosfstools mtools e2fsprogs cpio zstd
    # the machine and its UEFI firmware
    qemu-system-arm qemu-efi-aarch64
    # the guest's agent and console sockets; the board test's processes
    socat procps
)

case $task in
demo) packages=("${demo_packages[@]}") ;;
all) packages=("${demo_packages[@]}" "${test_packages[@]}") ;;
board) packages=("${demo_packages[@]}" "${test_packages[@]}" "${board_packages[@]}") ;;
*)
    echo "usage: scripts/setup.sh [demo|board]" >&2
    exit 2
    ;;
esac

# The arm64 libraries come from the same archive through multiarch.
need_arm64=0
if [[ $task != demo ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    need_arm64=1
fi

# cloud-init's package, unpacked: the version in the stamp file, with the
# package's tree in root/.
cloud_init_cache=/var/cache/orvel-cloud-init
cloud_init_candidate() {
    apt-cache policy cloud-init 2>/dev/null | awk '$1 == "Candidate:" && $2 != "(none)" { print $2 }'
}
need_cloud_init=0
if [[ $task != demo ]]; then
    unpacked=$(cat "$cloud_init_cache/version" 2>/dev/null || true)
    candidate=$(cloud_init_candidate)
    if [[ -z $unpacked || ! -x $cloud_init_cache/root/usr/bin/cloud-init ||
        (-n $candidate && $candidate != "$unpacked") ]]; then
        need_cloud_init=1
    fi
fi

# Units enabled on this host, one per line ("" without systemctl; systemctl
# fails when it lists none).
list_enabled_units() {
    if command -v systemctl >/dev/null; then
        { systemctl list-unit-files --state=enabled --no-legend --no-pager 2>/dev/null || true; } |
            awk '{ print $1 }' | sort
    fi
}

# While packages install, the host's policy tells their maintainer scripts
# to start nothing (101: action forbidden). A policy the host had is put back
# as it was. Ours also lists the units enabled before the install, so that a
# run killed too hard to clean up (SIGKILL, a power cut) is cleaned up by the
# next one.
policy=/usr/sbin/policy-rc.d
saved_policy=$policy.orvel-setup
policy_mark="# Left by scripts/setup.sh while it installs packages."
enabled_mark="# enabled before: "
is_our_policy() { [[ -f $policy ]] && grep -qxF "$policy_mark" "$policy"; }
restore_policy() {
    if is_our_policy; then
        rm -f "$policy"
    fi
    if [[ -e $saved_policy && ! -e $policy ]]; then
        mv "$saved_policy" "$policy"
    fi
}
# Disables what is enabled now and was not in the list $1 (one unit a line).
disable_added_units() {
    local added
    added=$(comm -13 <(echo "$1") <(list_enabled_units))
    if [[ -n $added ]]; then
        echo "setup: leaving disabled what the packages enabled:" $added
        # shellcheck disable=SC2086 # one unit name per word
        systemctl disable --no-reload --quiet $added || return 1
    fi
}
# Whether dpkg was stopped on the way (its journal holds updates, or a
# package is left half done): it must finish before anything installs.
dpkg_interrupted() {
    [[ -n $(ls -A /var/lib/dpkg/updates 2>/dev/null) || -n $(dpkg --audit 2>/dev/null) ]]
}

# A run that was killed left its policy, and maybe the host's beside it: the
# units its install enabled are disabled, the host gets its own policy back,
# and ours is never taken for the host's.
repair_killed_run() {
    rm -f "$policy.new"
    if ! is_our_policy; then
        restore_policy
        return 0
    fi
    echo "setup: removing the policy-rc.d an interrupted run left"
    if grep -q "^$enabled_mark" "$policy"; then
        disable_added_units "$(sed -n "s/^$enabled_mark//p" "$policy" | tr ' ' '\n' | sed '/^$/d' | sort)"
    fi
    restore_policy
}
if [[ $(id -u) -eq 0 ]]; then
    repair_killed_run
fi

missing=()
for p in "${packages[@]}"; do
    # An unqualified name may list one line per installed architecture.
    status=$(dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null || true)
    grep -qx "install ok installed" <<<"$status" || missing+=("$p")
done

interrupted=0
if [[ $(id -u) -eq 0 ]] && dpkg_interrupted; then
    interrupted=1
fi

if ((${#missing[@]} == 0 && need_arm64 == 0 && need_cloud_init == 0 && interrupted == 0)); then
    exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
    if ((${#missing[@]} > 0)); then
        echo "setup: missing packages: ${missing[*]}; run this script as root" >&2
    fi
    if ((need_cloud_init)); then
        echo "setup: cloud-init is not unpacked in $cloud_init_cache; run this script as root" >&2
    fi
    exit 1
fi

# Downloads cloud-init's package (the archive's candidate) and unpacks it in
# place of the tree there was; the package is not kept.
unpack_cloud_init() {
    local version work
    version=$(cloud_init_candidate)
    if [[ -z $version ]]; then
        apt-get update -qq
        version=$(cloud_init_candidate)
    fi
    if [[ -z $version ]]; then
        echo "setup: this host's apt knows no cloud-init package" >&2
        exit 1
    fi
    echo "setup: unpacking cloud-init $version into $cloud_init_cache"
    mkdir -p "$cloud_init_cache"
    rm -rf "$cloud_init_cache"/unpack.*
    work=$(mktemp -d "$cloud_init_cache/unpack.XXXXXX")
    (cd "$work" && apt-get -o APT::Sandbox::User=root download -qq "cloud-init=$version")
    dpkg-deb -x "$work"/cloud-init_*.deb "$work/root"
    # Compiled once here: the tests run it without writing into the tree.
    /usr/bin/python3 -m compileall -q "$work/root/usr/lib/python3/dist-packages/cloudinit" >/dev/null
    rm -rf "$cloud_init_cache/root"
    mv "$work/root" "$cloud_init_cache/root"
    rm -rf "$work"
    echo "$version" >"$cloud_init_cache/version"
}

if ((${#missing[@]} == 0 && need_arm64 == 0 && interrupted == 0)); then
    unpack_cloud_init
    exit 0
fi

enabled_before=$(list_enabled_units)
# Packages enable their services on installation; what was not enabled
# before is disabled again, so that the next boot starts none of them either:
# on every exit, an interrupted or failed install too.
finish() {
    local status=$?
    trap - EXIT INT TERM HUP
    disable_added_units "$enabled_before" || status=1
    restore_policy
    exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

if [[ -e $policy ]]; then
    mv "$policy" "$saved_policy"
fi
printf '#!/bin/sh\n%s\n%s%s\nexit 101\n' "$policy_mark" "$enabled_mark" "$(echo $enabled_before)" >"$policy.new"
chmod 755 "$policy.new"
mv "$policy.new" "$policy"

export DEBIAN_FRONTEND=noninteractive
if ((need_arm64)); then
    dpkg --add-architecture arm64
fi
if ((interrupted)); then
    echo "setup: finishing what an interrupted dpkg left (dpkg --configure -a)"
    dpkg --configure -a
fi
if ((${#missing[@]} > 0 || need_arm64)); then
    echo "setup: installing ${missing[*]}"
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ((need_cloud_init)); then
    unpack_cloud_init
fi
