#!/usr/bin/env bash
# The emulated board: Debian's arm64 kernel, systemd and network managers on
# QEMU's AArch64 "virt" machine (TCG) under the AAVMF UEFI firmware, with the
# PL011 as /dev/ttyAMA1, a gpio-sim chip as /dev/gpiochip0 and efivarfs over
# the firmware's variable store.
#
#   scripts/board.sh images             builds the images (or finds them in
#                                       the cache) and prints their directory
#   scripts/board.sh boot DIR           boots a machine whose state (disk,
#                                       variable store, sockets) lives in DIR;
#                                       a DIR kept from an earlier boot is the
#                                       same machine powered on again
#   scripts/board.sh run DIR COMMAND    runs a shell command in the guest as
#                                       root; its output and exit status
#   scripts/board.sh put DIR FILE PATH  copies a host file into the guest
#   scripts/board.sh install DIR DEB... installs packages with apt, offline,
#                                       in one transaction
#   scripts/board.sh clock DIR          the guest's real-time clock minus the
#                                       host's and its uncertainty, in seconds
#   scripts/board.sh console DIR        the guest's console (hvc0); Ctrl-] ends
#   scripts/board.sh stop DIR           powers the machine off
#   scripts/board.sh check              shows that this host has what the
#                                       images, the machine and the board
#                                       test need, each tool started
#
# The images come from the Debian archive this host's apt uses (its suite and
# mirror; the project names none) and are cached in $ORVEL_BOARD_CACHE
# (/var/cache/orvel-board), keyed by what went into them; of the other keys'
# images, only the last used stays. DIR/uart is the host end of the board's
# UART (a pty), where the BMC attaches. The guest has no network peer: its
# NIC reaches only QEMU's own user-mode network, restricted.
# Needs root (mmdebstrap, binfmt_misc); the host packages come from
# `scripts/setup.sh board`.
set -euo pipefail

script=$(readlink -f "$0")
source_dir=$(dirname "$(dirname "$script")")
cache_root=${ORVEL_BOARD_CACHE:-/var/cache/orvel-board}

# The host's commands that the images, the machine and the board test
# (tests/board/run.sh, with scripts/package.sh) call beyond a minimal Debian
# root's; scripts/setup.sh board installs them.
host_tools=(
    # the arm64 root, the static emulator it runs under
    mmdebstrap arch-test qemu-aarch64-static
    # gpio-sim, cross-built from the kernel's source
    make xz aarch64-linux-gnu-gcc aarch64-linux-gnu-strip
    # the initramfs and the disk image
    cpio zstd sgdisk mkfs.vfat mmd mkfs.ext4
    # the machine and its sockets
    qemu-system-aarch64 socat
    # the package, and the board test's own
    cmake cpack dpkg-buildflags fakeroot lintian unshare pkill
)

# The board's fixed parts.
mac=52:54:00:4f:52:56
kernel_args="root=/dev/vda2 rw console=hvc0 initcall_blacklist=pl061_gpio_driver_init modprobe.blacklist=gpio_keys"
firmware_code=/usr/share/AAVMF/AAVMF_CODE.fd
firmware_vars=/usr/share/AAVMF/AAVMF_VARS.fd
disk_mib=3072
esp_mib=64
boot_timeout=600

# What the root holds: systemd and udev, the kernel, the firmware's boot
# manager, the three network managers, and what the daemon's package needs
# (its own Depends, and lsblk and bash, which are essential).
root_packages=(
    systemd systemd-sysv udev kmod dbus linux-image-arm64 busybox-static
    efibootmgr netplan.io ifupdown isc-dhcp-client network-manager iproute2 procps
    libyaml-cpp0.7 libstdc++6
)
# Built into the initramfs when the kernel has them as modules: the disk, the
# root file system and the console.
initramfs_modules=(virtio_pci virtio_blk virtio_console crc32c_generic ext4)

die() {
    echo "board: $*" >&2
    exit 2
}
log() { echo "board: $*" >&2; }

# The last lines of a log that say what went wrong (errors, apt's E: and W:,
# our own), or its last lines when none does.
error_lines() {
    local lines
    lines=$({ grep -E '^(E|W|board): |[Ee]rror|[Ff]atal|[Ff]ailed|not found|[Nn]o such|[Cc]annot' "$1" || true; } | tail -n 8)
    [[ -n $lines ]] || lines=$(tail -n 8 "$1")
    echo "$lines"
}

