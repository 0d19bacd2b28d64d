#include "network_ifupdown.h"

#include "extra_command_handling.h"
#include "file_io.h"
#include "network_command.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <fnmatch.h>
#include <glob.h>
#include <regex>
#include <set>
#include <string_view>
#include <unistd.h>
#include <vector>

using Network_Text::get_Mode_Value;
using Network_Text::Value;

namespace {

constexpr const char* interfaces_path = "/etc/network/interfaces";
// The module reads no name servers from these files: a "dns-nameservers"
// option takes effect only through resolvconf, so a value written there
// might never reach the resolver, and reading could not show it.
constexpr const char* name_server_refusal =
    "name servers are not kept in ifupdown's interface files (dns-nameservers works only with resolvconf)";
// Includes followed at most, so that a file that sources itself ends.
constexpr int max_include_depth = 16;
constexpr const char* blanks = " \t";
constexpr const char* line_ends = "\r\n";
// The indentation of an option added to a stanza that has none.
constexpr const char* default_indent = "    ";
// What a file that is not ours may be given, when it is new.
constexpr mode_t new_file_mode = 0644;

// The file's lines, each with its line feed; and whether a line continues
// the one before it (that one ends in a backslash).
struct Lines {
    std::vector<std::string> text;
    std::vector<bool> continuation;
};

// A stanza: its "iface" line and the line after its last.
struct Stanza {
    size_t first;
    size_t end;
};

// ifupdown ignores a line whose first character past the indentation is "#".
bool is_Comment(const std::string& line)
{
    const size_t start = line.find_first_not_of(blanks);
    return start != std::string::npos && line[start] == '#';
}

// The line's own line end: "\r\n", "\n", or nothing for a last line without
// one.
std::string get_Line_End(const std::string& line)
{
    const size_t end = line.find_last_not_of(line_ends);
    return line.substr(end == std::string::npos ? 0 : end + 1);
}

bool ends_In_Backslash(const std::string& line)
{
    const size_t end = line.find_last_not_of(line_ends);
    return end != std::string::npos && line[end] == '\\';
}

Lines split_Lines(const std::string& text)
{
    Lines lines;
    bool continued = false;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(start, next - start);
        lines.text.push_back(line);
        lines.continuation.push_back(continued);
        // A comment ends where its line does.
        continued = (continued || !is_Comment(line)) && ends_In_Backslash(line);
        start = next;
    }
    return lines;
}

std::string join_Lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line;
    return text;
}

std::vector<std::string> split_Words(const std::string& line)
{
    std::vector<std::string> words;
    const std::string content = line.substr(0, std::min(line.find_first_of(line_ends), line.size()));
    for (size_t start = content.find_first_not_of(blanks); start != std::string::npos;) {
        const size_t end = std::min(content.find_first_of(blanks, start), content.size());
        words.push_back(content.substr(start, end - start));
        start = content.find_first_not_of(blanks, end);
    }
    return words;
}

// The first word of a line that ifupdown reads as a line of its own:
// neither blank, a comment nor the continuation of another.
std::string get_First_Word(const Lines& lines, size_t index)
{
    const std::string& line = lines.text[index];
    if (lines.continuation[index] || is_Comment(line))
        return "";
    const std::vector<std::string> words = split_Words(line);
    return words.empty() ? "" : words[0];
}

bool is_Stanza_Keyword(const std::string& word)
{
    static const char* const keywords[] = {
        "iface", "mapping", "auto", "source", "source-directory", "no-auto-down", "no-scripts", "rename"};
    return word.rfind("allow-", 0) == 0 ||
           std::find(std::begin(keywords), std::end(keywords), word) != std::end(keywords);
}

// The interface's stanzas: of the inet family, or of any family when family
// is empty.
std::vector<Stanza> find_Stanzas(const Lines& lines, const std::string& interface_name,
                                 const std::string& family)
{
    std::vector<Stanza> stanzas;
    bool open = false;
    for (size_t i = 0; i < lines.text.size(); ++i) {
        const std::string word = get_First_Word(lines, i);
        if (!is_Stanza_Keyword(word))
            continue;
        if (open)
            stanzas.back().end = i;
        const std::vector<std::string> words = split_Words(lines.text[i]);
        open = word == "iface" && words.size() >= 3 && words[1] == interface_name &&
               (family.empty() || words[2] == family);
        if (open)
            stanzas.push_back({i, lines.text.size()});
    }
    return stanzas;
}

bool has_Stanza(const std::string& text, const std::string& interface_name, const std::string& family)
{
    return !find_Stanzas(split_Lines(text), interface_name, family).empty();
}

// The bridge or bond whose stanza lists the interface as a port
// ("bridge-ports eth0", "bond-slaves eth0 eth1"); empty when none does.
std::string find_Port_Owner(const std::string& text, const std::string& interface_name)
{
    static const char* const port_options[] = {"bridge-ports", "bridge_ports", "bond-slaves", "bond_slaves"};
    const Lines lines = split_Lines(text);
    std::string owner;
    for (size_t i = 0; i < lines.text.size(); ++i) {
        const std::string word = get_First_Word(lines, i);
        const std::vector<std::string> words = split_Words(lines.text[i]);
        if (is_Stanza_Keyword(word)) {
            owner = word == "iface" && words.size() > 1 ? words[1] : "";
            continue;
        }
        if (owner.empty() ||
            std::find(std::begin(port_options), std::end(port_options), word) == std::end(port_options))
            continue;
        if (std::find(words.begin() + 1, words.end(), interface_name) != words.end())
            return owner;
    }
    return "";
}

