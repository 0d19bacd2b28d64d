#pragma once

// Runs a probe program on the simulated board: one orvel-sandbox per call,
// built with the given launcher options, so that each case gets its own
// binds. The target defines ORVEL_SANDBOX_PATH.

#include "extra_command_handling.h"
#include "test_util.h"

#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct Sandbox_Run {
    int status = -1; // exit status, or 128 + the signal that killed it
    std::string out;
    std::string err;
};

// err_path: a file for the command's standard error.
inline Sandbox_Run run_In_Sandbox(const std::vector<std::string>& options,
                                  const std::vector<std::string>& command, const std::string& err_path)
{
    std::string line = get_Shell_Quoted(ORVEL_SANDBOX_PATH);
    for (const std::string& option : options)
        line += " " + get_Shell_Quoted(option);
    line += " --";
    for (const std::string& argument : command)
        line += " " + get_Shell_Quoted(argument);
    line += " 2>" + get_Shell_Quoted(err_path);
    Sandbox_Run run;
    int status = -1;
    run.out = run_Command(line, &status);
    run.err = read_File(err_path);
    if (status != -1)
        run.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return run;
}

// Not root and no user namespace: the launcher says skip (77); so do we.
#define SKIP_WITHOUT_SANDBOX(run)                                                                            \
    do {                                                                                                     \
        if ((run).status == 77 && geteuid() != 0)                                                            \
            GTEST_SKIP() << (run).err;                                                                       \
    } while (0)
