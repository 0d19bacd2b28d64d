#!/usr/bin/env bash
# Builds the release configuration and runs every benchmark of orvel-hostd on
# the simulated board, one sandbox each, one after the other. Raw results go
# to build/bench-results/<date-time>/ (build/bench-results/latest points
# there); a summary against the budgets is printed at the end.
#
# Shorter runs for trying things out (the defaults are the real ones):
#   IDLE_SECONDS=60 LATENCY_COUNT=1000 DRAIN_RUNS=5 GARBAGE_SECONDS=60 FLOOD_SECONDS=10 QUEUE_COUNT=300 \
#   ROUTES_SECONDS=60 ROUTES_SIZES=1000,100000,1000000 CHANGES_COUNT=1000 bench/run.sh
set -euo pipefail

cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/release

idle_seconds=${IDLE_SECONDS:-60}
latency_count=${LATENCY_COUNT:-1000}
drain_runs=${DRAIN_RUNS:-5}
garbage_seconds=${GARBAGE_SECONDS:-60}
flood_seconds=${FLOOD_SECONDS:-10}
queue_count=${QUEUE_COUNT:-300}
routes_seconds=${ROUTES_SECONDS:-60}
routes_sizes=${ROUTES_SIZES:-1000,100000,1000000}
changes_count=${CHANGES_COUNT:-1000}

scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target orvel-hostd orvel-sandbox gpio_sim orvel-bench epoll_floor

out=$root/build/bench-results/$(date +%Y%m%d-%H%M%S)
mkdir -p "$out"
ln -sfn "$out" "$root/build/bench-results/latest"

# The machine, and what else runs on it, before and after each benchmark.
{
    echo "date: $(date -Iseconds)"
    echo "nproc: $(nproc)"
    echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
    echo "kernel: $(uname -srm)"
    echo "os: $(. /etc/os-release && echo "$PRETTY_NAME")"
    echo "commit: $(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
} >"$out/machine.txt"

note_Load() {
    {
        echo "== $1: $(date -Iseconds) $(cut -d' ' -f1-3 /proc/loadavg)"
        top -bn1 -w 200 | sed -n '7,14p'
    } >>"$out/load.txt"
}

run_Bench() {
    local name=$1
    shift
    note_Load "before $name"
    echo "== $name"
    "$build/simboard/orvel-sandbox" --tty --gpio --net --path "$root/tests/fakes" -- \
        "$build/bench/orvel-bench" "$name" --daemon "$build/src/orvel-hostd" --out "$out" "$@" \
        | tee "$out/$name.out"
    note_Load "after $name"
}

status=0
run_Bench idle --floor "$build/bench/epoll_floor" --seconds "$idle_seconds" || status=1
run_Bench latency --count "$latency_count" || status=1
run_Bench drain --runs "$drain_runs" || status=1
run_Bench garbage --seconds "$garbage_seconds" || status=1
run_Bench flood --seconds "$flood_seconds" || status=1
run_Bench queue --count "$queue_count" || status=1
run_Bench routes --sizes "$routes_sizes" --seconds "$routes_seconds" || status=1
run_Bench changes --count "$changes_count" || status=1

value() { awk -v key="$2" '$1 == key { $1 = ""; sub(/^ /, ""); print; exit }' "$out/$1.txt" 2>/dev/null; }

# "met" or "MISSED" for a number against a ceiling.
verdict() { awk -v v="$1" -v max="$2" 'BEGIN { print (v != "" && v + 0 <= max + 0) ? "met" : "MISSED" }'; }

same() { [[ -n $1 && $1 == "$2" ]] && echo met || echo MISSED; }

