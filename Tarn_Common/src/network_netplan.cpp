#include "network_netplan.h"

#include "network_text.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fnmatch.h>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

namespace Netplan_Document {

const std::regex ipv4_regex(R"((((25[0-5]|(2[0-4]|1\d|[1-9]|)\d)\.?\b){4})/?.*)", std::regex::ECMAScript);

namespace {

using Network_Text::get_Address_Entry;
using Network_Text::get_Mode_Value;
using Network_Text::get_Prefix_Mask;
using Network_Text::Value;

// A document shape that the netplan code does not handle, found after a
// successful load.
struct Shape_Error : std::runtime_error {
    Shape_Error() : std::runtime_error("unexpected netplan document shape") {}
};

// A change netplan would reject, or one that cannot be made where the
// interface is defined; what() says why.
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string get_Emitted(const YAML::Node& root)
{
    YAML::Emitter out;
    out << root;
    if (!out.good())
        throw Shape_Error();
    return std::string(out.c_str()) + "\n";
}

// Looks key up without changing the tree. A missing child is an undefined
// node that, unlike the library's own, may be asked anything. A plain scalar
// cannot be looked into (YAML::BadSubscript).
YAML::Node get_Child(const YAML::Node& node, const std::string& key)
{
    if (node.IsDefined()) {
        const YAML::Node child = node[key];
        if (child.IsDefined())
            return child;
    }
    return YAML::Node(YAML::NodeType::Undefined);
}

// A scalar's text; null reads as empty.
std::string get_Scalar_Text(const YAML::Node& node)
{
    if (node.IsNull())
        return "";
    if (!node.IsScalar())
        throw Shape_Error();
    return node.Scalar();
}

// Where a device is defined: the section of "network" that holds the
// definition (ethernets, bridges, vlans ...) and its id there.
struct Definition_Place {
    std::string section;
    std::string id;
};

// netplan matches physical devices by their match and set-name; a virtual
// one (a bond, a bridge, a VLAN ...) is the device its id names.
bool is_Physical_Section(const std::string& section)
{
    return section == "ethernets" || section == "wifis" || section == "modems";
}

bool is_Pattern(const std::string& text) { return text.find_first_of("*?[") != std::string::npos; }

// A MAC address as netplan compares it: without regard to case.
std::string get_Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Whether a driver entry of a match (one pattern or a list of them) takes
// the device's driver. An unknown driver may be any: the definition may be
// the device's.
bool is_Driver_Matched(const YAML::Node& drivers, const std::string& driver)
{
    if (driver.empty())
        return true;
    if (drivers.IsScalar())
        return fnmatch(drivers.Scalar().c_str(), driver.c_str(), 0) == 0;
    if (!drivers.IsSequence())
        throw Shape_Error();
    return std::any_of(drivers.begin(), drivers.end(), [&](const YAML::Node& pattern) {
        return fnmatch(get_Scalar_Text(pattern).c_str(), driver.c_str(), 0) == 0;
    });
}

// Whether a match takes the device: every key it gives must (netplan ands
// them); an empty one takes every device.
bool is_Matched(const YAML::Node& match, const Device& device)
{
    if (!match.IsMap())
        throw Shape_Error();
    const YAML::Node name = get_Child(match, "name");
    if (name.IsDefined() && fnmatch(get_Scalar_Text(name).c_str(), device.name.c_str(), 0) != 0)
        return false;
    const YAML::Node mac = get_Child(match, "macaddress");
    if (mac.IsDefined() && get_Lower(get_Scalar_Text(mac)) != get_Lower(device.mac))
        return false;
    const YAML::Node driver = get_Child(match, "driver");
    return !driver.IsDefined() || is_Driver_Matched(driver, device.driver);
}

// Whether the definition under id configures the device, as netplan matches
// it: by its set-name, else by its match (name pattern, MAC address,
// driver), else, without a match, by its id.
bool is_Definition_Of(const std::string& section, const std::string& id, const YAML::Node& definition,
                      const Device& device)
{
    if (!is_Physical_Section(section))
        return id == device.name;
    const YAML::Node set_name = get_Child(definition, "set-name");
    if (set_name.IsScalar())
        return set_name.Scalar() == device.name;
    const YAML::Node match = get_Child(definition, "match");
    if (match.IsDefined() && !match.IsNull())
        return is_Matched(match, device);
    return id == device.name;
}

// Why a change of the definition would reach other devices than this one:
// empty when it names this device alone (by its id, set-name, an exact name
// or a MAC address).
std::string get_Shared_Reason(const Definition_Place& place, const YAML::Node& definition,
                              const Device& device)
{
    const YAML::Node match = get_Child(definition, "match");
    if (!is_Physical_Section(place.section) || get_Child(definition, "set-name").IsScalar() ||
        !match.IsMap() || get_Child(match, "macaddress").IsDefined())
        return "";
    const YAML::Node name = get_Child(match, "name");
    if (name.IsDefined() && !is_Pattern(get_Scalar_Text(name)))
        return "";
    std::string how = "matches every device (match: {})";
    if (name.IsDefined())
        how = "matches " + device.name + " by the name pattern " + name.Scalar();
    else if (get_Child(match, "driver").IsDefined())
        how = "matches " + device.name + " by its driver";
    const bool manager_own = get_Child(definition, "networkmanager").IsDefined() ||
                             (get_Child(definition, "renderer").IsScalar() &&
                              get_Child(definition, "renderer").Scalar() == "NetworkManager");
    return "the definition " + place.id + " " + how +
           ", so a change there would change every device it matches" +
           (manager_own ? "; it is NetworkManager's: change the device with NetworkManager" : "");
}

// The places of the definitions in network that configure the device.
std::vector<Definition_Place> get_Definitions_Of(const YAML::Node& network, const Device& device)
{
    std::vector<Definition_Place> places;
    if (!network.IsMap())
        return places;
    // A section written twice is looked up, and edited, by its first.
    std::set<std::string> sections;
    for (const auto& section : network) {
        if (!section.first.IsScalar())
            continue;
        const std::string section_name = section.first.Scalar();
        if (!sections.insert(section_name).second || !section.second.IsMap())
            continue;
        for (const auto& pair : section.second) {
            const std::string id = get_Scalar_Text(pair.first);
            if ((pair.second.IsMap() || pair.second.IsNull()) &&
                is_Definition_Of(section_name, id, pair.second, device))
                places.push_back({section_name, id});
        }
    }
    return places;
}

// The definition that configures the device, of whatever kind: the one that
// names it, else a new ethernet keyed by its name (made by the update). Two
// definitions of the device would be merged by netplan into one the module
// cannot edit soundly; an ethernet keyed by the name that matches devices
// otherwise (by MAC address, a pattern, another set-name) may configure
// another device.
Definition_Place get_Definition(const YAML::Node& network, const Device& device)
{
    const std::string& name = device.name;
    const std::vector<Definition_Place> places = get_Definitions_Of(network, device);
    if (places.size() > 1)
        throw Refusal(name + " is defined more than once (" + places[0].id + ", " + places[1].id + ")");
    if (places.empty() && get_Child(get_Child(network, "ethernets"), name).IsMap())
        throw Refusal("the definition " + name +
                      " matches devices by its match or set-name, not by the name " + name);
    return places.empty() ? Definition_Place{"ethernets", name} : places[0];
}

// A sequence the update edits: absent and null hold none.
YAML::Node get_Sequence_Child(const YAML::Node& parent, const std::string& key)
{
    const YAML::Node child = get_Child(parent, key);
    if (child.IsDefined() && !child.IsNull() && !child.IsSequence())
        throw Shape_Error();
    return child;
}

bool is_IPv4_Default_Route(const YAML::Node& route)
{
    if (!route.IsMap())
        throw Shape_Error();
    const YAML::Node to = get_Child(route, "to");
    if (!to.IsScalar())
        throw Shape_Error();
    const YAML::Node via = get_Child(route, "via");
    return to.Scalar() == "0.0.0.0/0" ||
           (to.Scalar() == "default" && via.IsScalar() && via.Scalar().find(':') == std::string::npos);
}

// The interface's gateway route: an IPv4 default route of netplan's main
// table without a metric of its own. netplan takes one such route per
// document and refuses a second; routes of other tables (which
// routing-policy rules point to) and with their own metric are not it.
bool is_Main_IPv4_Default_Route(const YAML::Node& route)
{
    return is_IPv4_Default_Route(route) && !get_Child(route, "table").IsDefined() &&
           !get_Child(route, "metric").IsDefined();
}

// The index of the definition's gateway route, if any.
std::optional<size_t> find_Gateway_Route(const YAML::Node& routes)
{
    for (size_t i = 0; routes.IsSequence() && i < routes.size(); ++i) {
        if (is_Main_IPv4_Default_Route(routes[i]))
            return i;
    }
    return std::nullopt;
}

// ---- Reading ----

// std::regex matches recursively, one level per character, so a long entry
// would overflow the stack. The address part of a match takes at most 16
// characters and its last word boundary looks at one more; what follows
// matches any text without a line break. So a text matches in full exactly
// when its first characters do and the rest holds no line break.
bool is_IPv4_Entry(const std::string& text)
{
    constexpr size_t head_length = 20;
    if (text.size() > head_length && text.find_first_of("\r\n", head_length) != std::string::npos)
        return false;
    return std::regex_match(text.begin(), text.begin() + std::min(text.size(), head_length), ipv4_regex);
}

std::optional<std::string> get_First_IPv4_Entry(const YAML::Node& addresses)
{
    if (!addresses.IsSequence())
        return std::nullopt;
    for (const YAML::Node& element : addresses) {
        std::string text = get_Scalar_Text(element);
        if (is_IPv4_Entry(text))
            return text;
    }
    return std::nullopt;
}

// A bare address denotes that one host.
std::string get_Entry_Mask(const std::string& entry)
{
    const size_t slash = entry.find('/');
    if (slash == std::string::npos)
        return "255.255.255.255";
    std::string mask;
    if (!get_Prefix_Mask(entry.substr(slash + 1), &mask))
        throw Shape_Error();
    return mask;
}

bool is_netplan_Dhcp(const YAML::Node& dhcp4)
{
    if (!dhcp4.IsScalar())
        return false;
    bool value = false;
    if (!YAML::convert<bool>::decode(dhcp4, value))
        throw Shape_Error();
    return value;
}

Value get_netplan_Name_Server(const YAML::Node& entry, size_t index)
{
    const YAML::Node servers = get_Child(get_Child(entry, "nameservers"), "addresses");
    if (!servers.IsSequence() || servers.size() <= index)
        return std::nullopt;
    const std::string text = get_Scalar_Text(servers[index]);
    return text.empty() ? Value() : Value(text);
}

bool is_Main_IPv4_Default_Route(const YAML::Node& route);

// A definition with IPv6 addressing (an address, or DHCPv6) and nothing
// else: netplan configures no IPv4 on it. An address in a form other than
// plain text may be either.
bool is_IPv6_Only(const YAML::Node& entry)
{
    const YAML::Node addresses = get_Child(entry, "addresses");
    bool ipv6_address = false;
    for (size_t i = 0; addresses.IsSequence() && i < addresses.size(); ++i) {
        if (!addresses[i].IsScalar() || addresses[i].Scalar().find(':') == std::string::npos)
            return false;
        ipv6_address = true;
    }
    const YAML::Node dhcp6 = get_Child(entry, "dhcp6");
    bool dhcp6_on = false;
    return ipv6_address || (dhcp6.IsScalar() && YAML::convert<bool>::decode(dhcp6, dhcp6_on) && dhcp6_on);
}

Value get_Entry_Value(const YAML::Node& entry, Network::CONFIG_TYPE type, const Network::Config& route)
{
    switch (type) {
    case Network::MODE:
        if (is_netplan_Dhcp(get_Child(entry, "dhcp4")))
            return get_Mode_Value(Network::DHCP);
        return get_Mode_Value(is_IPv6_Only(entry) ? Network::DISABLED : Network::STATIC);
    case Network::IP_ADDRESS: {
        const auto address = get_First_IPv4_Entry(get_Child(entry, "addresses"));
        return address ? address->substr(0, address->find('/')) : route.ip4_address;
    }
    case Network::GATEWAY: {
        // The definition's own default route, as netplan takes it.
        const YAML::Node gateway = get_Child(entry, "gateway4");
        if (gateway.IsScalar())
            return gateway.Scalar();
        const YAML::Node routes = get_Sequence_Child(entry, "routes");
        const std::optional<size_t> index = find_Gateway_Route(routes);
        return index ? get_Scalar_Text(get_Child(routes[*index], "via")) : route.ip4_gateway;
    }
    case Network::SUBNETMASK: {
        const auto address = get_First_IPv4_Entry(get_Child(entry, "addresses"));
        return address ? get_Entry_Mask(*address) : route.ip4_subnetmask;
    }
    case Network::DNS1:
        return get_netplan_Name_Server(entry, 0);
    case Network::DNS2:
        return get_netplan_Name_Server(entry, 1);
    }
    return std::nullopt;
}

// ---- Update: the text ----

// The entry with a key of that text, whose key node gives its place.
std::optional<std::pair<YAML::Node, YAML::Node>> find_Entry(const YAML::Node& map, const std::string& key)
{
    if (!map.IsMap())
        return std::nullopt;
    for (const auto& pair : map) {
        if (pair.first.IsScalar() && pair.first.Scalar() == key)
            return std::make_pair(pair.first, pair.second);
    }
    return std::nullopt;
}

// A tag given in the document; the library's marks of plain and quoted
// text do not count, since the quoting is the writer's choice.
std::string get_Explicit_Tag(const YAML::Node& node)
{
    const std::string& tag = node.Tag();
    return tag == "?" || tag == "!" ? "" : tag;
}

// Whether two trees hold the same kinds, texts and tags: sequences in the
// same order, mappings the same keys (whose order YAML gives no meaning).
bool is_Same_Tree(const YAML::Node& a, const YAML::Node& b)
{
    if (a.Type() != b.Type() || get_Explicit_Tag(a) != get_Explicit_Tag(b))
        return false;
    if (a.IsScalar())
        return a.Scalar() == b.Scalar();
    if (!a.IsSequence() && !a.IsMap())
        return true;
    if (a.size() != b.size())
        return false;
    if (a.IsSequence()) {
        for (size_t i = 0; i < a.size(); ++i) {
            if (!is_Same_Tree(a[i], b[i]))
                return false;
        }
        return true;
    }
    for (const auto& pair : a) {
        if (!pair.first.IsScalar())
            return false;
        const auto other = find_Entry(b, pair.first.Scalar());
        if (!other || !is_Same_Tree(pair.first, other->first) || !is_Same_Tree(pair.second, other->second))
            return false;
    }
    return true;
}

// The text of a scalar that replaces one written first-character first: in
// the same quotes where it needs no escape, else as the library writes it.
std::string get_Scalar_Text_Like(char first, const std::string& value)
{
    const bool simple = std::all_of(value.begin(), value.end(), [](unsigned char c) {
        return c >= 0x20 && c < 0x7f && c != '"' && c != '\'' && c != '\\';
    });
    if ((first == '"' || first == '\'') && simple)
        return first + value + first;
    YAML::Emitter out;
    out << value;
    if (!out.good())
        throw Shape_Error();
    return out.c_str();
}

// A change of the document's text: the bytes [begin, end) become text.
// An edit inside a value (depth 1) goes before an insertion of a key after
// that value (depth 0) at the same place: the value's lines come first.
struct Text_Edit {
    size_t begin;
    size_t end;
    std::string text;
    int depth;
    // The line ending put before text where the result so far ends within
    // a line: set for lines inserted after a last line without a line
    // feed, which the first of them ends.
    std::string line_break;
};

// The document's text with changes at the places of its nodes, every other
// byte as it was. Places come from the nodes' marks as the library loaded
// them from this text; where a node ends is found by reading on from there.
class Text_Editor {
public:
    explicit Text_Editor(const std::string& text) : text_(text) {}

