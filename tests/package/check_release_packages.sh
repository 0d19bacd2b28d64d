#!/usr/bin/env bash
# Each Debian release's packages install on that release: in a throw-away
# copy of the release's build root (scripts/build_root.sh), apt resolves
# every dependency of its arm64 packages for arm64 from the release's archive
# (a simulated install, as on the board), installs its amd64 packages with
# what they need, and both programs start there with that release's
# libraries. The versions say the release (~deb12u1, ~deb13u1), sort in the
# releases' order, below the plain version, and name distinct files.
#   tests/package/check_release_packages.sh   (builds the packages with
#                                               scripts/package.sh first)
# Needs root, and the archive.
set -euo pipefail
cd "$(dirname "$0")/../.."

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
pass() { echo "PASS: $*"; }

# Inside the root, from the source tree's top: NUMBER VERSION.
if [[ ${1:-} == --in-root ]]; then
    number=$2 version=$3
    debs() { echo "./build/packages/orvel-$1_${version}_$2.deb"; }
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    out=$(apt-get install -s -q --no-install-recommends "$(debs hostd arm64)" "$(debs tools arm64)" 2>&1) ||
        fail "Debian $number: apt cannot install the arm64 packages: $(grep -E '^ |^E:' <<<"$out")"
    grep -q "^Inst orvel-hostd:arm64 (${version} " <<<"$out" || fail "Debian $number: apt would not install orvel-hostd:arm64: $out"
    pass "Debian $number: apt resolves the arm64 packages' dependencies ($(dpkg-deb -f "$(debs hostd arm64)" Depends))"
    out=$(apt-get install -y -q --no-install-recommends "$(debs hostd amd64)" "$(debs tools amd64)" 2>&1) ||
        fail "Debian $number: apt cannot install the amd64 packages: $out"
    [[ $(dpkg-query -W -f='${Version}' orvel-hostd orvel-tools) == "$version$version" ]] ||
        fail "Debian $number: installed: $(dpkg-query -W orvel-hostd orvel-tools)"
    for program in orvel-bmc orvel-netcfg; do
        out=$("$program" --help 2>&1) || fail "Debian $number: $program --help: $out"
        grep -q '^Usage: ' <<<"$out" || fail "Debian $number: $program --help printed no usage: $out"
    done
    pass "Debian $number: apt installs the amd64 packages $version, and orvel-bmc and orvel-netcfg start"
    exit 0
fi

[[ $(id -u) -eq 0 ]] || fail "needs root (the build roots)"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
scripts/package.sh >"$log" 2>&1 || {
    tail -n 20 "$log" >&2
    fail "scripts/package.sh failed"
}

upstream=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
previous=
# Oldest first: each release's version sorts above the one before.
mapfile -t releases < <(scripts/build_root.sh releases | tac)
for entry in "${releases[@]}"; do
    read -r release number <<<"$entry"
    version=$upstream~deb${number}u1
    for name in hostd tools; do
        for arch in amd64 arm64; do
            deb=build/packages/orvel-${name}_${version}_$arch.deb
            [[ -f $deb ]] || fail "no package $deb"
            [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "$deb has version $(dpkg-deb -f "$deb" Version)"
        done
    done
    dpkg --compare-versions "$version" lt "$upstream" || fail "$version does not sort below $upstream"
    if [[ -n $previous ]]; then
        dpkg --compare-versions "$version" gt "$previous" || fail "$version does not sort above $previous"
        pass "$version sorts above $previous and below $upstream: an upgrade of the release moves to its build"
    fi
    previous=$version
    scripts/build_root.sh run "$release" tests/package/check_release_packages.sh --in-root "$number" "$version"
done
