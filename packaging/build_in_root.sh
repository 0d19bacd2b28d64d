#!/usr/bin/env bash
# Builds the packages for one Debian release in that release's build root
# (scripts/package.sh runs it there, from the source tree's top): for each
# architecture a release build with Debian's hardening flags for it, packaged
# into build/packages/ with the release in the version, and checked with the
# release's lintian.
#   packaging/build_in_root.sh NUMBER ARCH...   (NUMBER: 12 for Debian 12)
set -euo pipefail

number=$1
shift
suffix="~deb${number}u1"
out=build/packages
mkdir -p "$out"

debs=()
# package ARCH: builds what the package holds for ARCH and packages it into
# $out; adds the packages' paths to debs.
package() {
    local arch=$1
    local build=build/deb$number-$arch stage=$PWD/$out/.cpack-deb$number-$arch
    local flags=(DEB_HOST_ARCH="$arch" DEB_BUILD_MAINT_OPTIONS=hardening=+all
        # The daemon's banner shows its build date; the optimisation is the
        # build type's, and the installed programs are stripped.
        DEB_CPPFLAGS_MAINT_STRIP=-Wdate-time DEB_CXXFLAGS_MAINT_STRIP='-g -O2')
    local cxxflags ldflags toolchain=()
    cxxflags="$(env "${flags[@]}" dpkg-buildflags --get CPPFLAGS) $(env "${flags[@]}" dpkg-buildflags --get CXXFLAGS)"
    ldflags=$(env "${flags[@]}" dpkg-buildflags --get LDFLAGS)
    [[ $arch == "$(dpkg --print-architecture)" ]] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake)

    echo "== Debian $number ($arch), $(dpkg-query -W -f='${Version}' g++)"
    # Only what the package holds; the tests are the other builds' business.
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "${toolchain[@]}" \
        -DORVEL_PACKAGE_VERSION_SUFFIX="$suffix" \
        -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
    cmake --build "$build" --target orvel-hostd orvel-bmc orvel-netcfg manual_pages debian_changelog
    rm -rf "$stage"
    # dpkg-shlibdeps picks the libraries of the programs' architecture.
    (cd "$build" && cpack -G DEB -B "$stage")
    local made=("$stage"/*.deb) name deb
    [[ ${#made[@]} -eq 2 ]] || { echo "package: cpack made ${#made[@]} packages in $stage, not 2" >&2; return 1; }
    for name in orvel-hostd orvel-tools; do
        deb=$(cd "$stage" && echo "${name}"_*"${suffix}_$arch".deb)
        [[ -f $stage/$deb ]] || { echo "package: cpack made no $name package for Debian $number in $stage" >&2; return 1; }
        mv "$stage/$deb" "$out/"
        debs+=("$out/$deb")
    done
    rm -rf "$stage"
}

for arch in "$@"; do
    package "$arch"
done

# Errors and warnings fail; the package ships no overrides.
echo "== lintian $(lintian --version | awk '{ print $2 }') (Debian $number)"
for deb in "${debs[@]}"; do
    lintian --fail-on error,warning "$deb"
done
