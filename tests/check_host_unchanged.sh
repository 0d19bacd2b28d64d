#!/usr/bin/env bash
# The test command never changes the machine it runs on. This lists what a
# test could write outside its sandbox before the suites and compares it
# after them, naming every entry that appeared, vanished or changed:
#
#   tests/check_host_unchanged.sh snapshot FILE
#   tests/check_host_unchanged.sh compare FILE WHAT   # status 1 when the host changed
#   tests/check_host_unchanged.sh run COMMAND...      # both, around COMMAND
#
# Listed: every entry under /etc, /run, /usr, /var, /opt, /srv, /boot and
# /root with its type, mode, owner, size, mtime, ctime and link target (the
# kernel sets ctime on every write and every change of mode or owner, and
# nothing can set it back); the content of each regular file under /etc,
# /run and /var/lib as a SHA-256; the names and types in /dev. Left out:
# the temporary directories (/tmp, /var/tmp), where tests keep their files;
# the emulated board's image cache (/var/cache/orvel-board), which the
# board's tests fill, and the releases' build roots
# (/var/cache/orvel-build-roots), which the package builds fill; and the
# journal's files, which change whenever anything on the host logs.
set -euo pipefail

roots=(/etc /run /usr /var /opt /srv /boot /root)
hashed=(/etc /run /var/lib)
excluded=(/var/tmp /var/cache/orvel-board /var/cache/orvel-build-roots /var/log/journal /run/log/journal /run/systemd/journal)

prune=()
for path in "${excluded[@]}"; do
    prune+=(${prune:+-o} -path "$path")
done
prune=('(' "${prune[@]}" ')' -prune -o)

existing() {
    local path
    for path in "$@"; do
        if [[ -e $path ]]; then
            printf '%s\n' "$path"
        fi
    done
}

# One line per entry, its fields split by tabs: path, type, mode, owner,
# size, mtime, ctime, SHA-256 (or -), link target. An entry that vanishes
# while find walks (another process's temporary file) is simply not listed.
list_host() {
    local roots_here hashed_here
    mapfile -t roots_here < <(existing "${roots[@]}")
    mapfile -t hashed_here < <(existing "${hashed[@]}")
    LC_ALL=C awk -F'\t' -v OFS='\t' '
        FILENAME == ARGV[1] { hash[$2] = $1; next }
        { $8 = ($1 in hash) ? hash[$1] : "-"; print }' \
        <(find "${hashed_here[@]}" "${prune[@]}" -type f -print0 2>/dev/null |
            xargs -0 -r sha256sum -z 2>/dev/null | tr '\0' '\n' | sed 's/^\([0-9a-f]*\)  /\1\t/') \
        <(find "${roots_here[@]}" "${prune[@]}" -printf '%p\t%y\t%#m\t%u:%g\t%s\t%T@\t%C@\t-\t%l\n' 2>/dev/null
            find /dev -mindepth 1 -maxdepth 1 -printf '%p\t%y\t\t\t\t\t\t-\t\n' 2>/dev/null) |
        LC_ALL=C sort
}

# Prints what differs between the listings BEFORE and AFTER, one entry a
# line; status 1 when anything does.
compare_listings() {
    LC_ALL=C awk -F'\t' '
        BEGIN { split("path type mode owner size mtime ctime content target", field, " ") }
        function describe(line,    f) {
            split(line, f, "\t")
            return f[1] " (" f[2] (f[3] == "" ? "" : " " f[3] " " f[4] " " f[5] " bytes") \
                (f[9] == "" ? "" : " -> " f[9]) ")"
        }
        function differences(old, new,    a, b, i, out) {
            split(old, a, "\t")
            split(new, b, "\t")
            for (i = 2; i <= 9; i++)
                if (a[i] != b[i])
                    out = out (out == "" ? "" : ", ") field[i] (i == 8 ? "" : " " a[i] " -> " b[i])
            return out
        }
        FILENAME == ARGV[1] { before[$1] = $0; next }
        {
            after[$1] = $0
            if (!($1 in before))
                print "  appeared: " describe($0)
            else if (before[$1] != $0)
                print "  changed:  " $1 ": " differences(before[$1], $0)
        }
        END {
            for (path in before)
                if (!(path in after))
                    print "  vanished: " describe(before[path])
        }' "$1" "$2" | LC_ALL=C sort -k2 | awk '{ print } END { exit NR > 0 }'
}

snapshot() { list_host >"$1"; }

# compare FILE WHAT
compare() {
    local now differences status=0
    [[ -s $1 ]] || { echo "check_host_unchanged: no listing in $1" >&2; return 2; }
    now=$(mktemp)
    list_host >"$now"
    if ! differences=$(compare_listings "$1" "$now"); then
        printf 'check_host_unchanged: %s changed this machine outside its sandbox:\n%s\n' "$2" "$differences" >&2
        status=1
    fi
    rm -f "$now"
    return "$status"
}

case ${1:-} in
snapshot)
    [[ $# -eq 2 ]] || { echo "usage: $0 snapshot FILE" >&2; exit 2; }
    snapshot "$2"
    ;;
compare)
    [[ $# -eq 3 ]] || { echo "usage: $0 compare FILE WHAT" >&2; exit 2; }
    compare "$2" "$3"
    ;;
run)
    shift
    [[ $# -gt 0 ]] || { echo "usage: $0 run COMMAND..." >&2; exit 2; }
    before=$(mktemp)
    trap 'rm -f "$before"' EXIT
    snapshot "$before"
    status=0
    "$@" || status=$?
    compare "$before" "'$*'" || status=1
    exit "$status"
    ;;
*)
    echo "usage: $0 snapshot FILE | compare FILE WHAT | run COMMAND..." >&2
    exit 2
    ;;
esac
