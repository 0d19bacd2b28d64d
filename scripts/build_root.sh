#!/usr/bin/env bash
# Clean build roots of the Debian releases the packages are built for: one
# amd64 root per release, made with mmdebstrap, with that release's compiler,
# its arm64 cross compiler and the arm64 libraries the board's programs link.
#
#   scripts/build_root.sh releases             the releases, one "CODENAME
#                                              NUMBER" a line, current first
#   scripts/build_root.sh path RELEASE         makes the root (or finds it in
#                                              the cache) and prints its
#                                              directory
#   scripts/build_root.sh run RELEASE COMMAND...
#                                              runs COMMAND as root in a
#                                              throw-away copy of the root
#                                              (an overlay), with this source
#                                              tree at /src, from /src
#
# The roots come from the Debian archive this host's apt uses (its mirrors,
# with the release's suites in place of the host's; the project names none)
# and are cached in $ORVEL_BUILD_ROOTS (/var/cache/orvel-build-roots), keyed
# by the release, the sources, the architectures and the packages; of a
# release's other keys, only the last used stays. What a command writes
# outside /src goes with its copy. Needs root (mmdebstrap, mounts).
set -euo pipefail

script=$(readlink -f "$0")
source_dir=$(dirname "$(dirname "$script")")
cache_root=${ORVEL_BUILD_ROOTS:-/var/cache/orvel-build-roots}

die() {
    echo "build_root: $*" >&2
    exit 2
}

# The releases, the current stable first. Adding one is a line here.
releases=(
    "trixie 13"
    "bookworm 12"
)

# What a root holds: the build, the packaging and its checks, the tests'
# framework, what the tests without the sandbox run (the manual pages'
# checker, netplan's parser), and the cross compiler. The arm64
# yaml-cpp library is the one the release's headers (libyaml-cpp-dev) go
# with, added when the root is made.
architectures=amd64,arm64
root_packages=(
    g++ cmake ninja-build pkg-config
    libyaml-cpp-dev nlohmann-json3-dev libgtest-dev libgmock-dev
    dpkg-dev fakeroot lintian man-db netplan.io
    g++-aarch64-linux-gnu
)

release_known() {
    local entry
    for entry in "${releases[@]}"; do
        [[ ${entry%% *} != "$1" ]] || return 0
    done
    return 1
}

# One "deb URI SUITE COMPONENT" line per Debian archive of this host's apt,
# with RELEASE's suites in place of the host's (the release, its updates and
# security suites).
release_sources() {
    local release=$1 host
    host=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [[ -n $host ]] || die "this host's /etc/os-release names no release"
    apt-get indextargets --format '$(REPO_URI) $(CODENAME) $(COMPONENT)' \
        'Identifier: Packages' 'Origin: Debian' |
        awk -v host="$host" -v release="$release" '
            $2 == host || index($2, host "-") == 1 { print "deb " $1 " " release substr($2, length(host) + 1) " " $3 }' |
        sort -u
}

# The cache key: the sources, the architectures, the packages, and this
# script's root-making part.
root_key() {
    {
        echo "$1"
        echo "$architectures"
        printf '%s\n' "${root_packages[@]}"
        sed -n "/^# What a root holds/,/^# --- end of the root-making part/p" "$script"
    } | sha256sum | cut -c1-16
}

# make_root RELEASE DIR SOURCES
make_root() {
    local release=$1 root=$2 sources=$3
    local -a mirrors
    mapfile -t mirrors <<<"$sources"
    # The arm64 runtime of exactly the headers' yaml-cpp.
    local arm64_yaml='lib=$(dpkg-query -W -f="\${Depends}" libyaml-cpp-dev | tr "," "\n" |
        sed -n "s/^ *\(libyaml-cpp[0-9.]*\) (= \(.*\))\$/\1:arm64=\2/p")
        [ -n "$lib" ] && apt-get install -y -q --no-install-recommends "$lib" && apt-get clean'
    mmdebstrap --variant=apt --architectures="$architectures" --include="$(IFS=, && echo "${root_packages[*]}")" \
        --aptopt='APT::Install-Recommends "false"' \
        --customize-hook="chroot \"\$1\" sh -ec '$arm64_yaml'" \
        "$release" "$root" "${mirrors[@]}"
}
# --- end of the root-making part