// The stanza's option lines named name.
std::vector<size_t> find_Options(const Lines& lines, const Stanza& stanza, const std::string& name)
{
    std::vector<size_t> found;
    for (size_t i = stanza.first + 1; i < stanza.end; ++i) {
        if (get_First_Word(lines, i) == name)
            found.push_back(i);
    }
    return found;
}

bool is_IPv4(const std::string& text)
{
    return Network_Text::is_Valid_Value(Network::IP_ADDRESS, text.c_str());
}

// A prefix length, 0 to 32, as decimal digits.
bool is_Prefix_Length(const std::string& digits)
{
    std::string ignored;
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos &&
           Network_Text::get_Prefix_Mask(digits, &ignored);
}

// The options the module comments out for DHCP, and what each may hold.
constexpr const char* addressing_options[] = {"address", "netmask", "gateway", "broadcast", "pointopoint"};

bool is_Option_Value(const std::string& name, const std::string& value)
{
    const size_t slash = value.find('/');
    if (name == "address")
        return is_IPv4(value.substr(0, slash)) &&
               (slash == std::string::npos || is_Prefix_Length(value.substr(slash + 1)));
    if (name == "netmask")
        return is_IPv4(value) || is_Prefix_Length(value);
    if (name == "broadcast")
        return is_IPv4(value) || value == "+" || value == "-";
    return is_IPv4(value);
}

// An option line the module commented out: "#" put right before the name,
// past the indentation, and the option's one value after it. Any other
// comment is the administrator's text, even one that starts with the name.
size_t find_Commented_Option(const Lines& lines, const Stanza& stanza, const std::string& name)
{
    for (size_t i = stanza.first + 1; i < stanza.end; ++i) {
        const std::string& line = lines.text[i];
        const size_t hash = line.find_first_not_of(blanks);
        if (lines.continuation[i] || hash == std::string::npos || line[hash] != '#' ||
            line.compare(hash + 1, name.size(), name) != 0)
            continue;
        const std::vector<std::string> words = split_Words(line.substr(hash + 1));
        if (words.size() == 2 && words[0] == name && is_Option_Value(name, words[1]))
            return i;
    }
    return std::string::npos;
}

// What follows an option's name: past the blanks, up to the line's end.
std::string get_Option_Value(const std::string& line, const std::string& name)
{
    const size_t name_start = line.find_first_not_of(blanks);
    const size_t start = std::min(line.find_first_not_of(blanks, name_start + name.size()), line.size());
    const size_t end = std::min(line.find_first_of(line_ends, start), line.size());
    return line.substr(start, end - start);
}

std::string get_Indent(const std::string& line) { return line.substr(0, line.find_first_not_of(blanks)); }

// Whether a command's words add an IPv4 default route: "route" (or ip's
// abbreviation of it, or a path to route(8)), a verb that adds one, and
// "default", "0.0.0.0/0" or "-net 0.0.0.0", as "ip route add default via A"
// and "route add default gw A" have them.
bool adds_Default_Route(const std::vector<std::string>& words)
{
    static const char* const verbs[] = {"a", "ad", "add", "append", "change", "chg", "replace"};
    bool route = false;
    bool adds = false;
    bool to_default = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string name = words[i].substr(words[i].rfind('/') + 1);
        route = route || (!name.empty() && std::string("route").compare(0, name.size(), name) == 0);
        adds = adds || (route && std::find(std::begin(verbs), std::end(verbs), words[i]) != std::end(verbs));
        to_default = to_default || words[i] == "default" || words[i] == "0.0.0.0/0" ||
                     (words[i] == "0.0.0.0" && i > 0 && words[i - 1] == "-net");
    }
    return route && adds && to_default;
}

// The prefix part of "A/N", "/N"; empty for a plain address.
std::string get_Prefix_Part(const std::string& address)
{
    const size_t slash = address.find('/');
    return slash == std::string::npos ? "" : address.substr(slash);
}

// A mask as dotted text: ifupdown also takes a number of bits.
std::string get_Mask_Text(const std::string& value)
{
    std::string mask;
    if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos &&
        Network_Text::get_Prefix_Mask(value, &mask))
        return mask;
    return value;
}

// The one inet stanza of the interface, edited line by line.
class Stanza_Editor {
public:
    // own_file: the interface's own file, whose stanza, when it ends the
    // file, gets a missing option at the file's end.
    Stanza_Editor(Lines parsed, Stanza found, bool own_file)
        : lines(std::move(parsed)), stanza(found), own_file(own_file)
    {
    }

    std::string get_Text() const { return join_Lines(lines.text); }

