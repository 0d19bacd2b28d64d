#!/usr/bin/env bash
# Builds the Debian packages orvel-hostd and orvel-tools for each Debian
# release (13 "trixie" and 12 "bookworm"), amd64 and arm64 (the board) each,
# from release builds in a clean root of that release (scripts/build_root.sh:
# its compiler, its arm64 cross compiler, its libraries), so that Depends
# names what that release has. The version carries the release
# (1.1.1~deb13u1, 1.1.1~deb12u1). Each package is checked with its release's
# lintian and left in build/packages/. Two builds of one commit are
# bit-identical: file times and the daemon's banner date come from
# SOURCE_DATE_EPOCH, by default the date of the changelog's last entry.
#   scripts/package.sh [RELEASE...] [amd64|arm64]
#                           some releases (by code name), one architecture
# Needs root (the roots, and the set-up).
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t known < <(scripts/build_root.sh releases)
usage() {
    echo "usage: scripts/package.sh [${known[*]%% *}]... [amd64|arm64]" >&2
    exit 2
}
releases=()
arches=()
for argument in "$@"; do
    case $argument in
    amd64 | arm64)
        [[ ${#arches[@]} -eq 0 ]] || usage
        arches=("$argument")
        ;;
    *)
        number=
        for entry in "${known[@]}"; do
            [[ ${entry%% *} != "$argument" ]] || number=${entry#* }
        done
        [[ -n $number ]] || usage
        releases+=("$argument $number")
        ;;
    esac
done
((${#releases[@]} > 0)) || releases=("${known[@]}")
((${#arches[@]} > 0)) || arches=(amd64 arm64)

scripts/setup.sh

# What cpack makes itself, besides the install's directories, follows the
# umask: a package's modes are never the builder's.
umask 022

if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
    SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l packaging/debian/changelog -S Timestamp)
fi
# The roots have no git: the revision for the daemon's banner comes along.
revision=$(git rev-parse HEAD 2>/dev/null || echo 0000000000000000000000000000000000000000)

made=()
for entry in "${releases[@]}"; do
    read -r release number <<<"$entry"
    scripts/build_root.sh run "$release" env SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" \
        ORVEL_SOURCE_REVISION="$revision" packaging/build_in_root.sh "$number" "${arches[@]}"
    for arch in "${arches[@]}"; do
        made+=(build/packages/orvel-{hostd,tools}_*~deb"${number}"u1_"$arch".deb)
    done
done

echo "packages:"
printf '  %s\n' "${made[@]}"
