// The cost of finding the default route as the routing table grows. For each
// count of --sizes the board's main table is filled to that many routes (one
// `ip -batch` of /24s through the board's gateway, the default route kept),
// the daemon is started, and over --seconds its CPU (all threads, and its
// children) and its peak resident memory are measured; a READ of the address
// must then still be answered with eth0's. Between counts the board's own
// routes are put back as the sandbox made them. The first count is the
// reference of the ratios.

#include <algorithm>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "benches.h"
#include "proc_stats.h"

using namespace BMC;

namespace {

const char* const bench_name = "routes";
const char* const board_address = "192.0.2.10";
const char* const board_gateway = "192.0.2.1";
const char* const route_table_path = "/proc/net/route";
// eth0's connected route and the default route.
constexpr int board_route_count = 2;
constexpr int sample_period_ms = 1000;
constexpr int answer_timeout_ms = 5000;
// The sandbox's gateway as /proc/net/route writes it (little-endian hex).
const char* const board_gateway_hex = "010200C0";
const char* const any_address_hex = "00000000";

struct Table_Count {
    int64_t routes = 0;
    int64_t default_position = 0; // 1 for the table's first route; 0 when missing
};

struct Routes_Run {
    int count = 0;
    double fill_s = 0;
    double flush_s = 0;
    long slab_added_kib = 0;
    Table_Count table;
    Process_Sample start;
    Process_Sample end;
    int frames = 0;
    bool answered = false;
    std::string answer;
    double answer_ms = 0;
    int skipped_frames = 0;
    int64_t log_lines = 0;
    std::string daemon_end;
};

bool put_Board_Routes()
{
    return run_Program({"ip", "route", "flush", "table", "main"}) &&
           run_Program({"ip", "route", "add", "192.0.2.0/24", "dev", "eth0", "proto", "kernel", "scope",
                        "link", "src", board_address}) &&
           run_Program({"ip", "route", "add", "default", "via", board_gateway, "dev", "eth0"});
}

// "route add A.B.C.0/24 via GATEWAY" lines: first octets 1 to 223 in turn,
// so that the routes spread over the whole table, leaving out loopback's 127
// and the board's own 192.0.2.0/24.
bool write_Batch(const std::string& path, int routes)
{
    std::ofstream batch(path);
    for (int64_t index = 0, written = 0; written < routes; ++index) {
        const int64_t first = 1 + index % 223;
        const int64_t second = index / 223 % 256;
        const int64_t third = index / 223 / 256;
        if (first == 127 || (first == 192 && second == 0 && third == 2))
            continue;
        batch << "route add " << first << '.' << second << '.' << third << ".0/24 via " << board_gateway
              << '\n';
        ++written;
    }
    return static_cast<bool>(batch.flush());
}

long get_Slab_Kib()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string name;
    long kib = 0;
    while (meminfo >> name >> kib) {
        if (name == "Slab:")
            return kib;
        meminfo.ignore(64, '\n');
    }
    return 0;
}

// The routes of the main table as the daemon reads them, and where the
// default route through the board's gateway stands among them.
Table_Count count_Table()
{
    std::ifstream table(route_table_path);
    std::string line;
    Table_Count count;
    std::getline(table, line); // the header
    while (std::getline(table, line)) {
        ++count.routes;
        std::istringstream fields(line);
        std::string interface, destination, gateway, flags, references, use, metric, mask;
        fields >> interface >> destination >> gateway >> flags >> references >> use >> metric >> mask;
        if (count.default_position == 0 && destination == any_address_hex && mask == any_address_hex &&
            gateway == board_gateway_hex)
            count.default_position = count.routes;
    }
    return count;
}

bool fill_Table(const Bench_Options& options, Routes_Run* run, std::string* error)
{
    const std::string batch_path = options.out_dir + "/routes-batch.txt";
    if (!write_Batch(batch_path, run->count - board_route_count)) {
        *error = "cannot write " + batch_path;
        unlink(batch_path.c_str());
        return false;
    }
    const long slab_before = get_Slab_Kib();
    const int64_t start_ns = get_Now_Ns();
    const bool filled = run_Program({"ip", "-batch", batch_path});
    run->fill_s = get_Ms(get_Now_Ns() - start_ns) / 1000;
    run->slab_added_kib = get_Slab_Kib() - slab_before;
    unlink(batch_path.c_str());
    if (!filled) {
        *error = "ip -batch failed for " + std::to_string(run->count) + " routes";
        return false;
    }
    run->table = count_Table();
    if (run->table.default_position == 0) {
        *error = "the default route through the board's gateway is gone";
        return false;
    }
    return true;
}

