#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>

// Level switches. INFO, WARN and ERROR start on; DEBUG starts off and is
// turned on at start-up when the environment variable DEBUG is exactly "1".
bool get_Info_Log_Status();
bool get_Warn_Log_Status();
bool get_Error_Log_Status();
bool get_Debug_Log_Status();
void set_Info_Log(bool enable);
void set_Warn_Log(bool enable);
void set_Error_Log(bool enable);
void set_Debug_Log(bool enable);

// Streams for INFO/DEBUG lines and for ERROR lines.
FILE* get_stdout();
FILE* get_stderr();

// Reads DEBUG, line-buffers standard output and standard error and points the
// log streams back at them. Runs once before main().
void init_Log_Output();

// Sends every level to the file at path (opened with the stdio mode given).
// 0 on success; 1 when the file cannot be opened, in which case lines go to
// standard output and standard error again if a file had been open before.
uint8_t set_Log_Output_File(const char* path, const char* mode);

// Sends every level to stream, which stays the caller's: standard error, for
// a tool whose standard output carries its results alone. A log file that was
// open is closed. init_Log_Output points the levels back at their own streams.
void set_Log_Output_Stream(FILE* stream);

// Call-site forms. Every module that logs defines
//     static const char* const __log_tag = "...";
// Each line is a single formatted write on a line-buffered stream, so lines
// from different threads stay whole. With the level off, nothing beyond the
// switch test is evaluated. The _FROM forms print the given function name:
// for a step split out of a function whose name the line must carry.
#define LOG_INFO_FROM(function, format, ...)                                                                 \
    do {                                                                                                     \
        if (get_Info_Log_Status())                                                                           \
            fprintf(get_stdout(), "[INFO]\t[%s] %s: " format "\n", __log_tag, function, ##__VA_ARGS__);      \
    } while (0)

#define LOG_ERROR_FROM(function, format, ...)                                                                \
    do {                                                                                                     \
        if (get_Error_Log_Status())                                                                          \
            fprintf(get_stderr(), "\x1b[31m[ERROR]\t[%s] %s: " format "\x1b[0m\n", __log_tag, function,      \
                    ##__VA_ARGS__);                                                                          \
    } while (0)

#define LOG_DEBUG_FROM(function, format, ...)                                                                \
    do {                                                                                                     \
        if (get_Debug_Log_Status())                                                                          \
            fprintf(get_stdout(), "\x1b[32m[DEBUG]\t[%s] %s: " format "\x1b[0m\n", __log_tag, function,      \
                    ##__VA_ARGS__);                                                                          \
    } while (0)

#define LOG_INFO(format, ...) LOG_INFO_FROM(__func__, format, ##__VA_ARGS__)
#define LOG_ERROR(format, ...) LOG_ERROR_FROM(__func__, format, ##__VA_ARGS__)
#define LOG_DEBUG(format, ...) LOG_DEBUG_FROM(__func__, format, ##__VA_ARGS__)

// Caps a kind of line that input from outside can repeat at will (one per
// received frame, say): at most lines_per_second lines in each second, the
// first of them written as they come. The rest are only counted; the owner
// reports that count in one line of its own once the second is over.
class Log_Limit {
public:
    // get_tick_ms: a monotonic millisecond count.
    Log_Limit(uint32_t lines_per_second, clock_t (*get_tick_ms)());

    // Whether one more line may be written now; a refusal is counted.
    bool get_Permission();
    // The lines refused in seconds that are over, and with all set those of
    // the current second too; each refusal is reported once.
    uint32_t get_Left_Out(bool all = false);
    // Whether lines were refused that get_Left_Out has not reported yet, and
    // from which tick it will report them.
    bool get_Left_Out_Due(clock_t* due_tick);
    // Forgets the current second and any count.
    void reset();

private:
    const uint32_t lines_per_second;
    clock_t (*const get_tick_ms)();
    std::mutex mutex;
    bool window_open = false;
    clock_t window_start_ms = 0;
    uint32_t window_lines = 0;
    uint32_t left_out = 0;     // in the current second
    uint32_t left_out_due = 0; // in seconds that are over
};

// An ERROR line that outside input can repeat, written only while limit (a
// Log_Limit) allows; nothing is evaluated when the level is off.
#define LOG_ERROR_LIMITED_FROM(limit, function, format, ...)                                                 \
    do {                                                                                                     \
        if (get_Error_Log_Status() && (limit).get_Permission())                                              \
            LOG_ERROR_FROM(function, format, ##__VA_ARGS__);                                                 \
    } while (0)

#define LOG_ERROR_LIMITED(limit, format, ...) LOG_ERROR_LIMITED_FROM(limit, __func__, format, ##__VA_ARGS__)
