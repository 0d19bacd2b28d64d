// orvel-netcfg: shows and changes the IPv4 settings of one interface through
// the network module, under whichever manager configures the host. Staged
// values live only in this process under NetworkManager and netplan, so one
// run sets the interface, stages every setting and applies them.

#include "log.h"
#include "network.h"
#include "tool_output.h"
#include "unique_fd.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* program_name = "orvel-netcfg";
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;
constexpr unsigned int value_size = 128;

const char help_text[] = R"(Usage: orvel-netcfg [--interface NAME] [SETTING=VALUE...]

Shows and changes the IPv4 settings of one network interface under the
network manager that configures the host: netplan, ifupdown or
NetworkManager.

With no settings it shows the interface's six settings; the manager in charge
is named on standard error (the log line "Interface: ..., Manager Type:
..."). With settings it stages each one, applies them all at once (netplan
apply, a restart of ifupdown's networking service, or a reapply of the
NetworkManager device, the profile brought up on it when it is not the one
active there) and then shows the settings as the configuration now holds
them.

When the host has no configuration for the interface yet, one is created
first: a DHCP profile when NetworkManager runs, otherwise the netplan document
/etc/netplan/01-netcfg.yaml with the interface on DHCP.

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
keyed by its name (added when missing). The document is
rewritten without its comments, once "netplan generate" accepts it. A change netplan would reject or that could reach another device (the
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
                        without "/", ":" or white space, not "." or ".."
  -h, --help            this text

Settings, each one argument:
  mode=dhcp|static
  address=A.B.C.D  netmask=A.B.C.D  gateway=A.B.C.D
  dns1=A.B.C.D     dns2=A.B.C.D     (nothing after "=" clears a name server)
Addresses are dotted-decimal IPv4: four numbers from 0 to 255 without leading
zeros. ifupdown's files keep no name servers; under netplan the gateway shown
is the live one, since the document holds a default route. Where the
configuration holds no address, mask or gateway (DHCP), the live ones show:
those of the interface with the default route once the settings are applied,
an address and gateway of 0.0.0.0 while there is none.

Output: the settings alone on standard output, "NAME: VALUE" a line;
messages, the network module's log lines and its plain line "Config File
Load Error" on standard error. A closed standard input, output or error is
opened on /dev/null first.

Example:
  orvel-netcfg --interface eth0 mode=static address=192.0.2.20 \
      netmask=255.255.255.0 gateway=192.0.2.1 dns1=1.1.1.1 dns2=

Exit status: 0 done; 1 a setting could not be staged, written or applied
(the reason is shown: a refused change, or what the manager's command said
when it failed), or read back, or standard output could not be written (a
full disk, or a reader that went away before the last line, as it may with
"| head -1"; settings given were applied all the same, and the message says
so); 2 bad usage, an invalid interface name or an invalid value.
)";

struct Setting_Name {
    const char* name;
    Network::CONFIG_TYPE type;
};

// In the order they are shown.
const Setting_Name setting_names[] = {
    {"mode", Network::MODE},       {"address", Network::IP_ADDRESS}, {"netmask", Network::SUBNETMASK},
    {"gateway", Network::GATEWAY}, {"dns1", Network::DNS1},          {"dns2", Network::DNS2},
};

// One setting to stage, its value in the module's encoding.
struct Setting {
    Network::CONFIG_TYPE type;
    std::string value;
};

struct Options {
    std::string interface_name = "eth0";
    std::vector<Setting> settings;
    bool help = false;
};

bool is_Dotted_IPv4(const std::string& text)
{
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// "name=value" into a setting; false with a message in error.
bool parse_Setting(const std::string& arg, Setting* setting, std::string* error)
{
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : arg.substr(equals + 1);
    const Setting_Name* found = nullptr;
    for (const Setting_Name& known : setting_names) {
        if (name == known.name)
            found = &known;
    }
    if (found == nullptr || equals == std::string::npos) {
        *error = "unknown setting \"" + arg + "\" (see --help)";
        return false;
    }
    setting->type = found->type;
    if (found->type == Network::MODE) {
        if (value != "dhcp" && value != "static") {
            *error = "invalid mode \"" + value + "\": dhcp or static";
            return false;
        }
        // The module reads the first byte: 0 DHCP, anything else static.
        setting->value = std::string(1, value == "dhcp" ? '\0' : '\1');
        return true;
    }
    const bool may_be_empty = found->type == Network::DNS1 || found->type == Network::DNS2;
    if (!(value.empty() && may_be_empty) && !is_Dotted_IPv4(value)) {
        *error = "invalid " + name + " \"" + value + "\": four numbers from 0 to 255 joined by \".\"";
        return false;
    }
    setting->value = value;
    return true;
}

bool parse_Options(int argc, char** argv, Options* options, std::string* error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            options->help = true;
        } else if (arg == "-i" || arg == "--interface") {
            if (i + 1 == argc) {
                *error = arg + " needs an interface name";
                return false;
            }
            options->interface_name = argv[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            *error = "unknown option \"" + arg + "\" (see --help)";
            return false;
        } else {
            Setting setting{};
            if (!parse_Setting(arg, &setting, error))
                return false;
            options->settings.push_back(setting);
        }
    }
    return true;
}

