#include "revert_timer.h"

#include "run_command.h"

#include <cerrno>
#include <ctime>

namespace Revert_Timer {

bool start(const std::string& name, const std::vector<std::string>& command, std::string* error,
           Start_Wait wait)
{
    // --collect forgets the service once it has run, failed or not; a
    // service killed on the way (not stopped), by any signal, is started
    // again, and finds the change still pending: systemd takes the end by
    // SIGTERM, SIGHUP, SIGINT or SIGPIPE for a clean one unless told.
    std::vector<std::string> argv = {"systemd-run",
                                     "--quiet",
                                     "--collect",
                                     "--unit=" + name,
                                     "--description=Revert of the network change tried with orvel-netcfg",
                                     "--property=Restart=on-failure",
                                     "--property=RestartForceExitStatus=SIGTERM SIGHUP SIGINT SIGPIPE",
                                     "--property=RestartSec=2"};
    if (wait == QUEUED)
        argv.push_back("--no-block");
    argv.push_back("--");
    argv.insert(argv.end(), command.begin(), command.end());
    Command_Result result;
    if (run_Command(argv, &result))
        return true;
    *error = get_Command_Failure(argv, result);
    return false;
}

bool stop(const std::string& name, std::string* error)
{
    // systemctl stops a loaded unit and answers 5 for one not loaded.
    constexpr int not_loaded = 5;
    const std::vector<std::string> argv = {"systemctl", "stop", name + ".service"};
    Command_Result result;
    if (run_Command(argv, &result) || result.status == not_loaded)
        return true;
    *error = get_Command_Failure(argv, result);
    return false;
}

void wait_Until(long long deadline)
{
    const long long left = deadline - static_cast<long long>(time(nullptr));
    if (left <= 0)
        return;
    timespec end = {};
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += static_cast<time_t>(left);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
    }
}

} // namespace Revert_Timer
