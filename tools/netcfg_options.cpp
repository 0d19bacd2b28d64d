/*
 * Turns the command line into Options in one pass over the arguments, then checks that the chosen
 * action and the settings go together. parse sends options through get_Value and set_Action, and
 * arguments that do not start with "-" through parse_Setting, which validates a value and stores
 * it in the module's encoding. Failures come back as false with a message in error. Settings and
 * options may stand in any order, so whether settings mean a change is decided only at the end, in
 * check_Combination.
 */
#include "netcfg_options.h"

#include <algorithm>
#include <arpa/inet.h>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace Netcfg_Options {

namespace {

// The longest wait and try: a day.
constexpr unsigned long max_seconds = 86400;

// inet_pton takes only the full form of four decimal numbers; shortened forms such as "10.1" are
// refused.
bool is_Dotted_IPv4(const std::string& text)
{
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// The digit test refuses the signs and leading blanks that strtoul would accept, and the limit of
// 6 characters keeps it from overflowing. "000060" gives 60; "86401" is refused and leaves
// *seconds alone.
bool is_Seconds(const std::string& text, unsigned int* seconds)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 6)
        return false;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (value > max_seconds)
        return false;
    *seconds = static_cast<unsigned int>(value);
    return true;
}

// "name=value" into a setting; false with a message in error.
bool parse_Setting(const std::string& arg, Setting* setting, std::string* error)
{
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    // "dns1=" and "dns1" both give an empty value here; the test of equals below tells them apart
    // and refuses the second.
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
    // Handled before the address checks because the value is one raw byte, not text. For dhcp that
    // is a string of length 1 holding a zero byte: its size counts, and read as a C string it
    // would look empty.
    if (found->type == Network::MODE) {
        if (value != "dhcp" && value != "static") {
            *error = "invalid mode \"" + value + "\": dhcp or static";
            return false;
        }
        // The module reads the first byte: 0 DHCP, anything else static.
        setting->value = std::string(1, value == "dhcp" ? '\0' : '\1');
        return true;
    }
    // "dns1=" passes with an empty value, while "gateway=" is refused as no address.
    const bool may_be_empty = found->type == Network::DNS1 || found->type == Network::DNS2;
    if (!(value.empty() && may_be_empty) && !is_Dotted_IPv4(value)) {
        *error = "invalid " + name + " \"" + value + "\": four numbers from 0 to 255 joined by \".\"";
        return false;
    }
    // No manager keeps a mask whose one bits have gaps.
    if (found->type == Network::SUBNETMASK && !Network::is_Prefix_Mask(value.c_str())) {
        *error = "invalid netmask \"" + value +
                 "\": not a prefix length: the one bits must come first, as in 255.255.255.0";
        return false;
    }
    setting->value = value;
    return true;
}

// SHOW stands for no action chosen yet. The same action given twice passes; "--try" followed by
// "--confirm" is refused.
bool set_Action(Options* options, Action action, const std::string& arg, std::string* error)
{
    if (options->action != SHOW && options->action != action) {
        *error = arg + " goes with no other of --try, --confirm, --cancel and --dry-run";
        return false;
    }
    options->action = action;
    return true;
}

// The comparison includes the "=", so "--wait=5" matches "--wait" and "--waiting" does not.
bool is_Option(const std::string& arg, const std::string& name)
{
    return arg == name || arg.compare(0, name.size() + 1, name + "=") == 0;
}

// Keep in step with parse: an option left out of this list could be swallowed by get_Value as the
// value of the option before it.
constexpr const char* option_names[] = {
    "-h",        "--help",   "-i",        "--interface", "--wait",       "--no-wait",       "--try",
    "--confirm", "--cancel", "--dry-run", "--json",      "--revert-due", "--revert-at-boot"};

// One of the tool's own options: never the value of another.
bool is_Tool_Option(const std::string& arg)
{
    return std::any_of(std::begin(option_names), std::end(option_names),
                       [&](const char* name) { return is_Option(arg, name); });
}

