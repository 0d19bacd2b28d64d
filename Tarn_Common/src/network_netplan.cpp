#include "network_netplan.h"

#include "network_text.h"

#include <algorithm>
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

// Whether the definition under id configures the device called name, as
// netplan matches it: by its set-name, else by the exact name it matches,
// else, without a match, by its id.
bool is_Definition_Of(const std::string& section, const std::string& id, const YAML::Node& definition,
                      const std::string& name)
{
    if (!is_Physical_Section(section))
        return id == name;
    const YAML::Node set_name = get_Child(definition, "set-name");
    if (set_name.IsScalar())
        return set_name.Scalar() == name;
    const YAML::Node match = get_Child(definition, "match");
    if (match.IsDefined() && !match.IsNull())
        return get_Child(match, "name").IsScalar() && get_Child(match, "name").Scalar() == name;
    return id == name;
}

// The places of the definitions in network that configure the device.
std::vector<Definition_Place> get_Definitions_Of(const YAML::Node& network, const std::string& name)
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
                is_Definition_Of(section_name, id, pair.second, name))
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
Definition_Place get_Definition(const YAML::Node& network, const std::string& name)
{
    const std::vector<Definition_Place> places = get_Definitions_Of(network, name);
    if (places.size() > 1)
        throw Refusal(name + " is defined more than once (" + places[0].id + ", " + places[1].id + ")");
    if (places.empty() && get_Child(get_Child(network, "ethernets"), name).IsMap())
        throw Refusal("the definition " + name +
                      " matches devices by its match or set-name, not by the name " + name);
    return places.empty() ? Definition_Place{"ethernets", name} : places[0];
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

// The gateway of the definition's IPv4 default route in the main table, as
// gateway4 or under routes (the form the update writes); empty when none.
std::string get_Default_Gateway(const YAML::Node& entry)
{
    const YAML::Node gateway = get_Child(entry, "gateway4");
    if (gateway.IsScalar())
        return gateway.Scalar();
    const YAML::Node routes = get_Child(entry, "routes");
    for (size_t i = 0; routes.IsSequence() && i < routes.size(); ++i) {
        const YAML::Node via = get_Child(routes[i], "via");
        if (routes[i].IsMap() && is_Main_IPv4_Default_Route(routes[i]) && via.IsScalar())
            return via.Scalar();
    }
    return "";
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
        const std::string gateway = get_Default_Gateway(entry);
        return gateway.empty() ? route.ip4_gateway : gateway;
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

// ---- Update ----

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

// The child under key, made when missing. The update edits only mappings: a
// child that holds anything else is a shape it does not handle.
YAML::Node get_Map_Child(YAML::Node& parent, const std::string& key)
{
    const YAML::Node child = get_Child(parent, key);
    if (child.IsDefined() && !child.IsNull() && !child.IsMap())
        throw Shape_Error();
    check_Unique_Keys(child);
    return parent[key];
}

// A default route in netplan's main table without a metric: netplan takes
// one such route per document, and refuses a second.
bool is_Main_IPv4_Default_Route(const YAML::Node& route)
{
    const YAML::Node to = get_Child(route, "to");
    const YAML::Node via = get_Child(route, "via");
    const bool ipv4_default =
        to.IsScalar() && (to.Scalar() == "0.0.0.0/0" || (to.Scalar() == "default" && via.IsScalar() &&
                                                         via.Scalar().find(':') == std::string::npos));
    return ipv4_default && !get_Child(route, "table").IsDefined() && !get_Child(route, "metric").IsDefined();
}

bool has_IPv4_Default_Route(const YAML::Node& definition)
{
    if (!definition.IsMap())
        return false;
    if (get_Child(definition, "gateway4").IsDefined())
        return true;
    const YAML::Node routes = get_Child(definition, "routes");
    if (!routes.IsSequence())
        return false;
    return std::any_of(routes.begin(), routes.end(), [](const YAML::Node& route) {
        return route.IsMap() && is_Main_IPv4_Default_Route(route);
    });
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

bool is_Default_Route_Written(const Network::Config& record)
{
    return !record.ip4_dhcp && !record.ip4_gateway.empty() && record.ip4_gateway != "0.0.0.0";
}

YAML::Node get_Entry_For_Update(YAML::Node& root, const Network::Config& record)
{
    if (!root.IsNull() && !root.IsMap())
        throw Shape_Error();
    check_Unique_Keys(root);
    YAML::Node network = get_Map_Child(root, "network");
    // A device written twice in a section would be found, and edited, once.
    for (const auto& section : network)
        check_Unique_Keys(section.second);
    const Definition_Place place = get_Definition(network, record.target_interface);
    if (is_Default_Route_Written(record))
        check_Default_Route_Free(network, place);
    YAML::Node section = get_Map_Child(network, place.section);
    return get_Map_Child(section, place.id);
}

// The elements of a sequence for which keep is true, in order. Absent or
// null holds none; anything but a sequence is a shape the update does not
// handle.
template <typename Keep>
YAML::Node get_Kept(const YAML::Node& sequence, Keep keep)
{
    YAML::Node kept(YAML::NodeType::Sequence);
    if (!sequence.IsDefined() || sequence.IsNull())
        return kept;
    if (!sequence.IsSequence())
        throw Shape_Error();
    for (const YAML::Node& element : sequence) {
        if (keep(element))
            kept.push_back(element);
    }
    return kept;
}

// The key keeps its place when something is kept, and goes otherwise.
void set_Kept(YAML::Node& entry, const char* key, const YAML::Node& kept)
{
    if (kept.size() > 0)
        entry[key] = kept;
    else
        entry.remove(key);
}

// IPv4 default routes are the module's: netplan refuses a second one beside
// the one the update writes, however it is spelt. A "default" through an IPv6
// gateway, and "::/0", are IPv6 and stay.
bool is_Kept_Route(const YAML::Node& route)
{
    if (!route.IsMap())
        throw Shape_Error();
    const YAML::Node to = get_Child(route, "to");
    if (!to.IsScalar())
        throw Shape_Error();
    if (to.Scalar() == "0.0.0.0/0")
        return false;
    if (to.Scalar() != "default")
        return true;
    const YAML::Node via = get_Child(route, "via");
    return via.IsScalar() && via.Scalar().find(':') != std::string::npos;
}

// Only the servers' "addresses" are the module's: other keys of
// "nameservers", such as the search domains, stay.
void set_Name_Servers(YAML::Node& entry, const Network::Config& record)
{
    if (get_Child(entry, "nameservers").IsMap()) {
        check_Unique_Keys(get_Child(entry, "nameservers"));
        YAML::Node servers = entry["nameservers"];
        servers.remove("addresses");
        if (servers.size() == 0)
            entry.remove("nameservers");
    } else {
        entry.remove("nameservers");
    }
    for (const std::string* server : {&record.dns1, &record.dns2}) {
        if (!server->empty() && *server != "0.0.0.0")
            entry["nameservers"]["addresses"].push_back(*server);
    }
}

void set_Entry(YAML::Node& entry, const Network::Config& record)
{
    set_Kept(entry, "addresses", get_Kept(get_Child(entry, "addresses"), [&](const YAML::Node& address) {
                 return !is_IPv4_Entry(get_Scalar_Text(address));
             }));
    entry.remove("gateway4");
    set_Kept(entry, "routes", get_Kept(get_Child(entry, "routes"), is_Kept_Route));
    entry["dhcp4"] = record.ip4_dhcp;
    if (!record.ip4_dhcp) {
        entry["addresses"].push_back(get_Address_Entry(record));
        // An empty "via" would make netplan refuse the whole document.
        if (is_Default_Route_Written(record)) {
            YAML::Node route(YAML::NodeType::Map);
            route["to"] = "default";
            route["via"] = record.ip4_gateway;
            entry["routes"].push_back(route);
        }
    }
    set_Name_Servers(entry, record);
}

// A tag given in the document; the library's marks of plain and quoted
// text do not count, since the emitter chooses the quoting itself.
std::string get_Explicit_Tag(const YAML::Node& node)
{
    const std::string& tag = node.Tag();
    return tag == "?" || tag == "!" ? "" : tag;
}

// Whether two trees hold the same kinds, texts and tags in the same order.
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
    for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end(); ++i, ++j) {
        const bool same = a.IsMap() ? is_Same_Tree(i->first, j->first) && is_Same_Tree(i->second, j->second)
                                    : is_Same_Tree(*i, *j);
        if (!same)
            return false;
    }
    return true;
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

uint8_t get_Value(const std::string& document, const std::string& interface_name,
                  const Network::Config& route, Network::CONFIG_TYPE type, char* buffer,
                  unsigned int buffer_length)
{
    try {
        const YAML::Node network = get_Child(YAML::Load(document), "network");
        const Definition_Place place = get_Definition(network, interface_name);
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

bool is_Mentioned(const std::string& document, const std::string& interface_name)
{
    try {
        const YAML::Node network = get_Child(YAML::Load(document), "network");
        return !get_Definitions_Of(network, interface_name).empty() ||
               get_Child(get_Child(network, "ethernets"), interface_name).IsDefined();
    } catch (const std::exception&) {
        return false;
    }
}

uint8_t get_Update(const std::string& document, const Network::Config& staged, std::string* updated,
                   std::string* reason)
{
    try {
        if (has_Alias(document))
            return 1;
        YAML::Node root = YAML::Load(document);
        YAML::Node entry = get_Entry_For_Update(root, staged);
        set_Entry(entry, staged);
        const std::string text = get_Emitted(root);
        // The library writes a few texts (a lone carriage return, bytes that
        // are not UTF-8) in a form that reads back as other text; such a
        // document is not written, lest the update change what it does not
        // own.
        if (!is_Same_Tree(root, YAML::Load(text)))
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