// One CSV row a second; the window's first and last samples.
bool measure_Window(const Bench_Options& options, Bmc_Side& line, pid_t daemon, Routes_Run* run)
{
    std::ofstream csv(options.out_dir + "/routes-" + std::to_string(run->count) + "-samples.csv");
    csv << "seconds,cpu_ns,ticks_cpu_ms,children_cpu_ms,rss_kib,peak_rss_kib,frames\n";
    if (!get_Process_Sample(daemon, &run->start))
        return false;
    Process_Sample now = run->start;
    for (int second = 0; second <= options.seconds; ++second) {
        if (second > 0) {
            run->frames += line.drop_Frames_For(sample_period_ms);
            if (!get_Process_Sample(daemon, &now))
                return false;
        }
        csv << second << ',' << now.cpu_ns - run->start.cpu_ns << ','
            << now.ticks_cpu_ms - run->start.ticks_cpu_ms << ','
            << now.children_cpu_ms - run->start.children_cpu_ms << ',' << now.rss_kib << ','
            << now.peak_rss_kib << ',' << run->frames << '\n';
    }
    run->end = now;
    return true;
}

// A READ of the address, answered with eth0's whatever the table holds.
void read_Address(Bmc_Side& line, Routes_Run* run)
{
    const Request_Kind& read_ip = request_kinds[1];
    Packet answer;
    int64_t sent_ns = 0;
    int64_t done_ns = 0;
    if (!line.send_Request(get_Request_Bytes(read_ip), &sent_ns) ||
        !line.get_Answer(read_ip, &answer, &done_ns, answer_timeout_ms, &run->skipped_frames))
        return;
    run->answered = true;
    run->answer_ms = get_Ms(done_ns - sent_ns);
    if (answer.data != nullptr)
        run->answer.assign(reinterpret_cast<const char*>(answer.data), get_Packet_Data_Length(answer));
    // The text travels with its NUL.
    if (!run->answer.empty() && run->answer.back() == '\0')
        run->answer.pop_back();
}

int64_t count_Lines(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    int64_t lines = 0;
    while (std::getline(file, line))
        ++lines;
    return lines;
}

bool run_Count(const Bench_Options& options, Bmc_Side& line, Routes_Run* run, std::string* error)
{
    if (!fill_Table(options, run, error))
        return false;
    const std::string name = std::string(bench_name) + "-" + std::to_string(run->count);
    // The log is appended to: only this run's lines count.
    const std::string log_path = options.out_dir + "/" + name + "-daemon.log";
    const int64_t log_lines_before = count_Lines(log_path);
    Child_Process daemon;
    if (!start_Daemon(options, name, line, &daemon, error))
        return false;
    line.drop_Frames_For(options.settle_ms);
    if (!measure_Window(options, line, daemon.get_Pid(), run)) {
        *error = "the daemon ended during the window: " + daemon.get_End_Text();
        return false;
    }
    read_Address(line, run);
    daemon.is_Running();
    run->daemon_end = daemon.get_End_Text();
    daemon.stop();
    run->log_lines = count_Lines(log_path) - log_lines_before;
    return true;
}

double get_Cpu_With_Children_Ms(const Routes_Run& run)
{
    return get_Ms(run.end.cpu_ns - run.start.cpu_ns) +
           static_cast<double>(run.end.children_cpu_ms - run.start.children_cpu_ms);
}

double get_Ratio(double value, double reference) { return reference > 0 ? value / reference : 0.0; }

