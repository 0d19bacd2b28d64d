#include "network_manager_profile.h"

#include "extra_command_handling.h"

#include <algorithm>
#include <cstring>
#include <sstream>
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

// The entries of list after the first skip, but those whose address (the
// text before any "/") is one of taken.
std::vector<std::string> get_Kept(const std::vector<std::string>& list, size_t skip,
                                  const std::vector<std::string>& taken)
{
    std::vector<std::string> kept;
    for (size_t i = skip; i < list.size(); ++i) {
        const std::string address = get_Span(list[i], 0, "/");
        if (std::find(taken.begin(), taken.end(), address) == taken.end())
            kept.push_back(list[i]);
    }
    return kept;
}

// The non-empty entries of list joined by ",".
std::string get_Joined(const std::vector<std::string>& list)
{
    std::string joined;
    for (const std::string& entry : list) {
        if (!entry.empty())
            joined += (joined.empty() ? "" : ",") + entry;
    }
    return joined;
}

// The addresses the profile keeps beside the record's: all but the first,
// the one the record stands for.
std::vector<std::string> get_Kept_Addresses(const Network::Config& staged,
                                            const Network_Manager_Profile::Profile_Settings& current)
{
    return get_Kept(current.addresses, 1, {staged.ip4_dhcp ? "" : staged.ip4_address});
}

// The name servers the profile takes, joined by ","; false when they stay
// as they are.
bool get_DNS_Servers(const Network::Config& staged, const Network_Manager_Profile::Profile_Settings& current,
                     std::string* servers)
{
    const std::vector<std::string> kept = get_Kept(current.dns, 2, {staged.dns1, staged.dns2});
    if (!kept.empty()) {
        std::vector<std::string> list = {staged.dns1, staged.dns2};
        list.insert(list.end(), kept.begin(), kept.end());
        *servers = get_Joined(list);
        return true;
    }
    if (!staged.dns1.empty() || !staged.dns2.empty()) {
        *servers = staged.dns1 + (staged.dns1.empty() ? "" : ",") + staged.dns2;
        return true;
    }
    // Name servers given empty are cleared.
    servers->clear();
    return !current.dns.empty();
}

// The ipv4.dns pair, empty when the name servers stay as they are.
std::string get_DNS_Setting(const Network::Config& staged,
                            const Network_Manager_Profile::Profile_Settings& current)
{
    std::string servers;
    return get_DNS_Servers(staged, current, &servers) ? " ipv4.dns " + get_Shell_Quoted(servers) : "";
}

// The property and value pairs of the client's modify command for the
// staged record, each after a space, every value one shell-quoted argument.
std::string get_Modify_Settings(const Network::Config& staged,
                                const Network_Manager_Profile::Profile_Settings& current)
{
    std::string settings = " ipv4.method " + get_Shell_Quoted(staged.ip4_dhcp ? "auto" : "manual");
    std::vector<std::string> addresses = get_Kept_Addresses(staged, current);
    if (!staged.ip4_dhcp) {
        addresses.insert(addresses.begin(), get_Address_Entry(staged));
        settings += " ipv4.addresses " + get_Shell_Quoted(get_Joined(addresses));
        settings += " ipv4.gateway " + get_Shell_Quoted(staged.ip4_gateway);
    } else if (!current.dhcp) {
        // NetworkManager keeps stored addresses beside the DHCP lease, and
        // the gateway with them: the static setting would stay in force.
        settings += " ipv4.addresses " + get_Shell_Quoted(get_Joined(addresses)) + " ipv4.gateway ''";
    }
    // A profile that stays on DHCP keeps the addresses and gateway it holds
    // beside the lease: none of them was asked.
    return settings + get_DNS_Setting(staged, current);
}

// The entries of a list value the client printed ("a, b" or "a,b").
std::vector<std::string> split_List(const std::string& value)
{
    std::vector<std::string> entries;
    std::string entry;
    std::istringstream stream(value);
    while (std::getline(stream, entry, ',')) {
        const size_t start = entry.find_first_not_of(' ');
        if (start != std::string::npos)
            entries.push_back(entry.substr(start, entry.find_last_not_of(' ') - start + 1));
    }
    return entries;
}

