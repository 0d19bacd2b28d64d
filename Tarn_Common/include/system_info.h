#pragma once

#include <cstdint>
#include <string>

// Questions about the host, answered by command-line tools or /proc. No state:
// every operation uses only its own buffers, so any thread may call any of
// them, and each blocks until the command it started has ended.
class System_Info {
public:
    System_Info() = delete;

    // The last output line of a command, without its line end; empty when the
    // command printed nothing or could not be started.
    static const std::string get_OS_Info();        // PRETTY_NAME of /etc/os-release
    static const std::string get_Kernel_Version(); // uname -r
    static const std::string get_Uptime();         // uptime -p
    static const std::string get_Hostname();       // hostname

    // Runs "hostnamectl set-hostname VALUE"; logs "set_Command() Error" when
    // the command cannot be started or its line would not fit 127 characters.
    static void set_Hostname(std::string value);

    // Appends every whole disk lsblk lists: names and sizes joined with "|",
    // the count raised by one per disk. false (outputs untouched) when lsblk
    // cannot be started; true otherwise, whatever lsblk printed.
    static bool get_Disk_Info(uint8_t* disk_count, std::string* disk_name, std::string* disk_size);

    // MemTotal of /proc/meminfo in whole GiB; 0 when it cannot be read.
    static uint64_t get_Memory_Total_Size();
};
