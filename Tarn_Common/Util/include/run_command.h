#pragma once

// Programs run with their arguments as given and no shell between: what
// they printed, apart, and how they ended.

#include <string>
#include <vector>

struct Command_Result {
    // The exit status; 128 + N when signal N ended it; -1 when it could
    // not be started.
    int status = -1;
    std::string out;
    std::string messages;
};

// Runs argv, the program looked up on PATH, its standard input on
// /dev/null, and waits for it. The descriptors in files become its
// descriptors 3, 4, ... (its /dev/fd/3, /dev/fd/4, ...). True when it ended
// with status 0.
bool run_Command(const std::vector<std::string>& argv, Command_Result* result,
                 const std::vector<int>& files = {});

// "ARGV failed: WHAT IT SAID" on one line, for a run that did not end with 0.
std::string get_Command_Failure(const std::vector<std::string>& argv, const Command_Result& result);
