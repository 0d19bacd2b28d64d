// Garbage on the line, in two phases, each followed by a valid PING with
// response-require that must be answered:
// - mixed: bursts of random bytes and of random frames (random header
//   fields, lengths and data) at the line's rate, with pauses between
//   bursts, some longer than the port's 1.5 s frame time-out;
// - zeros: a line stuck low, which a UART reads as a stream of zero bytes,
//   each of them a whole (empty) frame.
// The daemon's CPU and log volume are sampled every second.

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <random>

#include "benches.h"
#include "proc_stats.h"

using namespace BMC;

namespace {

const char* const bench_name = "garbage";
constexpr int tick_ms = 10;
// 100 ticks of 10 ms. Bursts and pauses are counted in ticks, so the longest burst is 201 ticks
// and the longest pause 250.
constexpr int ticks_per_second = 1000 / tick_ms;
constexpr int max_burst_ms = 2000;
constexpr int max_pause_ms = 2500;
constexpr int zeros_seconds = 10;
// Longer than the port's 1.5 s: the daemon gives up any frame left open.
constexpr int resync_pause_ms = 2000;
// Starts again with each frame received, so one attempt can last longer while other frames keep
// coming.
constexpr int ping_timeout_ms = 2000;
constexpr int ping_attempts = 3;
constexpr size_t top_log_kinds = 10;

enum Garbage_Kind { MIXED, ZEROS };

// Makes the bytes and the burst schedule from one seeded generator. Both draw on the same
// sequence, so adding, removing or reordering a draw changes everything that follows it for a
// given seed.
class Garbage {
public:
    Garbage(Garbage_Kind kind, unsigned int seed) : kind(kind), random(seed) {}

    // The next piece: random bytes, a frame whose fields are random, or a
    // zero byte.
    std::vector<uint8_t> get_Piece()
    {
        // One zero at a time, without using the generator.
        if (kind == ZEROS)
            return {0};
        // An even choice between 1 to 16 loose bytes and a whole frame made by the project's own
        // writer.
        if (get_Number(1) == 0)
            return get_Random_Bytes(1 + get_Number(15));
        Packet packet;
        set_Random_Packet(&packet);
        return get_Frame_Bytes(packet);
    }

    // The next burst and the pause after it, in ticks.
    void get_Schedule(int* burst_ticks, int* pause_ticks)
    {
        *burst_ticks = kind == ZEROS ? ticks_per_second : 1 + get_Number(max_burst_ms / tick_ms);
        *pause_ticks = kind == ZEROS ? 0 : get_Number(max_pause_ms / tick_ms);
    }

private:
    // Both ends are included: get_Number(1) is an even choice, and get_Number(3) == 0 holds one
    // time in four.
    int get_Number(int max) { return std::uniform_int_distribution<int>(0, max)(random); }

    std::vector<uint8_t> get_Random_Bytes(int count)
    {
        std::vector<uint8_t> bytes(static_cast<size_t>(count));
        for (uint8_t& byte : bytes)
            byte = static_cast<uint8_t>(get_Number(255));
        return bytes;
    }

    // Mostly short frames to DESCRIPTION, as the BMC's are; some of any
    // length and to any address.
    void set_Random_Packet(Packet* packet)
    {
        const int shape = get_Number(3);
        // Half of the frames (shapes 2 and 3) keep this length of 1 to 255. A quarter get 1 to 5
        // and a quarter 5 to 45.
        uint8_t length = static_cast<uint8_t>(1 + get_Number(254));
        if (shape == 0)
            length = static_cast<uint8_t>(1 + get_Number(4));
        else if (shape == 1)
            length = static_cast<uint8_t>(5 + get_Number(40));
        init_Packet(packet, length);
        const std::vector<uint8_t> fields = get_Random_Bytes(4);
        // One frame in four keeps all the random bits of its first control byte. In the others
        // only the broadcast flag can be set, and the remaining bits are 0.
        const uint8_t node_mask = get_Number(3) == 0 ? 0xff : uint8_t{PACKET_BROADCAST_FLAG};
        packet->packet_control1 = fields[0] & node_mask;
        packet->packet_control2 = fields[1];
        // Half of the frames surely go to DESCRIPTION; the rest take any byte as address, whether
        // or not the enumeration names it.
        packet->address = static_cast<ADDRESS>(get_Number(1) == 0 ? uint8_t{DESCRIPTION} : fields[2]);
        packet->subaddress = static_cast<uint8_t>(fields[3] % 32);
        // The data length is asked of the packet once its control bytes and address are in place,
        // so that it goes with the header the packet now has.
        const std::vector<uint8_t> data = get_Random_Bytes(get_Packet_Data_Length(*packet));
        std::copy(data.begin(), data.end(), packet->data);
    }

