// orvel-netcfg: shows and changes the IPv4 settings of one interface through
// the network module, under whichever manager configures the host. Staged
// values live only in this process under NetworkManager and netplan, so one
// run sets the interface, stages every setting and applies them; then it
// waits until the interface's live state is what was asked. A tried change
// is recorded first and reverted, unless confirmed, by a systemd service
// that waits for its deadline, or early in the next boot.

#include "change_lock.h"
#include "change_revert.h"
#include "live_state.h"
#include "log.h"
#include "netcfg_options.h"
#include "network.h"
#include "pending_change.h"
#include "revert_timer.h"
#include "tool_output.h"
#include "unified_diff.h"
#include "unique_fd.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using namespace Netcfg_Options;

constexpr const char* program_name = "orvel-netcfg";
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;
constexpr unsigned int value_size = 128;
// How long a run waits for another one to finish; a revert that is due
// waits for the run that holds the lock, however long it takes.
constexpr unsigned int lock_wait_ms = 5000;
// A revert that failed (a full disk, a file in the way) is tried again
// after 2 s, then after twice as long each time, at most a minute apart.
constexpr unsigned int first_retry_s = 2;
constexpr unsigned int last_retry_s = 60;
constexpr const char* revert_unit_prefix = "orvel-netcfg-revert-";

const char help_text[] = R"(Usage: orvel-netcfg [--interface NAME] [--json] [SETTING=VALUE...]
       orvel-netcfg [--interface NAME] [--wait SECONDS | --no-wait] [--json] SETTING=VALUE...
       orvel-netcfg [--interface NAME] --try [SECONDS] [--wait SECONDS] [--json] SETTING=VALUE...
       orvel-netcfg --confirm | --cancel [--json]
       orvel-netcfg [--interface NAME] --dry-run [--json] SETTING=VALUE...

Shows and changes the IPv4 settings of one network interface under the
network manager that configures the host: netplan, ifupdown or
NetworkManager.

With no settings it shows the interface's six settings as configured and
its live state: the addresses on it and the default routes through it. The
manager in charge is named on standard error (the log line "Interface: ...,
Manager Type: ..."). With settings it stages each one, applies them all at
once (netplan apply, a restart of ifupdown's networking service, or a
reapply of the NetworkManager device, the profile brought up on it when it
is not the one active there), waits until the live state is what was asked
(static: the address with its prefix on the interface and, with a gateway,
the default route through it; DHCP: an address leased by DHCP) and shows
the settings as the configuration now holds them beside the live state.

The manager in charge is decided for the interface asked: a netplan file that
defines it, else its ifupdown stanza, else the profile of it made here or the
one NetworkManager uses for it, else /etc/netplan/01-netcfg.yaml when it
exists (it gets the interface added). When the host has no configuration
for the interface yet, one is created first: a DHCP profile when
NetworkManager runs, otherwise the netplan document /etc/netplan/01-netcfg.yaml
with the interface on DHCP.

Under ifupdown the file is the one where ifupdown finds the interface:
/etc/network/interfaces.d/NAME, else /etc/network/interfaces and the files it
includes. Only the interface's "iface NAME inet" stanza changes, and each
setting is written at once (the mode last), once ifquery and a dry run of ifup
accept the new file. A change that cannot be made there (no such stanza,
several, a method other than static or dhcp, a file ifupdown rejects) is
refused with the reason, and the file stays as it was. A networking service
that does not restart fails the run.

Under netplan the document is the one of netplan's files (/lib/netplan,
/etc/netplan, /run/netplan) that defines the interface, such as a cloud
image's 50-cloud-init.yaml, else /etc/netplan/01-netcfg.yaml; a definition
merged from several files, or one outside /etc/netplan, is refused. The
definition read and changed in it is the one netplan applies to the
interface: the ethernet whose set-name or matched name is the interface's,
else the bridge, bond, VLAN or other device of its name, else the ethernet
keyed by its name (added when missing). Only the lines of the changed
settings change (comments and every other byte stay), once "netplan
generate" accepts it. A change netplan would reject or that could reach another device (the
interface defined twice, an entry keyed by its name that matches by MAC
address or a pattern, another interface holding the IPv4 default route, a
document with aliases or a key written twice) is refused with the reason,
and the document stays as it was.

Under NetworkManager the profile read and changed is the one NetworkManager
uses for the interface, whatever its name: the stored profile active on it,
else one bound to it by interface name or MAC address, addressed by its UUID.
A profile of its own is created only when there is none. A client call that
fails fails the run with what nmcli said.

Options:
  -i, --interface NAME  the interface (default eth0): 1 to 15 characters
                        without "/", ":" or white space, not "." or "..",
                        not beginning with "-" (the tools it is handed to
                        would read it as an option)
  --wait SECONDS        how long a change waits for the live state (default
                        30; 0 or --no-wait: not at all)
  --try [SECONDS]       change the settings, and put them back unless
                        --confirm follows within SECONDS (default 120), even
                        when this session is cut off or the host reboots
  --confirm             keep the change tried with --try
  --cancel              revert the change tried with --try now
  --dry-run             change nothing: show the diff of every file the
                        change would write and the commands it would run
  --json                the results as one JSON object (see the manual page),
                        bad usage and this text too
  -h, --help            this text

