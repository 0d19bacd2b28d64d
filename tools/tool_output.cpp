#include "tool_output.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

void ignore_Signal(int) {}

} // namespace

bool set_Standard_Descriptors_Open()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free number: this one, as those below it are open.
        const int null = open("/dev/null", O_RDWR);
        if (null < 0)
            return false;
        if (null != fd) {
            const bool moved = dup2(null, fd) == fd;
            close(null);
            if (!moved)
                return false;
        }
    }
    return true;
}

bool set_Broken_Pipe_As_Error()
{
    // Caught, not ignored: an ignored signal would stay ignored in the
    // programs the tool starts, which may count on it.
    struct sigaction action {};
    action.sa_handler = ignore_Signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGPIPE, &action, nullptr) == 0;
}

bool Result_Output::print(const char* format, ...)
{
    if (error_number != 0)
        return false;
    va_list arguments;
    va_start(arguments, format);
    errno = 0;
    const int written = vprintf(format, arguments);
    const int error = errno;
    va_end(arguments);
    if (written < 0 || ferror(stdout)) {
        error_number = error != 0 ? error : EIO;
        return false;
    }
    return true;
}

bool Result_Output::is_Written(std::string* reason)
{
    if (error_number == 0) {
        errno = 0;
        if (fflush(stdout) != 0 || ferror(stdout))
            error_number = errno != 0 ? errno : EIO;
    }
    if (error_number == 0)
        return true;
    *reason = strerror(error_number);
    return false;
}