    // The stanza's method, the fourth word of its "iface" line.
    std::string get_Method() const
    {
        const std::vector<std::string> words = split_Words(lines.text[stanza.first]);
        return words.size() > 3 ? words[3] : "";
    }

    bool set_Method(const std::string& method, std::string* error)
    {
        std::string& line = lines.text[stanza.first];
        if (ends_In_Backslash(line))
            return fail("its \"iface\" line is continued on the next", error);
        // Past "iface", the name and the family.
        size_t start = line.find_first_not_of(blanks);
        for (int word = 0; word < 3; ++word)
            start = line.find_first_not_of(blanks, line.find_first_of(blanks, start));
        const size_t end = std::min(line.find_first_of(" \t\r\n", start), line.size());
        line.replace(start, end - start, method);
        return true;
    }

    // The value of the stanza's option name, empty when it has none.
    std::string get_Value(const std::string& name) const
    {
        const std::vector<size_t> found = find_Options(lines, stanza, name);
        return found.empty() ? "" : get_Option_Value(lines.text[found[0]], name);
    }

    // The first command line of the stanza that adds a default route of its
    // own ("post-up ip route add default via ..."), empty when none does.
    std::string find_Default_Route_Command() const
    {
        for (size_t i = stanza.first + 1; i < stanza.end; ++i) {
            const std::string name = get_First_Word(lines, i);
            if (name != "up" && name != "post-up" && name != "pre-up")
                continue;
            const std::string& line = lines.text[i];
            if (adds_Default_Route(split_Words(line))) {
                const size_t start = line.find_first_not_of(blanks);
                return line.substr(start, line.find_last_not_of(line_ends) + 1 - start);
            }
        }
        return "";
    }

    // Gives the option its value: its line, else its commented-out line
    // uncommented, else a new line in the stanza.
    bool set_Value(const std::string& name, const std::string& value, std::string* error)
    {
        size_t index = 0;
        if (!get_Live_Option(name, &index, error))
            return false;
        if (index == std::string::npos) {
            add_Option(name, value);
            return true;
        }
        std::string& line = lines.text[index];
        line = get_Indent(line) + name + " " + value + get_Line_End(line);
        return true;
    }

    // The option's line, uncommented when only a commented-out one exists;
    // npos when there is neither.
    bool get_Live_Option(const std::string& name, size_t* index, std::string* error)
    {
        const std::vector<size_t> found = find_Options(lines, stanza, name);
        if (found.size() > 1)
            return fail("it gives " + name + " more than once", error);
        if (!found.empty() && ends_In_Backslash(lines.text[found[0]]))
            return fail("its " + name + " line is continued on the next", error);
        if (found.empty())
            set_Comment(name, false, error);
        const std::vector<size_t> live = find_Options(lines, stanza, name);
        *index = live.empty() ? std::string::npos : live[0];
        return true;
    }

    // Comments out every line of the option, or uncomments the first
    // commented-out one when the option has no line.
    bool set_Comment(const std::string& name, bool comment, std::string* error)
    {
        const std::vector<size_t> found = find_Options(lines, stanza, name);
        if (comment) {
            // A comment does not continue: the next line would stand alone.
            for (const size_t i : found) {
                if (ends_In_Backslash(lines.text[i]))
                    return fail("its " + name + " line is continued on the next", error);
            }
            for (const size_t i : found)
                lines.text[i].insert(lines.text[i].find_first_not_of(blanks), "#");
            return true;
        }
        const size_t i = find_Commented_Option(lines, stanza, name);
        if (found.empty() && i != std::string::npos)
            lines.text[i].erase(lines.text[i].find('#'), 1);
        return true;
    }

private:
    static bool fail(const std::string& reason, std::string* error)
    {
        *error = reason;
        return false;
    }

    // The interface's own file with the stanza at its end gets the option
    // at the file's end, as the key/value editor appends; any other stanza
    // after its last option line, indented as its options are.
    void add_Option(const std::string& name, const std::string& value)
    {
        const std::string line_end = get_File_Line_End();
        if (own_file && stanza.end == lines.text.size()) {
            lines.text.insert(lines.text.end(), {line_end, name + " " + value});
            lines.continuation.insert(lines.continuation.end(), {false, false});
            stanza.end = lines.text.size();
            return;
        }
        size_t last = stanza.first;
        std::string indent = default_indent;
        bool indent_found = false;
        for (size_t i = stanza.first + 1; i < stanza.end; ++i) {
            if (get_First_Word(lines, i).empty() && !lines.continuation[i])
                continue;
            last = i;
            if (!indent_found && !lines.continuation[i]) {
                indent = get_Indent(lines.text[i]);
                indent_found = true;
            }
        }
        // After a last line without a line end the new line is the last,
        // without one.
        std::string& before = lines.text[last];
        std::string new_end = get_Line_End(before);
        if (new_end.empty())
            before += line_end;
        const size_t at = last + 1;
        lines.text.insert(lines.text.begin() + static_cast<std::ptrdiff_t>(at),
                          indent + name + " " + value + new_end);
        lines.continuation.insert(lines.continuation.begin() + static_cast<std::ptrdiff_t>(at), false);
        stanza.end += 1;
    }