Settings, each one argument:
  mode=dhcp|static
  address=A.B.C.D  netmask=A.B.C.D  gateway=A.B.C.D
  dns1=A.B.C.D     dns2=A.B.C.D     (nothing after "=" clears a name server)
Addresses are dotted-decimal IPv4: four numbers from 0 to 255 without leading
zeros; a netmask has its one bits first (255.255.255.0, not 255.255.0.255).
ifupdown's files keep no name servers; under netplan the gateway is the
document's default route. The mode shown is dhcp, static, manual (ifupdown's
manual method) or disabled (no IPv4: IPv6 settings alone, IPv4 disabled in
the profile); the last two show no address. Where a DHCP or static
configuration holds no address, mask or gateway, the live ones of the default
route show for the interface it goes through; another interface, or any while
there is no default route, shows an address and gateway of 0.0.0.0. A change
never writes them.

A tried change is recorded in /var/lib/orvel-netcfg before it is made, with
a copy of the managers' files; a systemd service puts every file back and has
the manager apply them again at the deadline, and a unit does the same early
in the next boot, before the managers start. While a change is pending, no
other may be made. One orvel-netcfg runs at a time: another waits up to 5 s,
then fails.

Output: the settings alone on standard output, "NAME: VALUE" a line, then
"live address:" and "live gateway:"; with --dry-run the diffs and the
commands; messages, the network module's log lines and its plain line
"Config File Load Error" on standard error. A closed standard input, output
or error is opened on /dev/null first.

Example:
  orvel-netcfg --interface eth0 --try 60 mode=static address=192.0.2.20 \
      netmask=255.255.255.0 gateway=192.0.2.1 dns1=1.1.1.1 dns2=
  orvel-netcfg --confirm

Exit status: 0 done; 1 a setting could not be staged, written or applied
(the reason is shown: a refused change, or what the manager's command said
when it failed), or read back, the live state differs from what was asked
when the wait ends, a change is pending or none is, another run holds the
lock, or standard output could not be written (a full disk, or a reader
that went away before the last line, as it may with "| head -1"; settings
given were applied all the same, and the message says so); 2 bad usage, an
invalid interface name or an invalid value.
)";

// What the run found and did: printed as one JSON object with --json, as
// lines otherwise.
struct Run {
    explicit Run(const Options& given) : options(given) {}

    const Options& options;
    Json report = Json::object();
    // The change tried with --try that is pending, if any.
    bool pending = false;
    Pending_Change::Record record;
    // With --revert-due, the unit of the change whose deadline it waited for.
    std::string due_unit;
    // The window of a tried change counts from the command's start.
    long long started = time(nullptr);
    // Whether the staged settings went to the manager's apply.
    bool apply_reached = false;
    // Whether the files took the change, before the manager acted on it.
    bool written = false;
    // Whether the run found the pending change overdue, and reverted it.
    bool overdue_reverted = false;
};

int fail(Run& run, int status, const std::string& message)
{
    fflush(stdout);
    fprintf(stderr, "%s: %s\n", program_name, message.c_str());
    if (!run.report.contains("error"))
        run.report["error"] = message;
    return status;
}

std::string get_Time_Text(long long seconds)
{
    const time_t time = static_cast<time_t>(seconds);
    tm local = {};
    char text[64] = {};
    localtime_r(&time, &local);
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    return text;
}