    Garbage_Kind kind;
    std::mt19937 random;
};

// Counts the lines of a growing file from where the last call stopped.
class Log_Counter {
public:
    explicit Log_Counter(std::string path) : path(std::move(path)) {}

    // Opens the file afresh on each call and reads from the kept offset. A file that cannot be
    // opened counts as no new lines. With lines null they are counted and passed over.
    int64_t get_New_Lines(std::vector<std::string>* lines)
    {
        std::ifstream file(path);
        file.seekg(offset);
        std::string line;
        int64_t count = 0;
        // A last line without its line feed is still being written.
        while (std::getline(file, line) && !file.eof()) {
            // The extra 1 is the line feed that getline removes: "abc" moves the offset by 4. An
            // unfinished last line does not move it, so the next call reads that line from its
            // beginning.
            offset += static_cast<std::streamoff>(line.size() + 1);
            ++count;
            if (lines != nullptr)
                lines->push_back(line);
        }
        return count;
    }

private:
    std::string path;
    std::streamoff offset = 0;
};

// What one phase measured. start is taken before the garbage, end with the last full second of it,
// and after_ping once the ping has been tried, so the CPU figures leave the ping out.
struct Garbage_Run {
    Process_Sample start;
    Process_Sample end;
    Process_Sample after_ping;
    double max_cpu_percent_1s = 0;
    int64_t max_log_lines_1s = 0;
    int64_t log_lines = 0;
    int64_t bytes_sent = 0;
    int64_t frames_from_daemon = 0;
    bool sent = false;
    int ping_attempt = 0; // the attempt whose ping was answered, 0 for none
    int64_t ping_ns = 0;
    std::vector<std::string> log;
};

// Sends garbage at a set average rate within bursts. Schedule, byte budget and unsent bytes live
// in the object, so a burst, a pause or a frame can run on from one second into the next.
class Garbage_Sender {
public:
    Garbage_Sender(Garbage_Kind kind, const Bench_Options& options, Bmc_Side& line)
        : garbage(kind, options.seed), line(line),
          bytes_per_tick(static_cast<double>(options.rate_bytes_s) / ticks_per_second)
    {
    }

    // One second of bursts and pauses; false when the line is gone.
    bool send_Second(Garbage_Run* run)
    {
        for (int tick = 0; tick < ticks_per_second; ++tick) {
            const int64_t tick_end_ns = get_Now_Ns() + int64_t{tick_ms} * 1000000;
            // A new schedule is drawn once both counters are used up. A burst has at least one
            // tick, so this tick always has something to do.
            if (burst_ticks == 0 && pause_ticks == 0)
                garbage.get_Schedule(&burst_ticks, &pause_ticks);
            if (burst_ticks > 0) {
                --burst_ticks;
                if (!send_Tick(run))
                    return false;
            } else {
                --pause_ticks;
            }
            // Reading takes up the rest of the tick and so sets the pace. If sending overran the
            // tick, the time left is 0 and the next tick starts at once.
            run->frames_from_daemon += line.drop_Frames_For(get_Ms_Until(tick_end_ns));
        }
        return true;
    }

private:
    bool send_Tick(Garbage_Run* run)
    {
        // The fraction of a byte is carried over: at 1950 bytes per second a tick adds 19.5, so
        // one tick sends 19 and the next 20. Pauses add nothing, so no backlog builds up to be
        // sent afterwards.
        budget += bytes_per_tick;
        // Pieces are added until they cover the budget, which keeps count within pending. What is
        // left over goes out first in the next sending tick, so a frame may be split between ticks
        // but loses no bytes.
        while (static_cast<double>(pending.size()) < budget) {
            const std::vector<uint8_t> piece = garbage.get_Piece();
            pending.insert(pending.end(), piece.begin(), piece.end());
        }
        const size_t count = static_cast<size_t>(budget);
        if (!line.send_Bytes(std::vector<uint8_t>(pending.begin(), pending.begin() + count)))
            return false;
        pending.erase(pending.begin(), pending.begin() + count);
        budget -= count;
        run->bytes_sent += count;
        return true;
    }