    size_t get_Begin(const YAML::Node& node) const
    {
        const size_t pos = static_cast<size_t>(node.Mark().pos);
        if (node.Mark().is_null() || pos > text_.size())
            throw Shape_Error();
        return pos;
    }

    // The start of the line that holds pos.
    size_t get_Line_Begin(size_t pos) const
    {
        const size_t feed = pos == 0 ? std::string::npos : text_.rfind('\n', pos - 1);
        return feed == std::string::npos ? 0 : feed + 1;
    }

    // Just past the line feed of the line on which the text before end ends.
    size_t get_Next_Line(size_t end) const
    {
        const size_t feed = text_.find('\n', end == 0 ? 0 : end - 1);
        return feed == std::string::npos ? text_.size() : feed + 1;
    }

    // Whether only blanks stand before pos on its line.
    bool is_Line_First(size_t pos) const
    {
        const size_t begin = get_Line_Begin(pos);
        return text_.find_first_not_of(' ', begin) == pos;
    }

    // The end of the content of node, inside a flow collection when flow.
    size_t get_End(const YAML::Node& node, bool flow) const
    {
        const size_t begin = get_Begin(node);
        const char first = begin < text_.size() ? text_[begin] : '\0';
        if (node.IsScalar())
            return get_Scalar_End(begin, flow);
        if ((node.IsSequence() || node.IsMap()) && (first == '[' || first == '{'))
            return get_Flow_End(begin);
        if (node.IsSequence() && node.size() > 0)
            return get_End(node[node.size() - 1], false);
        if (node.IsMap() && node.size() > 0) {
            YAML::const_iterator last = node.begin();
            for (auto i = node.begin(); i != node.end(); ++i)
                last = i;
            return get_Entry_End(last->first, last->second, false);
        }
        throw Shape_Error();
    }

