#include "revert_timer.h"

#include "run_command.h"

namespace Revert_Timer {

bool start(const std::string& name, unsigned int seconds, const std::vector<std::string>& command,
           std::string* error)
{
    // systemd's default accuracy would let the timer fire up to a minute
    // late. Not --collect: systemd would unload the service while it waits
    // for its timer, which then finds nothing to start.
    std::vector<std::string> argv = {"systemd-run",
                                     "--quiet",
                                     "--unit=" + name,
                                     "--description=Revert of the network change tried with orvel-netcfg",
                                     "--on-active=" + std::to_string(seconds) + "s",
                                     "--timer-property=AccuracySec=100ms",
                                     "--"};
    argv.insert(argv.end(), command.begin(), command.end());
    Command_Result result;
    if (run_Command(argv, &result))
        return true;
    *error = get_Command_Failure(argv, result);
    return false;
}

bool stop(const std::string& name, std::string* error)
{
    // systemctl stops loaded units and answers 5 for ones not loaded; the
    // timer and service of a revert that has run are gone.
    constexpr int not_loaded = 5;
    const std::vector<std::string> argv = {"systemctl", "stop", name + ".timer", name + ".service"};
    Command_Result result;
    if (run_Command(argv, &result) || result.status == not_loaded)
        return true;
    *error = get_Command_Failure(argv, result);
    return false;
}

} // namespace Revert_Timer
