#pragma once

// Drives the fake tools of tests/fakes (systemctl, lsblk, hostnamectl, nmcli,
// ...): each test gets a fresh directory in which it scripts a tool's answer
// and exit status and reads back the argument list of every call. The target
// defines ORVEL_FAKES_DIR, the folder holding the fakes.

#include "test_util.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <vector>

inline void write_Text_File(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Sets an environment variable for one test and puts the old value back.
class Scoped_Env {
public:
    Scoped_Env(const char* name, const std::string& value) : name(name)
    {
        if (const char* old = getenv(name))
            saved = old;
        setenv(name, value.c_str(), 1);
    }
    ~Scoped_Env()
    {
        if (saved)
            setenv(name, saved->c_str(), 1);
        else
            unsetenv(name);
    }
    Scoped_Env(const Scoped_Env&) = delete;
    Scoped_Env& operator=(const Scoped_Env&) = delete;

private:
    const char* name;
    std::optional<std::string> saved;
};

inline std::string get_Env(const char* name)
{
    const char* value = getenv(name);
    return value != nullptr ? value : "";
}

// While it lives no descriptor can be opened (RLIMIT_NOFILE 0): pipes and
// files fail with EMFILE, so no command can start. Limiting processes
// instead does not work for root, who is exempt from RLIMIT_NPROC.
class No_Descriptors {
public:
    No_Descriptors()
    {
        if (getrlimit(RLIMIT_NOFILE, &saved) != 0)
            return;
        rlimit none = saved;
        none.rlim_cur = 0;
        active = setrlimit(RLIMIT_NOFILE, &none) == 0;
    }
    ~No_Descriptors()
    {
        if (active)
            setrlimit(RLIMIT_NOFILE, &saved);
    }
    No_Descriptors(const No_Descriptors&) = delete;
    No_Descriptors& operator=(const No_Descriptors&) = delete;

    bool is_Active() const { return active; }

private:
    rlimit saved{};
    bool active = false;
};

// The fakes first on PATH, recording into the test's temporary directory.
class Fake_Tools_Test : public Temp_Dir_Test {
protected:
    using Call = std::vector<std::string>;

    void SetUp() override
    {
        Temp_Dir_Test::SetUp();
        path_env.emplace("PATH", std::string(ORVEL_FAKES_DIR) + ":" + get_Env("PATH"));
        fake_dir_env.emplace("ORVEL_FAKE_DIR", dir);
    }
    void TearDown() override
    {
        fake_dir_env.reset();
        path_env.reset();
        Temp_Dir_Test::TearDown();
    }

    // What the tool prints, byte for byte, in place of its default answer.
    void set_Answer(const std::string& tool, const std::string& text)
    {
        write_Text_File(path(tool + ".out"), text);
    }
    void set_Status(const std::string& tool, int status)
    {
        write_Text_File(path(tool + ".status"), std::to_string(status) + "\n");
    }

    // Every call of the tool so far, in order, each as its argument list.
    std::vector<Call> get_Calls(const std::string& tool) const
    {
        const std::string text = read_File(path(tool + ".calls"));
        std::vector<Call> calls;
        size_t position = 0;
        while (position < text.size()) {
            const size_t line_end = text.find('\n', position);
            if (line_end == std::string::npos)
                break;
            const unsigned long count = std::stoul(text.substr(position, line_end - position));
            position = line_end + 1;
            Call call;
            for (unsigned long i = 0; i < count && position < text.size(); ++i) {
                const size_t end = text.find('\0', position);
                call.push_back(text.substr(position, end - position));
                position = end == std::string::npos ? text.size() : end + 1;
            }
            calls.push_back(call);
        }
        return calls;
    }

private:
    std::optional<Scoped_Env> path_env;
    std::optional<Scoped_Env> fake_dir_env;
};