// Line index of answer, unescaped; empty past its end.
std::string get_Answer_Line(const std::vector<std::string>& lines, size_t index)
{
    return index < lines.size() ? split_Terse_Line(lines[index])[0] : "";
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

// A keyfile's line: where it starts, where its text ends (before "\r\n" or
// "\n") and where the next one starts.
struct Keyfile_Line {
    size_t start;
    size_t text_end;
    size_t next;
};

std::vector<Keyfile_Line> get_Keyfile_Lines(const std::string& text)
{
    std::vector<Keyfile_Line> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t feed = std::min(text.find('\n', start), text.size());
        const size_t text_end = feed > start && text[feed - 1] == '\r' ? feed - 1 : feed;
        lines.push_back({start, text_end, std::min(feed + 1, text.size())});
        start = feed + 1;
    }
    return lines;
}

// The key of a "key=value" line, spaces around it dropped; empty for a
// comment, a blank line or a section header.
std::string get_Line_Key(const std::string& text, const Keyfile_Line& line)
{
    const std::string content = text.substr(line.start, line.text_end - line.start);
    const size_t first = content.find_first_not_of(" \t");
    const size_t equals = content.find('=');
    if (first == std::string::npos || content[first] == '#' || content[first] == '[' ||
        equals == std::string::npos)
        return "";
    const size_t last = content.find_last_not_of(" \t", equals - 1);
    return last == std::string::npos || last < first ? "" : content.substr(first, last - first + 1);
}

// Where the value of a "key=value" line starts: past the "=" and the
// spaces after it, which the keyfile reader drops.
size_t get_Value_Start(const std::string& text, const Keyfile_Line& line)
{
    const size_t after_equals = text.find('=', line.start) + 1;
    return std::min(text.find_first_not_of(" \t", after_equals), line.text_end);
}

bool is_Header(const std::string& text, const Keyfile_Line& line)
{
    const size_t first = text.find_first_not_of(" \t", line.start);
    return first < line.text_end && text[first] == '[';
}

// The lines of the keyfile's [ipv4] section, the header excluded, as
// indexes [begin, end) into lines; false when it has none.
bool find_IPv4_Section(const std::string& text, const std::vector<Keyfile_Line>& lines, size_t* begin,
                       size_t* end)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        if (text.compare(lines[i].start, lines[i].text_end - lines[i].start, "[ipv4]") != 0)
            continue;
        size_t j = i + 1;
        while (j < lines.size() && !is_Header(text, lines[j]))
            ++j;
        *begin = i + 1;
        *end = j;
        return true;
    }
    return false;
}

// key's value in [ipv4] set to value in place, the line added after the
// section's last setting where there is none, removed where value is
// empty; every other byte stays. False without an [ipv4] section, or with
// the key set twice there.
bool set_IPv4_Key(std::string* text, const std::string& key, const std::string& value)
{
    const std::vector<Keyfile_Line> lines = get_Keyfile_Lines(*text);
    size_t begin = 0;
    size_t end = 0;
    if (!find_IPv4_Section(*text, lines, &begin, &end))
        return false;
    size_t found = end;
    size_t last_setting = begin - 1;
    for (size_t i = begin; i < end; ++i) {
        const std::string line_key = get_Line_Key(*text, lines[i]);
        if (line_key.empty())
            continue;
        last_setting = i;
        if (line_key == key && found != end)
            return false;
        if (line_key == key)
            found = i;
    }
    if (found != end) {
        const Keyfile_Line& line = lines[found];
        if (value.empty()) {
            text->erase(line.start, line.next - line.start);
            return true;
        }
        const size_t value_start = get_Value_Start(*text, line);
        text->replace(value_start, line.text_end - value_start, value);
        return true;
    }
    if (value.empty())
        return true;
    const Keyfile_Line& after = lines[last_setting];
    const std::string feed = text->find("\r\n") != std::string::npos ? "\r\n" : "\n";
    // A last line without its line feed gets one first.
    const std::string before = after.next == after.text_end ? feed : "";
    text->insert(after.next, before + key + "=" + value + feed);
    return true;
}

// The value of key in [ipv4], empty when it has none.
std::string get_IPv4_Key(const std::string& text, const std::string& key)
{
    const std::vector<Keyfile_Line> lines = get_Keyfile_Lines(text);
    size_t begin = 0;
    size_t end = 0;
    if (!find_IPv4_Section(text, lines, &begin, &end))
        return "";
    for (size_t i = begin; i < end; ++i) {
        if (get_Line_Key(text, lines[i]) == key) {
            const size_t value_start = get_Value_Start(text, lines[i]);
            return text.substr(value_start, lines[i].text_end - value_start);
        }
    }
    return "";
}