int print_Error(int status, const std::string& message)
{
    fprintf(stderr, "%s: %s\n", program_name, message.c_str());
    return status;
}

// Each setting as the configuration holds it; false when one cannot be read
// (the module has logged why, or says it here).
bool show_Settings(Result_Output& results)
{
    results.print("interface: %s\n", Network::get_Interface_Name());
    bool all_read = true;
    for (const Setting_Name& setting : setting_names) {
        char value[value_size] = {};
        std::string error;
        if (Network::get_Config(setting.type, value, sizeof value, &error) != 0) {
            results.print("%s: (cannot be read)\n", setting.name);
            if (!error.empty()) {
                fflush(stdout);
                print_Error(exit_failure, std::string("cannot read ") + setting.name + ": " + error);
            }
            all_read = false;
        } else if (setting.type == Network::MODE) {
            results.print("mode: %s\n", value[0] == 0 ? "dhcp" : "static");
        } else {
            results.print("%s:%s%s\n", setting.name, value[0] == '\0' ? "" : " ", value);
        }
    }
    return all_read;
}

// The status of a run that has written its results: a write of them that
// failed (a full disk, a reader gone as after "| head -1") fails the run.
int get_Written_Status(Result_Output& results, int status, bool applied)
{
    std::string reason;
    if (results.is_Written(&reason))
        return status;
    return print_Error(exit_failure, "cannot write to standard output: " + reason +
                                         (applied ? " (the settings were applied)" : ""));
}

// The netplan update prints its one plain line, "Config File Load Error", on
// standard output for the module's callers that look for it there. Here
// standard output holds the results alone, so during the call it is standard
// error, and the line reaches it as it is.
bool apply_Staged_Settings(std::string* error)
{
    fflush(stdout);
    const Unique_Fd results(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
    const bool moved = results.is_Valid() && dup2(STDERR_FILENO, STDOUT_FILENO) == STDOUT_FILENO;
    const bool applied = Network::set_Config_Apply(error);
    fflush(stdout);
    if (moved) {
        dup2(results.get(), STDOUT_FILENO);
        // A failed write of that line was one of standard error's.
        clearerr(stdout);
    }
    return applied;
}

// The live address, mask and gateway, which stand in where a configuration
// holds none (DHCP); their own log line is of no interest here.
void read_Live_Settings()
{
    set_Info_Log(false);
    Network::update_Default_IP_Info();
    set_Info_Log(true);
}

const char* get_Setting_Name(Network::CONFIG_TYPE type)
{
    for (const Setting_Name& known : setting_names) {
        if (known.type == type)
            return known.name;
    }
    return "";
}

int apply_Settings(std::vector<Setting> settings)
{
    // The mode last: ifupdown's files take a static method only once the
    // stanza holds an address.
    std::stable_partition(settings.begin(), settings.end(),
                          [](const Setting& setting) { return setting.type != Network::MODE; });
    std::string accepted;
    for (const Setting& setting : settings) {
        std::string error;
        if (Network::set_Config(setting.type, setting.value.c_str(), &error) != 0) {
            return print_Error(exit_failure,
                               std::string("cannot set ") + get_Setting_Name(setting.type) + ": " + error +
                                   "; nothing was applied" +
                                   (accepted.empty() ? "" : " (taken before it: " + accepted + ")"));
        }
        accepted += (accepted.empty() ? "" : ", ") + std::string(get_Setting_Name(setting.type));
    }
    std::string error;
    if (!apply_Staged_Settings(&error))
        return print_Error(exit_failure, "cannot apply the settings: " + error);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything is opened: no file of the module's may become one of them.
    if (!set_Standard_Descriptors_Open())
        return print_Error(exit_failure, std::string("cannot open /dev/null: ") + strerror(errno));
    if (!set_Broken_Pipe_As_Error())
        return print_Error(exit_failure, std::string("signals: ") + strerror(errno));
    // Standard output carries the results alone.
    set_Log_Output_Stream(stderr);
    Result_Output results;

    Options options;
    std::string error;
    if (!parse_Options(argc, argv, &options, &error))
        return print_Error(exit_usage, error);
    if (options.help) {
        results.print("%s", help_text);
        return get_Written_Status(results, 0, false);
    }

    read_Live_Settings();

    // The module ignores a name that is no valid interface name.
    Network::set_Interface_Name(options.interface_name.c_str());
    if (options.interface_name != Network::get_Interface_Name())
        return print_Error(exit_usage, "invalid interface name \"" + options.interface_name + "\"");

    const bool applying = !options.settings.empty();
    if (applying) {
        const int status = apply_Settings(options.settings);
        if (status != 0)
            return status;
        // What the manager has made of them, not what the host had before.
        read_Live_Settings();
    }
    const int status = show_Settings(results) ? 0 : exit_failure;
    return get_Written_Status(results, status, applying);
}
