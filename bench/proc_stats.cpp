/*
 * Reads one process's figures from the text files and directories under /proc/PID, and turns pairs
 * of such readings into rates. get_Process_Sample stamps the time, then runs four readers in turn,
 * each filling its part of one local sample; the first that fails ends the sampling. The two rate
 * functions touch no files: they divide the growth of a counter by the wall time between two
 * samples, so the earlier sample has to be passed first.
 */
#include "proc_stats.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>

#include "bench_board.h"

namespace {

using Dir = std::unique_ptr<DIR, int (*)(DIR*)>;

std::string get_Proc_Path(pid_t pid, const std::string& rest)
{
    return "/proc/" + std::to_string(pid) + "/" + rest;
}

// A thread's voluntary context switches, from /proc/PID/task/TID/status.
int64_t get_Voluntary_Switches(const std::string& status_path)
{
    static const char field[] = "voluntary_ctxt_switches:";
    std::ifstream status(status_path);
    std::string line;
    while (std::getline(status, line)) {
        long long count = 0;
        // Matching from the start of the line keeps out "nonvoluntary_ctxt_switches:", which holds
        // the same text further in. The - 1 drops the array's terminating NUL from the length.
        if (line.compare(0, sizeof field - 1, field) == 0 &&
            sscanf(line.c_str() + sizeof field - 1, "%lld", &count) == 1)
            return count;
    }
    // A status file that cannot be opened, as when the thread ended after it was listed, also ends
    // here and adds nothing to the sum.
    return 0;
}

// Summed over the threads: the first field of task/TID/schedstat, the run
// time in nanoseconds (exact where the tick-based utime and stime are not),
// and the voluntary context switches of task/TID/status.
bool get_Threads_Cpu_And_Wake_Ups(pid_t pid, int64_t* cpu_ns, int64_t* wake_ups)
{
    const std::string task_dir = get_Proc_Path(pid, "task");
    Dir dir(opendir(task_dir.c_str()), closedir);
    if (!dir)
        return false;
    int64_t total_ns = 0;
    int64_t total_wake_ups = 0;
    while (const dirent* entry = readdir(dir.get())) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string thread_dir = task_dir + "/" + entry->d_name;
        std::ifstream schedstat(thread_dir + "/schedstat");
        int64_t run_ns = 0;
        if (schedstat >> run_ns)
            total_ns += run_ns;
        total_wake_ups += get_Voluntary_Switches(thread_dir + "/status");
    }
    *cpu_ns = total_ns;
    *wake_ups = total_wake_ups;
    return true;
}