# One request kind of the flood: sent, answered, lag and CPU, against its
# budget (every request answered, at most 5 % of one core).
flood_Line() {
    local sent answered cpu
    sent=$(value flood "$1.sent")
    answered=$(value flood "$1.answered")
    cpu=$(value flood "$1.cpu_percent")
    echo "$2 at line rate for $flood_seconds s: $answered of $sent answered, lag p50 $(value flood "$1.lag.p50_ms") ms, p99 $(value flood "$1.lag.p99_ms") ms, max $(value flood "$1.lag.max_ms") ms, CPU $cpu % with children $(value flood "$1.children_cpu_ms") ms (budget all answered: $(same "$answered" "$sent"), <= 5 %: $(verdict "$cpu" 5))"
}

# One count of routes: the daemon's CPU and peak memory against the first
# count's, and its answer to the READ of the address.
routes_Line() {
    local key="$1."
    echo "$1 routes (filled in $(value routes "${key}fill_s") s): CPU over $(value routes "${key}window_s") s $(value routes "${key}cpu_with_children_ms") ms ($(value routes "${key}cpu_percent") %), peak RSS $(value routes "${key}peak_rss_kib") KiB, ratios $(value routes "${key}cpu_ratio") / $(value routes "${key}peak_rss_ratio"), keep-alives $(value routes "${key}frames_from_daemon"), READ IP_ADDRESS $(value routes "${key}read_ip") ($(value routes "${key}read_ip_ok"))"
}

routes_Lines() {
    local count
    for count in $(value routes counts | tr ',' ' '); do
        routes_Line "$count"
    done
    echo "routes: CPU and peak RSS against $(value routes reference) routes, largest ratios $(value routes max_cpu_ratio) / $(value routes max_peak_rss_ratio) (budget <= 1.5: $(verdict "$(value routes max_cpu_ratio)" 1.5) / $(verdict "$(value routes max_peak_rss_ratio)" 1.5)); READ IP_ADDRESS answered 192.0.2.10 at every count: $(same "$(value routes read_ip_ok)" yes)"
}

ratio=$(value idle cpu_ratio)
wake_ups=$(value idle daemon_wake_ups_per_s)
queued_p99=$(value queue queued.p99_ms)
rss_max=$(value idle rss_max_kib)
ping_p99=$(value latency ping_rr.p99_ms)
changes_p99=$(value changes to_address_frame.p99_ms)
ip_p99=$(value latency read_ip.p99_ms)
os_p99=$(value latency read_os.p99_ms)
flood_os_over_ip=$(awk -v os="$(value flood read_os.lag.p99_ms)" -v ip="$(value flood read_ip.lag.p99_ms)" \
    'BEGIN { if (os != "" && ip != "") printf "%.3f", os - ip }')

cat <<EOF

== Summary ($out)
$(cat "$out/machine.txt")
load before / after: $(grep '^==' "$out/load.txt" | head -1 | cut -d' ' -f5-) / $(grep '^==' "$out/load.txt" | tail -1 | cut -d' ' -f5-)