// An option's value, "--name=value" or the next argument.
bool get_Value(int argc, char** argv, int* i, const std::string& name, const char* what, std::string* value,
               std::string* error)
{
    // *i moves on only when the value is the next argument, so parse's loop does not look at that
    // argument again. "--name=" yields an empty value, left to the caller to judge.
    const std::string arg = argv[*i];
    if (arg.size() > name.size() && arg.compare(0, name.size() + 1, name + "=") == 0) {
        *value = arg.substr(name.size() + 1);
        return true;
    }
    // "--wait --json" is thus reported as a missing value, not as a bad number of seconds. The end
    // of the arguments is tested first, so argv is not read beyond it.
    if (*i + 1 == argc || is_Tool_Option(argv[*i + 1])) {
        *error = name + " needs " + what;
        return false;
    }
    *value = argv[++*i];
    return true;
}

// The settings decide between showing and changing; the other actions take
// settings or not, as they need.
bool check_Combination(Options* options, std::string* error)
{
    const bool with_settings = !options->settings.empty();
    switch (options->action) {
    case SHOW:
        if (with_settings)
            options->action = CHANGE;
        return true;
    case TRY:
    case DRY_RUN:
        if (!with_settings)
            *error =
                std::string(options->action == TRY ? "--try" : "--dry-run") + " needs settings to change";
        return with_settings;
    // CONFIRM, CANCEL and the two revert actions come here; all of them refuse settings.
    default:
        if (with_settings)
            *error = "--confirm and --cancel take no settings";
        return !with_settings;
    }
}

} // namespace

// Gives an empty string, not null, for a type that is not in setting_names.
const char* get_Setting_Name(Network::CONFIG_TYPE type)
{
    for (const Setting_Name& known : setting_names) {
        if (known.type == type)
            return known.name;
    }
    return "";
}

bool parse(int argc, char** argv, Options* options, std::string* error)
{
    // Known before any argument is refused: the refusal is reported as JSON too.
    options->json =
        std::any_of(argv + 1, argv + argc, [](const char* arg) { return strcmp(arg, "--json") == 0; });
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string value;
        if (arg == "-h" || arg == "--help") {
            options->help = true;
        } else if (arg == "-i" || is_Option(arg, "--interface")) {
            if (!get_Value(argc, argv, &i, arg == "-i" ? "-i" : "--interface", "an interface name",
                           &options->interface_name, error))
                return false;
        } else if (is_Option(arg, "--wait")) {
            if (!get_Value(argc, argv, &i, "--wait", "seconds", &value, error))
                return false;
            if (!is_Seconds(value, &options->wait_seconds)) {
                *error = "invalid --wait \"" + value + "\": seconds, 0 to 86400";
                return false;
            }
        } else if (arg == "--no-wait") {
            // Shares its field with --wait, so whichever comes last on the line decides.
            options->wait_seconds = 0;
        } else if (is_Option(arg, "--try")) {
            if (!set_Action(options, TRY, "--try", error))
                return false;
            // The seconds are optional: a setting holds "=".
            if (arg != "--try")
                value = arg.substr(6);
            else if (i + 1 < argc && std::string(argv[i + 1]).find('=') == std::string::npos &&
                     argv[i + 1][0] != '-')
                value = argv[++i];
            // "--try 60" takes 60. In "--try mode=dhcp" the next argument is left as a setting,
            // value stays empty and the default of 120 seconds stands. is_Seconds accepts 0, so
            // that is refused here.
            if (!value.empty() && (!is_Seconds(value, &options->try_seconds) || options->try_seconds == 0)) {
                *error = "invalid --try \"" + value + "\": seconds, 1 to 86400";
                return false;
            }
        } else if (arg == "--confirm" || arg == "--cancel" || arg == "--dry-run" || arg == "--revert-due" ||
                   arg == "--revert-at-boot") {
            const Action action = arg == "--confirm"      ? CONFIRM
                                  : arg == "--cancel"     ? CANCEL
                                  : arg == "--dry-run"    ? DRY_RUN
                                  : arg == "--revert-due" ? REVERT_DUE
                                                          : REVERT_AT_BOOT;
            if (!set_Action(options, action, arg, error))
                return false;
        } else if (arg == "--json") {
            options->json = true;
        } else if (!arg.empty() && arg[0] == '-') {
            *error = "unknown option \"" + arg + "\" (see --help)";
            return false;
        } else {
            Setting setting{};
            if (!parse_Setting(arg, &setting, error))
                return false;
            // Settings keep the order of the command line, and a name given twice gives two
            // entries.
            options->settings.push_back(setting);
        }
    }
    // With --help the combination is not checked, so "--help --try" succeeds; a malformed argument
    // has already been refused in the loop.
    return options->help || check_Combination(options, error);
}

} // namespace Netcfg_Options
