// From the write of a request (all its bytes in one write) to the read of
// its answer's last byte, one request at a time. The daemon's own traffic
// (keep-alive pings, descriptions) may come in between and is skipped.

#include "benches.h"
#include "proc_stats.h"

using namespace BMC;

namespace {

const char* const bench_name = "latency";
constexpr int answer_timeout_ms = 2000;

struct Kind_Run {
    std::vector<int64_t> samples_ns;
    int lost = 0;
    int skipped_frames = 0;
};

Kind_Run run_Kind(Bmc_Side& line, const Request_Kind& kind, int count)
{
    const std::vector<uint8_t> bytes = get_Request_Bytes(kind);
    Kind_Run run;
    for (int i = 0; i < count; ++i) {
        int64_t sent_ns = 0;
        if (!line.send_Request(bytes, &sent_ns)) {
            ++run.lost;
            continue;
        }
        Packet answer;
        int64_t done_ns = 0;
        if (line.get_Answer(kind, &answer, &done_ns, answer_timeout_ms, &run.skipped_frames))
            run.samples_ns.push_back(done_ns - sent_ns);
        else
            ++run.lost;
    }
    return run;
}

} // namespace

int run_Latency_Bench(const Bench_Options& options)
{
    Bmc_Side line;
    Child_Process daemon;
    std::string error;
    if (!start_Board(options, bench_name, &line, &daemon, &error))
        return fail_Bench(bench_name, error);

    Process_Sample before;
    if (!get_Process_Sample(daemon.get_Pid(), &before))
        return fail_Bench(bench_name, "the daemon ended: " + daemon.get_End_Text());
    Results results(bench_name);
    for (const Request_Kind& kind : request_kinds) {
        const Kind_Run run = run_Kind(line, kind, options.count);
        write_Samples(options.out_dir + "/latency-" + kind.name + "-ns.txt", run.samples_ns);
        add_Latency_Stats(&results, kind.name, get_Latency_Stats(run.samples_ns));
        results.add(std::string(kind.name) + ".lost", static_cast<int64_t>(run.lost));
        results.add(std::string(kind.name) + ".skipped_frames", static_cast<int64_t>(run.skipped_frames));
    }
    // Descriptors and memory stay as they were after thousands of answers
    // and shell starts.
    Process_Sample after;
    if (get_Process_Sample(daemon.get_Pid(), &after)) {
        results.add("fds_before", static_cast<int64_t>(before.open_fds));
        results.add("fds_after", static_cast<int64_t>(after.open_fds));
        results.add("rss_before_kib", static_cast<int64_t>(before.rss_kib));
        results.add("rss_after_kib", static_cast<int64_t>(after.rss_kib));
    }
    results.add("daemon", daemon.get_End_Text());
    return results.write(options.out_dir) ? 0 : fail_Bench(bench_name, "cannot write the results");
}