std::string get_Self_Path()
{
    char path[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : "/usr/bin/orvel-netcfg";
}

// The mode a read found, by its byte.
const char* get_Mode_Text(uint8_t mode)
{
    switch (mode) {
    case Network::DHCP:
        return "dhcp";
    case Network::MANUAL:
        return "manual";
    case Network::DISABLED:
        return "disabled";
    default:
        return "static";
    }
}

// Each setting as the configuration holds it, into the report's
// "configured"; false when one cannot be read (the module has logged why,
// or says it here).
bool read_Settings(Run& run)
{
    Json configured = Json::object();
    bool all_read = true;
    for (const Setting_Name& setting : setting_names) {
        char value[value_size] = {};
        std::string error;
        if (Network::get_Config(setting.type, value, sizeof value, &error) != 0) {
            configured[setting.name] = nullptr;
            if (!error.empty())
                fail(run, exit_failure, std::string("cannot read ") + setting.name + ": " + error);
            all_read = false;
        } else if (setting.type == Network::MODE) {
            configured[setting.name] = get_Mode_Text(static_cast<uint8_t>(value[0]));
        } else {
            configured[setting.name] = value;
        }
    }
    run.report["configured"] = configured;
    return all_read;
}

Json get_Live_Json(const Live_State::State& state)
{
    Json addresses = Json::array();
    for (const Live_State::Address& address : state.addresses)
        addresses.push_back({{"address", address.address},
                             {"prefix_length", address.prefix_length},
                             {"dynamic", address.dynamic}});
    Json routes = Json::array();
    for (const Live_State::Route& route : state.default_routes)
        routes.push_back({{"gateway", route.gateway.empty() ? Json(nullptr) : Json(route.gateway)},
                          {"metric", route.metric},
                          {"dhcp", route.dhcp}});
    return {{"addresses", addresses}, {"default_routes", routes}};
}

// The interface's live state into the report's "live"; an interface that
// is configured but not there (a NIC unplugged) has none, which the report
// says in "live_error".
void read_Live(Run& run)
{
    Live_State::State state;
    std::string error;
    if (Live_State::read(run.options.interface_name, &state, &error)) {
        run.report["live"] = get_Live_Json(state);
        return;
    }
    run.report["live"] = nullptr;
    run.report["live_error"] = error;
}

// The live address, mask and gateway, which stand in where a configuration
// holds none (DHCP); their own log line is of no interest here.
void read_Default_Route()
{
    set_Info_Log(false);
    Network::update_Default_IP_Info();
    set_Info_Log(true);
}

unsigned int get_Prefix_Length(const std::string& netmask)
{
    in_addr mask{};
    if (inet_pton(AF_INET, netmask.c_str(), &mask) != 1)
        return 0;
    return static_cast<unsigned int>(__builtin_popcount(mask.s_addr));
}

const Setting* find_Setting(const Options& options, Network::CONFIG_TYPE type)
{
    for (const Setting& setting : options.settings) {
        if (setting.type == type)
            return &setting;
    }
    return nullptr;
}

// Why addressing asked of an interface that stays on DHCP is refused, or
// nothing: no manager applies it there, so it would show as taken and
// never take effect. Clearing a value is no such ask.
std::string get_Dhcp_Refusal(const Run& run)
{
    if (find_Setting(run.options, Network::MODE) != nullptr)
        return "";
    const Setting* asked = nullptr;
    for (const Network::CONFIG_TYPE type : {Network::IP_ADDRESS, Network::SUBNETMASK, Network::GATEWAY}) {
        const Setting* setting = find_Setting(run.options, type);
        if (asked == nullptr && setting != nullptr && !setting->value.empty())
            asked = setting;
    }
    char mode[value_size] = {};
    std::string error;
    if (asked == nullptr || Network::get_Config(Network::MODE, mode, sizeof mode, &error) != 0 ||
        static_cast<uint8_t>(mode[0]) != Network::DHCP)
        return "";
    return std::string("cannot set ") + get_Setting_Name(asked->type) + ": " + run.options.interface_name +
           " is on DHCP, where it takes no effect; give mode=static with it";
}

// What the live state must show for the settings now configured. Under
// netplan the configured gateway is the live one: only a gateway given
// here is looked for.
Live_State::Expected get_Expected(const Run& run, Network::MANAGER_TYPE manager)
{
    const Json& configured = run.report["configured"];
    Live_State::Expected expected;
    expected.dhcp = configured["mode"] == "dhcp";
    if (expected.dhcp)
        return expected;
    expected.address = configured["address"].is_string() ? configured["address"].get<std::string>() : "";
    expected.prefix_length =
        get_Prefix_Length(configured["netmask"].is_string() ? configured["netmask"].get<std::string>() : "");
    const Setting* gateway = find_Setting(run.options, Network::GATEWAY);
    if (gateway != nullptr)
        expected.gateway = gateway->value;
    else if (manager != Network::NETPLAN && configured["gateway"].is_string())
        expected.gateway = configured["gateway"].get<std::string>();
    if (expected.gateway == "0.0.0.0")
        expected.gateway.clear();
    return expected;
}

// Waits for the live state the configuration asks for; false, with the
// difference, when the wait ends without it.
bool verify_Live(Run& run, Network::MANAGER_TYPE manager)
{
    if (run.options.wait_seconds == 0) {
        run.report["verified"] = nullptr;
        read_Live(run);
        return true;
    }
    Live_State::State state;
    std::string difference;
    const bool matched = Live_State::wait_For(run.options.interface_name, get_Expected(run, manager),
                                              run.options.wait_seconds, &state, &difference);
    run.report["live"] = get_Live_Json(state);
    run.report["verified"] = matched;
    if (matched)
        return true;
    run.report["difference"] = difference;
    fail(run, exit_failure,
         "after " + std::to_string(run.options.wait_seconds) +
             " s the live state is not what was asked: " + difference);
    return false;
}

// The netplan update prints its one plain line, "Config File Load Error", on
// standard output for the module's callers that look for it there. Here
// standard output holds the results alone, so during the call it is standard
// error, and the line reaches it as it is.
bool apply_Staged_Settings(std::string* error, const std::function<void()>& written)
{
    fflush(stdout);
    const Unique_Fd results(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
    const bool moved = results.is_Valid() && dup2(STDERR_FILENO, STDOUT_FILENO) == STDOUT_FILENO;
    const bool applied = Network::set_Config_Apply(error, written);
    fflush(stdout);
    if (moved) {
        dup2(results.get(), STDOUT_FILENO);
        // A failed write of that line was one of standard error's.
        clearerr(stdout);
    }
    return applied;
}

// The settings in the order they are staged: the mode last, as ifupdown's
// files take a static method only once the stanza holds an address.
std::vector<Setting> get_Staging_Order(std::vector<Setting> settings)
{
    std::stable_partition(settings.begin(), settings.end(),
                          [](const Setting& setting) { return setting.type != Network::MODE; });
    return settings;
}

// A tried change's files as it wrote them, so that its revert undoes it
// alone; without them the revert puts every file back whole.
void note_Tried(const Run& run)
{
    std::string error;
    if (run.options.action == TRY && !Pending_Change::note_Tried(&error))
        fprintf(stderr, "%s: %s; a revert puts the files back as they were before the change\n", program_name,
                error.c_str());
}

std::vector<std::pair<Network::CONFIG_TYPE, std::string>> get_Preview_Settings(const Options& options);

// The settings set all or none; the one refused is named with those taken
// before it.
bool apply_Settings(Run& run)
{
    run.apply_reached = false;
    const std::vector<Setting> staged = get_Staging_Order(run.options.settings);
    int refused = -1;
    std::string error;
    if (Network::set_Config(get_Preview_Settings(run.options), &refused, &error) != 0) {
        std::string accepted;
        for (int i = 0; i < refused; ++i)
            accepted += (accepted.empty() ? "" : ", ") + std::string(get_Setting_Name(staged[i].type));
        const std::string name =
            refused < 0 ? std::string("the settings") : get_Setting_Name(staged[refused].type);
        fail(run, exit_failure,
             "cannot set " + name + ": " + error + "; nothing was applied" +
                 (accepted.empty() ? "" : " (taken before it: " + accepted + ")"));
        return false;
    }
    run.apply_reached = true;
    // Noted before the manager acts: a run killed while it applies (the
    // session the change cuts off) leaves what others do meanwhile theirs.
    if (!apply_Staged_Settings(&error, [&run] {
            run.written = true;
            note_Tried(run);
        })) {
        fail(run, exit_failure, "cannot apply the settings: " + error);
        return false;
    }
    return true;
}

Json get_Pending_Json(const Pending_Change::Record& record)
{
    return {{"interface", record.interface_name},
            {"manager", record.manager},
            {"started", get_Time_Text(record.started)},
            {"reverts_at", get_Time_Text(record.deadline)},
            {"unit", record.unit}};
}

std::vector<std::string> get_Revert_Command() { return {get_Self_Path(), "--revert-due"}; }

// A revert that a run could not finish stays with a revert service, which
// tries it again until it succeeds: the one that waits for the deadline
// still, or one started for it (a unit of that name that is loaded already
// is that one).
void hand_Over(const Pending_Change::Record& record, Revert_Timer::Start_Wait wait = Revert_Timer::RUNNING)
{
    Pending_Change::Record still;
    std::string ignored;
    if (Pending_Change::find(&still, &ignored) && still.unit == record.unit)
        Revert_Timer::start(record.unit, get_Revert_Command(), &ignored, wait);
}

// The reverted files into the report. The revert service of the change is
// stopped only once the revert is done: a run killed on the way leaves it
// to that service.
int revert(Run& run, const Pending_Change::Record& record, Change_Revert::Moment moment)
{
    std::vector<std::string> changed;
    std::string error;
    const bool reverted = Change_Revert::revert(record, moment, &changed, &error);
    run.report["reverted"] = changed;
    if (!reverted) {
        hand_Over(record);
        return fail(run, exit_failure, "the revert of the tried change failed: " + error);
    }
    std::string ignored;
    Revert_Timer::stop(record.unit, &ignored);
    run.pending = false;
    run.report["pending"] = nullptr;
    return 0;
}

// A change past its deadline whose timer has not reverted it (a run killed
// before it started the timer, a timer lost): reverted by the run that
// finds it, as the timer would have. A confirmation comes too late for it.
// A dry run changes nothing: it says so, and how to revert it.
bool settle_Overdue(Run& run)
{
    if (!run.pending || time(nullptr) < run.record.deadline)
        return true;
    if (run.options.action == DRY_RUN) {
        fprintf(stderr,
                "%s: the change of %s tried at %s was not confirmed by %s and is not reverted yet: "
                "revert it with orvel-netcfg --cancel\n",
                program_name, run.record.interface_name.c_str(), get_Time_Text(run.record.started).c_str(),
                get_Time_Text(run.record.deadline).c_str());
        return true;
    }
    if (revert(run, run.record, Change_Revert::NOW) != 0)
        return false;
    run.overdue_reverted = true;
    fprintf(stderr, "%s: the change of %s tried at %s was not confirmed by %s: reverted\n", program_name,
            run.record.interface_name.c_str(), get_Time_Text(run.record.started).c_str(),
            get_Time_Text(run.record.deadline).c_str());
    return true;
}

std::string get_Pending_Message(const Pending_Change::Record& record)
{
    return "a change of " + record.interface_name + " tried with --try is pending until " +
           get_Time_Text(record.deadline) +
           ": keep it with orvel-netcfg --confirm or revert it with --cancel";
}

// The pending change into the report; false, with the reason, when its
// record cannot be read or an overdue one cannot be reverted.
bool note_Pending(Run& run)
{
    std::string error;
    run.pending = Pending_Change::find(&run.record, &error);
    run.report["pending"] = run.pending ? get_Pending_Json(run.record) : Json(nullptr);
    if (!error.empty()) {
        fail(run, exit_failure, error);
        return false;
    }
    const bool due = run.options.action == REVERT_DUE || run.options.action == REVERT_AT_BOOT;
    return due || settle_Overdue(run);
}

// The manager in charge, and its file or profile, as the module finds them.
struct In_Charge {
    Network::MANAGER_TYPE manager = Network::UNKNOWN;
    std::string location;
    std::string file;
    std::string profile_uuid;
    // Why there is none.
    std::string error;
};

// The manager in charge and its file or profile into the report.
In_Charge note_Manager(Run& run)
{
    In_Charge found;
    found.manager = Network::find_Manager(&found.location, &found.error, &found.file, &found.profile_uuid);
    run.report["manager"] =
        found.manager == Network::UNKNOWN ? Json(nullptr) : Json(Network::MANAGER_TYPE_STRING[found.manager]);
    run.report["location"] = found.location.empty() ? Json(nullptr) : Json(found.location);
    return found;
}

void set_Interface(Run& run)
{
    Network::set_Interface_Name(run.options.interface_name.c_str());
    run.report["interface"] = run.options.interface_name;
}

int show(Run& run)
{
    set_Interface(run);
    note_Manager(run);
    const bool all_read = read_Settings(run);
    read_Live(run);
    return all_read ? 0 : exit_failure;
}

// Applies the settings, shows what the configuration now holds and waits
// for the live state.
bool change_Settings(Run& run)
{
    if (!apply_Settings(run))
        return false;
    // What the manager has made of them, not what the host had before.
    read_Default_Route();
    const Network::MANAGER_TYPE manager = note_Manager(run).manager;
    if (!read_Settings(run))
        return false;
    return verify_Live(run, manager);
}

// The files in the watched directories that were not among watched: a
// first configuration that detection made for the interface.
std::vector<std::string> get_Made_Files(const std::vector<std::string>& watched)
{
    std::vector<std::string> made;
    for (const std::string& file : Pending_Change::get_Watched_Files()) {
        if (std::find(watched.begin(), watched.end(), file) == watched.end())
            made.push_back(file);
    }
    return made;
}

// A refused change takes back the netplan document that detection made for
// it, which is all its making did; NetworkManager has read a profile made
// for it, which stays with what it has.
void remove_Made_Files(const std::vector<std::string>& made, Network::MANAGER_TYPE manager)
{
    if (manager != Network::NETPLAN)
        return;
    for (const std::string& file : made)
        unlink(file.c_str());
}

int change(Run& run)
{
    if (run.pending)
        return fail(run, exit_failure, get_Pending_Message(run.record));
    const std::vector<std::string> watched = Pending_Change::get_Watched_Files();
    set_Interface(run);
    const std::string refusal = get_Dhcp_Refusal(run);
    if (refusal.empty() && change_Settings(run))
        return 0;
    if (!refusal.empty())
        fail(run, exit_failure, refusal + "; nothing was applied");
    if (!run.written) {
        std::string location;
        std::string error;
        remove_Made_Files(get_Made_Files(watched), Network::find_Manager(&location, &error));
    }
    return exit_failure;
}

std::vector<std::pair<Network::CONFIG_TYPE, std::string>> get_Preview_Settings(const Options& options)
{
    std::vector<std::pair<Network::CONFIG_TYPE, std::string>> settings;
    for (const Setting& setting : get_Staging_Order(options.settings))
        settings.emplace_back(setting.type, setting.value);
    return settings;
}

// Why the preview refused the change, in the words of a real run: the
// setting named when one alone was refused.
std::string get_Refusal(const Options& options, const Network::Change_Preview& preview,
                        const std::string& error)
{
    const std::vector<Setting> staged = get_Staging_Order(options.settings);
    if (preview.refused_setting < 0 || preview.refused_setting >= static_cast<int>(staged.size()))
        return error;
    const Setting& refused = staged[static_cast<size_t>(preview.refused_setting)];
    return std::string("cannot set ") + get_Setting_Name(refused.type) + ": " + error;
}

// How a tried change that failed is reverted: a change refused before the
// manager applied anything, or one whose apply failed with every file as
// it was, has nothing live to undo, so the files alone go back.
Change_Revert::Moment get_Failed_Try_Moment(const Run& run)
{
    if (!run.apply_reached)
        return Change_Revert::UNAPPLIED;
    if (run.report.contains("verified"))
        return Change_Revert::NOW;
    bool changes = true;
    std::string ignored;
    Pending_Change::has_Changes(&changes, &ignored);
    return changes ? Change_Revert::NOW : Change_Revert::UNAPPLIED;
}

int try_Change(Run& run)
{
    if (run.pending)
        return fail(run, exit_failure, get_Pending_Message(run.record));
    // A default configuration made for the interface is part of the change:
    // a refusal, and the revert, remove it.
    const std::vector<std::string> watched = Pending_Change::get_Watched_Files();
    set_Interface(run);
    const In_Charge found = note_Manager(run);
    const std::vector<std::string> made = get_Made_Files(watched);
    if (found.manager == Network::UNKNOWN)
        return fail(run, exit_failure, found.error.empty() ? "no network manager found" : found.error);
    Pending_Change::Record record;
    record.interface_name = run.options.interface_name;
    record.manager = Network::MANAGER_TYPE_STRING[found.manager];
    record.profile_uuid = found.profile_uuid;
    record.started = run.started;
    record.deadline = record.started + run.options.try_seconds;
    record.unit = revert_unit_prefix + std::to_string(record.started) + "-" + std::to_string(getpid());
    std::string error;
    // The file in charge is saved with the rest (ifupdown may include one
    // from elsewhere in /etc/network).
    const std::vector<std::string> extra = {found.file};
    // A change the manager would refuse is refused before anything is
    // recorded or started, with the reason a real run gives.
    Network::Change_Preview preview;
    const std::string refusal = get_Dhcp_Refusal(run);
    if (!refusal.empty()) {
        remove_Made_Files(made, found.manager);
        return fail(run, exit_failure, refusal + "; nothing was tried");
    }
    if (!Network::get_Change_Preview(get_Preview_Settings(run.options), &preview, &error)) {
        remove_Made_Files(made, found.manager);
        return fail(run, exit_failure, get_Refusal(run.options, preview, error) + "; nothing was tried");
    }
    if (!Pending_Change::save(record, extra, made, &error))
        return fail(run, exit_failure, "cannot record the change, so it was not made: " + error);
    if (!Revert_Timer::start(record.unit, get_Revert_Command(), &error)) {
        std::string ignored;
        Pending_Change::discard(&ignored);
        return fail(run, exit_failure, "cannot schedule the revert, so the change was not made: " + error);
    }
    run.report["pending"] = get_Pending_Json(record);
    if (change_Settings(run))
        return 0;
    // A change that failed or did not come up is not left for the timer.
    if (revert(run, record, get_Failed_Try_Moment(run)) == 0)
        fprintf(stderr, "%s: the tried change was reverted at once\n", program_name);
    return exit_failure;
}

// --confirm and --cancel: the pending change kept or reverted. The revert
// service goes last: killed before, a cancel leaves it to revert, a
// confirmation leaves it nothing to find.
int end_Pending(Run& run)
{
    // An overdue change is reverted by then, as a cancel asks.
    if (run.options.action == CANCEL && run.overdue_reverted)
        return 0;
    if (!run.pending)
        return fail(run, exit_failure, "no change tried with --try is pending");
    run.report["interface"] = run.record.interface_name;
    if (run.options.action == CANCEL)
        return revert(run, run.record, Change_Revert::NOW);
    std::string error;
    if (!Pending_Change::discard(&error))
        return fail(run, exit_failure, error);
    if (!Revert_Timer::stop(run.record.unit, &error))
        fprintf(stderr, "%s: the revert service stays, with nothing left to revert: %s\n", program_name,
                error.c_str());
    run.report["pending"] = nullptr;
    run.report["confirmed"] = true;
    return 0;
}

void say_Reverted(const Pending_Change::Record& record)
{
    fprintf(stderr, "%s: the change of %s tried at %s was not confirmed: reverted\n", program_name,
            record.interface_name.c_str(), get_Time_Text(record.started).c_str());
}

// Run early at boot: a change confirmed or cancelled meanwhile is no
// longer pending, which is no failure. A revert that cannot be finished
// now goes to a revert service, queued only, as the boot waits for this
// unit.
int revert_At_Boot(Run& run)
{
    if (!run.pending)
        return 0;
    run.report["interface"] = run.record.interface_name;
    std::vector<std::string> changed;
    std::string error;
    const bool reverted = Change_Revert::revert(run.record, Change_Revert::AT_BOOT, &changed, &error);
    run.report["reverted"] = changed;
    if (!reverted) {
        hand_Over(run.record, Revert_Timer::QUEUED);
        return fail(run, exit_failure, "the revert of the tried change failed: " + error);
    }
    run.pending = false;
    run.report["pending"] = nullptr;
    say_Reverted(run.record);
    return 0;
}

// A dry run while a change is pending: one whose deadline has passed was
// reported by settle_Overdue, and a real run would revert it first; any
// other makes a real run refuse.
bool is_Blocked_By_Pending(const Run& run) { return run.pending && time(nullptr) < run.record.deadline; }

int dry_Run(Run& run)
{
    const In_Charge found = note_Manager(run);
    if (found.manager == Network::UNKNOWN)
        return fail(run, exit_failure, found.error);
    set_Interface(run);
    const std::string refusal = get_Dhcp_Refusal(run);
    if (!refusal.empty())
        return fail(run, exit_failure, "the change would be refused: " + refusal);
    Network::Change_Preview preview;
    std::string error;
    const bool accepted = Network::get_Change_Preview(get_Preview_Settings(run.options), &preview, &error);
    Json files = Json::array();
    for (const Network::File_Change& file : preview.files) {
        std::string diff;
        std::string diff_error;
        if (!get_Unified_Diff(file.path, file.exists, file.old_text, file.new_text, &diff, &diff_error))
            return fail(run, exit_failure, diff_error);
        files.push_back({{"path", file.path}, {"exists", file.exists}, {"diff", diff}});
    }
    if (accepted && is_Blocked_By_Pending(run)) {
        error = get_Pending_Message(run.record);
        preview.refused_setting = -1;
    }
    const bool refused = !accepted || is_Blocked_By_Pending(run);
    run.report["preview"] = {{"accepted", !refused}, {"files", files}, {"commands", preview.commands}};
    if (refused)
        return fail(run, exit_failure,
                    "the change would be refused: " + get_Refusal(run.options, preview, error));
    return 0;
}

int run_Action(Run& run)
{
    if (!note_Pending(run))
        return exit_failure;
    switch (run.options.action) {
    case SHOW:
        return show(run);
    case CHANGE:
        return change(run);
    case TRY:
        return try_Change(run);
    case CONFIRM:
    case CANCEL:
        return end_Pending(run);
    case DRY_RUN:
        return dry_Run(run);
    case REVERT_AT_BOOT:
        return revert_At_Boot(run);
    case REVERT_DUE:
        // Run by revert_Until_Done, with the lock it takes for each try.
        break;
    }
    return exit_usage;
}

std::string get_Text(const Json& value) { return value.is_string() ? value.get<std::string>() : ""; }

void print_Settings(Result_Output& results, const Json& report)
{
    if (!report.contains("configured"))
        return;
    results.print("interface: %s\n", get_Text(report["interface"]).c_str());
    for (const Setting_Name& setting : setting_names) {
        const Json& value = report["configured"][setting.name];
        if (value.is_null())
            results.print("%s: (cannot be read)\n", setting.name);
        else
            results.print("%s:%s%s\n", setting.name, get_Text(value).empty() ? "" : " ",
                          get_Text(value).c_str());
    }
}

void print_Live(Result_Output& results, const Json& report)
{
    if (report.contains("live_error")) {
        results.print("live address: (%s)\nlive gateway:\n", get_Text(report["live_error"]).c_str());
        return;
    }
    if (!report.contains("live") || report["live"].is_null())
        return;
    std::string addresses;
    for (const Json& address : report["live"]["addresses"]) {
        addresses += (addresses.empty() ? "" : ", ") + address["address"].get<std::string>() + "/" +
                     std::to_string(address["prefix_length"].get<unsigned int>()) +
                     (address["dynamic"].get<bool>() ? " (leased)" : "");
    }
    std::string gateways;
    for (const Json& route : report["live"]["default_routes"]) {
        const std::string gateway =
            route["gateway"].is_string() ? route["gateway"].get<std::string>() : "on-link";
        gateways += (gateways.empty() ? "" : ", ") + gateway;
    }
    results.print("live address:%s%s\n", addresses.empty() ? "" : " ", addresses.c_str());
    results.print("live gateway:%s%s\n", gateways.empty() ? "" : " ", gateways.c_str());
}

void print_Lines(Result_Output& results, const Json& report)
{
    print_Settings(results, report);
    print_Live(results, report);
    if (report.contains("preview")) {
        for (const Json& file : report["preview"]["files"])
            results.print("%s", file["diff"].get<std::string>().c_str());
        for (const Json& command : report["preview"]["commands"])
            results.print("would run: %s\n", command.get<std::string>().c_str());
    }
    if (report.contains("reverted")) {
        for (const Json& path : report["reverted"])
            results.print("put back: %s\n", path.get<std::string>().c_str());
    }
    if (report.contains("pending") && report["pending"].is_object())
        results.print("pending: reverts at %s unless confirmed with orvel-netcfg --confirm\n",
                      get_Text(report["pending"]["reverts_at"]).c_str());
    if (report.contains("confirmed"))
        results.print("confirmed: the tried change stays\n");
}

// The status of a run that has written its results: a write of them that
// failed (a full disk, a reader gone as after "| head -1") fails the run.
int get_Written_Status(Result_Output& results, int status, bool applied)
{
    std::string reason;
    if (results.is_Written(&reason))
        return status;
    fprintf(stderr, "%s: cannot write to standard output: %s%s\n", program_name, reason.c_str(),
            applied ? " (the settings were applied)" : "");
    return exit_failure;
}

int print_Report(Result_Output& results, const Run& run, int status)
{
    if (run.options.json) {
        Json report = run.report;
        report["status"] = status;
        // Files and tools may give bytes that are no UTF-8 (a path, a
        // value); JSON text cannot hold them: they become U+FFFD.
        results.print("%s\n", report.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
    } else {
        print_Lines(results, run.report);
    }
    const bool applied = run.options.action == CHANGE || run.options.action == TRY;
    return get_Written_Status(results, status, applied && status == 0);
}

// The revert's service, started before the change is made, sleeps until
// the change's deadline without the lock, which the change and a
// confirmation take meanwhile.
void wait_For_Deadline(Run& run)
{
    Pending_Change::Record record;
    std::string error;
    if (!Pending_Change::find(&record, &error))
        return;
    run.due_unit = record.unit;
    Revert_Timer::wait_Until(record.deadline);
}

bool take_Lock(Change_Lock* lock, const Options& options, std::string* error)
{
    // A dry run writes nothing, not even the lock: where no run has made it,
    // no run holds it.
    if (options.action == DRY_RUN && access(Pending_Change::lock_path, F_OK) != 0 && errno == ENOENT)
        return true;
    if (mkdir(Pending_Change::state_directory, 0700) != 0 && errno != EEXIST) {
        *error = std::string("cannot make ") + Pending_Change::state_directory + ": " + strerror(errno);
        return false;
    }
    const bool due = options.action == REVERT_DUE || options.action == REVERT_AT_BOOT;
    return lock->take(Pending_Change::lock_path, due ? Change_Lock::forever : lock_wait_ms, error);
}

// One try of the revert service's; false when it is to be tried again.
bool revert_Once(Run& run, int* status, bool* told)
{
    Change_Lock lock;
    std::string error;
    if (!take_Lock(&lock, run.options, &error)) {
        *status = fail(run, exit_failure, error);
        return true;
    }
    *status = exit_failure;
    if (!note_Pending(run))
        return true;
    // A change confirmed, cancelled or reverted meanwhile, or another one
    // tried since, is not this service's.
    *status = 0;
    if (!run.pending || run.record.unit != run.due_unit)
        return true;
    run.report["interface"] = run.record.interface_name;
    std::vector<std::string> changed;
    const bool reverted = Change_Revert::revert(run.record, Change_Revert::NOW, &changed, &error);
    for (const std::string& path : changed)
        run.report["reverted"].push_back(path);
    if (reverted) {
        run.pending = false;
        run.report["pending"] = nullptr;
        say_Reverted(run.record);
        return true;
    }
    // Every step was done but forgetting the change: nothing is left to try
    // again.
    Pending_Change::Record still;
    std::string ignored;
    if (!Pending_Change::find(&still, &ignored)) {
        *status = fail(run, exit_failure, "the revert of the tried change failed: " + error);
        return true;
    }
    if (!*told)
        fprintf(stderr,
                "%s: the revert of the tried change failed: %s; it is tried again until it succeeds\n",
                program_name, error.c_str());
    *told = true;
    return false;
}

// The revert service, once its deadline has come: reverts the change it was
// started for, and a revert that fails (a full disk, a file in the way)
// again and again until it succeeds, without the lock between tries. The
// failure is told once.
int revert_Until_Done(Run& run)
{
    run.report["reverted"] = Json::array();
    bool told = false;
    int status = 0;
    for (unsigned int delay = first_retry_s; !revert_Once(run, &status, &told);
         delay = std::min(delay * 2, last_retry_s))
        Revert_Timer::wait_Until(static_cast<long long>(time(nullptr)) + delay);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything is opened: no file of the module's may become one of them.
    if (!set_Standard_Descriptors_Open()) {
        fprintf(stderr, "%s: cannot open /dev/null: %s\n", program_name, strerror(errno));
        return exit_failure;
    }
    if (!set_Broken_Pipe_As_Error()) {
        fprintf(stderr, "%s: signals: %s\n", program_name, strerror(errno));
        return exit_failure;
    }
    // Standard output carries the results alone.
    set_Log_Output_Stream(stderr);
    Result_Output results;

    Options options;
    Run run(options);
    std::string error;
    if (!parse(argc, argv, &options, &error))
        return print_Report(results, run, fail(run, exit_usage, error));
    if (options.help && options.json) {
        run.report["help"] = help_text;
        return print_Report(results, run, 0);
    }
    if (options.help) {
        results.print("%s", help_text);
        return get_Written_Status(results, 0, false);
    }
    // Selected alone first: an invalid name is refused before anything is
    // read, and loading the configuration, which may make a default one,
    // waits for the action that wants it (a dry run makes none).
    if (!Network::select_Interface(options.interface_name.c_str()))
        return print_Report(
            results, run, fail(run, exit_usage, "invalid interface name \"" + options.interface_name + "\""));

    // First in the report, whatever follows.
    run.report["interface"] = options.interface_name;
    if (options.action == REVERT_DUE) {
        wait_For_Deadline(run);
        read_Default_Route();
        return print_Report(results, run, revert_Until_Done(run));
    }
    Change_Lock lock;
    if (!take_Lock(&lock, options, &error))
        return print_Report(results, run, fail(run, exit_failure, error));
    read_Default_Route();
    return print_Report(results, run, run_Action(run));
}
