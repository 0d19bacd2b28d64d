#include "change_revert.h"

#include "network.h"
#include "run_command.h"

#include <algorithm>

namespace Change_Revert {

namespace {

using Command = std::vector<std::string>;

// What a manager runs around the files' return.
struct Manager_Steps {
    std::vector<Command> before;
    std::vector<Command> after;
};

// Whether systemd runs the unit; "active" alone counts, as a unit that is
// starting has not read its files yet.
bool is_Running(const std::string& unit)
{
    Command_Result result;
    return run_Command({"systemctl", "is-active", unit}, &result) && result.out == "active\n";
}

// The services that read the manager's files as they start.
std::vector<std::string> get_Services(const std::string& manager)
{
    if (manager == Network::MANAGER_TYPE_STRING[Network::NETPLAN])
        return {"systemd-networkd.service", "NetworkManager.service"};
    if (manager == Network::MANAGER_TYPE_STRING[Network::IFUPDOWN])
        return {"networking.service"};
    return {"NetworkManager.service"};
}

Manager_Steps get_Steps(const Pending_Change::Record& record, Moment moment)
{
    const std::string manager = record.manager;
    if (moment == UNAPPLIED)
        return {};
    if (moment == AT_BOOT) {
        const std::vector<std::string> services = get_Services(manager);
        if (std::any_of(services.begin(), services.end(), is_Running))
            moment = NOW;
    }
    if (manager == Network::MANAGER_TYPE_STRING[Network::NETPLAN]) {
        if (moment == AT_BOOT)
            return {{}, {{"netplan", "generate"}}};
        return {{}, {{"netplan", "apply"}}};
    }
    if (moment == AT_BOOT)
        return {};
    if (manager == Network::MANAGER_TYPE_STRING[Network::IFUPDOWN]) {
        // Down under the tried stanza, so that what it started (a DHCP
        // client) stops with it, and up under the old one.
        return {{{"systemctl", "stop", "networking.service"}},
                {{"systemctl", "start", "networking.service"}}};
    }
    if (manager == Network::MANAGER_TYPE_STRING[Network::NETWORK_MANAGER] && !record.profile_uuid.empty()) {
        return {{},
                {{"nmcli", "connection", "reload"},
                 {"nmcli", "connection", "up", record.profile_uuid, "ifname", record.interface_name}}};
    }
    return {};
}

// Runs the commands in order, all of them; the first failure in error.
bool run_All(const std::vector<Command>& commands, std::string* error)
{
    bool all_done = true;
    for (const Command& command : commands) {
        Command_Result result;
        if (!run_Command(command, &result) && all_done) {
            *error = get_Command_Failure(command, result);
            all_done = false;
        }
    }
    return all_done;
}

} // namespace

bool revert(const Pending_Change::Record& record, Moment moment, std::vector<std::string>* changed,
            std::string* error)
{
    // Files that no retry can put back leave the manager alone: stopping
    // and starting it again would change nothing but cut the network.
    std::string conflict;
    if (!Pending_Change::check_Restorable(&conflict)) {
        *error = conflict + "; the change stays pending";
        return false;
    }
    const Manager_Steps steps = get_Steps(record, moment);
    std::string stop_error;
    const bool stopped = run_All(steps.before, &stop_error);
    std::string restore_error;
    const bool restored = Pending_Change::restore_Files(changed, &restore_error);
    std::string apply_error;
    const bool applied = run_All(steps.after, &apply_error);
    // Forgotten only once the manager has the old settings too: a failed
    // step is tried again with the rest.
    std::string discard_error;
    const bool forgotten = restored && stopped && applied && Pending_Change::discard(&discard_error);
    if (!restored)
        *error = restore_error + "; the change stays pending";
    else if (!stopped)
        *error = "the files are back, but " + stop_error + "; the change stays pending";
    else if (!applied)
        *error = "the files are back, but " + apply_error + "; the change stays pending";
    else if (!forgotten)
        *error = discard_error;
    return forgotten;
}

} // namespace Change_Revert
