// The idle daemon beside the reference loop, sampled over the same window so
// that both see the same machine.

#include <algorithm>
#include <fstream>

#include "benches.h"
#include "proc_stats.h"

namespace {

// Rows are labelled by loop count, not by clock, so the "seconds" column is right only while this
// stays at one second.
constexpr int sample_period_ms = 1000;
const char* const bench_name = "idle";

// Starts inverted, so the first value added becomes both ends: adding 5200 and then 5100 gives min
// 5100 and max 5200. With nothing added, the two extremes remain.
struct Range {
    int64_t min = INT64_MAX;
    int64_t max = INT64_MIN;

    void add(int64_t value)
    {
        min = std::min(min, value);
        max = std::max(max, value);
    }
};

// The start samples are baselines: counters such as CPU time and wake-ups mean something here only
// as end minus start. The two ranges cover the daemon alone. The end samples are filled in only
// when measure_Window succeeds.
struct Idle_Window {
    Process_Sample daemon_start;
    Process_Sample daemon_end;
    Process_Sample floor_start;
    Process_Sample floor_end;
    Range rss_kib;
    Range open_fds;
    int frames = 0;
};

// Called just before and just after the window, so the two lists can be compared when the
// descriptor count has moved.
void write_Fd_Targets(const std::string& path, pid_t pid)
{
    std::ofstream file(path);
    for (const std::string& target : get_Open_Fd_Targets(pid))
        file << target << '\n';
}

// Samples the pair back to back so that both cover nearly the same interval. When the daemon's
// sample fails, the floor's is not taken, and measure_Window gives up on either failure.
bool get_Samples(pid_t daemon, pid_t floor, Process_Sample* daemon_sample, Process_Sample* floor_sample)
{
    return get_Process_Sample(daemon, daemon_sample) && get_Process_Sample(floor, floor_sample);
}

// Every second: one CSV row, and the memory and descriptor ranges.
bool measure_Window(const Bench_Options& options, Bmc_Side& line, pid_t daemon, pid_t floor,
                    Idle_Window* window)
{
    std::ofstream csv(options.out_dir + "/idle-samples.csv");
    csv << "seconds,daemon_cpu_ns,floor_cpu_ns,daemon_wake_ups,floor_wake_ups,daemon_children_cpu_ms,daemon_"
           "rss_kib,"
           "daemon_fds,frames\n";
    if (!get_Samples(daemon, floor, &window->daemon_start, &window->floor_start))
        return false;
    Process_Sample daemon_now = window->daemon_start;
    Process_Sample floor_now = window->floor_start;
    // Runs seconds + 1 times: 60 gives rows 0 to 60, which span 60 periods. Row 0 reuses the
    // baseline, so its differences are zero; with --seconds 0 it is the only row.
    for (int second = 0; second <= options.seconds; ++second) {
        if (second > 0) {
            // The loop has no other wait, so this call sets its pace while it also empties the
            // line. It comes before the sample, so each row's frame count reaches up to that
            // sample.
            window->frames += line.drop_Frames_For(sample_period_ms);
            if (!get_Samples(daemon, floor, &daemon_now, &floor_now))
                return false;
        }
        // Row 0 is included, so the start values always lie within the reported minimum and
        // maximum.
        window->rss_kib.add(daemon_now.rss_kib);
        window->open_fds.add(daemon_now.open_fds);
        // Counters are totals since the start, not per-second steps: 5,000,000 ns at the start and
        // 7,000,000 at second 3 print 2,000,000 in row 3. Memory and descriptors are written as
        // they stand.
        csv << second << ',' << daemon_now.cpu_ns - window->daemon_start.cpu_ns << ','
            << floor_now.cpu_ns - window->floor_start.cpu_ns << ','
            << daemon_now.wake_ups - window->daemon_start.wake_ups << ','
            << floor_now.wake_ups - window->floor_start.wake_ups << ','
            << daemon_now.children_cpu_ms - window->daemon_start.children_cpu_ms << ',' << daemon_now.rss_kib
            << ',' << daemon_now.open_fds << ',' << window->frames << '\n';
    }
    // The summary uses the same samples as the last CSV row, so the two agree.
    window->daemon_end = daemon_now;
    window->floor_end = floor_now;
    return true;
}

void add_Results(const Idle_Window& window, Results* results)
{
    const double daemon_percent = get_Cpu_Percent(window.daemon_start, window.daemon_end);
    const double floor_percent = get_Cpu_Percent(window.floor_start, window.floor_end);
    // The measured wall time, not the requested seconds: 60,020,000,000 ns is 60,020 ms, written
    // as 60.0.
    results->add("window_s", get_Ms(window.daemon_end.wall_ns - window.daemon_start.wall_ns) / 1000, 1);
    results->add("daemon_cpu_percent", daemon_percent, 3);
    results->add("floor_cpu_percent", floor_percent, 3);
    // 0.300 % against 0.100 % gives 3.00. A ratio of 0 can also mean that the floor showed no CPU
    // time at all, so read it beside floor_cpu_percent.
    results->add("cpu_ratio", floor_percent > 0 ? daemon_percent / floor_percent : 0.0, 2);
    results->add("daemon_wake_ups_per_s", get_Wake_Ups_Per_Second(window.daemon_start, window.daemon_end), 2);
    results->add("floor_wake_ups_per_s", get_Wake_Ups_Per_Second(window.floor_start, window.floor_end), 2);
    results->add("daemon_cpu_ms", get_Ms(window.daemon_end.cpu_ns - window.daemon_start.cpu_ns), 1);
    results->add("floor_cpu_ms", get_Ms(window.floor_end.cpu_ns - window.floor_start.cpu_ns), 1);
    // Already in milliseconds, so it does not go through get_Ms as the nanosecond counters do.
    results->add("daemon_children_cpu_ms",
                 window.daemon_end.children_cpu_ms - window.daemon_start.children_cpu_ms);
    results->add("rss_start_kib", static_cast<int64_t>(window.daemon_start.rss_kib));
    results->add("rss_end_kib", static_cast<int64_t>(window.daemon_end.rss_kib));
    results->add("rss_end_anon_kib", static_cast<int64_t>(window.daemon_end.rss_anon_kib));
    results->add("rss_end_file_kib", static_cast<int64_t>(window.daemon_end.rss_file_kib));
    results->add("rss_min_kib", window.rss_kib.min);
    results->add("rss_max_kib", window.rss_kib.max);
    results->add("fds_start", static_cast<int64_t>(window.daemon_start.open_fds));
    results->add("fds_end", static_cast<int64_t>(window.daemon_end.open_fds));
    results->add("fds_min", window.open_fds.min);
    results->add("fds_max", window.open_fds.max);
    results->add("frames_from_daemon", static_cast<int64_t>(window.frames));
}

} // namespace