// Whether the addresses of [ipv4] are all written as address1, address2,
// ... (NetworkManager also reads address, addresses and addressesN).
bool has_Numbered_Addresses_Only(const std::string& text)
{
    const std::vector<Keyfile_Line> lines = get_Keyfile_Lines(text);
    size_t begin = 0;
    size_t end = 0;
    if (!find_IPv4_Section(text, lines, &begin, &end))
        return false;
    for (size_t i = begin; i < end; ++i) {
        const std::string key = get_Line_Key(text, lines[i]);
        if (key.compare(0, 7, "address") != 0)
            continue;
        const std::string number = key.substr(7);
        if (number.empty() || number[0] < '1' || number[0] > '9' ||
            number.find_first_not_of("0123456789") != std::string::npos)
            return false;
    }
    return true;
}

// Every profile of the client's listing that has a UUID and a file.
std::vector<Network_Manager_Profile::Listed_Profile> get_Listed_Profiles(const std::string& answer)
{
    std::vector<Network_Manager_Profile::Listed_Profile> profiles;
    for (const std::string& line : split_Lines(answer)) {
        const std::vector<std::string> fields = split_Terse_Line(line);
        if (fields.size() == 3 && !fields[0].empty() && !fields[2].empty())
            profiles.push_back({fields[0], fields[1], fields[2]});
    }
    return profiles;
}

bool is_Runtime(const Network_Manager_Profile::Listed_Profile& profile)
{
    return profile.filename.compare(0, strlen(runtime_profile_dir), runtime_profile_dir) == 0;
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
    for (const Listed_Profile& profile : get_Listed_Profiles(answer)) {
        if (!is_Runtime(profile))
            profiles.push_back(profile);
    }
    return profiles;
}

Listed_Profile get_Active_Runtime_Profile(const std::string& answer, const std::string& interface_name)
{
    for (const Listed_Profile& profile : get_Listed_Profiles(answer)) {
        if (is_Runtime(profile) && profile.device == interface_name)
            return profile;
    }
    return {};
}

std::string get_Binding_Command(const std::string& uuid)
{
    return "nmcli -g connection.interface-name,802-3-ethernet.mac-address connection show " +
           get_Shell_Quoted(uuid);
}

bool is_Bound(const std::string& answer, const std::string& interface_name, const std::string& mac)
{
    const std::vector<std::string> lines = split_Lines(answer);
    const std::string bound_name = get_Answer_Line(lines, 0);
    if (!bound_name.empty())
        return bound_name == interface_name;
    return lines.size() > 1 && mac != "00:00:00:00:00:00" &&
           strcasecmp(get_Answer_Line(lines, 1).c_str(), mac.c_str()) == 0;
}

std::string get_Autoconnect_Command(const std::string& uuid)
{
    return "nmcli -g connection.autoconnect,connection.autoconnect-priority,connection.timestamp "
           "connection show " +
           get_Shell_Quoted(uuid);
}

bool get_Autoconnect(const std::string& answer, Autoconnect* found)
{
    const std::vector<std::string> lines = split_Lines(answer);
    const std::string autoconnect = get_Answer_Line(lines, 0);
    const std::string numbers[] = {get_Answer_Line(lines, 1), get_Answer_Line(lines, 2)};
    long long values[2] = {};
    for (size_t i = 0; i < 2; ++i) {
        char* end = nullptr;
        values[i] = strtoll(numbers[i].c_str(), &end, 10);
        if (numbers[i].empty() || *end != '\0')
            return false;
    }
    if (autoconnect != "yes" && autoconnect != "no")
        return false;
    *found = {autoconnect == "yes", values[0], values[1]};
    return true;
}

bool is_Preferred(const Autoconnect& a, const Autoconnect& b)
{
    if (a.autoconnect != b.autoconnect)
        return a.autoconnect;
    if (a.priority != b.priority)
        return a.priority > b.priority;
    return a.timestamp > b.timestamp;
}

std::string get_Settings_Command(const std::string& uuid)
{
    return "nmcli -g ipv4.method,ipv4.addresses,ipv4.gateway,ipv4.dns,ipv4.never-default connection show " +
           get_Shell_Quoted(uuid);
}