# step LOG COMMAND...: one step of the image build, its output in LOG; when
# it fails, the build ends quoting the step's own error lines.
step() {
    local log_file=$1 status=0
    shift
    # In the background, so that errexit holds in a function that is the
    # step (bash turns it off in a command whose failure is tested).
    "$@" >"$log_file" 2>&1 &
    wait "$!" || status=$?
    ((status != 0)) || return 0
    log "$(basename "$log_file" .log) failed (status $status):"
    error_lines "$log_file" | sed 's/^/board:   /' >&2
    die "(its whole output: $log_file)"
}

# --- images ------------------------------------------------------------------

# This host's release (bookworm), which the board runs too.
host_release() {
    local codename
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [[ -n $codename ]] || die "this host's /etc/os-release names no release"
    echo "$codename"
}

# One "deb URI SUITE COMPONENT" line per Debian archive of this host's release
# that apt knows for arm64 (the release, its updates and security suites).
host_sources() {
    local codename
    codename=$(host_release)
    apt-get indextargets --format '$(REPO_URI) $(CODENAME) $(COMPONENT)' \
        'Identifier: Packages' 'Origin: Debian' 'Architecture: arm64' |
        awk -v release="$codename" '$2 == release || index($2, release "-") == 1 { print "deb " $0 }' |
        sort -u
}

# The cache key: the sources, the packages, and this script's image-making
# part (from the board's fixed parts to the line that ends it; this header
# is not part of it).
image_key() {
    {
        echo "$1"
        printf '%s\n' "${root_packages[@]}" "${initramfs_modules[@]}"
        sed -n "/^# The board's fixed parts/,/^# --- end of the image-making part/p" "$script"
        # What the image holds from the source tree.
        (cd "$source_dir" && find tests/board/gpio-sim.Kbuild tests/board/guest tests/efi_image.h \
            tests/make_overlay_data.cpp -type f -print0 | sort -z | xargs -0 sha256sum)
    } | sha256sum | cut -c1-16
}

# binfmt_misc with a static qemu-aarch64 that also works inside a chroot.
# Another build may do the same at the same time: what it did counts.
ensure_binfmt() {
    local dir=/proc/sys/fs/binfmt_misc
    if [[ ! -e $dir/register ]]; then
        mount -t binfmt_misc binfmt_misc "$dir" 2>/dev/null || [[ -e $dir/register ]] ||
            die "cannot mount binfmt_misc"
    fi
    if [[ ! -e $dir/qemu-aarch64 ]]; then
        [[ -f /usr/lib/binfmt.d/qemu-aarch64.conf ]] || die "qemu-user-static is not installed"
        cat /usr/lib/binfmt.d/qemu-aarch64.conf 2>/dev/null >"$dir/register" || [[ -e $dir/qemu-aarch64 ]] ||
            die "cannot register qemu-aarch64 with binfmt_misc"
    fi
}

# make_root DIR SOURCES: the arm64 root. update-initramfs is diverted while
# the packages install (under qemu-user it takes a quarter of an hour); the
# initramfs is made apart, and the diversion removed.
make_root() {
    local root=$1 sources=$2
    local -a mirrors
    mapfile -t mirrors <<<"$sources"
    local include
    include=$(
        IFS=,
        echo "${root_packages[*]}"
    )
    mmdebstrap --arch=arm64 --variant=apt --include="$include" \
        --aptopt='APT::Install-Recommends "false"' \
        --essential-hook='chroot "$1" dpkg-divert --quiet --local --rename --add /usr/sbin/update-initramfs' \
        --essential-hook='printf "#!/bin/sh\nexit 0\n" >"$1/usr/sbin/update-initramfs"; chmod 755 "$1/usr/sbin/update-initramfs"' \
        --customize-hook='rm "$1/usr/sbin/update-initramfs"; chroot "$1" dpkg-divert --quiet --local --rename --remove /usr/sbin/update-initramfs' \
        "$(host_release)" "$root" "${mirrors[@]}"
}