    // The end of the entry key: value; a null value ends with its key's line.
    size_t get_Entry_End(const YAML::Node& key, const YAML::Node& value, bool flow) const
    {
        if (!value.IsNull())
            return get_End(value, flow);
        const size_t end = get_Scalar_End(get_Begin(key), flow);
        if (flow)
            return end;
        const size_t line_end = text_.find_first_of("\r\n#", end);
        const size_t content =
            text_.find_last_not_of(" \t", line_end == std::string::npos ? text_.size() - 1 : line_end - 1);
        return content == std::string::npos || content < end ? end : content + 1;
    }

    // lines with the line ending of the line that ends before pos (of the
    // first line when none does): CR LF lines stay so.
    std::string get_Lines(const std::string& lines, size_t pos) const
    {
        size_t feed = pos == 0 ? std::string::npos : text_.rfind('\n', pos - 1);
        if (feed == std::string::npos)
            feed = text_.find('\n');
        if (feed == std::string::npos || feed == 0 || text_[feed - 1] != '\r')
            return lines;
        std::string out;
        for (const char c : lines)
            out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    }

    void add(size_t begin, size_t end, const std::string& text)
    {
        edits_.push_back({begin, end, text, depth_, ""});
    }

    // The depth of the edits added from now on.
    void set_Depth(int depth) { depth_ = depth; }

