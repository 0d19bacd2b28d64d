#!/usr/bin/env bash
# Builds the Debian packages orvel-hostd and orvel-tools for amd64 and arm64
# (the board) from release builds, checks them with lintian, and leaves them
# in build/packages/. Two builds of one commit are bit-identical: file times
# and the daemon's banner date come from SOURCE_DATE_EPOCH, by default the
# date of the changelog's last entry.
#   scripts/package.sh [amd64|arm64]   one architecture only
set -euo pipefail
cd "$(dirname "$0")/.."

which=${1:-all}
case $which in
amd64 | arm64 | all) ;;
*)
    echo "usage: scripts/package.sh [amd64|arm64]" >&2
    exit 2
    ;;
esac

scripts/setup.sh

# What cpack makes itself, besides the install's directories, follows the
# umask: a package's modes are never the builder's.
umask 022

if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
    SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l packaging/debian/changelog -S Timestamp)
fi
export SOURCE_DATE_EPOCH

out=build/packages
mkdir -p "$out"

# Builds what the package holds in one preset, with Debian's hardening flags
# for its architecture, and packages it into $out; adds the packages' paths
# to debs.
debs=()
package() {
    local preset=$1 arch=$2
    local build=build/$preset stage=$PWD/$out/.cpack-$arch
    local flags=(DEB_HOST_ARCH="$arch" DEB_BUILD_MAINT_OPTIONS=hardening=+all
        # The daemon's banner shows its build date; the optimisation is the
        # build type's, and the installed programs are stripped.
        DEB_CPPFLAGS_MAINT_STRIP=-Wdate-time DEB_CXXFLAGS_MAINT_STRIP='-g -O2')
    local cxxflags ldflags
    cxxflags="$(env "${flags[@]}" dpkg-buildflags --get CPPFLAGS) $(env "${flags[@]}" dpkg-buildflags --get CXXFLAGS)"
    ldflags=$(env "${flags[@]}" dpkg-buildflags --get LDFLAGS)

    echo "== $preset ($arch)"
    cmake --preset "$preset" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
    # Only what the package holds; the release build's tests are the
    # benchmarks' business.
    cmake --build --preset "$preset" --target orvel-hostd orvel-bmc orvel-netcfg manual_pages debian_changelog
    rm -rf "$stage"
    # dpkg-shlibdeps picks the libraries of the programs' architecture.
    (cd "$build" && cpack -G DEB -B "$stage")
    local made=("$stage"/*.deb) name deb
    [[ ${#made[@]} -eq 2 ]] || { echo "package: cpack made ${#made[@]} packages in $stage, not 2" >&2; return 1; }
    for name in orvel-hostd orvel-tools; do
        deb=$(cd "$stage" && echo "${name}"_*_"$arch".deb)
        [[ -f $stage/$deb ]] || { echo "package: cpack made no $name package in $stage" >&2; return 1; }
        mv "$stage/$deb" "$out/"
        debs+=("$out/$deb")
    done
    rm -rf "$stage"
}

[[ $which == arm64 ]] || package release amd64
[[ $which == amd64 ]] || package arm64-release arm64

# Errors and warnings fail; the package ships no overrides.
for deb in "${debs[@]}"; do
    lintian --fail-on error,warning "$deb"
done

echo "packages:"
printf '  %s\n' "${debs[@]}"