# The kernel's release in a root (one kernel).
root_kernel() {
    local dirs=("$1"/lib/modules/*)
    [[ ${#dirs[@]} -eq 1 && -d ${dirs[0]} ]] || die "no single kernel in $1/lib/modules"
    basename "${dirs[0]}"
}

# apt_state DIR SOURCES: a private apt state (amd64 and arm64) over the same
# sources in DIR, leaving the host's apt alone, with the archive's indexes
# fetched; an archive that cannot be reached ends the build here, before
# anything is made from it.
apt_state() {
    local state=$1 sources=$2
    mkdir -p "$state/lists/partial" "$state/archives/partial" "$state/etc/preferences.d"
    echo "$sources" >"$state/etc/sources.list"
    apt_in "$state" --error-on=any update 2>"$state/update.log" || {
        grep '^[EW]:' "$state/update.log" >&2 || cat "$state/update.log" >&2
        die "cannot reach the Debian archive the images are built from:"$'\n'"$sources"
    }
}

# apt_in STATE ARGUMENT...: apt-get on a private state.
apt_in() {
    local state=$1
    shift
    apt-get -o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state" -o "Dir::Cache::Archives=$state/archives" \
        -o "Dir::Etc::SourceList=$state/etc/sources.list" -o "Dir::Etc::SourceParts=-" \
        -o "Dir::Etc::PreferencesParts=$state/etc/preferences.d" \
        -o "APT::Architecture=amd64" -o "APT::Architectures::=amd64" -o "APT::Architectures::=arm64" \
        -o "APT::Sandbox::User=root" -qq "$@"
}

# make_gpio_sim ROOT WORK APT_STATE: gpio-sim.ko for the root's kernel, built
# from Debian's source of the same version against its arm64 headers, with
# the host's cross compiler and the amd64 build tools of the same version.
make_gpio_sim() {
    local root=$1 work=$2 state=$3
    local kver version
    kver=$(root_kernel "$root")
    version=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Version}' "linux-image-$kver")
    local series=${kver%%-*} # 6.1.0
    series=${series%.*}      # 6.1
    local abi=${kver%-arm64} # 6.1.0-NN
    echo "gpio-sim for $kver ($version)"
    mkdir -p "$work/debs" "$work/kbuild" "$work/module"
    (cd "$work/debs" && apt_in "$state" download "linux-source-$series=$version" \
        "linux-headers-$kver:arm64=$version" "linux-headers-$abi-common=$version" \
        "linux-kbuild-$series:amd64=$version")
    local deb
    for deb in "$work"/debs/linux-headers-*.deb "$work"/debs/linux-kbuild-*.deb; do
        dpkg-deb -x "$deb" "$work/kbuild"
    done
    # The headers' Makefile includes the common part by its absolute path.
    sed -i "s|include /usr/src/|include $work/kbuild/usr/src/|" "$work/kbuild/usr/src/linux-headers-$kver/Makefile"
    dpkg-deb --fsys-tarfile "$work"/debs/linux-source-*.deb |
        tar -x -C "$work" "./usr/src/linux-source-$series.tar.xz"
    tar -xJf "$work/usr/src/linux-source-$series.tar.xz" -C "$work/module" --strip-components=3 \
        "linux-source-$series/drivers/gpio/gpio-sim.c" "linux-source-$series/drivers/gpio/gpiolib.h" \
        "linux-source-$series/kernel/irq/irq_sim.c"
    mv "$work/module/gpio-sim.c" "$work/module/gpio-sim-main.c"
    # irq_to_desc is not exported to modules: generic_handle_irq looks the
    # descriptor up and runs its flow handler, which the simulator's domain
    # sets to handle_simple_irq.
    sed -i 's/handle_simple_irq(irq_to_desc(irqnum));/generic_handle_irq(irqnum);/' "$work/module/irq_sim.c"
    if grep -q 'irq_to_desc' "$work/module/irq_sim.c"; then
        die "irq_sim.c still uses irq_to_desc (has the source changed?)"
    fi
    cp "$source_dir/tests/board/gpio-sim.Kbuild" "$work/module/Kbuild"
    make -s -C "$work/kbuild/usr/src/linux-headers-$kver" M="$work/module" \
        ARCH=arm64 CROSS_COMPILE=aarch64-linux-gnu- modules
    aarch64-linux-gnu-strip --strip-debug "$work/module/gpio-sim.ko"
    install -D -m 644 "$work/module/gpio-sim.ko" "$root/lib/modules/$kver/extra/gpio-sim.ko"
    chroot "$root" depmod "$kver"
}

# make_initramfs ROOT FILE: busybox, the modules the root needs to be
# mounted (with what they depend on, in load order), and an init that
# mounts /dev/vda2 and hands over to systemd.
make_initramfs() {
    local root=$1 out=$2 kver
    kver=$(root_kernel "$root")
    local moddir=$root/lib/modules/$kver
    local tree
    tree=$(mktemp -d)
    mkdir -p "$tree/bin" "$tree/lib/modules" "$tree/dev" "$tree/proc" "$tree/sys" "$tree/newroot"
    cp "$root/bin/busybox" "$tree/bin/busybox"
    local -A loaded=()
    local order=() module path deps dep
    for module in "${initramfs_modules[@]}"; do
        path=$(awk -v m="$module" '{ f = $1; sub(/:$/, "", f); n = f; sub(/.*\//, "", n); sub(/\.ko(\.[a-z]+)?$/, "", n); gsub(/-/, "_", n); if (n == m) { print f; exit } }' "$moddir/modules.dep")
        if [[ -z $path ]]; then
            grep -q "/$module.ko" "$moddir/modules.builtin" || die "the kernel has no $module"
            continue
        fi
        # modules.dep lists the dependencies so that the last loads first.
        deps=$(awk -v f="$path:" '$1 == f { for (i = NF; i > 1; i--) print $i }' "$moddir/modules.dep")
        for dep in $deps "$path"; do
            [[ -z ${loaded[$dep]:-} ]] || continue
            loaded[$dep]=1
            order+=("$dep")
        done
    done
    local file name
    for file in "${order[@]}"; do
        name=${file##*/}
        case $name in
        *.ko.xz) xz -dc "$moddir/$file" >"$tree/lib/modules/${name%.xz}" ;;
        *.ko.zst) zstd -qdc "$moddir/$file" >"$tree/lib/modules/${name%.zst}" ;;
        *) cp "$moddir/$file" "$tree/lib/modules/$name" ;;
        esac
        name=${name%.xz}
        echo "${name%.zst}" >>"$tree/modules"
    done
    cat >"$tree/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