    // The line end of the file's first line that has one.
    std::string get_File_Line_End() const
    {
        for (const std::string& line : lines.text) {
            if (!get_Line_End(line).empty())
                return get_Line_End(line);
        }
        return "\n";
    }

    Lines lines;
    Stanza stanza;
    bool own_file;
};

// The address with the prefix of the mask; false for a mask that is no
// prefix.
bool get_Prefix_Address(const std::string& address, const char* mask, std::string* entry)
{
    const unsigned int bits = get_Subnetmask_Bit_Count(mask);
    std::string back;
    if (!Network_Text::get_Prefix_Mask(std::to_string(bits), &back) || back != mask)
        return false;
    *entry = address.substr(0, address.find('/')) + "/" + std::to_string(bits);
    return true;
}

// The stanza's IPv4 addressing as reading shows it.
struct Addressing {
    std::string method;
    std::string address;
    std::string netmask;
    std::string gateway;
};

Addressing get_Addressing(const Stanza_Editor& editor)
{
    const std::string address = editor.get_Value("address");
    std::string netmask = editor.get_Value("netmask");
    const std::string prefix = get_Prefix_Part(address);
    if (netmask.empty() && !prefix.empty())
        netmask = prefix.substr(1);
    return {editor.get_Method(), address.substr(0, address.find('/')),
            netmask.empty() ? "" : get_Mask_Text(netmask), editor.get_Value("gateway")};
}

bool get_Octets(const std::string& text, uint32_t* value)
{
    in_addr parsed{};
    if (!is_IPv4(text) || inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return false;
    *value = ntohl(parsed.s_addr);
    return true;
}

// The broadcast address of the addressing's network; empty when it has no
// address or mask.
std::string get_Broadcast(const Addressing& addressing)
{
    uint32_t address = 0;
    uint32_t mask = 0;
    if (!get_Octets(addressing.address, &address) || !get_Octets(addressing.netmask, &mask))
        return "";
    const uint32_t broadcast = address | ~mask;
    const uint8_t octets[4] = {static_cast<uint8_t>(broadcast >> 24), static_cast<uint8_t>(broadcast >> 16),
                               static_cast<uint8_t>(broadcast >> 8), static_cast<uint8_t>(broadcast)};
    return Network_Text::get_Dotted_Text(octets);
}

// The options beside the three settings that describe the addressing stay
// consistent with a step that changed it: a pointopoint peer that was the
// gateway follows the gateway, a broadcast of the old network (or of none
// the address is in) becomes the new network's. A command that adds a
// default route of its own is the administrator's to change: a change of
// the gateway or the method beside it is refused.
bool set_Addressing_Options(Stanza_Editor& editor, const Addressing& before, std::string* error)
{
    const Addressing after = get_Addressing(editor);
    const std::string command = editor.find_Default_Route_Command();
    if (!command.empty() && (after.gateway != before.gateway || after.method != before.method)) {
        *error = "its option \"" + command +
                 "\" adds a default route of its own; change it by hand, or remove it first";
        return false;
    }
    const bool peer_was_gateway =
        !before.gateway.empty() && editor.get_Value("pointopoint") == before.gateway;
    if (peer_was_gateway && !after.gateway.empty() && after.gateway != before.gateway &&
        !editor.set_Value("pointopoint", after.gateway, error))
        return false;
    // A step that leaves the network as it was leaves its broadcast too.
    const std::string broadcast = editor.get_Value("broadcast");
    const std::string new_broadcast = get_Broadcast(after);
    const bool moved = after.address != before.address || after.netmask != before.netmask;
    if (!moved || !is_IPv4(broadcast) || new_broadcast.empty() || broadcast == new_broadcast)
        return true;
    uint32_t value = 0;
    uint32_t address = 0;
    uint32_t mask = 0;
    const bool inside = get_Octets(broadcast, &value) && get_Octets(after.address, &address) &&
                        get_Octets(after.netmask, &mask) && (value & mask) == (address & mask);
    if (broadcast == get_Broadcast(before) || !inside)
        return editor.set_Value("broadcast", new_broadcast, error);
    return true;
}

bool set_Own_Setting(Stanza_Editor& editor, Network::CONFIG_TYPE type, const char* str, std::string* error)
{
    switch (type) {
    case Network::MODE: {
        const bool dhcp = str[0] == 0;
        if (!editor.set_Method(dhcp ? "dhcp" : "static", error))
            return false;
        for (const char* name : addressing_options) {
            if (!editor.set_Comment(name, dhcp, error))
                return false;
        }
        return true;
    }
    case Network::IP_ADDRESS: {
        // Uncommented first, so that the prefix it carries is kept.
        size_t index = 0;
        if (!editor.get_Live_Option("address", &index, error))
            return false;
        return editor.set_Value("address", str + get_Prefix_Part(editor.get_Value("address")), error);
    }
    case Network::GATEWAY:
        return editor.set_Value("gateway", str, error);
    case Network::SUBNETMASK: {
        size_t index = 0;
        if (!editor.get_Live_Option("address", &index, error))
            return false;
        const std::string address = editor.get_Value("address");
        if (get_Prefix_Part(address).empty())
            return editor.set_Value("netmask", str, error);
        std::string entry;
        if (!get_Prefix_Address(address, str, &entry)) {
            *error = std::string("the mask ") + str + " has no prefix length for the address " + address;
            return false;
        }
        // A netmask line beside A/N wins with ifupdown: it gets the mask too.
        if (!editor.get_Value("netmask").empty() && !editor.set_Value("netmask", str, error))
            return false;
        return editor.set_Value("address", entry, error);
    }
    default:
        return true;
    }
}

bool set_Setting(Stanza_Editor& editor, Network::CONFIG_TYPE type, const char* str, std::string* error)
{
    const Addressing before = get_Addressing(editor);
    return set_Own_Setting(editor, type, str, error) && set_Addressing_Options(editor, before, error);
}

// The lines of text that start with prefix, joined with "; ", each staged
// path in them (when one is given) named as the real one.
std::string get_Messages(const std::string& text, const std::string& prefix,
                         const std::string& staged_path = "", const std::string& path = "")
{
    std::string messages;
    for (const std::string& line : split_Lines(text).text) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        std::string message = line.substr(0, line.find_last_not_of(line_ends) + 1);
        for (size_t at = staged_path.empty() ? std::string::npos : message.find(staged_path);
             at != std::string::npos; at = message.find(staged_path, at + path.size()))
            message.replace(at, staged_path.size(), path);
        messages += (messages.empty() ? "" : "; ") + message;
    }
    return messages;
}

