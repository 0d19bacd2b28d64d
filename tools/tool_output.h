#pragma once

// The standard streams of the command-line tools: results on standard
// output, every write of them checked; messages and log lines on standard
// error.

#include <string>

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// nothing the tool opens later takes the place of one (a serial line that
// would receive the tool's own text, a file its results would go into).
// False, with errno, when /dev/null cannot be opened.
bool set_Standard_Descriptors_Open();

// A write to a pipe whose reader has gone fails with EPIPE instead of killing
// the tool. The programs it starts get the default action back at exec.
bool set_Broken_Pipe_As_Error();

// Standard output as the channel of results. Every write is checked; after
// the first that fails nothing more is written.
class Result_Output {
public:
    // printf to standard output; false when this or an earlier write failed.
    bool print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Flushes standard output: true when everything printed got out, else
    // false with the reason ("No space left on device", "Broken pipe").
    bool is_Written(std::string* reason);

private:
    int error_number = 0;
};
