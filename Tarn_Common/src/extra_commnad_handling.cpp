#include "extra_command_handling.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

using Pipe = std::unique_ptr<FILE, Pipe_Closer>;

constexpr size_t command_buffer_size = 256;
constexpr int service_status_result_size = 32;

// Indexed by Systemd_Command; INVALID and above have no verb.
const char* const systemd_verbs[] = {"start", "stop", "restart", "enable", "disable", "status"};

// Leaves the last piece of the output in result. fgets with room for no
// character never reports the end of the output, so a one-byte buffer only
// drains it and ends up empty.
void read_Last_Piece(FILE* pipe, char* result, int length)
{
    if (length > 1) {
        while (fgets(result, length, pipe) != nullptr) {
        }
        return;
    }
    char piece[2];
    while (fgets(piece, sizeof piece, pipe) != nullptr)
        result[0] = '\0';
}

// "systemctl VERB 'NAME'" in command; false when it does not fit, since a cut
// quoted name would run something else.
bool format_Systemctl(char (&command)[command_buffer_size], const char* verb, const char* service_name)
{
    const std::string quoted = get_Shell_Quoted(service_name);
    const int needed = snprintf(command, sizeof command, "systemctl %s %s", verb, quoted.c_str());
    return needed >= 0 && static_cast<size_t>(needed) < sizeof command;
}

} // namespace

int8_t set_Command(const char* cmd, char* result, int length)
{
    const Pipe pipe(popen(cmd, "re"));
    if (pipe == nullptr) {
        perror("set_Command");
        return -1;
    }
    if (result != nullptr && length > 0)
        read_Last_Piece(pipe.get(), result, length);
    return 0;
}

int8_t set_Systemd_Service(const char* service_name, Systemd_Command cmd)
{
    if (static_cast<uint32_t>(cmd) > STATUS)
        return -1;
    char command[command_buffer_size] = {};
    if (!format_Systemctl(command, systemd_verbs[cmd], service_name))
        return -1;
    return set_Command(command, nullptr, 0);
}

bool get_Systemd_Service_Status(const char* service_name)
{
    char command[command_buffer_size] = {};
    char result[service_status_result_size] = {};
    if (!format_Systemctl(command, "is-active", service_name))
        return false;
    set_Command(command, result, sizeof result);
    return strncmp(result, "active", 6) == 0;
}

std::string get_Shell_Quoted(const std::string& value)
{
    std::string quoted = "'";
    for (const char c : value) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}