    // An insertion at the end of a text without a final line feed starts a
    // line of its own.
    void add_Lines(size_t pos, const std::string& lines)
    {
        add(pos, pos, get_Lines(lines, pos));
        if (pos == text_.size() && !text_.empty() && text_.back() != '\n')
            edits_.back().line_break = get_Lines("\n", pos);
    }

    const std::string& get_Text() const { return text_; }

    bool has_Edits() const { return !edits_.empty(); }

    // The text with every edit made; edits that overlap are a shape the
    // update does not handle.
    std::string get_Result() const
    {
        std::vector<Text_Edit> edits = edits_;
        std::stable_sort(edits.begin(), edits.end(), [](const Text_Edit& a, const Text_Edit& b) {
            if (a.begin != b.begin || a.end != b.end)
                return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
            return a.depth > b.depth;
        });
        std::string out;
        size_t done = 0;
        for (const Text_Edit& edit : edits) {
            if (edit.begin < done || edit.end < edit.begin || edit.end > text_.size())
                throw Shape_Error();
            out.append(text_, done, edit.begin - done);
            if (!out.empty() && out.back() != '\n')
                out += edit.line_break;
            out += edit.text;
            done = edit.end;
        }
        return out + text_.substr(done);
    }

private:
    size_t get_Scalar_End(size_t begin, bool flow) const
    {
        const size_t size = text_.size();
        if (begin >= size)
            throw Shape_Error();
        if (text_[begin] == '"' || text_[begin] == '\'') {
            const char quote = text_[begin];
            for (size_t i = begin + 1; i < size; ++i) {
                if (quote == '"' && text_[i] == '\\')
                    ++i;
                else if (text_[i] == quote && quote == '\'' && i + 1 < size && text_[i + 1] == '\'')
                    ++i;
                else if (text_[i] == quote)
                    return i + 1;
            }
            throw Shape_Error();
        }
        if (text_[begin] == '|' || text_[begin] == '>')
            throw Shape_Error();
        const auto is_Space = [&](size_t i) {
            return i >= size || text_[i] == ' ' || text_[i] == '\t' || text_[i] == '\r' || text_[i] == '\n';
        };
        size_t i = begin;
        for (; i < size; ++i) {
            const char c = text_[i];
            if (c == '\n' || c == '\r' || (c == '#' && i > begin && is_Space(i - 1)))
                break;
            if (flow && (c == ',' || c == ']' || c == '}'))
                break;
            if (c == ':' && (is_Space(i + 1) || (flow && strchr(",]}", text_[i + 1]) != nullptr)))
                break;
        }
        while (i > begin && (text_[i - 1] == ' ' || text_[i - 1] == '\t'))
            --i;
        return i;
    }

    size_t get_Flow_End(size_t begin) const
    {
        int depth = 0;
        for (size_t i = begin; i < text_.size(); ++i) {
            const char c = text_[i];
            // A quote opens a scalar only where a token starts.
            if ((c == '"' || c == '\'') && strchr("[{,: \t\r\n", text_[i - 1]) != nullptr) {
                i = get_Scalar_End(i, true) - 1;
            } else if (c == '#' && i > 0 && (text_[i - 1] == ' ' || text_[i - 1] == '\n')) {
                i = text_.find('\n', i);
                if (i == std::string::npos)
                    break;
            } else if (c == '[' || c == '{') {
                ++depth;
            } else if ((c == ']' || c == '}') && --depth == 0) {
                return i + 1;
            }
        }
        throw Shape_Error();
    }

