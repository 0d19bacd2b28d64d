#include "file_io.h"

#include "unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

bool read_All(int fd, std::string* text, size_t limit)
{
    char block[4096];
    for (size_t left = limit; left > 0;) {
        const ssize_t n = read(fd, block, std::min(sizeof block, left));
        if (n == 0)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        text->append(block, static_cast<size_t>(n));
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool read_File_Text(const char* path, std::string* text)
{
    const Unique_Fd file(open(path, O_RDONLY | O_CLOEXEC));
    return file.is_Valid() && read_All(file.get(), text);
}

namespace {

// Links followed before giving up, as the kernel does.
constexpr int max_link_depth = 40;
// Room for ".", the cut file name and ".XXXXXX" within a file name's 255 bytes.
constexpr size_t max_temp_base_length = 200;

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

} // namespace

bool sync_Directory(const std::string& directory)
{
    const Unique_Fd dir(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.is_Valid() && fsync(dir.get()) == 0;
}

uint8_t set_File_Atomic(const std::string& path, const std::string& content, mode_t mode, FILE_MODE_RULE rule,
                        const Staged_File_Check& check)
{
    std::string target;
    if (!get_Target_Path(path, &target))
        return 1;
    struct stat info {};
    const bool exists = stat(target.c_str(), &info) == 0;
    if (!exists && errno != ENOENT)
        return 1;
    if (exists && !S_ISREG(info.st_mode)) {
        errno = S_ISDIR(info.st_mode) ? EISDIR : EEXIST;
        return 1;
    }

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
    if (result == 0 && check && !check(temp_path))
        result = 7;
    if (result == 0 && rename(temp_path.c_str(), target.c_str()) != 0)
        result = 5;
    if (result != 0) {
        const int reason = errno;
        unlink(temp_path.c_str());
        errno = reason;
        return result;
    }
    return sync_Directory(directory) ? 0 : 6;
}