    Garbage garbage;
    Bmc_Side& line;
    double bytes_per_tick;
    double budget = 0;
    std::vector<uint8_t> pending;
    int burst_ticks = 0;
    int pause_ticks = 0;
};

bool send_Garbage(Garbage_Kind kind, int seconds, const Bench_Options& options, Bmc_Side& line, pid_t daemon,
                  Log_Counter& log, const std::string& csv_path, Garbage_Run* run)
{
    Garbage_Sender sender(kind, options, line);
    std::ofstream csv(csv_path);
    csv << "second,cpu_percent,log_lines,bytes_sent\n";
    // The first second is compared with run->start, so the caller must have sampled it already.
    Process_Sample last = run->start;
    for (int second = 1; second <= seconds; ++second) {
        Process_Sample now;
        // The second is sent before the sample is taken, so the sample covers it. If either fails,
        // that second gets no row and run->end is not set.
        if (!sender.send_Second(run) || !get_Process_Sample(daemon, &now))
            return false;
        const double percent = get_Cpu_Percent(last, now);
        const int64_t lines = log.get_New_Lines(&run->log);
        run->max_cpu_percent_1s = std::max(run->max_cpu_percent_1s, percent);
        run->max_log_lines_1s = std::max(run->max_log_lines_1s, lines);
        run->log_lines += lines;
        // bytes_sent is the running total, whereas the CPU and log columns are for this second
        // alone.
        csv << second << ',' << percent << ',' << lines << ',' << run->bytes_sent << '\n';
        last = now;
    }
    run->end = last;
    return true;
}

// The attempt (1 to ping_attempts) whose ping was answered, or 0.
int get_Ping_Answered(Bmc_Side& line, int64_t* latency_ns)
{
    Packet ping;
    init_Packet(&ping, BMC::BMC, false, PING, true, DESCRIPTION, 0, UINT8, nullptr, 0);
    const std::vector<uint8_t> bytes = get_Frame_Bytes(ping);
    for (int attempt = 1; attempt <= ping_attempts; ++attempt) {
        // The silence lets the daemon drop a half-received frame that would swallow the ping. It
        // also clears late answers to the previous attempt, which would be timed against the wrong
        // send.
        line.drop_Frames_For(resync_pause_ms);
        int64_t sent_ns = 0;
        if (!line.send_Request(bytes, &sent_ns))
            return 0;
        Packet frame;
        int64_t done_ns = 0;
        while (line.get_Frame(&frame, &done_ns, ping_timeout_ms)) {
            // Other traffic from the daemon is passed over.
            if (is_Frame_Of(frame, PING_RESPONSE, 0)) {
                *latency_ns = done_ns - sent_ns;
                return attempt;
            }
        }
    }
    return 0;
}

// A log line with its numbers taken out, so that lines of one kind group.
std::string get_Log_Kind(const std::string& line)
{
    // A run of digits becomes a single "#": "took 125 ms" and "took 7 ms" both give "took # ms",
    // while "1.5" gives "#.#".
    std::string kind;
    for (const char c : line) {
        if (!isdigit(static_cast<unsigned char>(c)))
            kind += c;
        else if (kind.empty() || kind.back() != '#')
            kind += '#';
    }
    return kind;
}

void write_Log_Kinds(const std::string& path, const std::vector<std::string>& log)
{
    std::map<std::string, int64_t> kinds;
    for (const std::string& line : log)
        ++kinds[get_Log_Kind(line)];
    std::vector<std::pair<int64_t, std::string>> sorted;
    for (const auto& kind : kinds)
        sorted.emplace_back(kind.second, kind.first);
    // Sorting through reverse iterators puts the largest count first; equal counts are ordered by
    // text, last in the alphabet first.
    std::sort(sorted.rbegin(), sorted.rend());
    std::ofstream file(path);
    for (size_t i = 0; i < sorted.size() && i < top_log_kinds; ++i)
        file << sorted[i].first << '\t' << sorted[i].second << '\n';
}

// Garbage, then the ping; the run says how far it got.
Garbage_Run run_Phase(Garbage_Kind kind, int seconds, const std::string& name, const Bench_Options& options,
                      Bmc_Side& line, pid_t daemon, Log_Counter& log)
{
    Garbage_Run run;
    const std::string prefix = options.out_dir + "/garbage-" + name;
    // Moves past lines logged before this phase, such as those from start-up or the previous
    // phase's ping, so that they are not counted here.
    log.get_New_Lines(nullptr);
    // The sample must come first, as send_Garbage measures from it. Without a sample no garbage is
    // sent.
    run.sent = get_Process_Sample(daemon, &run.start) &&
               send_Garbage(kind, seconds, options, line, daemon, log, prefix + "-samples.csv", &run);
    if (run.sent)
        run.ping_attempt = get_Ping_Answered(line, &run.ping_ns);
    // Taken after the ping, when the daemon has had time to settle, so that open files and memory
    // can be set against the values from before the garbage.
    get_Process_Sample(daemon, &run.after_ping);
    write_Log_Kinds(prefix + "-log-kinds.txt", run.log);
    return run;
}

void add_Results(const std::string& name, const Garbage_Run& run, Results* results)
{
    const double seconds = get_Ms(run.end.wall_ns - run.start.wall_ns) / 1000;
    results->add(name + ".garbage_sent", run.sent ? "all" : "cut short (line gone or daemon ended)");
    results->add(name + ".seconds", seconds, 1);
    results->add(name + ".bytes_sent", run.bytes_sent);
    results->add(name + ".bytes_per_s", seconds > 0 ? static_cast<double>(run.bytes_sent) / seconds : 0.0, 0);
    results->add(name + ".cpu_percent", get_Cpu_Percent(run.start, run.end), 3);
    results->add(name + ".max_cpu_percent_1s", run.max_cpu_percent_1s, 3);
    results->add(name + ".children_cpu_ms", run.end.children_cpu_ms - run.start.children_cpu_ms);
    results->add(name + ".log_lines", run.log_lines);
    results->add(name + ".log_lines_per_s", seconds > 0 ? static_cast<double>(run.log_lines) / seconds : 0.0,
                 1);
    results->add(name + ".max_log_lines_1s", run.max_log_lines_1s);
    results->add(name + ".frames_from_daemon", run.frames_from_daemon);
    results->add(name + ".fds_before", static_cast<int64_t>(run.start.open_fds));
    results->add(name + ".fds_after", static_cast<int64_t>(run.after_ping.open_fds));
    results->add(name + ".rss_before_kib", static_cast<int64_t>(run.start.rss_kib));
    results->add(name + ".rss_after_kib", static_cast<int64_t>(run.after_ping.rss_kib));
    results->add(name + ".ping_answered_on_attempt", static_cast<int64_t>(run.ping_attempt));
    results->add(name + ".ping_latency_ms", get_Ms(run.ping_ns), 3);
}

} // namespace