    const std::string& text_;
    std::vector<Text_Edit> edits_;
    int depth_ = 0;
};

bool is_Flow(const YAML::Node& node) { return node.Style() == YAML::EmitterStyle::Flow; }

// node as block lines, each after indent blanks, ending in a line feed.
std::string get_Block_Lines(const YAML::Node& node, size_t indent)
{
    std::istringstream lines(get_Emitted(node));
    std::string out;
    for (std::string line; std::getline(lines, line);)
        out += std::string(indent, ' ') + line + "\n";
    return out;
}

// node as flow text on one line.
std::string get_Flow_Text(const YAML::Node& node)
{
    YAML::Emitter out;
    out.SetMapFormat(YAML::Flow);
    out.SetSeqFormat(YAML::Flow);
    out << node;
    if (!out.good())
        throw Shape_Error();
    return out.c_str();
}

// A one-entry mapping key: value.
YAML::Node get_Pair(const std::string& key, const YAML::Node& value)
{
    YAML::Node pair(YAML::NodeType::Map);
    pair[key] = value;
    return pair;
}

// The module's keys of a definition in the order it writes them: a new one
// goes after those that come before it, so that the module's own document
// keeps its layout.
const char* const definition_keys[] = {"dhcp4", "addresses", "routes", "nameservers"};

// What a change does to one mapping of the document: the keys it removes,
// the values it gives (new keys, or existing keys whose whole value is
// replaced). Values inside kept keys are edited apart, through their nodes.
struct Map_Change {
    std::vector<std::string> removed;
    std::vector<std::pair<std::string, YAML::Node>> given;
};

// Where a new key of the definition's goes in a block mapping: after the
// last key of the module's that comes before it, else after the last entry.
size_t get_Insert_Place(const Text_Editor& editor, const YAML::Node& map, const std::string& key,
                        bool definition)
{
    std::optional<size_t> place;
    for (const char* known : definition_keys) {
        if (!definition || key == known)
            break;
        if (const auto entry = find_Entry(map, known))
            place = editor.get_Next_Line(editor.get_Entry_End(entry->first, entry->second, false));
    }
    for (auto pair = map.begin(); !place && pair != map.end(); ++pair) {
        if (std::next(pair) == map.end())
            place = editor.get_Next_Line(editor.get_Entry_End(pair->first, pair->second, false));
    }
    if (!place)
        throw Shape_Error();
    return *place;
}

// Removes the items (by index) of a flow collection whose items span
// [begin, end) each, with the commas between them.
void remove_Flow_Items(Text_Editor& editor, const std::vector<std::pair<size_t, size_t>>& spans,
                       const std::vector<bool>& removed)
{
    for (size_t i = 0; i < spans.size();) {
        if (!removed[i]) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j + 1 < spans.size() && removed[j + 1])
            ++j;
        if (j + 1 < spans.size())
            editor.add(spans[i].first, spans[j + 1].first, "");
        else if (i > 0)
            editor.add(spans[i - 1].second, spans[j].second, "");
        else
            editor.add(spans[i].first, spans[j].second, "");
        i = j + 1;
    }
}

// Makes change on map in the text and in the tree. A block mapping that
// holds nothing but removed keys goes with its parent's key: the caller
// removes that instead.
void set_Map(Text_Editor& editor, YAML::Node map, const Map_Change& change, bool definition)
{
    const bool flow = is_Flow(map);
    std::vector<std::pair<size_t, size_t>> spans;
    std::vector<bool> removed;
    size_t kept = 0;
    for (const auto& pair : map) {
        const std::string key = get_Scalar_Text(pair.first);
        const bool gone =
            std::find(change.removed.begin(), change.removed.end(), key) != change.removed.end();
        const size_t begin = editor.get_Begin(pair.first);
        const size_t end = editor.get_Entry_End(pair.first, pair.second, flow);
        spans.push_back({begin, end});
        removed.push_back(gone);
        kept += gone ? 0 : 1;
        const auto given = std::find_if(change.given.begin(), change.given.end(),
                                        [&](const auto& value) { return value.first == key; });
        const bool by_line =
            !flow &&
            (gone || (given != change.given.end() && !(pair.second.IsScalar() && given->second.IsScalar())));
        if (by_line && !editor.is_Line_First(begin))
            throw Shape_Error();
        if (!flow && gone)
            editor.add(editor.get_Line_Begin(begin), editor.get_Next_Line(end), "");
        if (given == change.given.end())
            continue;
        if (pair.second.IsScalar() && given->second.IsScalar()) {
            const size_t value_begin = editor.get_Begin(pair.second);
            editor.add(value_begin, end, get_Scalar_Text_Like('\0', given->second.Scalar()));
        } else if (flow) {
            const std::string text = get_Flow_Text(get_Pair(key, given->second));
            editor.add(begin, end, text.substr(1, text.size() - 2));
        } else {
            const size_t next = editor.get_Next_Line(end);
            editor.add(editor.get_Line_Begin(begin), next,
                       editor.get_Lines(get_Block_Lines(get_Pair(key, given->second),
                                                        static_cast<size_t>(pair.first.Mark().column)),
                                        next));
        }
    }
    if (flow)
        remove_Flow_Items(editor, spans, removed);
    size_t indent = 0;
    for (const auto& pair : map) {
        indent = static_cast<size_t>(pair.first.Mark().column);
        break;
    }
    for (const auto& given : change.given) {
        if (find_Entry(map, given.first))
            continue;
        if (flow) {
            const std::string text = get_Flow_Text(get_Pair(given.first, given.second));
            editor.add(editor.get_End(map, true) - 1, editor.get_End(map, true) - 1,
                       (kept > 0 ? ", " : "") + text.substr(1, text.size() - 2));
            ++kept;
        } else {
            editor.add_Lines(get_Insert_Place(editor, map, given.first, definition),
                             get_Block_Lines(get_Pair(given.first, given.second), indent));
        }
    }
    for (const std::string& key : change.removed)
        map.remove(key);
    for (const auto& given : change.given)
        map[given.first] = given.second;
}

// One item of a sequence after a change: an original one (by index) kept,
// or replaced by value, or a new one (index none) appended.
// Never assigned: assigning a node handle rewrites the node it held, here
// the document's own.
struct Sequence_Item {
    Sequence_Item(std::optional<size_t> original_index, const YAML::Node& item_value)
        : original(original_index), value(item_value)
    {
    }
    Sequence_Item(const Sequence_Item&) = default;
    Sequence_Item& operator=(const Sequence_Item&) = delete;

    std::optional<size_t> original;
    YAML::Node value;
};

// The block sequence element whose content starts at begin starts at its
// dash, alone on its line but for blanks.
size_t get_Dash(const Text_Editor& editor, size_t begin)
{
    const std::string& text = editor.get_Text();
    const size_t dash = text.find_last_not_of(" \t\r\n", begin == 0 ? 0 : begin - 1);
    if (dash == std::string::npos || text[dash] != '-' || !editor.is_Line_First(dash))
        throw Shape_Error();
    return dash;
}

// Makes the sequence hold items, in the text and in the tree (under key of
// map, whose value sequence is). An item replaced keeps its quoting where it
// is a scalar replaced by a scalar.
void set_Sequence(Text_Editor& editor, YAML::Node map, const std::string& key, const YAML::Node& sequence,
                  const std::vector<Sequence_Item>& items)
{
    const bool flow = is_Flow(sequence);
    std::vector<bool> removed(sequence.size(), true);
    YAML::Node result(YAML::NodeType::Sequence);
    YAML::Node added(YAML::NodeType::Sequence);
    for (const Sequence_Item& item : items) {
        result.push_back(item.value);
        if (!item.original) {
            added.push_back(item.value);
            continue;
        }
        removed[*item.original] = false;
        const YAML::Node old = sequence[*item.original];
        if (is_Same_Tree(old, item.value))
            continue;
        const size_t begin = editor.get_Begin(old);
        const size_t end = editor.get_End(old, flow);
        if (old.IsScalar() && item.value.IsScalar()) {
            editor.add(begin, end, get_Scalar_Text_Like(editor.get_Text()[begin], item.value.Scalar()));
        } else if (flow) {
            editor.add(begin, end, get_Flow_Text(item.value));
        } else {
            const size_t dash = get_Dash(editor, begin);
            YAML::Node one(YAML::NodeType::Sequence);
            one.push_back(item.value);
            const size_t next = editor.get_Next_Line(end);
            editor.add(editor.get_Line_Begin(dash), next,
                       editor.get_Lines(get_Block_Lines(one, dash - editor.get_Line_Begin(dash)), next));
        }
    }
    std::vector<std::pair<size_t, size_t>> spans;
    for (size_t i = 0; i < sequence.size(); ++i) {
        const size_t begin = editor.get_Begin(sequence[i]);
        const size_t end = editor.get_End(sequence[i], flow);
        spans.push_back({begin, end});
        if (!flow && removed[i]) {
            const size_t dash = get_Dash(editor, begin);
            editor.add(editor.get_Line_Begin(dash), editor.get_Next_Line(end), "");
        }
    }
    if (flow)
        remove_Flow_Items(editor, spans, removed);
    if (added.size() > 0) {
        const bool any_kept = std::find(removed.begin(), removed.end(), false) != removed.end();
        if (flow) {
            const std::string text = get_Flow_Text(added);
            const size_t close = editor.get_End(sequence, true) - 1;
            editor.add(close, close, (any_kept ? ", " : "") + text.substr(1, text.size() - 2));
        } else {
            const size_t dash = get_Dash(editor, editor.get_Begin(sequence[0]));
            editor.add_Lines(editor.get_Next_Line(editor.get_End(sequence, false)),
                             get_Block_Lines(added, dash - editor.get_Line_Begin(dash)));
        }
    }
    map[key] = result;
}

// ---- Update: the settings ----

// Notes whether a document holds an alias, without building it.
class Alias_Finder : public YAML::EventHandler {
public:
    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override { found = true; }
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                         YAML::EmitterStyle::value) override
    {
    }
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override
    {
    }
    void OnMapEnd() override {}

