#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Verbs of set_Systemd_Service; INVALID and above have none.
enum Systemd_Command : uint32_t {
    START = 0,
    STOP = 1,
    RESTART = 2,
    ENABLE = 3,
    DISABLE = 4,
    STATUS = 5,
    INVALID = 6,
};

// Runs cmd through the shell and waits for it. When result is not null and
// length > 0, result ends up holding the last piece of output read (the last
// line with its line feed when lines fit in length - 1 bytes); no output
// leaves it untouched. 0 when the command started, -1 (and a perror line with
// the prefix "set_Command") when it could not be started.
int8_t set_Command(const char* cmd, char* result, int length);

// Runs "systemctl VERB SERVICE". -1 for a command without a verb or when the
// command cannot be started, else 0 whatever systemctl did. A command line
// longer than 255 characters is refused (-1, nothing run) rather than cut.
int8_t set_Systemd_Service(const char* service_name, Systemd_Command cmd);

// Whether "systemctl is-active SERVICE" answers "active"; false, with nothing
// run, for a command line longer than 255 characters.
bool get_Systemd_Service_Status(const char* service_name);

// value as one shell word: single-quoted, each ' written as '\''. Every
// value placed on a command line goes through here.
std::string get_Shell_Quoted(const std::string& value);

// Deleter for std::unique_ptr holding a popen stream: pclose, which waits for
// the command to end.
struct Pipe_Closer {
    void operator()(FILE* pipe) const { pclose(pipe); }
};