Profile_Settings get_Settings(const std::string& answer)
{
    const std::vector<std::string> lines = split_Lines(answer);
    Profile_Settings found;
    found.dhcp = get_Answer_Line(lines, 0) == "auto";
    found.addresses = split_List(get_Answer_Line(lines, 1));
    found.gateway = get_Answer_Line(lines, 2);
    found.dns = split_List(get_Answer_Line(lines, 3));
    found.never_default = get_Answer_Line(lines, 4) == "yes";
    return found;
}

std::string get_Modify_Refusal(const Network::Config& staged, const Profile_Settings& current,
                               const std::string& name)
{
    // Even 0.0.0.0 makes the client drop never-default.
    if (!current.never_default || staged.ip4_dhcp || staged.ip4_gateway.empty())
        return "";
    return name +
           " never takes the default route (ipv4.never-default), which NetworkManager's client "
           "drops when it is given a gateway: the gateway " +
           staged.ip4_gateway + " is not set";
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

std::string get_Modify_Command(const Network::Config& staged, const std::string& uuid,
                               const Profile_Settings& current)
{
    return "nmcli con mod " + get_Shell_Quoted(uuid) + get_Modify_Settings(staged, current);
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
                                       const std::string& path, const std::string& uuid,
                                       const Profile_Settings& current)
{
    std::string command = "nmcli --offline connection modify";
    if (get_Keyfile_Value(keyfile, "connection", "id").empty())
        command += " connection.id " + get_Shell_Quoted(get_Profile_Name(keyfile, path));
    if (get_Keyfile_Value(keyfile, "connection", "uuid").empty())
        command += " connection.uuid " + get_Shell_Quoted(uuid);
    return command + get_Modify_Settings(staged, current) + " <" + get_Shell_Quoted(path);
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

bool has_Comments(const std::string& keyfile)
{
    for (const Keyfile_Line& line : get_Keyfile_Lines(keyfile)) {
        const size_t first = keyfile.find_first_not_of(" \t", line.start);
        if (first < line.text_end && keyfile[first] == '#')
            return true;
    }
    return false;
}

bool get_Edited_Keyfile(const std::string& keyfile, const Network::Config& staged,
                        const Profile_Settings& current, std::string* edited)
{
    if (!has_Numbered_Addresses_Only(keyfile))
        return false;
    std::string text = keyfile;
    const std::string address1 = get_IPv4_Key(text, "address1");
    const bool gateway_beside = address1.find(',') != std::string::npos;
    bool done = set_IPv4_Key(&text, "method", staged.ip4_dhcp ? "auto" : "manual");
    if (!staged.ip4_dhcp) {
        // An address the profile holds already, past its first, is one the
        // client's change would move: that edit is the client's to make.
        for (size_t i = 1; i < current.addresses.size(); ++i) {
            if (get_Span(current.addresses[i], 0, "/") == staged.ip4_address)
                return false;
        }
        const std::string entry = get_Address_Entry(staged);
        const bool beside = gateway_beside && get_IPv4_Key(text, "gateway").empty();
        done =
            done &&
            set_IPv4_Key(&text, "address1",
                         entry + (beside && !staged.ip4_gateway.empty() ? "," + staged.ip4_gateway : "")) &&
            set_IPv4_Key(&text, "gateway", beside ? "" : staged.ip4_gateway);
    } else if (!current.dhcp) {
        // To DHCP the record's address goes, and a gateway with it.
        done = done && set_IPv4_Key(&text, "address1", "") && set_IPv4_Key(&text, "gateway", "");
    }
    std::string servers;
    if (get_DNS_Servers(staged, current, &servers)) {
        std::replace(servers.begin(), servers.end(), ',', ';');
        done = done && set_IPv4_Key(&text, "dns", servers.empty() ? "" : servers + ";");
    }
    if (!done)
        return false;
    *edited = text;
    return true;
}

std::string get_Offline_Read_Command(const std::string& keyfile, const std::string& path,
                                     const std::string& uuid)
{
    std::string command = "printf '%s' " + get_Shell_Quoted(keyfile) + " | nmcli --offline connection modify";
    if (get_Keyfile_Value(keyfile, "connection", "id").empty())
        command += " connection.id " + get_Shell_Quoted(get_Profile_Name(keyfile, path));
    if (get_Keyfile_Value(keyfile, "connection", "uuid").empty())
        command += " connection.uuid " + get_Shell_Quoted(uuid);
    return command;
}

std::string get_Load_Command(const std::string& path)
{
    return "nmcli connection load " + get_Shell_Quoted(path);
}

} // namespace Network_Manager_Profile
