#include "efi_config.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "extra_command_handling.h"
#include "file_io.h"
#include "log.h"
#include "unique_fd.h"

static const char* const __log_tag = "EFI Config";

namespace {

const char* const os_recovery_entry_name = "CORVANE HTTP OS Recovery";
const char* const efi_overlay_data_file = "/usr/local/share/orvel/efi_entry/data.bin";
const char* const efi_boot_entry_uuid = "8be4df61-93ca-11d2-aa0d-00e098032b8c";
const char* const efi_bootorder_token = "BootOrder: ";
const char* const tmp_efi_entry_name = "tmp_entry";
// The two bytes before a MAC address device-path node (type 0x03, subtype
// 0x0B, length 37) and the node's header; the address follows directly.
const uint8_t mac_start_header[] = {0x00, 0x00, 0x03, 0x0B, 0x25, 0x00};
constexpr size_t mac_address_size = 6;

// How efibootmgr -v shows the MAC address the overlay data carries unpatched.
const char* const template_mac_text = "MAC(02a4c6e8f1b3,1)";
const char* const efi_variable_dir = "/sys/firmware/efi/efivars";

constexpr size_t efi_data_buffer_size = 1024;
constexpr size_t command_buffer_size = 1024;

using Pipe = std::unique_ptr<FILE, Pipe_Closer>;

uint8_t corvane_recovery_efi_entry_data_bin[efi_data_buffer_size];
unsigned int corvane_recovery_efi_entry_data_length = 0;

// One line of output without its line feed, whatever its length and bytes:
// a NUL byte is kept as a byte of the line; false at the end of the output.
bool get_Line(FILE* stream, std::string& line)
{
    line.clear();
    int c;
    while ((c = getc(stream)) != EOF) {
        if (c == '\n')
            return true;
        line += static_cast<char>(c);
    }
    return !line.empty();
}

bool is_Boot_Number(const std::string& text)
{
    if (text.size() != 4)
        return false;
    for (char c : text) {
        if (!isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// "Boot" and four hexadecimal digits.
bool is_Boot_Entry_Name(const std::string& name)
{
    return name.size() == 8 && name.compare(0, 4, "Boot") == 0 && is_Boot_Number(name.substr(4));
}

// Four-digit numbers separated by commas.
bool is_Boot_Order(const std::string& order)
{
    size_t start = 0;
    for (;;) {
        const size_t comma = order.find(',', start);
        if (!is_Boot_Number(
                order.substr(start, comma == std::string::npos ? std::string::npos : comma - start)))
            return false;
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

// Runs efibootmgr with one argument in place of %s, shell-quoted; its output
// is not used. A command line that does not fit is not run: cut, it would say
// something else.
void set_Efibootmgr(const char* format, const std::string& argument)
{
    char command[command_buffer_size] = {};
    char result[command_buffer_size] = {};
    const int needed = snprintf(command, sizeof command, format, get_Shell_Quoted(argument).c_str());
    if (needed < 0 || static_cast<size_t>(needed) >= sizeof command)
        return;
    set_Command(command, result, sizeof result);
}

void delete_Boot_Entry(const std::string& name)
{
    if (!is_Boot_Entry_Name(name))
        return;
    set_Efibootmgr("efibootmgr --bootnum %s --delete-bootnum", name.substr(4));
}

bool get_OS_Recovery_Entry_Status()
{
    const Pipe pipe(popen("efibootmgr -v", "re"));
    if (pipe == nullptr)
        return false;
    bool found = false;
    std::string line;
    while (get_Line(pipe.get(), line)) {
        const size_t star = line.find('*');
        if (star == std::string::npos)
            continue;
        const std::string name = line.substr(0, star);
        const std::string entry = line.substr(star + 1);
        if (entry.find(os_recovery_entry_name) != std::string::npos) {
            if (entry.find(template_mac_text) == std::string::npos)
                found = true;
            else
                delete_Boot_Entry(name);
        } else if (entry.find(tmp_efi_entry_name) != std::string::npos) {
            delete_Boot_Entry(name);
        }
    }
    return found;
}

// Up to size bytes of the file, the rest of it left unread; the count, or -1
// on a read error.
ssize_t get_File_Data(int fd, uint8_t* buffer, size_t size)
{
    std::string data;
    if (!read_All(fd, &data, size))
        return -1;
    const size_t count = std::min(size, data.size());
    memcpy(buffer, data.data(), count);
    return static_cast<ssize_t>(count);
}

// Whether the overlay data must not be used, and why. It goes into a
// firmware boot variable as root: only a regular file that no one but root
// can have written will do.
bool is_Overlay_Data_Refused(const struct stat& status, std::string* reason)
{
    if (!S_ISREG(status.st_mode)) {
        *reason = "not a regular file";
    } else if (status.st_uid != 0) {
        *reason = "owned by uid " + std::to_string(status.st_uid) + ", not root";
    } else if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8] = {};
        snprintf(mode, sizeof mode, "%04o", static_cast<unsigned int>(status.st_mode & 07777));
        *reason = std::string("mode ") + mode + ": writable by group or others";
    } else {
        return false;
    }
    return true;
}

bool get_EFI_Overlay_Data(void* buffer, unsigned int buffer_size, unsigned int* read_length)
{
    const char* const function = "update_OS_Recovery_EFI_Entry";
    // Judged on what was opened (a link's target), never by the path again;
    // a named pipe does not hold the step waiting for a writer.
    const Unique_Fd file(open(efi_overlay_data_file, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.is_Valid())
        return false;
    struct stat status {};
    if (fstat(file.get(), &status) != 0)
        return false;
    std::string reason;
    if (is_Overlay_Data_Refused(status, &reason)) {
        LOG_ERROR_FROM(function, "Overlay Data Refused: %s: %s", efi_overlay_data_file, reason.c_str());
        return false;
    }
    const ssize_t count = get_File_Data(file.get(), static_cast<uint8_t*>(buffer), buffer_size);
    if (count < 0)
        return false;
    *read_length = static_cast<unsigned int>(count);
    return true;
}

// The "Boot####" name of the "tmp_entry" line and the boot order printed
// before it, from the creation listing.
bool get_Tmp_Entry_Of_Listing(FILE* listing, std::string* boot_entry, std::string* boot_order)
{
    std::string line;
    while (get_Line(listing, line)) {
        if (line.find(tmp_efi_entry_name) != std::string::npos) {
            *boot_entry = line.substr(0, line.find('*'));
            LOG_DEBUG_FROM("add_Tmp_EFI_Entry", "Boot Entry: %s", boot_entry->c_str());
            return true;
        }
        if (line.find(efi_bootorder_token) != std::string::npos) {
            const size_t blank = line.find(' ');
            *boot_order = line.substr(blank + 1);
        }
    }
    return false;
}

bool add_Tmp_EFI_Entry(std::string* boot_entry)
{
    char command[command_buffer_size] = {};
    snprintf(command, sizeof command, "efibootmgr --create-only --iface eth0 -L %s",
             get_Shell_Quoted(tmp_efi_entry_name).c_str());
    std::string boot_order;
    bool seen = false;
    {
        const Pipe pipe(popen(command, "re"));
        if (pipe == nullptr)
            return false;
        seen = get_Tmp_Entry_Of_Listing(pipe.get(), boot_entry, &boot_order);
    }
    if (!seen || !is_Boot_Entry_Name(*boot_entry))
        return false;
    // The tool lists the boot order before the entries, so a listing without
    // it means the store holds no boot order: the new entry alone loses none.
    std::string new_boot_order = boot_entry->substr(4);
    if (!boot_order.empty()) {
        if (!is_Boot_Order(boot_order))
            return false;
        new_boot_order = boot_order + "," + new_boot_order;
    }
    LOG_DEBUG("New BootOrder: %s", new_boot_order.c_str());
    set_Efibootmgr("efibootmgr --bootorder %s", new_boot_order);
    return true;
}

// Offset of the MAC address bytes: the first place where mac_start_header and
// six bytes after it lie within length; 0 when there is none.
uint16_t get_MAC_Start_Position(const uint8_t* buffer, size_t length)
{
    const size_t needed = sizeof mac_start_header + mac_address_size;
    for (size_t i = 0; i + needed <= length; ++i) {
        if (memcmp(buffer + i, mac_start_header, sizeof mac_start_header) == 0)
            return static_cast<uint16_t>(i + sizeof mac_start_header);
    }
    return 0;
}

// Overwrites the throw-away entry's variable with the overlay data carrying
// the entry's own MAC address.
bool set_Recovery_Entry_Image(const std::string& target_file_path)
{
    const char* const function = "update_OS_Recovery_EFI_Entry";
    const Unique_Fd file(open(target_file_path.c_str(), O_RDWR | O_CLOEXEC));
    if (!file.is_Valid()) {
        LOG_DEBUG_FROM(function, "Open Failed: %s", target_file_path.c_str());
        return false;
    }
    uint8_t tmp_efi_data_buffer[efi_data_buffer_size] = {};
    const ssize_t tmp_length = get_File_Data(file.get(), tmp_efi_data_buffer, sizeof tmp_efi_data_buffer);
    if (tmp_length <= 0) {
        LOG_ERROR_FROM(function, "Tmp EFI Entry Data Read Error");
        return false;
    }
    const uint16_t overlay_mac =
        get_MAC_Start_Position(corvane_recovery_efi_entry_data_bin, corvane_recovery_efi_entry_data_length);
    const uint16_t tmp_mac = get_MAC_Start_Position(tmp_efi_data_buffer, static_cast<size_t>(tmp_length));
    // Without both addresses there is nothing sound to write; the throw-away
    // entry stays for the next start to delete.
    if (overlay_mac == 0 || tmp_mac == 0)
        return false;
    memcpy(corvane_recovery_efi_entry_data_bin + overlay_mac, tmp_efi_data_buffer + tmp_mac,
           mac_address_size);
    // efivarfs takes a variable's new content, attribute word first, only
    // from a single write.
    const ssize_t written =
        pwrite(file.get(), corvane_recovery_efi_entry_data_bin, corvane_recovery_efi_entry_data_length, 0);
    if (written != static_cast<ssize_t>(corvane_recovery_efi_entry_data_length)) {
        LOG_ERROR_FROM(function, "Write Error: size: %d",
                       static_cast<int>(corvane_recovery_efi_entry_data_length));
        return false;
    }
    return true;
}

} // namespace

bool update_OS_Recovery_EFI_Entry()
{
    if (get_OS_Recovery_Entry_Status()) {
        LOG_INFO("OS Recovery EFI Entry Found");
        return false;
    }
    if (!get_EFI_Overlay_Data(corvane_recovery_efi_entry_data_bin, sizeof corvane_recovery_efi_entry_data_bin,
                              &corvane_recovery_efi_entry_data_length))
        return false;
    std::string target_boot_entry;
    if (!add_Tmp_EFI_Entry(&target_boot_entry))
        return false;
    const std::string target_file_path =
        std::string(efi_variable_dir) + "/" + target_boot_entry + "-" + efi_boot_entry_uuid;
    if (!set_Recovery_Entry_Image(target_file_path))
        return false;
    LOG_INFO("OS Recovery EFI Entry Create");
    return true;
}
