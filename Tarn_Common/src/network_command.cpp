/*
 * Runs a shell command with its standard output read through a pipe and its standard error sent to
 * a temporary file, so that the two stay apart and neither can stall the other.
 */
#include "network_command.h"

#include "extra_command_handling.h"
#include "file_io.h"
#include "unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace Network_Command {

bool run(const std::string& command, std::string* out, std::string* messages)
{
    char messages_path[] = "/tmp/orvel-command.XXXXXX";
    const Unique_Fd messages_file(mkostemp(messages_path, O_CLOEXEC));
    if (!messages_file.is_Valid()) {
        *messages = std::string("no file for its messages: ") + strerror(errno);
        return false;
    }
    int status = -1;
    std::string dropped;
    {
        std::unique_ptr<FILE, Pipe_Closer> pipe(
            popen((command + " 2>" + get_Shell_Quoted(messages_path)).c_str(), "re"));
        if (pipe) {
            read_All(fileno(pipe.get()), out != nullptr ? out : &dropped);
            // release keeps Pipe_Closer from closing the stream a second time; pclose is called
            // directly because its result is the command's status.
            status = pclose(pipe.release());
        }
    }
    // Read only after pclose has waited for the shell to end, so that what the command wrote is
    // complete.
    read_All(messages_file.get(), messages);
    unlink(messages_path);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace Network_Command
