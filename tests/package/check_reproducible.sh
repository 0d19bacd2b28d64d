#!/usr/bin/env bash
# Builds the packages twice with scripts/package.sh, from two clones of one
# commit in different directories, one after the other (the second with the
# group-writable umask 0002) and with
# SOURCE_DATE_EPOCH unset, and shows every package bit-identical (cmp). A
# difference is described member by member.
#   tests/package/check_reproducible.sh [REVISION]   (HEAD by default)
# Needs what scripts/package.sh needs (root, for its set-up). Everything it
# makes lives in two temporary directories, removed at the end.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
revision=$(git -C "$source_dir" rev-parse --verify "${1:-HEAD}^{commit}")

first=$(mktemp -d /tmp/orvel-repro.XXXXXX)
second=$(mktemp -d /var/tmp/orvel-reproducible-second.XXXXXX)
trap 'rm -rf "$first" "$second"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

build() { # build DIR [UMASK]: clones the revision into DIR/src and packages it
    if [[ -n ${2:-} ]]; then umask "$2"; fi
    git clone -q --no-checkout "$source_dir" "$1/src"
    git -C "$1/src" checkout -q --detach "$revision"
    (cd "$1/src" && env -u SOURCE_DATE_EPOCH scripts/package.sh) >"$1/package.log" 2>&1 ||
        {
            tail -20 "$1/package.log" >&2
            fail "scripts/package.sh failed in $1/src"
        }
}
build "$first"
# A later second: the clock has moved on for the file times and the banner;
# its builder's umask lets the group write, which no package mode may show.
sleep 2
build "$second" 0002

packages=$(cd "$first/src/build/packages" && ls -- *.deb)
[[ -n $packages ]] || fail "no packages built"
[[ $packages == "$(cd "$second/src/build/packages" && ls -- *.deb)" ]] || fail "the two builds made different packages"
differ=0
for deb in $packages; do
    a=$first/src/build/packages/$deb b=$second/src/build/packages/$deb
    if cmp -s "$a" "$b"; then
        echo "PASS: $deb identical ($(sha256sum <"$a" | cut -c1-16))"
        continue
    fi
    differ=$((differ + 1))
    echo "FAIL: $deb differs"
    diff <(dpkg-deb -c "$a") <(dpkg-deb -c "$b") | sed 's/^/    /' || true
    mkdir "$first/x" "$second/x"
    dpkg-deb -R "$a" "$first/x/$deb"
    dpkg-deb -R "$b" "$second/x/$deb"
    (cd "$first/x/$deb" && find . -type f | sort | while read -r file; do
        cmp -s "$file" "$second/x/$deb/$file" || echo "    content differs: ${file#./}"
    done)
    rm -rf "$first/x" "$second/x"
done
((differ == 0)) || fail "$differ of the packages of $revision differ between the two builds"
echo "reproducible: the packages of ${revision::12} from $first and $second"