    bool found = false;
};

// An alias is the very node it names, not a copy: editing the interface's
// entry through one would change every other place that shares it.
bool has_Alias(const std::string& document)
{
    std::istringstream in(document);
    YAML::Parser parser(in);
    Alias_Finder finder;
    parser.HandleNextDocument(finder);
    return finder.found;
}

// The library keeps every pair of a key written twice, and lookups, edits
// and removals reach only the first: the update would leave the second.
void check_Unique_Keys(const YAML::Node& map)
{
    if (!map.IsMap())
        return;
    std::set<std::string> keys;
    for (const auto& pair : map) {
        if (pair.first.IsScalar() && !keys.insert(pair.first.Scalar()).second)
            throw Shape_Error();
    }
}

// The child under key, checked: the update edits only mappings, so a child
// that holds anything else is a shape it does not handle.
YAML::Node get_Map_Child(const YAML::Node& parent, const std::string& key)
{
    const YAML::Node child = get_Child(parent, key);
    if (child.IsDefined() && !child.IsNull() && !child.IsMap())
        throw Shape_Error();
    check_Unique_Keys(child);
    return child;
}

bool has_IPv4_Default_Route(const YAML::Node& definition)
{
    if (!definition.IsMap())
        return false;
    return get_Child(definition, "gateway4").IsDefined() ||
           find_Gateway_Route(get_Sequence_Child(definition, "routes")).has_value();
}

// The default route the update writes would be a second one beside that of
// another definition (a second NIC, a VLAN on the interface).
void check_Default_Route_Free(const YAML::Node& network, const Definition_Place& place)
{
    for (const auto& section : network) {
        if (!section.second.IsMap())
            continue;
        const bool own_section = get_Scalar_Text(section.first) == place.section;
        for (const auto& definition : section.second) {
            const std::string other = get_Scalar_Text(definition.first);
            if ((!own_section || other != place.id) && has_IPv4_Default_Route(definition.second))
                throw Refusal(other + " holds the IPv4 default route already");
        }
    }
}

// An address on a port of a bridge or a bond is not reachable: the bridge
// or bond holds the port's traffic, and its settings. Why the device may
// not change, or empty.
std::string get_Port_Reason(const YAML::Node& network, const Definition_Place& place, const std::string& name)
{
    const std::pair<const char*, const char*> kinds[] = {{"bridges", "bridge"}, {"bonds", "bond"}};
    for (const auto& kind : kinds) {
        const YAML::Node section = get_Child(network, kind.first);
        if (!section.IsMap())
            continue;
        for (const auto& pair : section) {
            const YAML::Node ports = get_Child(pair.second, "interfaces");
            for (size_t i = 0; ports.IsSequence() && i < ports.size(); ++i) {
                const std::string port = get_Scalar_Text(ports[i]);
                if (port == place.id || port == name)
                    return name + " is a port of the " + kind.second + " " + pair.first.Scalar() +
                           ": its IPv4 settings belong on " + pair.first.Scalar();
            }
        }
    }
    return "";
}

bool is_Default_Route_Written(const Network::Config& record)
{
    return !record.ip4_dhcp && !record.ip4_gateway.empty() && record.ip4_gateway != "0.0.0.0";
}

bool is_Name_Server_Written(const std::string& server) { return !server.empty() && server != "0.0.0.0"; }

// The items of a sequence as they are.
std::vector<Sequence_Item> get_Items(const YAML::Node& sequence)
{
    std::vector<Sequence_Item> items;
    for (size_t i = 0; sequence.IsSequence() && i < sequence.size(); ++i)
        items.push_back({i, sequence[i]});
    return items;
}

// Whether items hold the sequence's values, in order (however they came).
bool is_Unchanged(const YAML::Node& sequence, const std::vector<Sequence_Item>& items)
{
    const std::vector<Sequence_Item> old = get_Items(sequence);
    return old.size() == items.size() &&
           std::equal(old.begin(), old.end(), items.begin(),
                      [](auto& a, auto& b) { return is_Same_Tree(a.value, b.value); });
}

YAML::Node get_Sequence_Of(const std::vector<Sequence_Item>& items)
{
    YAML::Node sequence(YAML::NodeType::Sequence);
    for (const Sequence_Item& item : items)
        sequence.push_back(item.value);
    return sequence;
}

// The edits of the definition: each as the map change of its own mapping,
// or, for the values inside a kept key, an edit made after it.
struct Definition_Change {
    Map_Change map;
    std::vector<std::function<void()>> inside;
    // Whether the change writes an IPv4 default route.
    bool default_route = false;
};

// The items of key's sequence in definition as change takes them: none
// removes the key, a sequence not there yet is given whole.
void set_Sequence_Change(Text_Editor& editor, YAML::Node definition, const std::string& key,
                         const std::vector<Sequence_Item>& items, Definition_Change* change)
{
    const YAML::Node sequence = get_Sequence_Child(definition, key);
    if (is_Unchanged(sequence, items))
        return;
    if (items.empty())
        change->map.removed.push_back(key);
    else if (!sequence.IsSequence())
        change->map.given.push_back({key, get_Sequence_Of(items)});
    else
        change->inside.push_back([&editor, definition, key, sequence, items]() {
            set_Sequence(editor, definition, key, sequence, items);
        });
}

// What the update reads of the definition, with the default route's values
// where the definition has none (as the settings were staged) or without.
struct Readings {
    const YAML::Node& definition;
    const Network::Config& route;