// What ifquery said, one message a line, each staged path in it named as the
// real one and without the line numbers, which a line added above moves.
std::set<std::string> get_Message_Lines(const std::string& output, const std::string& staged_path,
                                        const std::string& path)
{
    static const std::regex line_number(":[0-9]+:");
    std::set<std::string> lines;
    for (const std::string& line : split_Lines(output).text)
        lines.insert(std::regex_replace(get_Messages(line, "", staged_path, path), line_number, ":"));
    return lines;
}

// Whether ifquery's output on the staged file says only what it says of the
// file as it stands: a change may keep a warning about another stanza, but
// adds none.
bool is_Old_Warning_Only(const std::string& output, const std::string& staged_path, const std::string& path,
                         const std::string& interface_name)
{
    if (output.empty())
        return true;
    std::string old_output;
    Network_Command::run("ifquery --no-mappings -i " + get_Shell_Quoted(path) + " " +
                             get_Shell_Quoted(interface_name),
                         nullptr, &old_output);
    const std::set<std::string> old_lines = get_Message_Lines(old_output, path, path);
    for (const std::string& line : get_Message_Lines(output, staged_path, path)) {
        if (old_lines.count(line) == 0)
            return false;
    }
    return true;
}

// ifupdown's view of the staged file: its parser must read it without a word
// on standard error (ifquery exits 0 after some errors) but for what it says
// of the file as it stands already, and a dry run of ifup must find what the
// interface's methods require. Neither runs the file's mapping scripts: a
// check starts no command the file names.
bool check_Staged(const std::string& staged_path, const std::string& path, const std::string& interface_name,
                  std::string* error)
{
    const std::string file_and_name =
        " -i " + get_Shell_Quoted(staged_path) + " " + get_Shell_Quoted(interface_name);
    std::string output;
    if (!Network_Command::run("ifquery --no-mappings" + file_and_name, nullptr, &output) ||
        !is_Old_Warning_Only(output, staged_path, path, interface_name)) {
        const std::string messages = get_Messages(output, "", staged_path, path);
        *error = "ifquery rejects the change" + (messages.empty() ? "" : ": " + messages);
        return false;
    }
    // ifup keeps its state in a directory of its own here, runs no mapping
    // or hook script, and with --no-act only prints what it would do.
    char state_dir[] = "/tmp/orvel-ifup.XXXXXX";
    if (mkdtemp(state_dir) == nullptr) {
        *error = "no directory for ifup's dry run";
        return false;
    }
    output.clear();
    const bool passed = Network_Command::run("ifup --no-act --no-mappings --no-scripts --force --state-dir " +
                                                 get_Shell_Quoted(state_dir) + file_and_name,
                                             nullptr, &output);
    std::error_code ignored;
    std::filesystem::remove_all(state_dir, ignored);
    if (!passed) {
        const std::string messages = get_Messages(output, "ifup: ", staged_path, path);
        *error = "ifup rejects the change" + (messages.empty() ? "" : ": " + messages);
    }
    return passed;
}

// check_Staged on text as the file at path would hold it, staged in a
// directory of its own that nothing else reads, so that the file and its
// directory stay as they are.
bool check_Copy(const std::string& text, const std::string& path, const std::string& interface_name,
                std::string* error)
{
    char directory[] = "/tmp/orvel-ifupdown.XXXXXX";
    if (mkdtemp(directory) == nullptr) {
        *error = "no directory for ifupdown's check";
        return false;
    }
    const std::string copy = std::string(directory) + path.substr(path.rfind('/'));
    bool passed = false;
    if (is_Replaced(set_File_Atomic(copy, text, new_file_mode)))
        passed = check_Staged(copy, path, interface_name, error);
    else
        *error = "no copy for ifupdown's check";
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    return passed;
}

