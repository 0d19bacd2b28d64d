#include "network_manager_profile.h"

#include "extra_command_handling.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

using Network_Text::get_Address_Entry;
using Network_Text::get_Mode_Value;
using Network_Text::get_Prefix_Mask;
using Network_Text::Value;

namespace {

// Where NetworkManager keeps its runtime profiles.
constexpr const char* runtime_profile_dir = "/run/NetworkManager/";

// Where the text after the first c starts; the start when there is no c.
size_t get_Start_After(const std::string& text, char c)
{
    const size_t at = text.find(c);
    return at == std::string::npos ? 0 : at + 1;
}

// The text from start up to the first of stops, or to the end.
std::string get_Span(const std::string& text, size_t start, const char* stops)
{
    return text.substr(start, text.find_first_of(stops, start) - start);
}

// text as a basic regular expression that matches exactly itself.
std::string get_Regex_Quoted(const std::string& text)
{
    std::string quoted;
    for (const char c : text) {
        if (c == '\\' || c == '.' || c == '[' || c == '*' || c == '^' || c == '$')
            quoted += '\\';
        quoted += c;
    }
    return quoted;
}

// The fields of one line of the client's terse output: split at each ":"
// that is not escaped, with the escapes of ":" and "\\" undone.
std::vector<std::string> split_Terse_Line(const std::string& line)
{
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size())
            fields.back() += line[++i];
        else if (line[i] == ':')
            fields.emplace_back();
        else
            fields.back() += line[i];
    }
    return fields;
}

std::vector<std::string> split_Lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

Value get_Address(const std::string& answer, const Network::Config& route)
{
    if (answer.find('/') == std::string::npos)
        return route.ip4_address;
    return get_Span(answer, get_Start_After(answer, ':'), "/");
}

Value get_Gateway(const std::string& answer, const Network::Config& route)
{
    const size_t colon = answer.find(':');
    if (colon != std::string::npos && answer.compare(colon + 1, 1, "\n") == 0)
        return route.ip4_gateway;
    return get_Span(answer, get_Start_After(answer, ':'), "\n");
}

Value get_Subnetmask(const std::string& answer, const Network::Config& route)
{
    const size_t slash = answer.find('/');
    std::string mask;
    // With several addresses the first one's prefix counts; a prefix that is
    // no number from 0 to 32 counts as none.
    if (slash == std::string::npos ||
        !get_Prefix_Mask(
            answer.substr(slash + 1, answer.find_first_not_of("0123456789", slash + 1) - slash - 1), &mask))
        return route.ip4_subnetmask;
    return mask;
}

// The property and value pairs of the client's modify command for the
// staged record, each after a space, every value one shell-quoted argument.
std::string get_Modify_Settings(const Network::Config& staged)
{
    std::string settings = " ipv4.method " + get_Shell_Quoted(staged.ip4_dhcp ? "auto" : "manual");
    if (!staged.ip4_dhcp) {
        settings += " ipv4.addresses " + get_Shell_Quoted(get_Address_Entry(staged));
        settings += " ipv4.gateway " + get_Shell_Quoted(staged.ip4_gateway);
    } else {
        // NetworkManager keeps stored addresses beside the DHCP lease, and
        // the gateway with them: the static setting would stay in force.
        settings += " ipv4.addresses '' ipv4.gateway ''";
    }
    if (!staged.dns1.empty() || !staged.dns2.empty())
        settings +=
            " ipv4.dns " + get_Shell_Quoted(staged.dns1 + (staged.dns1.empty() ? "" : ",") + staged.dns2);
    return settings;
}

// The value of key in the keyfile's [section] as written (NetworkManager
// writes "key=value"); empty when it has none.
std::string get_Keyfile_Value(const std::string& keyfile, const std::string& section, const std::string& key)
{
    bool in_section = false;
    for (const std::string& line : split_Lines(keyfile)) {
        if (!line.empty() && line[0] == '[')
            in_section = line == "[" + section + "]";
        else if (in_section && line.compare(0, key.size() + 1, key + "=") == 0)
            return line.substr(key.size() + 1);
    }
    return "";
}

} // namespace