    std::string get(Network::CONFIG_TYPE type, bool fallback) const
    {
        static const Network::Config none;
        return get_Entry_Value(definition, type, fallback ? route : none).value_or("");
    }
};

void set_Addresses(Text_Editor& editor, YAML::Node definition, const Network::Config& staged,
                   const Readings& read, bool mode_changed, Definition_Change* change)
{
    const auto changed = [&](Network::CONFIG_TYPE type, const std::string& value) {
        return value != read.get(type, true) || (mode_changed && value != read.get(type, false));
    };
    const bool to_dhcp = staged.ip4_dhcp && mode_changed;
    const bool address_changed = !staged.ip4_dhcp && (changed(Network::IP_ADDRESS, staged.ip4_address) ||
                                                      changed(Network::SUBNETMASK, staged.ip4_subnetmask));
    const YAML::Node entry(Network_Text::get_Address_Entry(staged));
    std::vector<Sequence_Item> items;
    bool replaced = false;
    for (const Sequence_Item& item : get_Items(get_Sequence_Child(definition, "addresses"))) {
        const bool ipv4 = is_IPv4_Entry(get_Scalar_Text(item.value));
        // The first IPv4 entry is the interface's address; the others stay
        // but under DHCP.
        if (ipv4 && address_changed && !replaced)
            items.push_back({item.original, entry});
        else if (!(ipv4 && to_dhcp))
            items.push_back(item);
        replaced = replaced || ipv4;
    }
    if (address_changed && !replaced)
        items.push_back({std::nullopt, entry});
    set_Sequence_Change(editor, definition, "addresses", items, change);
}

void set_Gateway(Text_Editor& editor, YAML::Node definition, const Network::Config& staged,
                 const Readings& read, bool mode_changed, Definition_Change* change)
{
    const YAML::Node routes = get_Sequence_Child(definition, "routes");
    const std::vector<Sequence_Item> old_items = get_Items(routes);
    for (const Sequence_Item& item : old_items)
        is_IPv4_Default_Route(item.value);
    const std::string& gateway = staged.ip4_gateway;
    const bool changed = !staged.ip4_dhcp && (gateway != read.get(Network::GATEWAY, true) ||
                                              (mode_changed && gateway != read.get(Network::GATEWAY, false)));
    if (!(staged.ip4_dhcp && mode_changed) && !changed)
        return;
    if (get_Child(definition, "gateway4").IsDefined())
        change->map.removed.push_back("gateway4");
    const std::optional<size_t> kept = find_Gateway_Route(routes);
    const bool written = is_Default_Route_Written(staged);
    change->default_route = written;
    std::vector<Sequence_Item> items;
    for (const Sequence_Item& item : old_items) {
        if (!is_Main_IPv4_Default_Route(item.value) || (written && item.original == kept))
            items.push_back(item);
    }
    if (written && !kept) {
        YAML::Node route(YAML::NodeType::Map);
        route["to"] = "default";
        route["via"] = gateway;
        items.push_back({std::nullopt, route});
    }
    set_Sequence_Change(editor, definition, "routes", items, change);
    if (written && kept) {
        // The route stays as written (its spelling of the destination, its
        // other keys); only its gateway changes, after the sequence's edits.
        YAML::Node route = routes[*kept];
        change->inside.push_back([&editor, route, gateway]() mutable {
            const YAML::Node via = get_Child(route, "via");
            if (!via.IsScalar())
                throw Shape_Error();
            const size_t begin = editor.get_Begin(via);
            editor.add(begin, editor.get_End(via, is_Flow(route)),
                       get_Scalar_Text_Like(editor.get_Text()[begin], gateway));
            route["via"] = gateway;
        });
    }
}

void set_Name_Servers(Text_Editor& editor, YAML::Node definition, const Network::Config& staged,
                      Definition_Change* change)
{
    const YAML::Node name_servers = get_Map_Child(definition, "nameservers");
    const YAML::Node servers = get_Sequence_Child(name_servers, "addresses");
    const std::vector<Sequence_Item> old_items = get_Items(servers);
    const std::string* const staged_servers[] = {&staged.dns1, &staged.dns2};
    // The first two are the module's; a third and the others stay.
    std::vector<Sequence_Item> items;
    for (size_t i = 0; i < std::max<size_t>(old_items.size(), 2); ++i) {
        const std::string* const server = i < 2 ? staged_servers[i] : nullptr;
        const bool given =
            server != nullptr && *server != get_netplan_Name_Server(definition, i).value_or("");
        if (given && is_Name_Server_Written(*server))
            items.push_back(
                {i < old_items.size() ? std::optional<size_t>(i) : std::nullopt, YAML::Node(*server)});
        else if (!given && i < old_items.size())
            items.push_back(old_items[i]);
    }
    if (is_Unchanged(servers, items))
        return;
    // Other keys of "nameservers", such as the search domains, stay.
    if (items.empty() && name_servers.IsMap() && name_servers.size() > 1)
        change->inside.push_back([&editor, name_servers]() {
            set_Map(editor, name_servers, {{"addresses"}, {}}, false);
        });
    else if (items.empty())
        change->map.removed.push_back("nameservers");
    else if (!name_servers.IsMap())
        change->map.given.push_back({"nameservers", get_Pair("addresses", get_Sequence_Of(items))});
    else if (!servers.IsSequence())
        change->inside.push_back([&editor, name_servers, items]() {
            set_Map(editor, name_servers, {{}, {{"addresses", get_Sequence_Of(items)}}}, false);
        });
    else
        change->inside.push_back([&editor, name_servers, servers, items]() {
            set_Sequence(editor, name_servers, "addresses", servers, items);
        });
}

// Changes the settings of an existing definition that differ from what it
// reads (with the default route's fallbacks, as they were staged): a
// setting not given keeps what the definition holds. Whether the change
// writes an IPv4 default route.
bool set_Definition(Text_Editor& editor, YAML::Node definition, const Network::Config& staged,
                    const Network::Config& route)
{
    check_Unique_Keys(definition);
    const Readings read{definition, route};
    const bool mode_changed = is_netplan_Dhcp(get_Child(definition, "dhcp4")) != staged.ip4_dhcp;
    Definition_Change change;
    if (mode_changed)
        change.map.given.push_back({"dhcp4", YAML::Node(staged.ip4_dhcp)});
    set_Addresses(editor, definition, staged, read, mode_changed, &change);
    set_Gateway(editor, definition, staged, read, mode_changed, &change);
    set_Name_Servers(editor, definition, staged, &change);
    set_Map(editor, definition, change.map, true);
    editor.set_Depth(1);
    for (const auto& edit : change.inside)
        edit();
    editor.set_Depth(0);
    return change.default_route;
}

