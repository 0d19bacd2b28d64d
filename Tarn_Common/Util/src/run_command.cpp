#include "run_command.h"

#include "unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int first_passed_fd = 3;

// Reads both pipes to their ends together: a program that fills one while
// the other is not read would wait for ever.
void read_Both(int out_fd, int messages_fd, std::string* out, std::string* messages)
{
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {messages_fd, POLLIN, 0}};
    std::string* texts[2] = {out, messages};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                texts[i]->append(buffer, static_cast<size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

int get_Status(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

bool make_Pipe(Unique_Fd* read_end, Unique_Fd* write_end)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    *read_end = Unique_Fd(fds[0]);
    *write_end = Unique_Fd(fds[1]);
    return true;
}

} // namespace

bool run_Command(const std::vector<std::string>& argv, Command_Result* result, const std::vector<int>& files)
{
    *result = Command_Result();
    Unique_Fd out_read, out_write, messages_read, messages_write;
    if (argv.empty() || !make_Pipe(&out_read, &out_write) || !make_Pipe(&messages_read, &messages_write)) {
        result->messages = std::string("cannot start: ") + strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, messages_write.get(), STDERR_FILENO);
    // Copies above the numbers they go to first, so that no dup2 lands on a
    // descriptor still to be passed; dup2 clears close-on-exec on the copy.
    std::vector<Unique_Fd> passed;
    for (size_t i = 0; i < files.size(); ++i) {
        passed.emplace_back(
            fcntl(files[i], F_DUPFD_CLOEXEC, first_passed_fd + static_cast<int>(files.size())));
        posix_spawn_file_actions_adddup2(&actions, passed.back().get(),
                                         first_passed_fd + static_cast<int>(i));
    }
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    out_write = Unique_Fd();
    messages_write = Unique_Fd();
    if (failed != 0) {
        result->messages = std::string("cannot start: ") + strerror(failed);
        return false;
    }
    read_Both(out_read.get(), messages_read.get(), &result->out, &result->messages);
    result->status = get_Status(pid);
    return result->status == 0;
}

std::string get_Command_Failure(const std::vector<std::string>& argv, const Command_Result& result)
{
    std::string command;
    for (const std::string& arg : argv)
        command += (command.empty() ? "" : " ") + arg;
    std::string messages = result.messages;
    while (!messages.empty() && messages.back() == '\n')
        messages.pop_back();
    std::replace(messages.begin(), messages.end(), '\n', ' ');
    if (messages.empty() && result.status > 0)
        messages = "exit status " + std::to_string(result.status);
    return command + " failed" + (messages.empty() ? "" : ": " + messages);
}