std::string get_Directory(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, std::max<size_t>(slash, 1));
}

// One word of a "source" or "source-directory" argument: its text without
// the quotes, the glob(3) pattern it stands for (its quoted wildcards
// escaped) and whether it holds a wildcard of its own.
struct Source_Word {
    std::string text;
    std::string pattern;
    bool wildcard = false;
};

bool is_One_Of(char c, std::string_view characters) { return characters.find(c) != std::string_view::npos; }

// Whether the "$" before text[at] starts an expansion for the shell; taken
// as one unless nothing, a blank or (quoted) the closing quote follows.
bool starts_Expansion(const std::string& text, size_t at, bool quoted)
{
    return at < text.size() && !is_One_Of(text[at], " \t") && !(quoted && text[at] == '"');
}

// The argument's words as ifupdown's expansion reads them: the shell's
// quotes, backslashes, blanks and wildcards. False when the line names
// nothing: ifupdown refuses a command substitution, an unquoted operator or
// an unclosed quote, and a parameter or arithmetic expansion would take a
// value from ifupdown's environment, which is neither ours to guess nor to
// change. A word with a leading "~" (a home directory) is left out.
bool split_Source_Words(const std::string& text, std::vector<Source_Word>* words)
{
    Source_Word word;
    bool in_word = false;
    bool home = false;
    const auto add = [&](char c, bool quoted) {
        in_word = true;
        if (quoted && is_One_Of(c, "*?[]\\"))
            word.pattern += '\\';
        word.pattern += c;
        word.text += c;
        word.wildcard = word.wildcard || (!quoted && is_One_Of(c, "*?["));
    };
    const auto end_Word = [&]() {
        if (in_word && !home)
            words->push_back(word);
        word = Source_Word();
        in_word = home = false;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (is_One_Of(c, " \t")) {
            end_Word();
        } else if (is_One_Of(c, "|&;<>(){}`\n") || (c == '$' && starts_Expansion(text, i + 1, false))) {
            return false;
        } else if (c == '\\') {
            if (i + 1 < text.size())
                add(text[++i], true);
        } else if (c == '\'') {
            const size_t end = text.find('\'', i + 1);
            if (end == std::string::npos)
                return false;
            in_word = true;
            while (++i < end)
                add(text[i], true);
        } else if (c == '"') {
            in_word = true;
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '`' || (text[i] == '$' && starts_Expansion(text, i + 1, true)))
                    return false;
                if (text[i] == '\\' && i + 1 < text.size() && is_One_Of(text[i + 1], "$`\"\\\n"))
                    ++i;
                add(text[i], true);
            }
            if (i == text.size())
                return false;
        } else {
            home = home || (c == '~' && !in_word);
            add(c, false);
        }
    }
    end_Word();
    return true;
}

// The paths a word names: its pattern's matches, else the word as written,
// as the shell leaves a pattern that matches nothing.
void add_Matches(const Source_Word& word, std::vector<std::string>* paths)
{
    glob_t found{};
    if (word.wildcard && glob(word.pattern.c_str(), 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i)
            paths->push_back(found.gl_pathv[i]);
    } else {
        paths->push_back(word.text);
    }
    globfree(&found);
}

// The paths a "source" or "source-directory" argument names, found as
// ifupdown finds them: the argument joined to the including file's
// directory unless it begins with "/", then expanded as the shell would
// without anything from the environment (see split_Source_Words). A later
// word is relative to ifupdown's working directory, "/" under the
// networking service.
std::vector<std::string> expand_Paths(const std::string& argument, const std::string& directory)
{
    std::vector<Source_Word> words;
    std::vector<std::string> paths;
    if (!split_Source_Words(argument[0] == '/' ? argument : directory + "/" + argument, &words))
        return paths;
    for (Source_Word& word : words) {
        if (word.text.empty() || word.text[0] != '/') {
            word.text.insert(0, "/");
            word.pattern.insert(0, "/");
        }
        add_Matches(word, &paths);
    }
    return paths;
}