while read -r module; do
    insmod "/lib/modules/$module" || echo "initramfs: insmod $module failed"
done </modules
root=/dev/vda2
for arg in $(cat /proc/cmdline); do
    case $arg in root=*) root=${arg#root=} ;; esac
done
tries=0
until [ -b "$root" ] || [ $tries -ge 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
done
if ! mount -t ext4 "$root" /newroot; then
    echo "initramfs: cannot mount $root"
    exec sh
fi
umount /proc /sys
mount --move /dev /newroot/dev
exec switch_root /newroot /sbin/init
EOF
    chmod 755 "$tree/init"
    (cd "$tree" && find . -print0 | sort -z | cpio --null -o -H newc --quiet) | gzip -9n >"$out"
    rm -rf "$tree"
}

# The guest's own parts: the UART's name, eth0 by its MAC, the gpio-sim bank,
# the overlay data, an autologin console, and the agent that runs the host's
# commands. Installed into ROOT.
configure_root() {
    local root=$1
    echo board >"$root/etc/hostname"
    printf '/dev/vda2 / ext4 rw,errors=remount-ro 0 1\n' >"$root/etc/fstab"
    chroot "$root" passwd --delete root >/dev/null
    cp -r "$source_dir/tests/board/guest/." "$root/"
    chmod 600 "$root/etc/netplan/01-eth0.yaml"
    sed -i "s/@MAC@/$mac/" "$root/etc/systemd/network/10-eth0.link"
    install -d "$root/usr/local/share/orvel/efi_entry"
    "$source_dir/build/debug/tests/make_overlay_data" "$root/usr/local/share/orvel/efi_entry/data.bin"
    # One network manager at a time: systemd-networkd through netplan by
    # default; the tests switch.
    chroot "$root" systemctl --quiet disable NetworkManager.service networking.service
    chroot "$root" systemctl --quiet enable systemd-networkd.service board-gpio.service board-agent.service
}

# make_disk ROOT DISK: a GPT disk with an (empty) EFI system partition and
# the root as ext4.
make_disk() {
    local root=$1 disk=$2
    rm -f "$disk"
    truncate -s "${disk_mib}M" "$disk"
    sgdisk -n "1:1M:+${esp_mib}M" -t 1:ef00 -c 1:ESP \
        -n 2:0:0 -t 2:8305 -c 2:root "$disk" >/dev/null
    local first last
    first=$(sgdisk -i 2 "$disk" | awk '/^First sector/ { print $3 }')
    last=$(sgdisk -i 2 "$disk" | awk '/^Last sector/ { print $3 }')
    local esp
    esp=$(mktemp)
    rm -f "$esp"
    mkfs.vfat -C -n ESP "$esp" $((esp_mib * 1024)) >/dev/null
    mmd -i "$esp" ::/EFI
    dd if="$esp" of="$disk" bs=1M seek=1 conv=notrunc,sparse status=none
    rm -f "$esp"
    mkfs.ext4 -q -L root -d "$root" -E offset=$((first * 512)) "$disk" $(((last - first + 1) / 2))k
}

# The program that writes the overlay data file, from the debug build.
build_overlay_tool() {
    cd "$source_dir"
    cmake --preset debug
    cmake --build --preset debug --target make_overlay_data orvel-bmc
}

# build_images DIR SOURCES
build_images() {
    local out=$1 sources=$2
    local work=$out.work
    rm -rf "$work"
    mkdir -p "$work"
    [[ -x $source_dir/build/debug/tests/make_overlay_data ]] ||
        step "$work/debug-build.log" build_overlay_tool
    apt_state "$work/apt" "$sources"
    ensure_binfmt
    log "root file system (mmdebstrap, arm64)"
    step "$work/mmdebstrap.log" make_root "$work/root" "$sources"
    local kver
    kver=$(root_kernel "$work/root")
    log "gpio-sim for $kver"
    step "$work/gpio-sim.log" make_gpio_sim "$work/root" "$work/gpio-sim" "$work/apt"
    step "$work/configure.log" configure_root "$work/root"
    log "initramfs"
    step "$work/initramfs.log" make_initramfs "$work/root" "$work/initrd.img"
    cp "$work/root/boot/vmlinuz-$kver" "$work/vmlinuz"
    log "disk image"
    step "$work/disk.log" make_disk "$work/root" "$work/disk.img"
    cp "$firmware_vars" "$work/vars.fd"
    mkdir "$work/images"
    mv "$work/vmlinuz" "$work/initrd.img" "$work/disk.img" "$work/vars.fd" "$work/images/"
    echo "$sources" >"$work/images/sources"
    echo "$kver" >"$work/images/kernel"
    rm -rf "$out"
    mv "$work/images" "$out"
    rm -rf --one-file-system "$work"
}
# --- end of the image-making part

# prune_cache DIR: the image sets of other keys go, but for the one used
# last before DIR (each is about 850 MB, and every change to what goes into
# the images makes a new one). Each use of a set marks its time (images).
prune_cache() {
    local keep=$1 name kept=
    while IFS= read -r name; do
        [[ $name =~ ^[0-9a-f]{16}$ && -f $cache_root/$name/disk.img && $cache_root/$name != "$keep" ]] ||
            continue
        if [[ -z $kept ]]; then
            kept=1
            continue
        fi
        log "removing the images of an earlier key, $cache_root/$name"
        rm -rf --one-file-system "${cache_root:?}/$name"
    done < <(ls -1t "$cache_root")
}

# host_sources, or the end with what to do when there are none.
arm64_sources() {
    local sources
    sources=$(host_sources)
    [[ -n $sources ]] ||
        die "this host's apt knows no Debian archive for arm64 of its release (dpkg --add-architecture arm64; apt-get update)"
    echo "$sources"
}

# Those of host_tools that this host lacks, on one line.
missing_tools() {
    local tool missing=()
    for tool in "${host_tools[@]}"; do
        command -v "$tool" >/dev/null || missing+=("$tool")
    done
    echo "${missing[*]}"
}

# host_check: each of the tools the images, the machine and the board test
# need started on this host, and the board's root resolved from the archive,
# without building anything; one PASS or FAIL line each.
host_check() {
    [[ $(id -u) -eq 0 ]] || die "needs root (mmdebstrap, binfmt_misc)"
    local work failures=0
    work=$(mktemp -d)
    # shellcheck disable=SC2064 # the directory now
    trap "rm -rf --one-file-system '$work'" EXIT
    # verdict TEXT COMMAND...: PASS, or FAIL with the command's error lines
    # (in a subshell, which die ends alone).
    verdict() {
        local text=$1
        shift
        if ("$@") >"$work/out" 2>&1; then
            echo "PASS: $text"
        else
            echo "FAIL: $text"
            [[ ! -s $work/out ]] || error_lines "$work/out" | sed 's/^/   | /'
            failures=$((failures + 1))
        fi
    }
    local missing
    missing=$(missing_tools)
    verdict "the ${#host_tools[@]} commands are present${missing:+ (missing: $missing)}" test -z "$missing"
    verdict "the UEFI firmware and its variable store are readable" test -r "$firmware_code" -a -r "$firmware_vars"
    cp "$firmware_vars" "$work/vars.fd" 2>/dev/null || true
    verdict "$(qemu-system-aarch64 --version 2>/dev/null | head -1 || echo qemu-system-aarch64) starts the board's machine" \
        bash -c 'echo quit | qemu-system-aarch64 -M virt,acpi=off -cpu cortex-a72 -m 256 -nodefaults -display none -S \
            -drive "if=pflash,format=raw,unit=0,readonly=on,file=$1" -drive "if=pflash,format=raw,unit=1,file=$2" \
            -monitor stdio' - "$firmware_code" "$work/vars.fd"
    verdict "arm64 programs run through binfmt_misc (arch-test arm64)" eval 'ensure_binfmt && arch-test arm64'
    verdict "the cross compiler builds and strips an arm64 object" bash -c \
        'echo "int f(void) { return 0; }" | aarch64-linux-gnu-gcc -c -x c -o "$1" - && aarch64-linux-gnu-strip "$1"' \
        - "$work/f.o"
    local sources
    sources=$(host_sources)
    verdict "the Debian archive for arm64 answers" eval 'arm64_sources >/dev/null && apt_state "$work/apt" "$sources"'
    local -a mirrors
    mapfile -t mirrors <<<"$sources"
    verdict "mmdebstrap resolves the board's root for arm64 (a dry run)" \
        mmdebstrap --simulate --arch=arm64 --variant=apt --include="$(IFS=, && echo "${root_packages[*]}")" \
        --aptopt='APT::Install-Recommends "false"' "$(host_release)" /dev/null "${mirrors[@]}"
    verdict "the kernel build's programs find their libraries" kbuild_libraries "$work/apt" "$work/kbuild"
    echo
    if ((failures == 0)); then
        echo "PASS: board check"
    else
        echo "FAIL: board check ($failures failed)"
        return 1
    fi
}

# kbuild_libraries APT_STATE DIR: the kernel build's host programs (from the
# archive, of the board's kernel) unpacked into DIR; fails naming each
# library that one of them cannot load here.
kbuild_libraries() {
    local state=$1 dir=$2
    mkdir -p "$dir"
    (cd "$dir" && apt_in "$state" download linux-image-arm64:arm64) || return 1
    # "linux-image-6.1.0-NN-arm64 (= VERSION)"
    local image version
    read -r image _ version < <(dpkg-deb -f "$dir"/linux-image-arm64_*.deb Depends)
    version=${version%)}
    local series=${image#linux-image-}
    series=${series%%-*}
    series=${series%.*}
    (cd "$dir" && apt_in "$state" download "linux-kbuild-$series:amd64=$version") || return 1
    dpkg-deb -x "$dir"/linux-kbuild-*.deb "$dir/tree"
    local missing
    missing=$(find "$dir/tree" -type f -perm -u+x -exec sh -c 'head -c 4 "$1" | grep -q ELF && ldd "$1"' - {} \; |
        awk '/not found/ { print $1 }' | sort -u)
    echo "linux-kbuild-$series $version"
    [[ -z $missing ]] || { echo "board: not found: $missing"; return 1; }
}

# Prints the images' directory, building them when the cache has none.
images() {
    if [[ -n ${ORVEL_BOARD_IMAGES:-} ]]; then
        echo "$ORVEL_BOARD_IMAGES"
        return
    fi
    [[ $(id -u) -eq 0 ]] || die "needs root (mmdebstrap, binfmt_misc)"
    local sources key
    sources=$(arm64_sources)
    key=$(image_key "$sources")
    local dir=$cache_root/$key
    if [[ ! -f $dir/disk.img ]]; then
        local missing
        missing=$(missing_tools)
        [[ -z $missing ]] || die "missing commands: $missing (scripts/setup.sh board installs them)"
        mkdir -p "$cache_root"
        local start=$SECONDS
        log "building the images in $dir"
        build_images "$dir" "$sources" >&2
        log "images built in $((SECONDS - start)) s"
    fi
    touch "$dir"
    prune_cache "$dir"
    echo "$dir"
}

# --- the machine ----------------------------------------------------------

# run_in DIR TIMEOUT SCRIPT: runs SCRIPT in the guest through its agent;
# prints its output and returns its status, or 124 when no answer came in
# time.
run_in() {
    local dir=$1 timeout=$2 script=$3
    local id=$$-$RANDOM-$RANDOM
    local answer_id status data found=
    # A write to a socat that has gone fails instead of ending the script.
    trap '' PIPE
    coproc agent { exec socat - "UNIX-CONNECT:$dir/agent.sock" 2>/dev/null; }
    local to=${agent[1]} from=${agent[0]}
    printf '%s %d\n%s' "$id" "$(printf '%s' "$script" | wc -c)" "$script" 1>&"$to" 2>/dev/null || true
    local deadline=$((SECONDS + timeout))
    while ((SECONDS < deadline)); do
        if read -r -t $((deadline - SECONDS)) answer_id status data <&"$from"; then
            # An answer to an earlier request that gave up waiting is not ours.
            if [[ $answer_id == "$id" ]]; then
                found=1
                break
            fi
        else
            break
        fi
    done
    # shellcheck disable=SC2154 # set by coproc
    kill "$agent_PID" 2>/dev/null || true
    wait "$agent_PID" 2>/dev/null || true
    trap - PIPE
    [[ -n $found ]] || return 124
    base64 -d <<<"$data"
    return "$status"
}

running() {
    local pid
    pid=$(cat "$1/qemu.pid" 2>/dev/null) || return 1
    kill -0 "$pid" 2>/dev/null
}

# boot DIR: powers on the machine whose state is in DIR (made from the images
# when new) and waits until its systemd has finished starting up.
boot() {
    local dir=$1 images
    images=$(images)
    mkdir -p "$dir"
    dir=$(readlink -f "$dir")
    running "$dir" && die "the machine in $dir is running already"
    [[ -f $dir/disk.img ]] || cp --sparse=always "$images/disk.img" "$dir/disk.img"
    [[ -f $dir/vars.fd ]] || cp "$images/vars.fd" "$dir/vars.fd"
    rm -f "$dir"/*.sock "$dir/uart" "$dir/qemu.pid"
    local start=$SECONDS
    # The UART is the PL011 (the first serial port); its host end a pty.
    qemu-system-aarch64 -M virt,acpi=off -cpu cortex-a72 -smp 2 -m 2048 \
        -nodefaults -display none -daemonize -pidfile "$dir/qemu.pid" \
        -drive "if=pflash,format=raw,unit=0,readonly=on,file=$firmware_code" \
        -drive "if=pflash,format=raw,unit=1,file=$dir/vars.fd" \
        -kernel "$images/vmlinuz" -initrd "$images/initrd.img" -append "$kernel_args" \
        -drive "if=none,id=disk,format=raw,file=$dir/disk.img" -device virtio-blk-pci,drive=disk \
        -device virtio-serial-pci \
        -chardev "socket,id=console,path=$dir/console.sock,server=on,wait=off,logfile=$dir/console.log" \
        -device virtconsole,chardev=console \
        -chardev "socket,id=agent,path=$dir/agent.sock,server=on,wait=off" \
        -device virtserialport,chardev=agent,name=org.orvel.agent \
        -chardev "socket,id=clock,path=$dir/clock.sock,server=on,wait=off" \
        -device virtserialport,chardev=clock,name=org.orvel.clock \
        -chardev pty,id=uart -serial chardev:uart \
        -netdev user,id=net,restrict=on -device "virtio-net-pci,netdev=net,mac=$mac,romfile=" \
        -monitor "unix:$dir/monitor.sock,server=on,wait=off" \
        >"$dir/qemu.log" 2>&1 || {
        cat "$dir/qemu.log" >&2
        die "qemu did not start"
    }
    local pty
    pty=$(echo 'info chardev' | socat - "UNIX-CONNECT:$dir/monitor.sock" | tr -d '\r' |
        sed -n 's/^uart: filename=pty:\(.*\)$/\1/p')
    [[ -n $pty ]] || die "qemu named no pty for the UART"
    ln -sf "$pty" "$dir/uart"
    log "started; the UART's host end is $dir/uart ($pty)"
    local deadline=$((SECONDS + boot_timeout)) state=
    until state=$(run_in "$dir" 10 'systemctl is-system-running --wait'); [[ -n $state ]]; do
        running "$dir" || {
            tail -40 "$dir/console.log" >&2
            die "the machine stopped while it booted (see $dir/console.log)"
        }
        ((SECONDS < deadline)) || {
            tail -40 "$dir/console.log" >&2
            die "no answer from the guest in $boot_timeout s (see $dir/console.log)"
        }
        sleep 2
    done
    log "booted in $((SECONDS - start)) s (system $state)"
}

# stop DIR: powers the machine off, and ends QEMU if the guest does not.
stop() {
    local dir=$1 pid
    pid=$(cat "$dir/qemu.pid" 2>/dev/null) || return 0
    kill -0 "$pid" 2>/dev/null || return 0
    run_in "$dir" 5 'systemctl --no-block poweroff' >/dev/null || true
    for _ in $(seq 120); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.5
    done
    log "the guest did not power off; ending qemu"
    kill "$pid" 2>/dev/null || true
}

# The guest's end of the clock port: answers each line with the line and
# the guest's real-time clock. Started on first use, not from the image.
clock_responder='exec 3<>/dev/virtio-ports/org.orvel.clock
while true; do
    # The port reads end of file while the host end is not connected.
    if read -r n <&3; then echo "$n $EPOCHREALTIME" >&3; else sleep 0.2; fi
done'

# clock_offset DIR: the guest's real-time clock minus the host's, and the
# uncertainty of that figure (half the shortest of ten round trips on the
# clock port), in seconds.
clock_offset() {
    local dir=$1
    run_in "$dir" 60 "pgrep -f org.orvel.clock >/dev/null ||
        setsid nohup bash -c $(printf '%q' "$clock_responder") >/dev/null 2>&1 &" >/dev/null ||
        die "cannot start the clock port's responder in the guest"
    trap '' PIPE
    coproc clock { exec socat - "UNIX-CONNECT:$dir/clock.sock" 2>/dev/null; }
    local to=${clock[1]} from=${clock[0]}
    local i n guest sent received samples=
    for i in $(seq 10); do
        sent=$EPOCHREALTIME
        echo "$$-$i" 1>&"$to" 2>/dev/null || break
        # Answers to earlier exchanges (a responder just started) are skipped.
        while read -r -t 10 n guest <&"$from"; do
            [[ $n != "$$-$i" ]] || break
        done
        received=$EPOCHREALTIME
        [[ $n == "$$-$i" ]] || continue
        samples+="$sent $guest $received"$'\n'
    done
    # shellcheck disable=SC2154 # set by coproc
    kill "$clock_PID" 2>/dev/null || true
    wait "$clock_PID" 2>/dev/null || true
    trap - PIPE
    [[ -n $samples ]] || die "no answer on the clock port"
    awk 'NF == 3 && (!seen++ || $3 - $1 < best) { best = $3 - $1; offset = $2 - ($1 + $3) / 2 }
        END { printf "%.6f %.6f\n", offset, best / 2 }' <<<"$samples"
}

# put DIR FILE PATH: the host's FILE as PATH in the guest.
put() {
    local dir=$1 file=$2 path=$3
    [[ -f $file ]] || die "no such file: $file"
    run_in "$dir" 120 "base64 -d >$(printf '%q' "$path") <<'EOF'
$(base64 -w76 "$file")
EOF"
}

main() {
    local command=${1:-}
    [[ $# -gt 0 ]] && shift
    case $command in
    images) images ;;
    boot)
        [[ $# -eq 1 ]] || die "usage: scripts/board.sh boot DIR"
        boot "$1"
        ;;
    run)
        [[ $# -eq 2 ]] || die "usage: scripts/board.sh run DIR COMMAND"
        local status=0
        run_in "$1" "${ORVEL_BOARD_TIMEOUT:-600}" "$2" || status=$?
        [[ $status -ne 124 ]] || log "no answer from the guest"
        return "$status"
        ;;
    put)
        [[ $# -eq 3 ]] || die "usage: scripts/board.sh put DIR FILE PATH"
        put "$@"
        ;;
    install)
        [[ $# -ge 2 ]] || die "usage: scripts/board.sh install DIR PACKAGE.deb..."
        local dir=$1 deb targets=()
        shift
        for deb in "$@"; do
            targets+=("/root/$(basename "$deb")")
            put "$dir" "$deb" "${targets[-1]}"
        done
        # The packages' dependencies are in the image: nothing is downloaded.
        run_in "$dir" 600 "DEBIAN_FRONTEND=noninteractive apt-get install -y -q $(printf '%q ' "${targets[@]}")"
        ;;
    clock)
        [[ $# -eq 1 ]] || die "usage: scripts/board.sh clock DIR"
        clock_offset "$1"
        ;;
    console)
        [[ $# -eq 1 ]] || die "usage: scripts/board.sh console DIR"
        echo "board: the guest's console; Ctrl-] ends" >&2
        socat -,raw,echo=0,escape=0x1d "UNIX-CONNECT:$1/console.sock"
        ;;
    stop)
        [[ $# -eq 1 ]] || die "usage: scripts/board.sh stop DIR"
        stop "$1"
        ;;
    check)
        [[ $# -eq 0 ]] || die "usage: scripts/board.sh check"
        host_check
        ;;
    *)
        sed -n '/^#   scripts/,/^#$/p' "$script" | sed 's/^# \{0,1\}//' >&2
        exit 2
        ;;
    esac
}

main "$@"