int run_Garbage_Bench(const Bench_Options& options)
{
    Bmc_Side line;
    Child_Process daemon;
    std::string error;
    if (!start_Board(options, bench_name, &line, &daemon, &error))
        return fail_Bench(bench_name, error);
    Log_Counter log(options.out_dir + "/garbage-daemon.log");

    // One daemon serves both phases, so the zeros meet a process that has already been through the
    // mixed garbage.
    const Garbage_Run mixed =
        run_Phase(MIXED, options.seconds, "mixed", options, line, daemon.get_Pid(), log);
    const Garbage_Run zeros = run_Phase(ZEROS, zeros_seconds, "zeros", options, line, daemon.get_Pid(), log);
    // Besides giving the verdict, this call records an exit, which get_End_Text below then
    // reports.
    const bool alive = daemon.is_Running();

    Results results(bench_name);
    add_Results("mixed", mixed, &results);
    add_Results("zeros", zeros, &results);
    results.add("daemon", daemon.get_End_Text());
    // The results are written before the verdict, so a run that fails still leaves its figures.
    if (!results.write(options.out_dir))
        return fail_Bench(bench_name, "cannot write the results");
    const bool answered = mixed.ping_attempt > 0 && zeros.ping_attempt > 0;
    return alive && answered ? 0 : fail_Bench(bench_name, "the daemon did not come through");
}
