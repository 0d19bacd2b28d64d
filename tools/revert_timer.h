#pragma once

// The revert of a tried change at its deadline, handed to systemd: a
// transient service, started at once, that waits for the deadline and then
// reverts, outliving the run that started it, its session and its terminal.
// A running service is kept across systemd's reloads, which netplan apply
// makes; a transient timer's service, waiting inactive, is not.

#include <string>
#include <vector>

namespace Revert_Timer {

// How start waits: for the service to run, or only for systemd to have
// queued its start (early in a boot, when the queue holds the caller).
enum Start_Wait { RUNNING, QUEUED };

// Starts the service NAME.service running command. False, with what
// systemd-run said, when it is not started (among them when a unit of that
// name is loaded already).
bool start(const std::string& name, const std::vector<std::string>& command, std::string* error,
           Start_Wait wait = RUNNING);

// Stops the service (one that waits for the deadline, or for the lock the
// caller holds). A service that is gone, having run, is no failure.
bool stop(const std::string& name, std::string* error);

// Sleeps until deadline, seconds since the epoch, measured on the clock that
// setting the time does not move.
void wait_Until(long long deadline);

} // namespace Revert_Timer
