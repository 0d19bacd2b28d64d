// orvel-bench: the daemon's benchmarks on the simulated board. bench/run.sh
// builds the release configuration and runs each of them in a sandbox.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "benches.h"

namespace {

// Turns a command line into one benchmark run and supplies the start-up and failure helpers that
// the benchmarks share. main reads name and value pairs into a Bench_Options that already holds
// the defaults, checks the two required paths, then hands the options to run_Bench, which picks
// the benchmark by its name. Benchmarks that need the daemon come back here through start_Board,
// or through start_Daemon when they have opened the line themselves. The status a benchmark
// returns becomes the exit status of the program: 2 for a command line that cannot be used, 1 for
// a benchmark that could not run or write its results.
constexpr int exit_usage = 2;
constexpr int exit_failed = 1;
// The daemon's start-up traffic (two descriptions) is over once the line has
// been quiet this long.
constexpr int start_up_quiet_ms = 1000;

// The defaults quoted here are typed by hand and must be kept in step with the initializers of
// Bench_Options.
const char help_text[] = R"(Usage: orvel-bench BENCH --daemon PATH --out DIR [OPTION...]

Runs one benchmark of orvel-hostd on the simulated board; start it under
orvel-sandbox --tty --gpio --net (bench/run.sh does). Results go to
DIR/BENCH.txt and to standard output as "BENCH.KEY VALUE" lines.

Benchmarks:
  idle      CPU (in % of one core), wake-ups a second (voluntary context
            switches of all threads), resident memory and open descriptors
            of the idle daemon over --seconds, beside the reference loop
            --floor
  latency   from the write of a request to the read of its answer's last
            byte, --count requests of each kind: PING with response-require,
            READ of the IPv4 address, READ of the OS name
  drain     one host description from start-up and from an address change
            of eth0 (--runs each), against its wire time at 19200 baud
  garbage   random bytes and frames for --seconds at --rate bytes/s, then a
            valid PING with response-require
  flood     each request kind (as for latency) for --seconds at the rate
            19200 baud 8N1 allows for its frame: requests sent and answered,
            answer lag, CPU of the daemon and its children
  queue     from a packet queued to its first byte on the line (--count
            packets with "bmc uart ready" low, and --count held while it is
            high and released by pulling it low); runs the link in this
            process, not the daemon
  routes    for each count of --sizes: that many routes in the board's
            main table (one ip -batch, the default route kept), then the
            daemon's CPU (with its children) over --seconds, its peak
            resident memory (VmHWM) and a READ of the IPv4 address, which
            must still answer 192.0.2.10; the board's own routes are put
            back after each count
  changes   --count changes of eth0's address and default route (one
            ip -batch each, alternating between 192.0.2.10/24 via
            192.0.2.1 and 198.51.100.7/24 via 198.51.100.1, 20 to 220 ms
            apart after each description, drawn with --seed): from the
            return of the command to the address frame of the description
            carrying the new address; changes lost (none within 5 s) and
            extra descriptions (an address frame carrying anything else)

Options:
  --daemon PATH     the orvel-hostd executable
  --floor PATH      the reference loop (idle)
  --out DIR         where results and the daemon's log go
  --seconds N       default 60
  --count N         default 1000
  --runs N          default 5
  --settle-ms N     wait after start-up before measuring idle and routes
                    (default 5000)
  --rate N          bytes per second of garbage (default 1920)
  --seed N          of the garbage and the changes' pauses (default 1)
  --sizes N,N...    route counts (default 1000,100000,1000000)
)";

// Accepts a decimal from 0 to 1000000000 and leaves *value alone on failure. The upper bound keeps
// the narrowing to int exact, and it also rejects overflow, since strtol then returns LONG_MAX or
// LONG_MIN, both outside the range.
bool get_Number(const char* text, int* value)
{
    char* end = nullptr;
    const long number = strtol(text, &end, 10);
    // end == text means no digit was found, as with an empty string; a character left at *end
    // means trailing text, as in "10s".
    if (end == text || *end != '\0' || number < 0 || number > 1000000000)
        return false;
    *value = static_cast<int>(number);
    return true;
}

// "N,N,..." with at least one count, each at least 2 (the board's own routes).
bool get_Counts(const std::string& text, std::vector<int>* counts)
{
    std::vector<int> found;
    size_t start = 0;
    // The comparison must be <= so that an empty last piece is still seen: for "1000," (size 5)
    // start becomes 5, the piece is empty and the list is refused. For "1000,50" (size 7) the
    // pieces end at 4 and 7, start becomes 8 and the loop ends.
    while (start <= text.size()) {
        // After the last comma find gives npos, which min turns into the end of the text.
        const size_t end = std::min(text.find(',', start), text.size());
        int number = 0;
        // The routes benchmark adds the count less the two board routes, so 2 is the smallest
        // table it can build.
        if (!get_Number(text.substr(start, end - start).c_str(), &number) || number < 2)
            return false;
        found.push_back(number);
        start = end + 1;
    }
    *counts = found;
    return true;
}