// Fields 14 to 17 of /proc/PID/stat: utime and stime of all threads, cutime
// and cstime of the reaped children, in clock ticks.
bool get_Stat_Cpu_Ms(pid_t pid, Process_Sample* sample)
{
    std::ifstream stat_file(get_Proc_Path(pid, "stat"));
    std::string text((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    // The command name may hold spaces; the fields after it do not.
    const size_t name_end = text.rfind(')');
    if (name_end == std::string::npos)
        return false;
    // Searching for the last ')' copes with a name that holds one: "42 (a) b) S 1" leaves "S 1",
    // since + 2 steps over the parenthesis and the space.
    std::istringstream fields(text.substr(name_end + 2));
    std::string field;
    int64_t utime = 0;
    int64_t stime = 0;
    int64_t cutime = 0;
    int64_t cstime = 0;
    // After the name, field 3 (state) comes first; utime is field 14.
    for (int number = 3; number < 14 && fields >> field; ++number) {
    }
    if (!(fields >> utime >> stime >> cutime >> cstime))
        return false;
    const int64_t ticks_per_s = sysconf(_SC_CLK_TCK);
    // Multiplying before dividing keeps the part below a second: 250 ticks at 100 a second give
    // 2500 ms, not 2000.
    sample->ticks_cpu_ms = (utime + stime) * 1000 / ticks_per_s;
    sample->children_cpu_ms = (cutime + cstime) * 1000 / ticks_per_s;
    return true;
}

// VmRSS, VmHWM, RssAnon and RssFile of /proc/PID/status, in KiB.
bool get_Rss_Kib(pid_t pid, Process_Sample* sample)
{
    // The pointers lead straight into the sample, so a failed call can leave some of its fields
    // already set.
    const std::pair<const char*, long*> fields[] = {{"VmRSS:", &sample->rss_kib},
                                                    {"VmHWM:", &sample->peak_rss_kib},
                                                    {"RssAnon:", &sample->rss_anon_kib},
                                                    {"RssFile:", &sample->rss_file_kib}};
    std::ifstream status(get_Proc_Path(pid, "status"));
    std::string line;
    int found = 0;
    while (std::getline(status, line)) {
        for (const auto& field : fields) {
            const size_t length = strlen(field.first);
            if (line.compare(0, length, field.first) == 0 &&
                sscanf(line.c_str() + length, "%ld", field.second) == 1)
                ++found;
        }
    }
    // All four lines are required; a zombie, whose status has no memory lines, therefore fails
    // here.
    return found == 4;
}

bool get_Open_Fds(pid_t pid, int* open_fds)
{
    Dir dir(opendir(get_Proc_Path(pid, "fd").c_str()), closedir);
    if (!dir)
        return false;
    int count = 0;
    while (const dirent* entry = readdir(dir.get())) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    *open_fds = count;
    return true;
}

} // namespace

bool get_Process_Sample(pid_t pid, Process_Sample* sample)
{
    // Filled locally and copied only after every reader succeeded, so the caller's sample stays as
    // it was on failure.
    Process_Sample taken;
    taken.wall_ns = get_Now_Ns();
    if (!get_Threads_Cpu_And_Wake_Ups(pid, &taken.cpu_ns, &taken.wake_ups) || !get_Stat_Cpu_Ms(pid, &taken) ||
        !get_Rss_Kib(pid, &taken) || !get_Open_Fds(pid, &taken.open_fds))
        return false;
    *sample = taken;
    return true;
}

std::vector<std::string> get_Open_Fd_Targets(pid_t pid)
{
    const std::string fd_dir = get_Proc_Path(pid, "fd");
    Dir dir(opendir(fd_dir.c_str()), closedir);
    std::vector<std::string> targets;
    if (!dir)
        return targets;
    while (const dirent* entry = readdir(dir.get())) {
        if (entry->d_name[0] == '.')
            continue;
        // readlink adds no NUL; the zeroed array and the byte held back from it end the string.
        char target[PATH_MAX] = {};
        const std::string path = fd_dir + "/" + entry->d_name;
        // A descriptor closed since it was listed is left out.
        if (readlink(path.c_str(), target, sizeof target - 1) < 0)
            continue;
        targets.push_back(std::string(entry->d_name) + " -> " + target);
    }
    return targets;
}

double get_Cpu_Percent(const Process_Sample& from, const Process_Sample& to)
{
    const int64_t wall_ns = to.wall_ns - from.wall_ns;
    // 500 ms of CPU in 1 s of wall time gives 50; several busy threads can exceed 100. Samples
    // with no time between them give 0 instead of a division by zero.
    return wall_ns > 0 ? 100.0 * static_cast<double>(to.cpu_ns - from.cpu_ns) / static_cast<double>(wall_ns)
                       : 0.0;
}

double get_Wake_Ups_Per_Second(const Process_Sample& from, const Process_Sample& to)
{
    const int64_t wall_ns = to.wall_ns - from.wall_ns;
    // 1e9 turns a rate per nanosecond into one per second: 30 switches in 2 s give 15.
    return wall_ns > 0 ? 1e9 * static_cast<double>(to.wake_ups - from.wake_ups) / static_cast<double>(wall_ns)
                       : 0.0;
}
