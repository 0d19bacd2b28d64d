#include "config_file_handling.h"

#include "unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Links followed before giving up, as the kernel does.
constexpr int max_link_depth = 40;
// Room for ".", the cut file name and ".XXXXXX" within a file name's 255 bytes.
constexpr size_t max_temp_base_length = 200;

// The line feed, when present, stays with its line.
std::vector<std::string> split_Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, next - start));
        start = next;
    }
    return lines;
}

std::string make_Key(const char* name, char token) { return std::string(name) + token; }

bool is_Excluded(const std::string& line, const char* ignore_str)
{
    return ignore_str != nullptr && line.find(ignore_str) != std::string::npos;
}

bool is_In_Comment(const std::string& line, size_t key_position)
{
    const size_t hash = line.find('#');
    return hash != std::string::npos && hash < key_position;
}

bool has_Comment_Mark(const std::string& line, size_t key_position)
{
    return key_position > 0 && line[key_position - 1] == '#';
}

// Reads to the end of the file; false on a read error.
bool read_All(int fd, std::string* text)
{
    char block[4096];
    for (;;) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n == 0)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        text->append(block, static_cast<size_t>(n));
    }
}

// The whole content of a regular file that may be read and written, and its
// permission bits. A file cut short by a read error is never written back.
bool read_For_Update(const char* file_name, std::string* text, mode_t* mode)
{
    const Unique_Fd file(open(file_name, O_RDWR | O_CLOEXEC));
    struct stat info {};
    if (!file.is_Valid() || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    *mode = info.st_mode & 07777;
    return read_All(file.get(), text);
}

bool write_All(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string get_Directory(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string get_Base_Name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Follows symbolic links at the last component, so that the rename replaces
// the file a link points to and not the link. A path that does not exist (or
// a dangling link's target) is returned as the file to create.
bool get_Target_Path(const std::string& path, std::string* target)
{
    std::string current = path;
    for (int depth = 0; depth <= max_link_depth; ++depth) {
        if (current.empty() || get_Base_Name(current).empty())
            return false;
        struct stat info {};
        if (lstat(current.c_str(), &info) != 0) {
            *target = current;
            return errno == ENOENT;
        }
        if (!S_ISLNK(info.st_mode)) {
            *target = current;
            return true;
        }
        std::vector<char> link(PATH_MAX);
        const ssize_t n = readlink(current.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<size_t>(n) >= link.size())
            return false;
        const std::string link_text(link.data(), static_cast<size_t>(n));
        current = link_text[0] == '/' ? link_text : get_Directory(current) + "/" + link_text;
    }
    return false;
}

// Gives the temporary file its content, owner and mode, and syncs it.
uint8_t fill_Temp_File(int fd, const std::string& content, const struct stat* existing, mode_t mode,
                       FILE_MODE_RULE rule)
{
    if (!write_All(fd, content))
        return 3;
    // The owner first: a change of owner clears the set-user-ID bit.
    if (existing != nullptr && fchown(fd, existing->st_uid, existing->st_gid) != 0)
        return 4;
    const bool keep_mode = existing != nullptr && rule == KEEP_FILE_MODE;
    if (fchmod(fd, keep_mode ? existing->st_mode & 07777 : mode) != 0)
        return 4;
    return fsync(fd) == 0 ? 0 : 3;
}

// A file whose directory could not be synced holds the new content all the same.
bool is_Replaced(uint8_t atomic_result) { return atomic_result == 0 || atomic_result == 6; }

bool sync_Directory(const std::string& directory)
{
    const Unique_Fd dir(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.is_Valid() && fsync(dir.get()) == 0;
}

} // namespace

uint8_t set_File_Atomic(const std::string& path, const std::string& content, mode_t mode, FILE_MODE_RULE rule)
{
    std::string target;
    if (!get_Target_Path(path, &target))
        return 1;
    struct stat info {};
    const bool exists = stat(target.c_str(), &info) == 0;
    if (!exists && errno != ENOENT)
        return 1;
    if (exists && !S_ISREG(info.st_mode))
        return 1;

    const std::string directory = get_Directory(target);
    // A leading dot keeps the file out of globs such as interfaces.d/*.
    std::string temp_path =
        directory + "/." + get_Base_Name(target).substr(0, max_temp_base_length) + ".XXXXXX";
    Unique_Fd temp(mkostemp(&temp_path[0], O_CLOEXEC));
    if (!temp.is_Valid())
        return 2;

    uint8_t result = fill_Temp_File(temp.get(), content, exists ? &info : nullptr, mode, rule);
    if (close(temp.release()) != 0 && result == 0)
        result = 3;
    if (result == 0 && rename(temp_path.c_str(), target.c_str()) != 0)
        result = 5;
    if (result != 0) {
        unlink(temp_path.c_str());
        return result;
    }
    return sync_Directory(directory) ? 0 : 6;
}

uint8_t Config_File::get_Data(const char* file_name, const char* name, char* buffer,
                              unsigned int buffer_length, char token, const char* ignore_str,
                              bool ignore_comment_flag)
{
    if (access(file_name, R_OK | W_OK) != 0)
        return 1;
    if (buffer == nullptr)
        return 2;
    const Unique_Fd file(open(file_name, O_RDONLY | O_CLOEXEC));
    if (!file.is_Valid())
        return 3;
    // A read error ends the file where it stopped.
    std::string text;
    read_All(file.get(), &text);

    const std::string key = make_Key(name, token);
    const std::string skipped = std::string(" \t") + token;
    for (const std::string& line : split_Lines(text)) {
        const size_t position = line.find(key);
        if (position == std::string::npos || is_Excluded(line, ignore_str) ||
            (!ignore_comment_flag && is_In_Comment(line, position)))
            continue;
        const size_t start = std::min(line.find_first_not_of(skipped, position + strlen(name)), line.size());
        const size_t end = std::min(line.find_first_of("\r\n", start), line.size());
        if (buffer_length > 0) {
            const size_t count = std::min<size_t>(end - start, buffer_length - 1);
            memcpy(buffer, line.data() + start, count);
            buffer[count] = '\0';
        }
        return 0;
    }
    return 3;
}

uint8_t Config_File::set_Data(const char* file_name, const char* name, const char* data, char token,
                              const char* ignore_str)
{
    std::string text;
    mode_t mode = 0;
    if (!read_For_Update(file_name, &text, &mode))
        return 2;

    const std::string key = make_Key(name, token);
    const std::string setting =
        token == ' ' ? std::string(name) + " " + data : std::string(name) + token + " " + data;
    std::string output;
    bool rewritten = false;
    for (const std::string& line : split_Lines(text)) {
        const size_t position = line.find(key);
        if (position == std::string::npos || is_Excluded(line, ignore_str) || is_In_Comment(line, position)) {
            output += line;
            continue;
        }
        output += line.substr(0, position) + setting + "\n";
        rewritten = true;
    }
    if (!rewritten)
        output += "\n" + setting;

    if (!is_Replaced(set_File_Atomic(file_name, output, mode)))
        return 2;
    return rewritten ? 0 : 2;
}

uint8_t Config_File::set_Data_Comment(const char* file_name, const char* name, bool set_comment, char token,
                                      const char* ignore_str)
{
    std::string text;
    mode_t mode = 0;
    if (!read_For_Update(file_name, &text, &mode))
        return 1;

    const std::string key = make_Key(name, token);
    std::string output;
    bool found = false;
    for (const std::string& line : split_Lines(text)) {
        const size_t position = line.find(key);
        if (position == std::string::npos || is_Excluded(line, ignore_str)) {
            output += line;
            continue;
        }
        found = true;
        const bool commented = has_Comment_Mark(line, position);
        if (set_comment && !commented)
            output += line.substr(0, position) + "#" + line.substr(position);
        else if (!set_comment && commented)
            output += line.substr(0, position - 1) + line.substr(position);
        else
            output += line;
    }

    if (!is_Replaced(set_File_Atomic(file_name, output, mode)))
        return 1;
    return found ? 0 : 1;
}
