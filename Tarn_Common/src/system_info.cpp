/*
 * Answers questions about the host from command output and /proc/meminfo, and changes the hostname
 * through a command. The one-line queries go through get_Single_Line, which keeps the first line
 * of what set_Command leaves in a fixed buffer. Disks are read line by line from a pipe and joined
 * with "|" into two strings whose positions match. Nothing is cached, so a getter runs its query
 * again on each call.
 */
#include "system_info.h"

#include "extra_command_handling.h"
#include "file_io.h"
#include "log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

static const char* const __log_tag = "System Info";

namespace {

constexpr size_t query_buffer_size = 128;
constexpr size_t hostname_command_size = 128;
constexpr size_t disk_line_size = 256;
constexpr size_t meminfo_line_size = 64;

// The -n option drops the heading, so each line is a device; -p gives full paths. Major numbers 1
// and 7 are RAM disks and loop devices.
constexpr const char* disk_list_command = "lsblk -p -o NAME,SIZE,TYPE -n --exclude 1,7";
constexpr const char* meminfo_path = "/proc/meminfo";

std::string get_Single_Line(const char* command)
{
    char buffer[query_buffer_size] = {};
    set_Command(command, buffer, sizeof buffer);
    // strcspn gives the string's length when the character is absent, so the write then just
    // replaces the terminator. No output leaves an empty string.
    buffer[strcspn(buffer, "\r")] = '\0';
    buffer[strcspn(buffer, "\n")] = '\0';
    return buffer;
}

void add_Disk(const char* name, const char* size, uint8_t* disk_count, std::string* disk_name,
              std::string* disk_size)
{
    // The first disk replaces whatever the strings held; later ones are appended, so two disks
    // give "/dev/sda|/dev/sdb" and "10G|20G". The caller's count must therefore start at 0.
    if (*disk_count == 0) {
        *disk_name = name;
        *disk_size = size;
    } else {
        *disk_name += std::string("|") + name;
        *disk_size += std::string("|") + size;
    }
    ++*disk_count;
}

// One line of the disk listing: name, size and type; only disks count.
void read_Disk_Line(char* line, uint8_t* disk_count, std::string* disk_name, std::string* disk_size)
{
    const char* const separators = " \t\n";
    char* position = nullptr;
    const char* name = strtok_r(line, separators, &position);
    const char* size = strtok_r(nullptr, separators, &position);
    const char* type = strtok_r(nullptr, separators, &position);
    // A line with fewer than three fields leaves type null. Past this test name and size are
    // non-null too, as they come earlier in the line.
    if (type == nullptr || strcmp(type, "disk") != 0)
        return;
    add_Disk(name, size, disk_count, disk_name, disk_size);
}

} // namespace

const std::string System_Info::get_OS_Info()
{
    // source is a bash builtin that a plain sh may lack. The single quotes leave the variable to
    // the inner bash, which has read the file by then.
    return get_Single_Line("bash -c 'source /etc/os-release; echo ${PRETTY_NAME}'");
}

const std::string System_Info::get_Kernel_Version() { return get_Single_Line("uname -r"); }

const std::string System_Info::get_Uptime() { return get_Single_Line("uptime -p"); }

const std::string System_Info::get_Hostname() { return get_Single_Line("hostname"); }

void System_Info::set_Hostname(std::string value)
{
    char command[hostname_command_size] = {};
    const std::string quoted = get_Shell_Quoted(value);
    // snprintf returns the length the whole command needs, even when it cuts it. The fixed text
    // takes 25 characters, so a quoted name of up to 102 fits beside the terminator.
    const int needed = snprintf(command, sizeof command, "hostnamectl set-hostname %s", quoted.c_str());
    // A cut line would carry an unterminated or shortened name: refuse it.
    const bool fits = needed >= 0 && static_cast<size_t>(needed) < sizeof command;
    if (!fits || set_Command(command, nullptr, 0) != 0)
        LOG_ERROR("set_Command() Error");
}

bool System_Info::get_Disk_Info(uint8_t* disk_count, std::string* disk_name, std::string* disk_size)
{
    const std::unique_ptr<FILE, Pipe_Closer> pipe(popen(disk_list_command, "re"));
    if (pipe == nullptr) {
        LOG_ERROR("popen() Error");
        return false;
    }
    char line[disk_line_size];
    while (fgets(line, sizeof line, pipe.get()) != nullptr)
        read_Disk_Line(line, disk_count, disk_name, disk_size);
    return true;
}

uint64_t System_Info::get_Memory_Total_Size()
{
    const File file(fopen(meminfo_path, "re"));
    if (file == nullptr)
        return 0;
    uint64_t total_kb = 0;
    char line[meminfo_line_size];
    while (fgets(line, sizeof line, file.get()) != nullptr) {
        char* position = nullptr;
        const char* key = strtok_r(line, " \t\n", &position);
        const char* value = strtok_r(nullptr, " \t\n", &position);
        // The key still has its colon, as in "MemTotal:", so only the first 8 characters are
        // compared.
        if (key != nullptr && value != nullptr && strncmp(key, "MemTotal", 8) == 0)
            total_kb = static_cast<uint64_t>(strtol(value, nullptr, 10));
    }
    // The file counts in KiB, so the shift gives whole GiB, rounded down: 16777216 gives 16 and
    // 16316412 gives 15.
    return total_kb >> 20;
}
