// Each request kind at the line's own rate: a request every time its frame
// needs on the wire at 19200 baud 8N1 (a 3-byte PING every 1.5625 ms, a
// 5-byte READ every 2.604 ms), for --seconds, as a BMC can send at most.
// Answers are matched to requests in order; the daemon's own traffic is
// skipped. The CPU counted is the daemon's threads and its reaped children
// (the shells), from the first request to the last answer.

#include <algorithm>
#include <cmath>

#include "benches.h"
#include "proc_stats.h"

using namespace BMC;

namespace {

const char* const bench_name = "flood";
// After the last request: answers still owed may come this late.
constexpr int64_t drain_quiet_ns = 5000000000;
constexpr int64_t drain_max_ns = 60000000000;
constexpr int between_kinds_quiet_ms = 500;

struct Flood_Run {
    std::vector<int64_t> sent_ns;
    std::vector<int64_t> lags_ns;
    int64_t window_end_ns = 0;
    int64_t last_answer_ns = 0;
    int64_t answered_in_window = 0;
    int64_t skipped_frames = 0;
    Process_Sample start;
    Process_Sample end;
    bool line_ok = true;
};

// Takes one frame from the host if it comes by the deadline; an answer is
// matched to the oldest request not yet answered.
void take_Frame(Bmc_Side& line, const Request_Kind& kind, int64_t deadline_ns, Flood_Run* run)
{
    Packet frame;
    int64_t done_ns = 0;
    if (!line.get_Frame_By(&frame, &done_ns, deadline_ns))
        return;
    if (!is_Frame_Of(frame, kind.answer_type, kind.subaddress) ||
        run->lags_ns.size() >= run->sent_ns.size()) {
        ++run->skipped_frames;
        return;
    }
    run->lags_ns.push_back(done_ns - run->sent_ns[run->lags_ns.size()]);
    run->last_answer_ns = done_ns;
}

// Requests on the schedule for the window, reading answers between them.
void send_Flood(Bmc_Side& line, const Request_Kind& kind, int seconds, Flood_Run* run)
{
    const std::vector<uint8_t> bytes = get_Request_Bytes(kind);
    const double period_ns = get_Wire_Ms(bytes.size()) * 1e6;
    const int64_t start_ns = get_Now_Ns();
    run->window_end_ns = start_ns + int64_t{seconds} * 1000000000;
    for (int64_t now = start_ns; now < run->window_end_ns && run->line_ok; now = get_Now_Ns()) {
        // A request late on its schedule goes at once.
        const int64_t due_ns = start_ns + std::llround(static_cast<double>(run->sent_ns.size()) * period_ns);
        if (now < due_ns) {
            take_Frame(line, kind, std::min(due_ns, run->window_end_ns), run);
            continue;
        }
        int64_t sent_ns = 0;
        run->line_ok = line.send_Request(bytes, &sent_ns);
        run->sent_ns.push_back(sent_ns);
    }
    run->answered_in_window = static_cast<int64_t>(run->lags_ns.size());
}

// Waits for the answers still owed, as long as they keep coming.
void wait_Answers(Bmc_Side& line, const Request_Kind& kind, Flood_Run* run)
{
    const int64_t hard_deadline_ns = get_Now_Ns() + drain_max_ns;
    while (run->lags_ns.size() < run->sent_ns.size()) {
        const int64_t last_ns = std::max(run->last_answer_ns, run->window_end_ns);
        const int64_t deadline_ns = std::min(last_ns + drain_quiet_ns, hard_deadline_ns);
        if (get_Now_Ns() >= deadline_ns)
            break;
        take_Frame(line, kind, deadline_ns, run);
    }
}

Flood_Run run_Kind(Bmc_Side& line, const Request_Kind& kind, int seconds, pid_t daemon)
{
    Flood_Run run;
    line.drop_Frames(between_kinds_quiet_ms);
    if (!get_Process_Sample(daemon, &run.start))
        return run;
    send_Flood(line, kind, seconds, &run);
    wait_Answers(line, kind, &run);
    get_Process_Sample(daemon, &run.end);
    return run;
}

void add_Results(const Request_Kind& kind, const Flood_Run& run, int seconds, Results* results)
{
    const std::string name = kind.name;
    const int64_t frame_bytes = static_cast<int64_t>(get_Request_Bytes(kind).size());
    const int64_t cpu_ns =
        (run.end.cpu_ns - run.start.cpu_ns) + (run.end.children_cpu_ms - run.start.children_cpu_ms) * 1000000;
    const int64_t wall_ns = run.end.wall_ns - run.start.wall_ns;
    results->add(name + ".period_ms", get_Wire_Ms(static_cast<size_t>(frame_bytes)), 4);
    results->add(name + ".sent", static_cast<int64_t>(run.sent_ns.size()));
    results->add(name + ".sent_per_s", static_cast<double>(run.sent_ns.size()) / seconds, 1);
    results->add(name + ".answered", static_cast<int64_t>(run.lags_ns.size()));
    results->add(name + ".answered_in_window", run.answered_in_window);
    results->add(name + ".unanswered", static_cast<int64_t>(run.sent_ns.size() - run.lags_ns.size()));
    results->add(
        name + ".last_answer_after_window_ms",
        run.last_answer_ns > run.window_end_ns ? get_Ms(run.last_answer_ns - run.window_end_ns) : 0.0, 1);
    add_Latency_Stats(results, name + ".lag", get_Latency_Stats(run.lags_ns));
    results->add(name + ".skipped_frames", run.skipped_frames);
    results->add(name + ".wall_s", get_Ms(wall_ns) / 1000, 2);
    results->add(name + ".daemon_cpu_ms", get_Ms(run.end.cpu_ns - run.start.cpu_ns), 1);
    results->add(name + ".children_cpu_ms", run.end.children_cpu_ms - run.start.children_cpu_ms);
    results->add(name + ".cpu_percent", wall_ns > 0 ? 100.0 * static_cast<double>(cpu_ns) / wall_ns : 0.0, 2);
    results->add(name + ".line", run.line_ok ? "ok" : "gone");
}

} // namespace

int run_Flood_Bench(const Bench_Options& options)
{
    Bmc_Side line;
    Child_Process daemon;
    std::string error;
    if (!start_Board(options, bench_name, &line, &daemon, &error))
        return fail_Bench(bench_name, error);

    Results results(bench_name);
    for (const Request_Kind& kind : request_kinds) {
        const Flood_Run run = run_Kind(line, kind, options.seconds, daemon.get_Pid());
        write_Samples(options.out_dir + "/flood-" + kind.name + "-lag-ns.txt", run.lags_ns);
        add_Results(kind, run, options.seconds, &results);
    }
    results.add("daemon", daemon.get_End_Text());
    return results.write(options.out_dir) ? 0 : fail_Bench(bench_name, "cannot write the results");
}