# prune RELEASE KEEP: the release's roots of other keys go, but for the one
# used last before KEEP.
prune() {
    local release=$1 keep=$2 name kept=
    while IFS= read -r name; do
        [[ $name == "$release"-* && -f $cache_root/$name/made && $cache_root/$name != "$keep" ]] || continue
        if [[ -z $kept ]]; then
            kept=1
            continue
        fi
        echo "build_root: removing the $release root of an earlier key, $cache_root/$name" >&2
        rm -rf --one-file-system "${cache_root:?}/$name"
    done < <(ls -1t "$cache_root")
}

# The root's directory, made when the cache has none; one maker at a time.
root_path() {
    local release=$1 sources key
    release_known "$release" || die "unknown release $release (known: ${releases[*]%% *})"
    [[ $(id -u) -eq 0 ]] || die "needs root (mmdebstrap)"
    sources=$(release_sources "$release")
    [[ -n $sources ]] || die "this host's apt knows no Debian archive"
    key=$(root_key "$sources")
    local dir=$cache_root/$release-$key
    mkdir -p "$cache_root"
    exec {lock}>"$cache_root/.lock-$release"
    flock "$lock"
    if [[ ! -f $dir/made ]]; then
        rm -rf --one-file-system "$dir"
        mkdir -p "$dir"
        local start=$SECONDS
        echo "build_root: making the $release root in $dir" >&2
        make_root "$release" "$dir/root" "$sources" >"$dir/mmdebstrap.log" 2>&1 || {
            tail -n 20 "$dir/mmdebstrap.log" >&2
            die "mmdebstrap failed for $release (its whole output: $dir/mmdebstrap.log)"
        }
        echo "$sources" >"$dir/sources"
        touch "$dir/made"
        echo "build_root: $release root made in $((SECONDS - start)) s" >&2
    fi
    touch "$dir"
    prune "$release" "$dir"
    exec {lock}>&-
    echo "$dir/root"
}

# run RELEASE COMMAND...: COMMAND in an overlay of the root, in a mount
# namespace of its own, so that every mount goes with it.
run() {
    local release=$1 root work status=0
    shift
    root=$(root_path "$release")
    work=$(mktemp -d /var/tmp/orvel-build-root.XXXXXX)
    mkdir "$work/upper" "$work/work" "$work/merged"
    # shellcheck disable=SC2016 # the inner shell expands its own arguments
    unshare -m --propagation private sh -ec '
        root=$1 work=$2 src=$3
        shift 3
        mount -t overlay overlay -o "lowerdir=$root,upperdir=$work/upper,workdir=$work/work" "$work/merged"
        mount -t proc proc "$work/merged/proc"
        mount --rbind /dev "$work/merged/dev"
        mkdir -p "$work/merged/src"
        mount --bind "$src" "$work/merged/src"
        exec chroot "$work/merged" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
            sh -c "cd /src && exec \"\$@\"" sh "$@"' sh "$root" "$work" "$source_dir" "$@" || status=$?
    rm -rf --one-file-system "$work"
    return "$status"
}

case ${1:-} in
releases)
    printf '%s\n' "${releases[@]}"
    ;;
path)
    [[ $# -eq 2 ]] || die "usage: scripts/build_root.sh path RELEASE"
    root_path "$2"
    ;;
run)
    [[ $# -ge 3 ]] || die "usage: scripts/build_root.sh run RELEASE COMMAND..."
    shift
    run "$@"
    ;;
*)
    sed -n '/^#   scripts/,/^#$/p' "$script" | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