idle CPU over $(value idle window_s) s: daemon $(value idle daemon_cpu_percent) %, reference loop $(value idle floor_cpu_percent) %, ratio $ratio (budget <= 0.25: $(verdict "$ratio" 0.25))
idle wake-ups a second: daemon $wake_ups, reference loop $(value idle floor_wake_ups_per_s) (budget <= 2: $(verdict "$wake_ups" 2))
idle RSS: start $(value idle rss_start_kib) KiB, end $(value idle rss_end_kib) KiB, range $(value idle rss_min_kib)-$rss_max KiB, at the end $(value idle rss_end_anon_kib) KiB own + $(value idle rss_end_file_kib) KiB mapped files (budget <= 5120 KiB: $(verdict "$rss_max" 5120); flat: $(same "$(value idle rss_min_kib)" "$rss_max"))
descriptors: idle $(value idle fds_start) -> $(value idle fds_end) ($(same "$(value idle fds_start)" "$(value idle fds_end)")), latency run $(value latency fds_before) -> $(value latency fds_after) ($(same "$(value latency fds_before)" "$(value latency fds_after)")), garbage $(value garbage mixed.fds_before) -> $(value garbage zeros.fds_after) ($(same "$(value garbage mixed.fds_before)" "$(value garbage zeros.fds_after)"))
PING rr -> PING_RESPONSE: p50 $(value latency ping_rr.p50_ms) ms, p99 $ping_p99 ms, max $(value latency ping_rr.max_ms) ms, lost $(value latency ping_rr.lost) (budget p99 <= 1 ms: $(verdict "$ping_p99" 1))
READ IP_ADDRESS: p50 $(value latency read_ip.p50_ms) ms, p99 $ip_p99 ms, max $(value latency read_ip.max_ms) ms, lost $(value latency read_ip.lost) (budget p99 <= 1 ms: $(verdict "$ip_p99" 1))
READ OS: p50 $(value latency read_os.p50_ms) ms, p99 $os_p99 ms, max $(value latency read_os.max_ms) ms, lost $(value latency read_os.lost) (budget p99 <= 20 ms: $(verdict "$os_p99" 20))
packet queued with the BMC's line low -> first byte: p50 $(value queue queued.p50_ms) ms, p99 $queued_p99 ms, max $(value queue queued.max_ms) ms, lost $(value queue queued.lost) (budget p99 <= 1 ms: $(verdict "$queued_p99" 1))
held packet, BMC's line pulled low -> first byte: p50 $(value queue released.p50_ms) ms, p99 $(value queue released.p99_ms) ms, max $(value queue released.max_ms) ms, lost $(value queue released.lost), left while high $(value queue released.left_while_high)
description from start-up: to last frame $(value drain start.to_last_frame_ms.mean) ms mean, first to last frame $(value drain start.first_to_last_frame_ms.mean) ms, wire time $(value drain start.wire_ms) ms ($(value drain start.bytes) bytes)
description after an address change: to first frame $(value drain change.to_first_frame_ms.mean) ms mean, first to last frame $(value drain change.first_to_last_frame_ms.mean) ms, wire time $(value drain change.wire_ms) ms ($(value drain change.bytes) bytes)
garbage, mixed: $(value garbage mixed.bytes_sent) bytes in $(value garbage mixed.seconds) s, CPU $(value garbage mixed.cpu_percent) % (max $(value garbage mixed.max_cpu_percent_1s) % in a second), log $(value garbage mixed.log_lines_per_s) lines/s (max $(value garbage mixed.max_log_lines_1s) in a second), ping after it answered on attempt $(value garbage mixed.ping_answered_on_attempt)
garbage, zeros: $(value garbage zeros.bytes_sent) bytes in $(value garbage zeros.seconds) s, CPU $(value garbage zeros.cpu_percent) % (max $(value garbage zeros.max_cpu_percent_1s) % in a second), log $(value garbage zeros.log_lines_per_s) lines/s (max $(value garbage zeros.max_log_lines_1s) in a second), ping after it answered on attempt $(value garbage zeros.ping_answered_on_attempt)
daemon at the end of the garbage: $(value garbage daemon)
$(flood_Line ping_rr "PING rr")
$(flood_Line read_ip "READ IP_ADDRESS")
$(flood_Line read_os "READ OS")
flood: READ OS p99 - READ IP_ADDRESS p99 = $flood_os_over_ip ms (budget <= 1 ms: $(verdict "$flood_os_over_ip" 1)); daemon at the end: $(value flood daemon)
$(routes_Lines)
address changes ($(value changes changes), one ip -batch each) -> the description's address frame: p50 $(value changes to_address_frame.p50_ms) ms, p99 $changes_p99 ms, max $(value changes to_address_frame.max_ms) ms, described $(value changes described), lost $(value changes lost), extra descriptions $(value changes extra_descriptions) (budget p99 <= 150 ms: $(verdict "$changes_p99" 150); none lost: $(same "$(value changes lost)" 0); none twice: $(same "$(value changes extra_descriptions)" 0))
EOF
exit "$status"
