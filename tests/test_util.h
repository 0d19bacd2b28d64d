#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// A fresh directory for each test, removed whatever happens.
class Temp_Dir_Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orvel-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string path(const std::string& name) const { return dir + "/" + name; }

    std::string dir;
};

inline std::string read_File(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Everything a descriptor holds, read from its start.
inline std::string read_From_Start(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

// Runs a shell command and returns what it wrote to standard output;
// *status receives its wait status (-1 when it could not be started).
inline std::string run_Command(const std::string& command, int* status)
{
    std::string output;
    *status = -1;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    *status = pclose(pipe);
    return output;
}

// Sends whatever this process writes to descriptors 1 and 2 into files
// until stop() (or destruction), then returns each as text.
class Output_Capture {
public:
    Output_Capture()
    {
        fflush(stdout);
        fflush(stderr);
        capture(STDOUT_FILENO, out_fd, saved_out);
        capture(STDERR_FILENO, err_fd, saved_err);
    }
    ~Output_Capture() { stop(); }

    void stop()
    {
        if (saved_out < 0)
            return;
        fflush(stdout);
        fflush(stderr);
        out = restore(STDOUT_FILENO, out_fd, saved_out);
        err = restore(STDERR_FILENO, err_fd, saved_err);
    }

    std::string out;
    std::string err;

private:
    static void capture(int target, int& file_fd, int& saved)
    {
        FILE* file = tmpfile();
        file_fd = dup(fileno(file));
        fclose(file);
        saved = dup(target);
        dup2(file_fd, target);
    }
    static std::string restore(int target, int& file_fd, int& saved)
    {
        dup2(saved, target);
        close(saved);
        saved = -1;
        const std::string text = read_From_Start(file_fd);
        close(file_fd);
        file_fd = -1;
        return text;
    }

    int out_fd = -1;
    int err_fd = -1;
    int saved_out = -1;
    int saved_err = -1;
};

// Whether this process shares the host's network namespace (tests of the
// simulated board's network skip there).
inline bool is_Host_Network_Namespace()
{
    struct stat own {
    }, init{};
    return stat("/proc/self/ns/net", &own) == 0 && stat("/proc/1/ns/net", &init) == 0 &&
           own.st_ino == init.st_ino && own.st_dev == init.st_dev;
}

// Mounts a fresh tmpfs at target for the scope; the host never sees it (the
// tests that use it run in their own mount namespace).
class Scoped_Tmpfs {
public:
    explicit Scoped_Tmpfs(const char* target, unsigned long flags = 0, const char* data = "mode=0755")
        : target(target)
    {
        mounted = mount("none", target, "tmpfs", MS_NOSUID | MS_NODEV | flags, data) == 0;
        error = errno;
    }
    ~Scoped_Tmpfs()
    {
        if (mounted)
            umount2(target, MNT_DETACH);
    }
    Scoped_Tmpfs(const Scoped_Tmpfs&) = delete;
    Scoped_Tmpfs& operator=(const Scoped_Tmpfs&) = delete;

    bool is_Mounted() const { return mounted; }
    std::string get_Error() const { return std::string(target) + ": " + strerror(error); }

private:
    const char* target;
    bool mounted = false;
    int error = 0;
};