namespace Network_Manager_Profile {

std::string get_Text(const std::string& interface_name)
{
    return nmcli_config_prefix + interface_name + "\n" + nmcli_config_postfix;
}

const char* get_Field_Name(Network::CONFIG_TYPE type)
{
    switch (type) {
    case Network::MODE:
        return "ipv4.method";
    case Network::GATEWAY:
        return "ipv4.gateway";
    case Network::DNS1:
    case Network::DNS2:
        return "ipv4.dns";
    default:
        return "ipv4.addresses";
    }
}

std::string get_Read_Command(Network::CONFIG_TYPE type, const std::string& uuid)
{
    return std::string("nmcli -t -f ") + get_Field_Name(type) + " con show " + get_Shell_Quoted(uuid);
}

std::vector<Listed_Profile> get_Stored_Profiles(const std::string& answer)
{
    std::vector<Listed_Profile> profiles;
    for (const std::string& line : split_Lines(answer)) {
        const std::vector<std::string> fields = split_Terse_Line(line);
        if (fields.size() != 3 || fields[0].empty() || fields[2].empty() ||
            fields[2].compare(0, strlen(runtime_profile_dir), runtime_profile_dir) == 0)
            continue;
        profiles.push_back({fields[0], fields[1], fields[2]});
    }
    return profiles;
}

std::string get_Binding_Command(const std::string& uuid)
{
    return "nmcli -g connection.interface-name,802-3-ethernet.mac-address connection show " +
           get_Shell_Quoted(uuid);
}

bool is_Bound(const std::string& answer, const std::string& interface_name, const std::string& mac)
{
    const std::vector<std::string> lines = split_Lines(answer);
    if (!lines.empty() && split_Terse_Line(lines[0])[0] == interface_name)
        return true;
    return lines.size() > 1 && mac != "00:00:00:00:00:00" &&
           strcasecmp(split_Terse_Line(lines[1])[0].c_str(), mac.c_str()) == 0;
}

Value get_Value(Network::CONFIG_TYPE type, const std::string& answer, const Network::Config& route)
{
    switch (type) {
    case Network::MODE:
        if (answer.find(":disabled") != std::string::npos)
            return get_Mode_Value(Network::DISABLED);
        return get_Mode_Value(answer.find(":auto") != std::string::npos);
    case Network::IP_ADDRESS:
        return get_Address(answer, route);
    case Network::GATEWAY:
        return get_Gateway(answer, route);
    case Network::SUBNETMASK:
        return get_Subnetmask(answer, route);
    case Network::DNS1: {
        const std::string first = get_Span(answer, get_Start_After(answer, ':'), ",\n");
        return first.empty() ? Value() : Value(first);
    }
    case Network::DNS2: {
        const size_t comma = answer.find(',');
        if (comma == std::string::npos)
            return std::nullopt;
        return get_Span(answer, comma + 1, ",\n");
    }
    }
    return std::nullopt;
}

std::string get_Modify_Command(const Network::Config& staged, const std::string& uuid)
{
    return "nmcli con mod " + get_Shell_Quoted(uuid) + get_Modify_Settings(staged);
}

std::string get_Profile_Name(const std::string& keyfile, const std::string& path)
{
    const std::string id = get_Keyfile_Value(keyfile, "connection", "id");
    if (!id.empty())
        return id;
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::string suffix = ".nmconnection";
    const bool suffixed =
        name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    return suffixed ? name.substr(0, name.size() - suffix.size()) : name;
}

std::string get_Offline_Modify_Command(const Network::Config& staged, const std::string& keyfile,
                                       const std::string& path, const std::string& uuid)
{
    std::string command = "nmcli --offline connection modify";
    if (get_Keyfile_Value(keyfile, "connection", "id").empty())
        command += " connection.id " + get_Shell_Quoted(get_Profile_Name(keyfile, path));
    if (get_Keyfile_Value(keyfile, "connection", "uuid").empty())
        command += " connection.uuid " + get_Shell_Quoted(uuid);
    return command + get_Modify_Settings(staged) + " <" + get_Shell_Quoted(path);
}
std::string get_Apply_Command(const Listed_Profile& profile, const std::string& interface_name)
{
    if (profile.device == interface_name)
        return "nmcli device reapply " + get_Shell_Quoted(interface_name);
    return "nmcli connection up " + get_Shell_Quoted(profile.uuid) + " ifname " +
           get_Shell_Quoted(interface_name);
}

std::string get_Runtime_Profile_Command(const std::string& interface_name)
{
    // Anchored: a device whose name merely ends in ours (veth0 for eth0)
    // keeps its runtime profile.
    return "nmcli -t -f DEVICE,FILENAME con show | grep " +
           get_Shell_Quoted("^" + get_Regex_Quoted(interface_name) + ":/run/") + " | cut -d':' -f2";
}

std::string get_Runtime_Profile_Path(const std::string& captured)
{
    const std::string path = get_Span(captured, 0, "\n");
    // The capture is the last piece of a line longer than the runner's
    // buffer, a relative path then; and a ".." component would climb out of
    // the directory.
    if (path.compare(0, strlen(runtime_profile_dir), runtime_profile_dir) != 0 ||
        (path + "/").find("/../") != std::string::npos)
        return "";
    return path;
}

} // namespace Network_Manager_Profile