int run_Idle_Bench(const Bench_Options& options)
{
    Bmc_Side line;
    Child_Process daemon;
    Child_Process floor;
    std::string error;
    // The floor is started only once the board is up; whichever step fails leaves its reason in
    // error.
    if (!start_Board(options, bench_name, &line, &daemon, &error) ||
        !floor.start(options.floor_path, options.out_dir + "/idle-floor.log", &error))
        return fail_Bench(bench_name, error);
    // Both processes run by now, so both get the same settling time. Frames dropped here are not
    // counted in the window.
    line.drop_Frames_For(options.settle_ms);

    Idle_Window window;
    write_Fd_Targets(options.out_dir + "/idle-fds-start.txt", daemon.get_Pid());
    // measure_Window does not say which process failed, so the message gives the state of both. No
    // results file is written then, but the CSV rows so far remain.
    if (!measure_Window(options, line, daemon.get_Pid(), floor.get_Pid(), &window))
        return fail_Bench(bench_name, "a process ended during the window: daemon " + daemon.get_End_Text() +
                                          ", reference loop " + floor.get_End_Text());
    write_Fd_Targets(options.out_dir + "/idle-fds-end.txt", daemon.get_Pid());
    Results results(bench_name);
    add_Results(window, &results);
    results.add("daemon", daemon.get_End_Text());
    return results.write(options.out_dir) ? 0 : fail_Bench(bench_name, "cannot write the results");
}
