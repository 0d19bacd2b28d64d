#pragma once

// The revert of a tried change at its deadline, handed to systemd: a
// transient timer and service that outlive the run that started them, its
// session and its terminal.

#include <string>
#include <vector>

namespace Revert_Timer {

// Starts the timer unit NAME.timer, which runs command as NAME.service
// seconds from now. False, with what systemd-run said, when it is not
// started.
bool start(const std::string& name, unsigned int seconds, const std::vector<std::string>& command,
           std::string* error);

// Stops the timer and its service (one waiting for the lock the caller
// holds). A unit that is gone, having run, is no failure.
bool stop(const std::string& name, std::string* error);

} // namespace Revert_Timer