// The files of a "source-directory": names of letters, digits, "_" and "-"
// only, in order.
std::vector<std::string> list_Directory(const std::string& directory)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") ==
            std::string::npos)
            names.push_back(directory + "/" + name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct Read_File {
    std::string path;
    std::string text;
};

bool is_Listed(const std::vector<Read_File>& files, const std::string& path)
{
    return std::any_of(files.begin(), files.end(), [&path](const Read_File& file) {
        std::error_code ignored;
        return file.path == path || std::filesystem::equivalent(file.path, path, ignored);
    });
}

// The file at path and, in ifupdown's order, the files it includes; each
// file once, so that one that includes itself, or its includer, ends.
void add_Files(const std::string& path, int depth, std::vector<Read_File>* files)
{
    if (depth > max_include_depth || is_Listed(*files, path))
        return;
    Read_File file{path, ""};
    if (!read_File_Text(path.c_str(), &file.text))
        return;
    files->push_back(file);
    const Lines lines = split_Lines(file.text);
    for (size_t i = 0; i < lines.text.size(); ++i) {
        const std::string word = get_First_Word(lines, i);
        if (word != "source" && word != "source-directory")
            continue;
        const std::string argument = get_Option_Value(lines.text[i], word);
        if (argument.empty())
            continue;
        for (const std::string& found : expand_Paths(argument, get_Directory(path))) {
            if (word == "source") {
                add_Files(found, depth + 1, files);
                continue;
            }
            for (const std::string& member : list_Directory(found))
                add_Files(member, depth + 1, files);
        }
    }
}

// Whether a "mapping" stanza of text names the interface: ifupdown then
// runs its script to choose the stanza, which no file tells.
bool has_Mapping(const std::string& text, const std::string& interface_name)
{
    const Lines lines = split_Lines(text);
    for (size_t i = 0; i < lines.text.size(); ++i) {
        if (get_First_Word(lines, i) != "mapping")
            continue;
        const std::vector<std::string> words = split_Words(lines.text[i]);
        for (size_t word = 1; word < words.size(); ++word) {
            if (fnmatch(words[word].c_str(), interface_name.c_str(), 0) == 0)
                return true;
        }
    }
    return false;
}

// The gateway of the stanza as a default route: a static stanza's alone.
std::string get_Default_Gateway(const Lines& lines, const Stanza& stanza)
{
    const Addressing addressing = get_Addressing(Stanza_Editor(lines, stanza, false));
    return addressing.method == "static" ? addressing.gateway : "";
}

std::string get_Interface_Gateway(const std::string& text, const std::string& interface_name)
{
    const Lines lines = split_Lines(text);
    const std::vector<Stanza> stanzas = find_Stanzas(lines, interface_name, "inet");
    return stanzas.empty() ? "" : get_Default_Gateway(lines, stanzas[0]);
}

// Another interface whose inet stanza in text holds a default route, as its
// gateway or with a command of its own; empty when none does.
std::string find_Gateway_Holder(const std::string& text, const std::string& interface_name)
{
    const Lines lines = split_Lines(text);
    for (size_t i = 0; i < lines.text.size(); ++i) {
        const std::vector<std::string> words = split_Words(lines.text[i]);
        if (get_First_Word(lines, i) != "iface" || words.size() < 3 || words[1] == interface_name ||
            words[2] != "inet")
            continue;
        for (const Stanza& stanza : find_Stanzas(lines, words[1], "inet")) {
            if (!get_Default_Gateway(lines, stanza).empty() ||
                !Stanza_Editor(lines, stanza, false).find_Default_Route_Command().empty())
                return words[1];
        }
    }
    return "";
}

// The files ifupdown reads, the one at path holding text.
std::vector<Read_File> get_Read_Files(const std::string& path, const std::string& text)
{
    std::vector<Read_File> files;
    add_Files(interfaces_path, 0, &files);
    const auto found = std::find_if(files.begin(), files.end(),
                                    [&path](const Read_File& file) { return is_Listed({file}, path); });
    if (found == files.end())
        files.push_back({path, text});
    else
        *found = {path, text};
    return files;
}

// What a step on the file at path, from text to changed, must not meet in
// the other files ifupdown reads, nor in the file itself: a second inet
// stanza of the interface, or, for a default route that is new or moved,
// another interface's.
bool check_Read_Files(const std::string& path, const std::string& text, const std::string& changed,
                      const std::string& interface_name, std::string* error)
{
    const std::vector<Read_File> files = get_Read_Files(path, changed);
    const std::string gateway = get_Interface_Gateway(changed, interface_name);
    const bool new_route = !gateway.empty() && gateway != get_Interface_Gateway(text, interface_name);
    for (const Read_File& file : files) {
        const std::string where = file.path == path ? "" : " (" + file.path + ")";
        if (file.path != path && has_Stanza(file.text, interface_name, "inet")) {
            *error = "more than one \"iface " + interface_name + " inet\" stanza" + where;
            return false;
        }
        const std::string holder = new_route ? find_Gateway_Holder(file.text, interface_name) : "";
        if (!holder.empty()) {
            *error = holder + " holds the IPv4 default route already" + where;
            return false;
        }
    }
    return true;
}

} // namespace

