#include "change_lock.h"

#include "file_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr unsigned int retry_ms = 50;

// The process that holds the lock writes its id into the file: a run that
// has to give up can say which one it waited for.
std::string get_Holder(int fd)
{
    std::string text;
    if (lseek(fd, 0, SEEK_SET) != 0 || !read_All(fd, &text, 32))
        return "";
    const size_t end = text.find_first_not_of("0123456789");
    return text.substr(0, end);
}

void set_Holder(int fd)
{
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) == 0)
        (void)!pwrite(fd, pid.data(), pid.size(), 0);
}

} // namespace

bool Change_Lock::take(const std::string& path, unsigned int wait_ms, std::string* error)
{
    fd = Unique_Fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.is_Valid()) {
        *error = "cannot open the lock " + path + ": " + strerror(errno);
        return false;
    }
    // Asleep in the kernel's queue of the lock's waiters, with no bound.
    if (wait_ms == forever) {
        while (flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                *error = "cannot take the lock " + path + ": " + strerror(errno);
                fd = Unique_Fd();
                return false;
            }
        }
        set_Holder(fd.get());
        return true;
    }
    for (unsigned int waited = 0;; waited += retry_ms) {
        if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            set_Holder(fd.get());
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            *error = "cannot take the lock " + path + ": " + strerror(errno);
            return false;
        }
        if (waited >= wait_ms)
            break;
        usleep(retry_ms * 1000);
    }
    const std::string holder = get_Holder(fd.get());
    *error = "another orvel-netcfg" + (holder.empty() ? "" : " (process " + holder + ")") +
             " is reading or changing the network settings; try again when it has finished";
    fd = Unique_Fd();
    return false;
}