// A definition made whole from the staged settings.
YAML::Node get_New_Definition(const Network::Config& record)
{
    YAML::Node definition(YAML::NodeType::Map);
    definition["dhcp4"] = record.ip4_dhcp;
    if (!record.ip4_dhcp) {
        definition["addresses"].push_back(Network_Text::get_Address_Entry(record));
        // An empty "via" would make netplan refuse the whole document.
        if (is_Default_Route_Written(record)) {
            YAML::Node route(YAML::NodeType::Map);
            route["to"] = "default";
            route["via"] = record.ip4_gateway;
            definition["routes"].push_back(route);
        }
    }
    for (const std::string* server : {&record.dns1, &record.dns2}) {
        if (is_Name_Server_Written(*server))
            definition["nameservers"]["addresses"].push_back(*server);
    }
    return definition;
}

// The value under keys[k] of a part made whole: the keys after it down to
// the definition.
YAML::Node get_New_Part(const std::vector<std::string>& keys, size_t k, const YAML::Node& definition)
{
    return k + 1 == keys.size() ? definition : get_Pair(keys[k + 1], get_New_Part(keys, k + 1, definition));
}

// Changes the document: the definition where netplan finds it, else a new
// one under the first mapping on the way that is missing.
YAML::Node set_Document(Text_Editor& editor, YAML::Node root, const Network::Config& staged,
                        const Device& device, const Network::Config& route)
{
    if (!root.IsNull() && !root.IsMap())
        throw Shape_Error();
    check_Unique_Keys(root);
    const YAML::Node network = get_Map_Child(root, "network");
    // A device written twice in a section would be found, and edited, once.
    if (network.IsMap()) {
        for (const auto& section : network)
            check_Unique_Keys(section.second);
    }
    const Definition_Place place = get_Definition(network, device);
    const YAML::Node section = get_Map_Child(network, place.section);
    const YAML::Node definition = get_Map_Child(section, place.id);
    // A definition that matches other devices too, or a port's, may stay as
    // it is, but not change.
    std::string refusal = definition.IsMap() ? get_Shared_Reason(place, definition, device) : "";
    if (refusal.empty())
        refusal = get_Port_Reason(network, place, device.name);
    if (definition.IsMap()) {
        const bool default_route = set_Definition(editor, definition, staged, route);
        if (!refusal.empty() && editor.has_Edits())
            throw Refusal(refusal);
        if (default_route)
            check_Default_Route_Free(network, place);
        return root;
    }
    if (!refusal.empty())
        throw Refusal(refusal);
    if (is_Default_Route_Written(staged))
        check_Default_Route_Free(network, place);
    // The new part goes whole under the deepest mapping on the way.
    const YAML::Node parents[] = {root, network, section};
    const std::vector<std::string> keys = {"network", place.section, place.id};
    size_t depth = keys.size();
    while (depth > 0 && !parents[depth - 1].IsMap())
        --depth;
    const YAML::Node definition_part = get_New_Definition(staged);
    if (depth == 0) {
        // A document without a mapping (empty, or comments alone) gains it
        // after what it holds.
        const YAML::Node part = get_Pair(keys[0], get_New_Part(keys, 0, definition_part));
        editor.add_Lines(editor.get_Text().size(), get_Emitted(part));
        return part;
    }
    set_Map(editor, parents[depth - 1],
            {{}, {{keys[depth - 1], get_New_Part(keys, depth - 1, definition_part)}}}, false);
    return root;
}

} // namespace

std::string get_Default(const std::string& interface_name)
{
    YAML::Node root;
    YAML::Node entry = root["network"]["ethernets"][interface_name];
    entry["dhcp4"] = true;
    entry["nameservers"]["addresses"].push_back("1.1.1.1");
    entry["nameservers"]["addresses"].push_back("8.8.8.8");
    return get_Emitted(root);
}

uint8_t get_Value(const std::string& document, const Device& device, const Network::Config& route,
                  Network::CONFIG_TYPE type, char* buffer, unsigned int buffer_length)
{
    try {
        const YAML::Node network = get_Child(YAML::Load(document), "network");
        const Definition_Place place = get_Definition(network, device);
        const YAML::Node entry = get_Child(get_Child(network, place.section), place.id);
        if (!entry.IsDefined())
            return 2;
        if (!entry.IsMap() && !entry.IsNull())
            return 1;
        Network_Text::put_Value(type, get_Entry_Value(entry, type, route), buffer, buffer_length);
        return 0;
    } catch (const std::exception&) {
        return 1;
    }
}

bool is_Mentioned(const std::string& document, const Device& device)
{
    try {
        const YAML::Node network = get_Child(YAML::Load(document), "network");
        return !get_Definitions_Of(network, device).empty() ||
               get_Child(get_Child(network, "ethernets"), device.name).IsDefined();
    } catch (const std::exception&) {
        return false;
    }
}

std::string get_Port_Reason(const std::string& other, const std::string& document, const Device& device)
{
    try {
        const Definition_Place place = get_Definition(get_Child(YAML::Load(document), "network"), device);
        return get_Port_Reason(get_Child(YAML::Load(other), "network"), place, device.name);
    } catch (const std::exception&) {
        return "";
    }
}

uint8_t get_Update(const std::string& document, const Network::Config& staged, std::string* updated,
                   std::string* reason, const Network::Config& route, const std::string& mac,
                   const std::string& driver)
{
    try {
        if (has_Alias(document))
            return 1;
        Text_Editor editor(document);
        const YAML::Node expected = set_Document(editor, YAML::Load(document), staged,
                                                 Device(staged.target_interface, mac, driver), route);
        const std::string text = editor.get_Result();
        // The text must read back as the tree the change makes: a place
        // found wrong (a plain scalar over several lines, a layout the
        // editor does not know) is refused, not written.
        if (!is_Same_Tree(expected, YAML::Load(text)))
            return 1;
        *updated = text;
        return 0;
    } catch (const Refusal& refusal) {
        if (reason != nullptr)
            *reason = refusal.what();
        return 2;
    } catch (const std::exception&) {
        return 1;
    }
}

} // namespace Netplan_Document
