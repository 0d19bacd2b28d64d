#pragma once

// orvel-netcfg's command line: what to do, on which interface, with which
// settings.

#include "network.h"

#include <string>
#include <vector>

namespace Netcfg_Options {

enum Action {
    SHOW,
    CHANGE,
    TRY,
    CONFIRM,
    CANCEL,
    DRY_RUN,
    // Run by the revert timer, and early at boot.
    REVERT_DUE,
    REVERT_AT_BOOT,
};

// One setting to stage, its value in the module's encoding.
struct Setting {
    Network::CONFIG_TYPE type;
    std::string value;
};

struct Options {
    Action action = SHOW;
    std::string interface_name = "eth0";
    std::vector<Setting> settings;
    bool help = false;
    bool json = false;
    unsigned int try_seconds = 120;
    // 0: no wait.
    unsigned int wait_seconds = 30;
};

struct Setting_Name {
    const char* name;
    Network::CONFIG_TYPE type;
};

// In the order they are shown.
constexpr Setting_Name setting_names[] = {
    {"mode", Network::MODE},       {"address", Network::IP_ADDRESS}, {"netmask", Network::SUBNETMASK},
    {"gateway", Network::GATEWAY}, {"dns1", Network::DNS1},          {"dns2", Network::DNS2},
};

const char* get_Setting_Name(Network::CONFIG_TYPE type);

// The arguments into options; false with a message in error (bad usage).
// json is set whenever "--json" is one of the arguments, on false too. None
// of the tool's options is ever taken as the value of another.
bool parse(int argc, char** argv, Options* options, std::string* error);

} // namespace Netcfg_Options