namespace Ifupdown_File {

std::string find_Path(const std::string& own_path, const std::string& interface_name)
{
    std::vector<Read_File> files;
    add_Files(interfaces_path, 0, &files);
    // Once /etc/network/interfaces exists, ifupdown reads the interface's
    // own file only where that includes it.
    std::string own_text;
    const bool own = access(own_path.c_str(), R_OK) == 0 && (files.empty() || is_Listed(files, own_path));
    if (own && read_File_Text(own_path.c_str(), &own_text) && has_Stanza(own_text, interface_name, "inet"))
        return own_path;
    for (const Read_File& file : files) {
        if (file.path != own_path && has_Stanza(file.text, interface_name, "inet"))
            return file.path;
    }
    if (own)
        return own_path;
    for (const Read_File& file : files) {
        if (has_Stanza(file.text, interface_name, ""))
            return file.path;
    }
    // A bridge's or bond's port has no stanza of its own, nor has an
    // interface that a mapping sends to another stanza.
    for (const Read_File& file : files) {
        if (!find_Port_Owner(file.text, interface_name).empty() || has_Mapping(file.text, interface_name))
            return file.path;
    }
    return "";
}

Value get_Value(const std::string& text, Network::CONFIG_TYPE type, const std::string& interface_name)
{
    if (type > Network::SUBNETMASK)
        return std::nullopt;
    Lines lines = split_Lines(text);
    const std::vector<Stanza> stanzas = find_Stanzas(lines, interface_name, "inet");
    if (stanzas.empty() && type != Network::MODE)
        return "";
    if (stanzas.empty()) {
        // An interface of IPv6 stanzas alone has no IPv4.
        const bool inet6_only = !find_Stanzas(lines, interface_name, "inet6").empty();
        return inet6_only ? get_Mode_Value(Network::DISABLED) : get_Mode_Value(false);
    }
    const Addressing addressing = get_Addressing(Stanza_Editor(std::move(lines), stanzas[0], false));
    switch (type) {
    case Network::MODE:
        if (addressing.method == "manual")
            return get_Mode_Value(Network::MANUAL);
        return get_Mode_Value(addressing.method == "dhcp");
    case Network::IP_ADDRESS:
        return addressing.address;
    case Network::GATEWAY:
        return addressing.gateway;
    default:
        return addressing.netmask;
    }
}

Value get_File_Value(const char* path, Network::CONFIG_TYPE type, const std::string& interface_name)
{
    std::string text;
    read_File_Text(path, &text);
    return get_Value(text, type, interface_name);
}

bool get_Update(const std::string& text, Network::CONFIG_TYPE type, const char* str,
                const std::string& interface_name, bool own_file, std::string* updated, std::string* error)
{
    if (type > Network::SUBNETMASK) {
        *error = name_server_refusal;
        return false;
    }
    Lines lines = split_Lines(text);
    const std::vector<Stanza> stanzas = find_Stanzas(lines, interface_name, "inet");
    const std::string stanza_name = "\"iface " + interface_name + " inet\" stanza";
    const std::string owner = stanzas.empty() ? find_Port_Owner(text, interface_name) : "";
    if (!owner.empty()) {
        *error = interface_name + " is a port of " + owner + ", which holds the addressing";
        return false;
    }
    if (stanzas.empty() && has_Mapping(text, interface_name)) {
        *error = "a \"mapping\" stanza has a script choose " + interface_name +
                 "'s stanza; change that stanza by hand";
        return false;
    }
    if (stanzas.size() != 1) {
        *error = (stanzas.empty() ? "no " : "more than one ") + stanza_name;
        return false;
    }
    Stanza_Editor editor(std::move(lines), stanzas[0], own_file);
    const std::string method = editor.get_Method();
    if (method != "static" && method != "dhcp") {
        *error =
            "the " + stanza_name + " has the method \"" + method + "\"; only static and dhcp are changed";
        return false;
    }
    std::string reason;
    if (!set_Setting(editor, type, str, &reason)) {
        *error = "the " + stanza_name + ": " + reason;
        return false;
    }
    *updated = editor.get_Text();
    return true;
}

bool set_Value(const char* path, Network::CONFIG_TYPE type, const char* str,
               const std::string& interface_name, bool own_file, std::string* error)
{
    const std::string file = path;
    std::string text;
    if (!read_File_Text(path, &text)) {
        *error = file + ": cannot be read";
        return false;
    }
    std::string updated;
    return stage_Value(file, text, text, type, str, interface_name, own_file, true, &updated, error);
}

bool stage_Value(const std::string& path, const std::string& on_disk, const std::string& text,
                 Network::CONFIG_TYPE type, const char* str, const std::string& interface_name, bool own_file,
                 bool write, std::string* updated, std::string* error)
{
    std::string changed;
    std::string reason;
    if (!get_Update(text, type, str, interface_name, own_file, &changed, &reason) ||
        !check_Read_Files(path, text, changed, interface_name, &reason)) {
        *error = path + ": " + reason;
        return false;
    }
    bool passed = false;
    // A setting the file holds already counts only where ifupdown reads the
    // file.
    if (changed == on_disk) {
        passed = check_Staged(path, path, interface_name, &reason);
    } else if (!write) {
        passed = check_Copy(changed, path, interface_name, &reason);
    } else {
        const uint8_t result = set_File_Atomic(
            path, changed, new_file_mode, KEEP_FILE_MODE, [&](const std::string& staged_path) {
                return check_Staged(staged_path, path, interface_name, &reason);
            });
        passed = is_Replaced(result);
        if (!passed && result != 7)
            reason = "cannot be replaced (" + std::to_string(result) + ")";
    }
    if (!passed) {
        *error = path + ": " + reason;
        return false;
    }
    *updated = changed;
    return true;
}

bool set_Networking_Restart(std::string* error)
{
    std::string output;
    std::string messages_text;
    if (Network_Command::run(networking_restart_command, &output, &messages_text))
        return true;
    const std::string messages = get_Messages(output + messages_text, "");
    *error = std::string(networking_restart_command) + " failed" + (messages.empty() ? "" : ": " + messages);
    return false;
}

} // namespace Ifupdown_File
