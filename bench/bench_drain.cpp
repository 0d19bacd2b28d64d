// One full host description (seven WRITEs to DESCRIPTION, OS first, disk
// sizes last) as the BMC receives it: once from the daemon's start, and once
// from a change of eth0's address, against the time its bytes need on the
// wire at 19200 baud 8N1.

#include <fstream>

#include "benches.h"

using namespace BMC;

namespace {

const char* const bench_name = "drain";
constexpr int description_frames = 7;
constexpr int description_timeout_ms = 10000;
// The daemon reads the default route every two seconds; the second
// description of start-up follows the first at once.
constexpr int quiet_ms = 1000;

const char* const addresses[] = {"192.0.2.20", "192.0.2.10"};

struct Description_Run {
    int64_t origin_ns = 0; // the start or the change
    int64_t first_ns = 0;  // the first frame read
    int64_t last_ns = 0;   // the seventh
    size_t bytes = 0;
};

// Skips whatever comes before the description's first frame.
bool wait_Description(Bmc_Side& line, Description_Run* run)
{
    Packet frame;
    int64_t done_ns = 0;
    int seen = 0;
    while (seen < description_frames && line.get_Frame(&frame, &done_ns, description_timeout_ms)) {
        if (seen == 0 && !is_Frame_Of(frame, WRITE, SUBADDRESS_DESCRIPTION_OS))
            continue;
        if (seen == 0)
            run->first_ns = done_ns;
        run->last_ns = done_ns;
        run->bytes += get_Frame_Bytes(frame).size();
        ++seen;
    }
    return seen == description_frames;
}

bool time_Start_Up(const Bench_Options& options, Bmc_Side& line, Description_Run* run, std::string* error)
{
    Child_Process daemon;
    run->origin_ns = get_Now_Ns();
    if (!daemon.start(options.daemon_path, options.out_dir + "/drain-daemon.log", error))
        return false;
    if (!wait_Description(line, run)) {
        *error = "no description after start-up (daemon " + daemon.get_End_Text() + ")";
        return false;
    }
    // Let the second description pass, so that the next start finds a quiet line.
    line.drop_Frames(quiet_ms);
    return true;
}

bool set_Eth0_Address(const char* address)
{
    return run_Program({"ip", "-4", "address", "flush", "dev", "eth0"}) &&
           run_Program({"ip", "address", "add", std::string(address) + "/24", "dev", "eth0"}) &&
           run_Program({"ip", "route", "add", "default", "via", "192.0.2.1", "dev", "eth0"});
}

bool time_Address_Change(Bmc_Side& line, const char* address, Description_Run* run, std::string* error)
{
    if (!set_Eth0_Address(address)) {
        *error = std::string("cannot move eth0 to ") + address;
        return false;
    }
    run->origin_ns = get_Now_Ns();
    if (!wait_Description(line, run)) {
        *error = std::string("no description after eth0 moved to ") + address;
        return false;
    }
    line.drop_Frames(quiet_ms);
    return true;
}

// Per run: origin to first frame, first to last, origin to last, wire time.
void add_Runs(const std::string& prefix, const std::vector<Description_Run>& runs,
              const std::string& csv_path, Results* results)
{
    std::ofstream csv(csv_path);
    csv << "run,origin_to_first_ns,first_to_last_ns,origin_to_last_ns,bytes\n";
    std::vector<int64_t> to_first;
    std::vector<int64_t> spread;
    std::vector<int64_t> total;
    for (size_t i = 0; i < runs.size(); ++i) {
        const Description_Run& run = runs[i];
        to_first.push_back(run.first_ns - run.origin_ns);
        spread.push_back(run.last_ns - run.first_ns);
        total.push_back(run.last_ns - run.origin_ns);
        csv << i << ',' << to_first.back() << ',' << spread.back() << ',' << total.back() << ',' << run.bytes
            << '\n';
    }
    const Latency_Stats first = get_Latency_Stats(to_first);
    const Latency_Stats first_to_last = get_Latency_Stats(spread);
    const Latency_Stats whole = get_Latency_Stats(total);
    results->add(prefix + ".runs", static_cast<int64_t>(runs.size()));
    results->add(prefix + ".to_first_frame_ms.mean", first.mean_ms, 1);
    results->add(prefix + ".to_first_frame_ms.max", first.max_ms, 1);
    results->add(prefix + ".first_to_last_frame_ms.mean", first_to_last.mean_ms, 1);
    results->add(prefix + ".first_to_last_frame_ms.max", first_to_last.max_ms, 1);
    results->add(prefix + ".to_last_frame_ms.mean", whole.mean_ms, 1);
    results->add(prefix + ".to_last_frame_ms.max", whole.max_ms, 1);
    if (!runs.empty()) {
        results->add(prefix + ".bytes", static_cast<int64_t>(runs.back().bytes));
        results->add(prefix + ".wire_ms", get_Wire_Ms(runs.back().bytes), 1);
    }
}

} // namespace

int run_Drain_Bench(const Bench_Options& options)
{
    Bmc_Side line;
    std::string error;
    if (!line.open(&error))
        return fail_Bench(bench_name, error);

    std::vector<Description_Run> start_runs(options.runs);
    for (Description_Run& run : start_runs) {
        if (!time_Start_Up(options, line, &run, &error))
            return fail_Bench(bench_name, error);
    }

    Child_Process daemon;
    if (!daemon.start(options.daemon_path, options.out_dir + "/drain-daemon.log", &error))
        return fail_Bench(bench_name, error);
    line.drop_Frames(quiet_ms);
    std::vector<Description_Run> change_runs(options.runs);
    for (size_t i = 0; i < change_runs.size(); ++i) {
        if (!time_Address_Change(line, addresses[i % 2], &change_runs[i], &error))
            return fail_Bench(bench_name, error);
    }

    Results results(bench_name);
    add_Runs("start", start_runs, options.out_dir + "/drain-start.csv", &results);
    add_Runs("change", change_runs, options.out_dir + "/drain-change.csv", &results);
    results.add("daemon", daemon.get_End_Text());
    return results.write(options.out_dir) ? 0 : fail_Bench(bench_name, "cannot write the results");
}
