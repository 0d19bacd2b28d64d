#pragma once

// The real orvel-hostd as a child process of a test, its standard output
// and error in a file. Killed and reaped when the object goes, with the
// commands it runs: it leads a process group of its own, so that a shell or
// a fake tool it started does not outlive it and write into a test directory
// that is being removed.

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

class Daemon_Process {
public:
    // close_fd: a descriptor of the test the daemon must not inherit (-1: none);
    // launcher: a program that runs the daemon given as its argument (empty: none).
    Daemon_Process(const std::string& log_path, const std::vector<std::string>& extra_env, int close_fd = -1,
                   const std::string& launcher = "")
    {
        // The test's own DEBUG and service manager stay out; extra_env sets them.
        std::vector<std::string> env_text;
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (!is_Test_Only(*entry))
                env_text.push_back(*entry);
        env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
        std::vector<char*> env;
        for (std::string& entry : env_text)
            env.push_back(entry.data());
        env.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (close_fd >= 0)
            posix_spawn_file_actions_addclose(&actions, close_fd);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::vector<char*> argv;
        if (!launcher.empty())
            argv.push_back(const_cast<char*>(launcher.c_str()));
        argv.push_back(const_cast<char*>(ORVEL_HOSTD_PATH));
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), env.data()) != 0)
            pid = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Daemon_Process()
    {
        if (pid > 0) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    Daemon_Process(const Daemon_Process&) = delete;
    Daemon_Process& operator=(const Daemon_Process&) = delete;

    bool is_Running() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

    pid_t pid = -1;

private:
    static bool is_Test_Only(const std::string& entry)
    {
        for (const char* prefix : {"DEBUG=", "NOTIFY_SOCKET=", "WATCHDOG_USEC=", "WATCHDOG_PID="})
            if (entry.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
};
