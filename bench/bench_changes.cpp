// An address change reaching the BMC. --count times, eth0 is moved between
// two settings (address and default route, alternately 192.0.2.10/24 via
// 192.0.2.1 and 198.51.100.7/24 via 198.51.100.1) by one `ip -batch` in the
// board's namespace: the new address added, the default route replaced, the
// old address removed. Timed from the return of that command to the read
// that completes the description's address frame carrying the new address.
// A change not described within the time-out is lost; an address frame
// carrying anything else meanwhile (the previous address again, or a state
// between the two) is an extra description. The next change follows the
// description's last frame after a pause drawn from 20 to 220 ms (--seed),
// so that changes fall anywhere in the daemon's work.

#include <fstream>
#include <random>

#include "benches.h"

using namespace BMC;

namespace {

const char* const bench_name = "changes";
constexpr int description_timeout_ms = 5000;
// After the last change: long enough for a cycle to describe it again.
constexpr int final_watch_ms = 3000;
constexpr int pause_min_ms = 20;
constexpr int pause_span_ms = 200;

struct Setting {
    const char* address;
    const char* gateway;
};

const Setting settings[] = {{"192.0.2.10", "192.0.2.1"}, {"198.51.100.7", "198.51.100.1"}};

struct Changes_Run {
    std::vector<int64_t> latencies;
    int lost = 0;
    int extra = 0;
};

// The batch that moves eth0 from one setting to the other.
bool write_Batch(const std::string& path, const Setting& from, const Setting& to)
{
    std::ofstream batch(path);
    batch << "address replace " << to.address << "/24 dev eth0\n"
          << "route replace default via " << to.gateway << " dev eth0\n"
          << "address del " << from.address << "/24 dev eth0\n";
    return static_cast<bool>(batch.flush());
}

std::string get_Text(const Packet& packet)
{
    const int length = get_Packet_Data_Length(packet);
    return length > 0 ? std::string(reinterpret_cast<const char*>(packet.data), length - 1) : "";
}

// Reads up to deadline_ns: address frames carrying another address count as
// extra; true (and *done_ns) once one carries address, or, when address is
// null, never. With wait_last, goes on to the description's last frame.
bool wait_Address(Bmc_Side& line, const char* address, int64_t deadline_ns, bool wait_last, int64_t* done_ns,
                  int* extra)
{
    Packet frame;
    int64_t frame_ns = 0;
    bool found = false;
    while (line.get_Frame_By(&frame, &frame_ns, deadline_ns)) {
        if (found && is_Frame_Of(frame, WRITE, SUBADDRESS_DESCRIPTION_DISK_SIZE))
            return true;
        if (!is_Frame_Of(frame, WRITE, SUBADDRESS_DESCRIPTION_IP_ADDRESS))
            continue;
        if (found || address == nullptr || get_Text(frame) != address) {
            ++*extra;
            continue;
        }
        found = true;
        *done_ns = frame_ns;
        if (!wait_last)
            return true;
    }
    return found;
}

bool run_Changes(const Bench_Options& options, Bmc_Side& line, Changes_Run* run, std::string* error)
{
    const std::string batch_paths[] = {options.out_dir + "/changes-to-0.batch",
                                       options.out_dir + "/changes-to-1.batch"};
    if (!write_Batch(batch_paths[0], settings[1], settings[0]) ||
        !write_Batch(batch_paths[1], settings[0], settings[1])) {
        *error = "cannot write the batches";
        return false;
    }
    std::mt19937 random(options.seed);
    std::uniform_int_distribution<int> pause(pause_min_ms, pause_min_ms + pause_span_ms - 1);
    int current = 0;
    for (int i = 0; i < options.count; ++i) {
        const int next = 1 - current;
        if (!run_Program({"ip", "-batch", batch_paths[next]})) {
            *error = "ip -batch failed at change " + std::to_string(i);
            return false;
        }
        const int64_t changed_ns = get_Now_Ns();
        current = next;
        int64_t done_ns = 0;
        if (wait_Address(line, settings[next].address, changed_ns + description_timeout_ms * 1000000LL, true,
                         &done_ns, &run->extra))
            run->latencies.push_back(done_ns - changed_ns);
        else
            ++run->lost;
        int64_t unused = 0;
        wait_Address(line, nullptr, get_Now_Ns() + pause(random) * 1000000LL, false, &unused, &run->extra);
    }
    int64_t unused = 0;
    wait_Address(line, nullptr, get_Now_Ns() + final_watch_ms * 1000000LL, false, &unused, &run->extra);
    // The board as the sandbox made it.
    if (current != 0 && !run_Program({"ip", "-batch", batch_paths[0]})) {
        *error = "cannot put eth0 back";
        return false;
    }
    return true;
}

} // namespace

int run_Changes_Bench(const Bench_Options& options)
{
    Bmc_Side line;
    Child_Process daemon;
    std::string error;
    if (!start_Board(options, bench_name, &line, &daemon, &error))
        return fail_Bench(bench_name, error);
    Changes_Run run;
    if (!run_Changes(options, line, &run, &error))
        return fail_Bench(bench_name, error);

    Results results(bench_name);
    results.add("changes", static_cast<int64_t>(options.count));
    results.add("described", static_cast<int64_t>(run.latencies.size()));
    results.add("lost", static_cast<int64_t>(run.lost));
    results.add("extra_descriptions", static_cast<int64_t>(run.extra));
    add_Latency_Stats(&results, "to_address_frame", get_Latency_Stats(run.latencies));
    write_Samples(options.out_dir + "/changes-latency-ns.txt", run.latencies);
    results.add("daemon", daemon.is_Running() ? std::string("running") : daemon.get_End_Text());
    return results.write(options.out_dir) ? 0 : fail_Bench(bench_name, "cannot write the results");
}
