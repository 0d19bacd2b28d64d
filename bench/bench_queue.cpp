// From a packet handed to the link to its first byte on the line. The moment
// of queuing cannot be seen from outside the daemon, so this benchmark runs
// the link itself, in this process, on the simulated board's port and lines,
// and queues from this thread as the daemon's main loop does. Two cases:
// queued while "bmc uart ready" is low, and queued while it is high and then
// released by pulling it low. Before each packet the link is left alone for a
// varying while, so that a link that wakes on a period is met at every point
// of it.

#include <random>

#include "UART_BMC_packet_thread.h"
#include "benches.h"

using namespace BMC;

namespace {

const char* const bench_name = "queue";
constexpr int frame_timeout_ms = 2000;
constexpr int min_idle_ms = 3;
constexpr int max_idle_ms = 47;

int ignore_Packet(const Packet&) { return 0; }
int ignore_Error(Packet*, unsigned char) { return 0; }

struct Case_Run {
    std::vector<int64_t> samples_ns;
    int lost = 0;
    int early = 0; // left while the line was high
};

// One keep-alive ping as the daemon queues it.
uint8_t queue_Ping()
{
    Packet packet;
    init_Packet(&packet, BMC::BMC, false, PING, false, DESCRIPTION, 0, UINT8, nullptr, 0);
    return set_UART_BMC_Packet_Request(packet);
}

// release: queue with the line high, then stamp and pull it low; otherwise
// stamp and queue with the line low.
Case_Run run_Case(Bmc_Side& line, bool release, int count, std::mt19937& random)
{
    std::uniform_int_distribution<int> idle_ms(min_idle_ms, max_idle_ms);
    Case_Run run;
    for (int i = 0; i < count; ++i) {
        line.set_Bmc_Ready(!release);
        usleep(static_cast<useconds_t>(idle_ms(random)) * 1000);
        int64_t start_ns = get_Now_Ns();
        if (queue_Ping() != 0) {
            ++run.lost;
            continue;
        }
        int64_t first_byte_ns = 0;
        if (release) {
            usleep(static_cast<useconds_t>(idle_ms(random)) * 1000);
            if (line.wait_Byte(&first_byte_ns, 0))
                ++run.early;
            start_ns = get_Now_Ns();
            line.set_Bmc_Ready(true);
        }
        Packet frame;
        int64_t done_ns = 0;
        if (line.wait_Byte(&first_byte_ns, frame_timeout_ms) &&
            line.get_Frame(&frame, &done_ns, frame_timeout_ms))
            run.samples_ns.push_back(first_byte_ns - start_ns);
        else
            ++run.lost;
    }
    return run;
}

} // namespace

int run_Queue_Bench(const Bench_Options& options)
{
    Bmc_Side line;
    std::string error;
    if (!line.open(&error))
        return fail_Bench(bench_name, error);
    if (init_UART_BMC_Packet_Thread(ignore_Packet, ignore_Error) != 0)
        return fail_Bench(bench_name, "the link did not start");
    std::mt19937 random(options.seed);
    Results results(bench_name);
    for (const bool release : {false, true}) {
        const char* name = release ? "released" : "queued";
        const Case_Run run = run_Case(line, release, options.count, random);
        write_Samples(options.out_dir + "/queue-" + name + "-ns.txt", run.samples_ns);
        add_Latency_Stats(&results, name, get_Latency_Stats(run.samples_ns));
        results.add(std::string(name) + ".lost", static_cast<int64_t>(run.lost));
        results.add(std::string(name) + ".left_while_high", static_cast<int64_t>(run.early));
    }
    set_UART_BMC_Packet_Thread_Stop();
    return results.write(options.out_dir) ? 0 : fail_Bench(bench_name, "cannot write the results");
}