void add_Run(const Routes_Run& run, const Routes_Run& reference, Results* results)
{
    const std::string prefix = std::to_string(run.count) + ".";
    const double window_ms = get_Ms(run.end.wall_ns - run.start.wall_ns);
    const double cpu_ms = get_Cpu_With_Children_Ms(run);
    results->add(prefix + "fill_s", run.fill_s, 2);
    results->add(prefix + "flush_s", run.flush_s, 2);
    results->add(prefix + "slab_added_kib", static_cast<int64_t>(run.slab_added_kib));
    results->add(prefix + "table_routes", run.table.routes);
    results->add(prefix + "default_route_position", run.table.default_position);
    results->add(prefix + "window_s", window_ms / 1000, 1);
    results->add(prefix + "cpu_ms", get_Ms(run.end.cpu_ns - run.start.cpu_ns), 1);
    results->add(prefix + "ticks_cpu_ms", run.end.ticks_cpu_ms - run.start.ticks_cpu_ms);
    results->add(prefix + "children_cpu_ms", run.end.children_cpu_ms - run.start.children_cpu_ms);
    results->add(prefix + "cpu_with_children_ms", cpu_ms, 1);
    results->add(prefix + "cpu_percent", window_ms > 0 ? 100 * cpu_ms / window_ms : 0.0, 3);
    results->add(prefix + "wake_ups_per_s", get_Wake_Ups_Per_Second(run.start, run.end), 2);
    results->add(prefix + "peak_rss_kib", static_cast<int64_t>(run.end.peak_rss_kib));
    results->add(prefix + "rss_end_kib", static_cast<int64_t>(run.end.rss_kib));
    results->add(prefix + "cpu_ratio", get_Ratio(cpu_ms, get_Cpu_With_Children_Ms(reference)), 2);
    results->add(
        prefix + "peak_rss_ratio",
        get_Ratio(static_cast<double>(run.end.peak_rss_kib), static_cast<double>(reference.end.peak_rss_kib)),
        2);
    results->add(prefix + "frames_from_daemon", static_cast<int64_t>(run.frames));
    results->add(prefix + "log_lines", run.log_lines);
    results->add(prefix + "read_ip", run.answered ? "\"" + run.answer + "\"" : std::string("none"));
    results->add(prefix + "read_ip_ms", run.answer_ms, 3);
    results->add(prefix + "read_ip_ok", std::string(run.answer == board_address ? "yes" : "no"));
    results->add(prefix + "daemon", run.daemon_end);
}

// What bench/run.sh judges: the largest ratios, and whether every READ was
// answered with eth0's address.
void add_Summary(const std::vector<Routes_Run>& runs, Results* results)
{
    double cpu_ratio = 0;
    double rss_ratio = 0;
    bool all_read = true;
    std::string counts;
    for (const Routes_Run& run : runs) {
        cpu_ratio =
            std::max(cpu_ratio, get_Ratio(get_Cpu_With_Children_Ms(run), get_Cpu_With_Children_Ms(runs[0])));
        rss_ratio = std::max(rss_ratio, get_Ratio(static_cast<double>(run.end.peak_rss_kib),
                                                  static_cast<double>(runs[0].end.peak_rss_kib)));
        all_read = all_read && run.answer == board_address;
        counts += (counts.empty() ? "" : ",") + std::to_string(run.count);
    }
    results->add("counts", counts);
    results->add("reference", static_cast<int64_t>(runs[0].count));
    results->add("max_cpu_ratio", cpu_ratio, 2);
    results->add("max_peak_rss_ratio", rss_ratio, 2);
    results->add("read_ip_ok", std::string(all_read ? "yes" : "no"));
}

} // namespace

int run_Routes_Bench(const Bench_Options& options)
{
    Bmc_Side line;
    std::string error;
    if (!line.open(&error))
        return fail_Bench(bench_name, error);
    if (!put_Board_Routes())
        return fail_Bench(bench_name, "cannot set the board's routes");
    std::vector<Routes_Run> runs;
    for (const int count : options.route_counts) {
        Routes_Run run;
        run.count = count;
        const bool measured = run_Count(options, line, &run, &error);
        const int64_t start_ns = get_Now_Ns();
        const bool restored = put_Board_Routes();
        run.flush_s = get_Ms(get_Now_Ns() - start_ns) / 1000;
        if (!measured)
            return fail_Bench(bench_name, error);
        if (!restored)
            return fail_Bench(bench_name, "cannot put the board's routes back");
        runs.push_back(run);
    }
    Results results(bench_name);
    for (const Routes_Run& run : runs)
        add_Run(run, runs[0], &results);
    add_Summary(runs, &results);
    return results.write(options.out_dir) ? 0 : fail_Bench(bench_name, "cannot write the results");
}