// The order of the chain matters: the path options come before the get_Number test because their
// values are not numbers, and each name after it can rely on number being set. An unknown name
// fails either at that test or at the last else.
bool set_Option(const std::string& name, const char* value, Bench_Options* options)
{
    int number = 0;
    if (name == "--sizes")
        return get_Counts(value, &options->route_counts);
    if (name == "--daemon")
        options->daemon_path = value;
    else if (name == "--floor")
        options->floor_path = value;
    else if (name == "--out")
        options->out_dir = value;
    else if (!get_Number(value, &number))
        return false;
    else if (name == "--seconds")
        options->seconds = number;
    else if (name == "--count")
        options->count = number;
    else if (name == "--runs")
        options->runs = number;
    else if (name == "--settle-ms")
        options->settle_ms = number;
    else if (name == "--rate")
        options->rate_bytes_s = number;
    else if (name == "--seed")
        options->seed = static_cast<unsigned int>(number);
    else
        return false;
    return true;
}

int run_Bench(const std::string& bench, const Bench_Options& options)
{
    // Only idle uses the reference loop, so its path is checked here and not with the options that
    // main requires.
    if (bench == "idle")
        return options.floor_path.empty() ? fail_Bench(bench, "--floor is needed") : run_Idle_Bench(options);
    if (bench == "latency")
        return run_Latency_Bench(options);
    if (bench == "drain")
        return run_Drain_Bench(options);
    if (bench == "garbage")
        return run_Garbage_Bench(options);
    if (bench == "flood")
        return run_Flood_Bench(options);
    if (bench == "queue")
        return run_Queue_Bench(options);
    if (bench == "routes")
        return run_Routes_Bench(options);
    if (bench == "changes")
        return run_Changes_Bench(options);
    fprintf(stderr, "orvel-bench: no benchmark named \"%s\"\n", bench.c_str());
    return exit_usage;
}

} // namespace

bool start_Board(const Bench_Options& options, const std::string& name, Bmc_Side* line, Child_Process* daemon,
                 std::string* error)
{
    // The daemon is started only once the line is open; if opening fails, *error is the one set by
    // open.
    return line->open(error) && start_Daemon(options, name, *line, daemon, error);
}

bool start_Daemon(const Bench_Options& options, const std::string& name, Bmc_Side& line,
                  Child_Process* daemon, std::string* error)
{
    if (!daemon->start(options.daemon_path, options.out_dir + "/" + name + "-daemon.log", error))
        return false;
    // Waiting for quiet comes before the check that the daemon runs, so one that exits during
    // start-up is reported here and not later as lost answers.
    line.drop_Frames(start_up_quiet_ms);
    if (!daemon->is_Running()) {
        *error = "the daemon ended at start-up: " + daemon->get_End_Text();
        return false;
    }
    return true;
}

// Returning the status lets a benchmark report and leave in one return statement.
int fail_Bench(const std::string& name, const std::string& error)
{
    fprintf(stderr, "orvel-bench %s: %s\n", name.c_str(), error.c_str());
    return exit_failed;
}

int main(int argc, char** argv)
{
    // Help is recognised only as the first argument. When asked for, it goes to standard output
    // with status 0; with no arguments the same text goes to standard error with status 2.
    if (argc < 2 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
        fputs(help_text, argc < 2 ? stderr : stdout);
        return argc < 2 ? exit_usage : 0;
    }
    Bench_Options options;
    for (int i = 2; i < argc; i += 2) {
        // The bound is tested first, so an option at the end without its value is refused before
        // argv[i + 1] is used. A repeated option overwrites the earlier value.
        if (i + 1 >= argc || !set_Option(argv[i], argv[i + 1], &options)) {
            fprintf(stderr, "orvel-bench: bad option \"%s\"\n", argv[i]);
            return exit_usage;
        }
    }
    // This runs before the benchmark is chosen, so both paths are needed even for queue, which
    // starts no daemon.
    if (options.daemon_path.empty() || options.out_dir.empty()) {
        fputs("orvel-bench: --daemon and --out are needed\n", stderr);
        return exit_usage;
    }
    return run_Bench(argv[1], options);
}
