/*
 * Routes log output to a stream and holds the switches for the four log levels, plus a limiter
 * that caps lines per second and counts those it refuses. A static initialiser selects stdout and
 * stderr at start-up; later calls can redirect both to one file or stream. The limiter keeps
 * refusals of the running window apart from those of closed windows, so a caller can ask when a
 * count is due and then collect it.
 */
#include "log.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

namespace {

FILE* log_file = nullptr;
FILE* log_stdout = nullptr;
FILE* log_stderr = nullptr;

// Atomic so that a switch flipped on one thread is seen by the others
// without a data race; relaxed order is enough for an on/off flag.
std::atomic<bool> info_log_enable{true};
std::atomic<bool> warn_log_enable{true};
std::atomic<bool> error_log_enable{true};
std::atomic<bool> debug_log_enable{false};

} // namespace

bool get_Info_Log_Status() { return info_log_enable.load(std::memory_order_relaxed); }
bool get_Warn_Log_Status() { return warn_log_enable.load(std::memory_order_relaxed); }
bool get_Error_Log_Status() { return error_log_enable.load(std::memory_order_relaxed); }
bool get_Debug_Log_Status() { return debug_log_enable.load(std::memory_order_relaxed); }

void set_Info_Log(bool enable) { info_log_enable.store(enable, std::memory_order_relaxed); }
void set_Warn_Log(bool enable) { warn_log_enable.store(enable, std::memory_order_relaxed); }
void set_Error_Log(bool enable) { error_log_enable.store(enable, std::memory_order_relaxed); }
void set_Debug_Log(bool enable) { debug_log_enable.store(enable, std::memory_order_relaxed); }

// Another module's static initialiser may log before ours has run.
FILE* get_stdout() { return log_stdout != nullptr ? log_stdout : stdout; }
FILE* get_stderr() { return log_stderr != nullptr ? log_stderr : stderr; }

void init_Log_Output()
{
    const char* debug = getenv("DEBUG");
    if (debug != nullptr && strcmp(debug, "1") == 0)
        set_Debug_Log(true);

    // Line buffering passes each line on at its line feed, even when the output is a pipe, which
    // would otherwise be fully buffered.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    setvbuf(stderr, nullptr, _IOLBF, 0);
    log_stdout = stdout;
    log_stderr = stderr;
}

uint8_t set_Log_Output_File(const char* path, const char* mode)
{
    // The getters go back to stdout and stderr before the close, so a failed fopen below leaves
    // them on open streams. This also reads DEBUG again.
    if (log_file != nullptr) {
        init_Log_Output();
        fclose(log_file);
        log_file = nullptr;
    }

    log_file = fopen(path, mode);
    if (log_file == nullptr)
        return 1;

    // The daemon starts shell commands; they must not inherit the log file.
    fcntl(fileno(log_file), F_SETFD, FD_CLOEXEC);
    setvbuf(log_file, nullptr, _IOLBF, 0);
    log_stdout = log_file;
    log_stderr = log_file;
    return 0;
}

void set_Log_Output_Stream(FILE* stream)
{
    if (log_file != nullptr) {
        fclose(log_file);
        log_file = nullptr;
    }
    // log_file stays null for a caller's stream, so a later switch does not close it.
    log_stdout = stream;
    log_stderr = stream;
}

namespace {
[[maybe_unused]] const bool log_output_ready = (init_Log_Output(), true);
} // namespace

namespace {
constexpr clock_t log_limit_window_ms = 1000;
}

Log_Limit::Log_Limit(uint32_t lines_per_second, clock_t (*get_tick_ms)())
    : lines_per_second(lines_per_second), get_tick_ms(get_tick_ms)
{
}

bool Log_Limit::get_Permission()
{
    const clock_t now = get_tick_ms();
    std::lock_guard<std::mutex> lock(mutex);
    // A window starts with the first request after the old one ends. With a limit of 5 and 8
    // requests from tick 200, 3 are refused; a request at 1200 moves those 3 to left_out_due and
    // is granted.
    if (!window_open || now - window_start_ms >= log_limit_window_ms) {
        left_out_due += left_out;
        left_out = 0;
        window_open = true;
        window_start_ms = now;
        window_lines = 0;
    }
    if (window_lines < lines_per_second) {
        ++window_lines;
        return true;
    }
    ++left_out;
    return false;
}

uint32_t Log_Limit::get_Left_Out(bool all)
{
    const clock_t now = get_tick_ms();
    std::lock_guard<std::mutex> lock(mutex);
    uint32_t count = left_out_due;
    left_out_due = 0;
    // Refusals of a window still running are held back unless all is set.
    if (all || !window_open || now - window_start_ms >= log_limit_window_ms) {
        count += left_out;
        left_out = 0;
    }
    return count;
}

bool Log_Limit::get_Left_Out_Due(clock_t* due_tick)
{
    const clock_t now = get_tick_ms();
    std::lock_guard<std::mutex> lock(mutex);
    if (left_out_due > 0)
        *due_tick = now;
    else if (left_out > 0)
        *due_tick = window_start_ms + log_limit_window_ms;
    else
        return false;
    return true;
}

void Log_Limit::reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    // The next request opens a window whatever its tick; uncollected counts are lost.
    window_open = false;
    window_lines = 0;
    left_out = 0;
    left_out_due = 0;
}
