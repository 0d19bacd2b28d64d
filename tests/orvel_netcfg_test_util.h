#pragma once

// orvel-netcfg run on the simulated board, and the steps its corpus tests
// take on real configuration files under each manager: read, static, DHCP,
// each judged by the manager's own parser and by a comparison of the file
// before and after. Every user defines ORVEL_NETCFG_PATH and ORVEL_FAKES_DIR.

#include "network_config_test_util.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace orvel_netcfg_test {

using namespace network_config_test;

// The values asked for by every static step of the corpus tests.
const std::vector<std::string> static_settings = {"mode=static", "address=10.9.8.7", "netmask=255.255.255.0",
                                                  "gateway=10.9.8.1"};

// The text as one shell word.
inline std::string shell_Quote(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

class Orvel_Netcfg : public Network_Board_Config_Test {
protected:
    // Runs orvel-netcfg with the arguments, each one shell word.
    Tool_Run run_Netcfg(const std::vector<std::string>& args)
    {
        std::string command = ORVEL_NETCFG_PATH;
        for (const std::string& arg : args)
            command += " " + shell_Quote(arg);
        return run_Tool(command, dir);
    }

    // Runs it for the interface with the settings given.
    Tool_Run run_Netcfg_On(const std::string& interface_name, const std::vector<std::string>& settings = {})
    {
        std::vector<std::string> args = {"--interface", interface_name};
        args.insert(args.end(), settings.begin(), settings.end());
        return run_Netcfg(args);
    }
    // Runs it with the settings and no wait for the live state: the corpus
    // judges what is written, and the simulated board has no interface but
    // eth0 to bring up.
    Tool_Run run_Netcfg_Unverified(const std::string& interface_name,
                                   const std::vector<std::string>& settings)
    {
        std::vector<std::string> args = {"--interface", interface_name, "--no-wait"};
        args.insert(args.end(), settings.begin(), settings.end());
        return run_Netcfg(args);
    }
    // That run as a trace line.
    static std::string describe(const std::string& interface_name, const std::vector<std::string>& settings)
    {
        std::string text = "orvel-netcfg --interface " + interface_name;
        for (const std::string& setting : settings)
            text += " " + setting;
        return text;
    }

    static std::string shown(const std::string& mode, const std::string& address, const std::string& netmask,
                             const std::string& gateway, const std::string& dns1, const std::string& dns2)
    {
        const auto line = [](const std::string& name, const std::string& value) {
            return name + ":" + (value.empty() ? "" : " " + value) + "\n";
        };
        return "interface: eth0\n" + line("mode", mode) + line("address", address) +
               line("netmask", netmask) + line("gateway", gateway) + line("dns1", dns1) + line("dns2", dns2);
    }
    // The live state's lines that follow them.
    static std::string shown_Live(const std::string& addresses, const std::string& gateways)
    {
        return "live address: " + addresses + "\nlive gateway: " + gateways + "\n";
    }
};

// The lines of text, each with its line feed.
inline std::vector<std::string> split_Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line + "\n");
    return lines;
}

inline std::vector<std::string> split_Words(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream stream(line);
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

// One value of orvel-netcfg's listing.
inline std::string get_Shown(const std::string& out, const std::string& name)
{
    const size_t start = out.find("\n" + name + ":");
    if (start == std::string::npos)
        return "(missing)";
    const size_t value = start + name.size() + 2;
    const size_t end = out.find('\n', value);
    return out.compare(value, 1, " ") == 0 ? out.substr(value + 1, end - value - 1) : "";
}

// What orvel-netcfg itself said on standard error, without the module's
// log lines there (the manager's line, and any the module logs).
inline std::string get_Tool_Messages(const std::string& err)
{
    std::string messages;
    for (const std::string& line : split_Lines(err)) {
        if (line.rfind("[", 0) != 0 && line.rfind("\x1b[", 0) != 0)
            messages += line;
    }
    return messages;
}

// The dotted mask of a prefix length.
inline std::string get_Mask(int prefix)
{
    const unsigned long bits = prefix <= 0 ? 0 : (0xffffffffUL << (32 - prefix)) & 0xffffffffUL;
    return std::to_string(bits >> 24) + "." + std::to_string((bits >> 16) & 255) + "." +
           std::to_string((bits >> 8) & 255) + "." + std::to_string(bits & 255);
}

// ---- ifupdown ----

inline bool starts_Stanza(const std::string& line)
{
    const std::vector<std::string> words = split_Words(line);
    if (words.empty() || words[0][0] == '#')
        return false;
    for (const char* keyword : {"iface", "mapping", "auto", "source", "source-directory", "rename"}) {
        if (words[0] == keyword)
            return true;
    }
    return words[0].rfind("allow-", 0) == 0;
}

// The file cut where each stanza starts; the first piece is what comes
// before the first stanza.
inline std::vector<std::string> split_Stanzas(const std::string& text)
{
    std::vector<std::string> pieces(1);
    for (const std::string& line : split_Lines(text)) {
        if (starts_Stanza(line))
            pieces.emplace_back();
        pieces.back() += line;
    }
    return pieces;
}

inline bool is_Stanza_Of(const std::string& piece, const std::string& interface_name)
{
    const std::vector<std::string> words = split_Words(piece.substr(0, piece.find('\n')));
    return words.size() >= 3 && words[0] == "iface" && words[1] == interface_name && words[2] == "inet";
}

// The stanza without the lines the module may change: its iface line and
// the address, netmask and gateway lines, live or as the module comments
// them out ("#gateway 192.0.2.1"). Every other comment stays word for word.
inline std::string get_Unmanaged_Lines(const std::string& stanza)
{
    std::string kept;
    const std::vector<std::string> lines = split_Lines(stanza);
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> words = split_Words(lines[i]);
        std::string name = words.empty() ? "" : words[0];
        const bool commented = !name.empty() && name[0] == '#';
        if (commented)
            name.erase(0, 1);
        const bool managed = name == "address" || name == "netmask" || name == "gateway";
        if (!managed || (commented && words.size() != 2))
            kept += lines[i];
    }
    return kept;
}

// Nothing changed but the interface's inet stanza, and there only its method
// and the three managed settings.
inline void expect_Only_Managed_Changes(const std::string& before, const std::string& after,
                                        const std::string& interface_name)
{
    const std::vector<std::string> old_pieces = split_Stanzas(before);
    const std::vector<std::string> new_pieces = split_Stanzas(after);
    ASSERT_EQ(old_pieces.size(), new_pieces.size()) << after;
    for (size_t i = 0; i < old_pieces.size(); ++i) {
        if (is_Stanza_Of(old_pieces[i], interface_name)) {
            EXPECT_TRUE(is_Stanza_Of(new_pieces[i], interface_name)) << new_pieces[i];
            EXPECT_EQ(get_Unmanaged_Lines(old_pieces[i]), get_Unmanaged_Lines(new_pieces[i]));
        } else {
            EXPECT_EQ(old_pieces[i], new_pieces[i]);
        }
    }
}

// What ifquery makes of the interface's inet stanza alone: the value of name,
// empty when it has none.
inline std::string get_ifquery_Value(const std::string& ifquery_out, const std::string& name)
{
    const std::string value = get_Shown("\n" + ifquery_out, name);
    return value == "(missing)" ? "" : value;
}

// Steps on a file of ifupdown's, found from /etc/network/interfaces.
class Orvel_Netcfg_Ifupdown_Steps : public Orvel_Netcfg {
protected:
    // The inet stanza of the interface in a file of its own, as ifquery
    // reads it.
    std::string query_Stanza(const std::string& text, const std::string& interface_name)
    {
        std::string stanza;
        for (const std::string& piece : split_Stanzas(text)) {
            if (stanza.empty() && is_Stanza_Of(piece, interface_name))
                stanza = piece;
        }
        write_Text_File(path("stanza"), stanza);
        const Tool_Run run =
            run_Tool(std::string(real_ifquery) + " -i " + path("stanza") + " " + interface_name, dir);
        return run.status == 0 ? run.out : "";
    }

    // One step on the interface, whose stanza is in file: "accepted" or
    // "refused", each checked as it must hold; ifquery reads the whole
    // configuration from /etc/network/interfaces.
    std::string run_Step(const std::string& file, const std::string& interface_name,
                         const std::vector<std::string>& settings, const char* mode, const char* address,
                         const char* netmask, const char* gateway)
    {
        SCOPED_TRACE(describe(interface_name, settings));
        const std::string before = read_File(file);
        const Tool_Run run = run_Netcfg_Unverified(interface_name, settings);
        const std::string after = read_File(file);
        EXPECT_TRUE(list_Directory("/etc/netplan").empty());
        if (run.status != 0) {
            EXPECT_EQ(run.status >> 8, 1);
            EXPECT_EQ(get_Tool_Messages(run.err).rfind("orvel-netcfg: cannot set ", 0), 0u) << run.err;
            EXPECT_EQ(after, before);
            return "refused";
        }
        get_ifquery(interfaces_path, interface_name);
        expect_Only_Managed_Changes(before, after, interface_name);
        EXPECT_EQ(get_Shown(run.out, "mode"), mode);
        EXPECT_EQ(get_Shown(run.out, "address"), address);
        EXPECT_EQ(get_Shown(run.out, "netmask"), netmask);
        EXPECT_EQ(get_Shown(run.out, "gateway"), gateway);
        if (mode == std::string("static")) {
            const std::string query = query_Stanza(after, interface_name);
            EXPECT_EQ(get_ifquery_Value(query, "address"), address);
            EXPECT_EQ(get_ifquery_Value(query, "netmask"), netmask);
            EXPECT_EQ(get_ifquery_Value(query, "gateway"), gateway);
        }
        return "accepted";
    }

    std::string run_Static_Step(const std::string& file, const std::string& interface_name)
    {
        return run_Step(file, interface_name, static_settings, "static", "10.9.8.7", "255.255.255.0",
                        "10.9.8.1");
    }
    std::string run_DHCP_Step(const std::string& file, const std::string& interface_name)
    {
        return run_Step(file, interface_name, {"mode=dhcp"}, "dhcp", "", "", "");
    }

    // Reading shows what ifupdown reads from the stanza in file: the address
    // and gateway, and the mask where the stanza states one. Returns the
    // mode shown.
    std::string expect_Read(const std::string& file, const std::string& interface_name)
    {
        const std::string text = read_File(file);
        const Tool_Run run = run_Netcfg_On(interface_name);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("Manager Type: ifupdown"), std::string::npos) << run.err;
        EXPECT_EQ(read_File(file), text);
        const std::string query = query_Stanza(text, interface_name);
        const bool dhcp = get_Shown(run.out, "mode") == "dhcp";
        const std::string address = get_ifquery_Value(query, "address");
        const bool mask_stated = address.empty() || query.find("netmask:") == std::string::npos ||
                                 text.find("netmask") != std::string::npos ||
                                 text.find(address + "/") != std::string::npos;
        EXPECT_EQ(get_Shown(run.out, "address"), dhcp ? "" : address);
        EXPECT_EQ(get_Shown(run.out, "gateway"), dhcp ? "" : get_ifquery_Value(query, "gateway"));
        if (mask_stated) {
            EXPECT_EQ(get_Shown(run.out, "netmask"), dhcp ? "" : get_ifquery_Value(query, "netmask"));
        }
        return get_Shown(run.out, "mode");
    }
};

// ---- NetworkManager ----

// A running NetworkManager (the fake plays it over the keyfiles) and steps
// on the profiles it holds.
class Orvel_Netcfg_Manager_Steps : public Orvel_Netcfg {
protected:
    static constexpr const char* connections = "/etc/NetworkManager/system-connections/";

    // The profile "nmcli --offline connection add" makes of the settings,
    // stored as NetworkManager names it; its UUID.
    std::string add_Profile(const std::string& id, const std::string& settings)
    {
        const std::string keyfile = get_nmcli_Added(id, settings);
        write_File(connections + id + ".nmconnection", keyfile);
        return get_Key(keyfile, "connection", "uuid");
    }
    // Marks the profile active on eth0.
    void set_Active(const std::string& uuid)
    {
        set_Active(std::map<std::string, std::string>{{"eth0", uuid}});
    }
    // Marks each profile active on its device (device, UUID).
    void set_Active(const std::map<std::string, std::string>& profiles)
    {
        std::string lines;
        for (const auto& profile : profiles)
            lines += profile.first + " " + profile.second + "\n";
        write_Text_File(path("nmcli.daemon"), lines);
    }

    static std::string get_MAC() { return read_File("/sys/class/net/eth0/address").substr(0, 17); }

    // The keyfile's lines, "[section] key=value" each, sorted.
    static std::vector<std::string> get_Keys(const std::string& keyfile)
    {
        std::vector<std::string> keys;
        std::string section;
        for (std::string line : split_Lines(keyfile)) {
            line.pop_back();
            if (!line.empty() && line[0] == '[')
                section = line;
            else if (!line.empty())
                keys.push_back(section + " " + line);
        }
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    static std::string get_Key(const std::string& keyfile, const std::string& section, const std::string& key)
    {
        const std::string prefix = "[" + section + "] " + key + "=";
        for (const std::string& line : get_Keys(keyfile)) {
            if (line.rfind(prefix, 0) == 0)
                return line.substr(prefix.size());
        }
        return "";
    }
    // The keys but the IPv4 method, addresses and gateway.
    static std::vector<std::string> get_Unmanaged_Keys(const std::string& keyfile)
    {
        std::vector<std::string> keys = get_Keys(keyfile);
        keys.erase(std::remove_if(keys.begin(), keys.end(),
                                  [](const std::string& key) {
                                      return key.rfind("[ipv4] method=", 0) == 0 ||
                                             key.rfind("[ipv4] address", 0) == 0 ||
                                             key.rfind("[ipv4] gateway=", 0) == 0;
                                  }),
                   keys.end());
        return keys;
    }

    // The keyfile as NetworkManager writes back what it read: the real
    // client's offline rewrite, as the fake's daemon does on a change. It
    // keeps no comments, leaves out settings at their defaults, and spells
    // some its own way (an IPv6 gateway beside its address).
    std::string get_Rewritten(const std::string& keyfile)
    {
        write_Text_File(path("rewrite.nmconnection"), keyfile);
        std::string identity = " connection.id " + shell_Quote(get_Key(keyfile, "connection", "id"));
        const std::string uuid = get_Key(keyfile, "connection", "uuid");
        if (!uuid.empty())
            identity += " connection.uuid " + shell_Quote(uuid);
        const Tool_Run run = run_Tool(std::string(real_nmcli) + " --offline connection modify" + identity +
                                          " <" + path("rewrite.nmconnection"),
                                      dir);
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    }

    // The real client reads the keyfile without a word of complaint.
    void expect_Valid(const std::string& keyfile)
    {
        write_Text_File(path("check.nmconnection"), keyfile);
        const Tool_Run run =
            run_Tool(std::string(real_nmcli) + " --offline connection modify connection.autoconnect yes <" +
                         path("check.nmconnection"),
                     dir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
    }

    // Reading shows the profile's method and, for a static one, its first
    // address and mask and its gateway if it has one; the file stays.
    // Returns the run.
    Tool_Run expect_Read(const std::string& file, const std::string& interface_name)
    {
        const std::string keyfile = read_File(file);
        const Tool_Run run = run_Netcfg_On(interface_name);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_File(file), keyfile);
        const std::string method = get_Key(keyfile, "ipv4", "method");
        if (method == "manual") {
            EXPECT_EQ(get_Shown(run.out, "mode"), "static");
            // address1=A/N[,GATEWAY]
            const std::string address1 = get_Key(keyfile, "ipv4", "address1");
            const size_t slash = address1.find('/');
            const size_t comma = address1.find(',');
            EXPECT_EQ(get_Shown(run.out, "address"), address1.substr(0, slash));
            EXPECT_EQ(get_Shown(run.out, "netmask"), get_Mask(std::stoi(address1.substr(slash + 1))));
            // Without one the board's live default gateway shows, as
            // for DHCP.
            std::string gateway = get_Key(keyfile, "ipv4", "gateway");
            if (gateway.empty() && comma != std::string::npos)
                gateway = address1.substr(comma + 1);
            if (!gateway.empty()) {
                EXPECT_EQ(get_Shown(run.out, "gateway"), gateway);
            }
        } else if (method == "auto") {
            EXPECT_EQ(get_Shown(run.out, "mode"), "dhcp");
        }
        return run;
    }

    // One step on the profile with that UUID stored in file: "accepted" or
    // "refused", each checked as it must hold. After it either only the
    // IPv4 method, the first address and the gateway changed, as
    // NetworkManager reads the profile (the other addresses stay), and the
    // real client reads the file, or the step was refused with the client's
    // reason and the file stayed. No profile is added or removed, and every
    // comment stays.
    std::string run_Step(const std::string& file, const std::string& uuid, const std::string& interface_name,
                         const std::vector<std::string>& settings, const char* mode, const char* method,
                         const char* address1)
    {
        SCOPED_TRACE(describe(interface_name, settings));
        const std::string before = read_File(file);
        const std::vector<std::string> profiles = list_Directory(connections);
        const Tool_Run run = run_Netcfg_Unverified(interface_name, settings);
        const std::string after = read_File(file);
        EXPECT_EQ(list_Directory(connections), profiles);
        if (run.status != 0) {
            EXPECT_EQ(run.status >> 8, 1);
            EXPECT_EQ(get_Tool_Messages(run.err).rfind(
                          "orvel-netcfg: cannot apply the settings: nmcli con mod '" + uuid + "'", 0),
                      0u)
                << run.err;
            EXPECT_EQ(after, before);
            return "refused";
        }
        EXPECT_EQ(get_Tool_Messages(run.err), "");
        const std::string old_keys = get_Rewritten(before);
        const std::string new_keys = get_Rewritten(after);
        EXPECT_EQ(get_Unmanaged_Keys(new_keys), get_Unmanaged_Keys(old_keys));
        EXPECT_EQ(get_Key(new_keys, "ipv4", "method"), method);
        EXPECT_EQ(get_Key(new_keys, "ipv4", "gateway"), "");
        // The record's address is the first; the others stay, all of them
        // where a DHCP profile stays DHCP (they are kept beside the lease).
        const bool static_step = mode == std::string("static");
        const std::vector<std::string> old_addresses = get_Addresses(old_keys);
        const bool all_kept = !static_step && get_Key(old_keys, "ipv4", "method") == "auto";
        const std::vector<std::string> kept(
            old_addresses.begin() + (all_kept || old_addresses.empty() ? 0 : 1), old_addresses.end());
        std::vector<std::string> addresses = get_Addresses(new_keys);
        if (static_step) {
            EXPECT_EQ(get_Key(new_keys, "ipv4", "address1"), address1);
            addresses.erase(addresses.begin(), addresses.begin() + std::min<size_t>(1, addresses.size()));
        }
        EXPECT_EQ(addresses, kept);
        expect_Valid(after);
        EXPECT_EQ(get_Shown(run.out, "mode"), mode);
        if (static_step) {
            EXPECT_EQ(get_Shown(run.out, "address"), "10.9.8.7");
            EXPECT_EQ(get_Shown(run.out, "gateway"), "10.9.8.1");
        }
        EXPECT_EQ(get_Comments(after), get_Comments(before));
        return "accepted";
    }

    // The IPv4 addresses of the keyfile, "A/N" each, in order.
    static std::vector<std::string> get_Addresses(const std::string& keyfile)
    {
        std::vector<std::string> addresses;
        for (int i = 1;; ++i) {
            const std::string value = get_Key(keyfile, "ipv4", "address" + std::to_string(i));
            if (value.empty())
                return addresses;
            addresses.push_back(value.substr(0, value.find(',')));
        }
    }
    // The keyfile's comment lines, in order.
    static std::string get_Comments(const std::string& keyfile)
    {
        std::string comments;
        for (const std::string& line : split_Lines(keyfile)) {
            const size_t start = line.find_first_not_of(" \t");
            if (start != std::string::npos && line[start] == '#')
                comments += line;
        }
        return comments;
    }

    std::string run_Static_Step(const std::string& file, const std::string& uuid,
                                const std::string& interface_name)
    {
        return run_Step(file, uuid, interface_name, static_settings, "static", "manual",
                        "10.9.8.7/24,10.9.8.1");
    }
    std::string run_DHCP_Step(const std::string& file, const std::string& uuid,
                              const std::string& interface_name)
    {
        return run_Step(file, uuid, interface_name, {"mode=dhcp"}, "dhcp", "auto", "");
    }
};

// ---- netplan ----

// Checks that a step changed only what it asked for, by the values and by
// the text: the document outside the interface's definition keeps every
// byte, every comment line stays, and inside the definition only its
// IPv4 mode, its first IPv4 address (every IPv4 one for DHCP), gateway4 and
// its gateway route (an IPv4 default route of the main table without a
// metric) may differ; the other addresses, routes and the name servers
// stay as they were. No definition may go, and one may be added only as an
// ethernet keyed by the interface's name when none applied to it (its lines
// then only added). Arguments: before, after, interface, step (static or
// dhcp). Prints "ok" or what changed. python3 and its yaml module come with
// netplan.
const char* const netplan_compare_script = R"(import difflib, re, sys, yaml
texts = [open(p).read() for p in sys.argv[1:3]]
before, after = (yaml.load(t, Loader=yaml.BaseLoader) or {} for t in texts)
name, step = sys.argv[3], sys.argv[4]
def applies(key, d):
    d = d or {}
    if 'set-name' in d: return d['set-name'] == name
    if d.get('match') is not None: return (d['match'] or {}).get('name') == name
    return key == name
def ipv4(text): return re.fullmatch(r'\d+\.\d+\.\d+\.\d+(/\d+)?', str(text)) is not None
def gateway_route(r):
    return (r.get('to') == '0.0.0.0/0' or (r.get('to') == 'default' and ':' not in str(r.get('via')))) \
        and 'table' not in r and 'metric' not in r
def unmanaged(d):
    d = dict(d or {})
    for key in ('dhcp4', 'gateway4'): d.pop(key, None)
    addresses = d.get('addresses') or []
    first = next((i for i, a in enumerate(addresses) if ipv4(a)), None)
    d['addresses'] = [a for i, a in enumerate(addresses) if not (ipv4(a) and (step == 'dhcp' or i == first))]
    d['routes'] = [r for r in d.get('routes') or [] if not gateway_route(r)]
    return {k: v for k, v in d.items() if v != []}
nb, na = before.get('network') or {}, after.get('network') or {}
def sections(n): return {k for k, v in n.items() if isinstance(v, dict)}
{k: v for k, v in nb.items() if k not in sections(nb)} == {k: v for k, v in na.items() if k not in sections(na)} or sys.exit(print('other settings changed'))
kinds = sorted(sections(nb) | sections(na))
def definitions(n, kind): return n.get(kind) or {}
had = [(kind, k) for kind in kinds for k, d in definitions(nb, kind).items() if applies(k, d)]
gone = [kind + '.' + k for kind in kinds for k in definitions(nb, kind) if k not in definitions(na, kind)]
if gone: sys.exit(print('definition removed: ' + ', '.join(gone)))
added = [kind + '.' + k for kind in kinds for k in definitions(na, kind) if k not in definitions(nb, kind)]
if added and (had or added != ['ethernets.' + name]): sys.exit(print('definition added: ' + ', '.join(added)))
for kind in kinds:
    for k, d in definitions(na, kind).items():
        if definitions(nb, kind).get(k) == d: continue
        if not applies(k, d): sys.exit(print('other definition changed: ' + kind + '.' + k))
        if unmanaged(definitions(nb, kind).get(k)) != unmanaged(d): sys.exit(print('unmanaged settings of ' + k + ' changed'))
lines = [t.splitlines(True) for t in texts]
comments = [[l.strip() for l in ls if l.strip().startswith('#')] for ls in lines]
if comments[0] != comments[1]: sys.exit(print('comments changed'))
# The lines the definition spans in the text before; a new one may only add.
span = None
root = yaml.compose(texts[0], Loader=yaml.BaseLoader)
for section_key, section in (root.value if root is not None and root.tag.endswith(':map') else []):
    if section_key.value != 'network' or not section.tag.endswith(':map'): continue
    for kind_key, kind in section.value:
        if kind.tag.endswith(':map'):
            for key, value in kind.value:
                if (kind_key.value, key.value) in had:
                    end = value.end_mark.line - (1 if value.end_mark.column == 0 and value.end_mark.line > key.start_mark.line else 0)
                    span = (key.start_mark.line, end)
for op, i1, i2, j1, j2 in difflib.SequenceMatcher(None, lines[0], lines[1], autojunk=False).get_opcodes():
    if op == 'equal': continue
    if span is None and op == 'insert': continue
    if span is None or i1 < span[0] or (i2 - 1 if i2 > i1 else i1 - 1) > span[1]:
        sys.exit(print('lines outside the definition changed: ' + repr(lines[0][i1:i2]) + ' -> ' + repr(lines[1][j1:j2])))
print('ok')
)";

// Prints the first IPv4 address, A/N, of the definition that netplan applies
// to the interface, wherever it is defined; nothing when it has none.
const char* const netplan_address_script = R"(import re, sys, yaml
network = (yaml.load(open(sys.argv[1]), Loader=yaml.BaseLoader) or {}).get('network') or {}
name = sys.argv[2]
def applies(key, d):
    if 'set-name' in d: return d['set-name'] == name
    if d.get('match') is not None: return (d['match'] or {}).get('name') == name
    return key == name
for kind in network.values():
    for key, d in (kind.items() if isinstance(kind, dict) else []):
        if isinstance(d, dict) and applies(key, d):
            print(next((a for a in d.get('addresses') or [] if re.fullmatch(r'[0-9.]+/[0-9]+', str(a))), ''))
)";

// netplan's messages without their process ids and times, one a line.
inline std::set<std::string> get_netplan_Messages(const std::string& err)
{
    std::set<std::string> messages;
    for (std::string line : split_Lines(err)) {
        const size_t warning = line.find("WARNING **: ");
        if (line.rfind("** (", 0) == 0 && warning != std::string::npos) {
            const size_t time_end = line.find(": ", warning + 12);
            line = "WARNING: " + line.substr(time_end == std::string::npos ? warning + 12 : time_end + 2);
        }
        if (!split_Words(line).empty())
            messages.insert(line);
    }
    return messages;
}

// Steps on a document of the netplan hierarchy.
class Orvel_Netcfg_Netplan_Steps : public Orvel_Netcfg {
protected:
    void set_Up_Case() override
    {
        set_Answer("systemctl", "inactive\n");
        write_Text_File(path("compare.py"), netplan_compare_script);
        write_Text_File(path("address.py"), netplan_address_script);
    }

    // What "netplan generate" says of a copy of /etc/netplan with file
    // holding text: its status and messages.
    std::pair<int, std::set<std::string>> generate_Hierarchy(const std::string& file, const std::string& text)
    {
        const std::string root = dir + "/netplan-hierarchy";
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root + "/etc");
        std::filesystem::copy("/etc/netplan", root + "/etc/netplan");
        const std::string copy = root + file;
        write_File(copy, text, get_Mode(file));
        const Tool_Run run = run_Tool(std::string(real_netplan_generator) + " --root-dir " + root, dir);
        return {run.status, get_netplan_Messages(run.err)};
    }

    // netplan generates the hierarchy as it stands, and says nothing of it
    // that it did not say of the hierarchy with file holding before.
    void expect_netplan_Accepts_Change(const std::string& file, const std::string& before)
    {
        const auto now = generate_Hierarchy(file, read_File(file));
        const auto then = generate_Hierarchy(file, before);
        EXPECT_EQ(now.first, 0);
        for (const std::string& message : now.second)
            EXPECT_EQ(then.second.count(message), 1u) << message;
    }

    // One step with the settings on the definition in file: "accepted" or
    // "refused (reason)", each checked as it must hold. The hierarchy keeps
    // its files.
    std::string run_Step(const std::string& file, const std::string& interface_name,
                         const std::vector<std::string>& settings, const char* mode)
    {
        SCOPED_TRACE(describe(interface_name, settings));
        const std::string before = read_File(file);
        const std::vector<std::string> files = list_Directory("/etc/netplan");
        const Tool_Run run = run_Netcfg_Unverified(interface_name, settings);
        const std::string after = read_File(file);
        EXPECT_EQ(list_Directory("/etc/netplan"), files);
        if (run.status != 0) {
            EXPECT_EQ(run.status >> 8, 1);
            // After the log line of a reading that failed, if any.
            const std::string failed = "orvel-netcfg: cannot apply the settings: " + file + ": ";
            EXPECT_NE(run.err.find(failed), std::string::npos) << run.err;
            EXPECT_EQ(after, before);
            const size_t reason = run.err.find(failed);
            std::string text = reason == std::string::npos ? run.err : run.err.substr(reason + failed.size());
            if (!text.empty())
                text.pop_back();
            return "refused (" + text + ")";
        }
        EXPECT_EQ(get_Tool_Messages(run.err), "");
        expect_netplan_Accepts_Change(file, before);
        write_Text_File(path("before.yaml"), before);
        const Tool_Run compared = run_Tool("python3 " + path("compare.py") + " " + path("before.yaml") + " " +
                                               file + " " + interface_name + " " + mode,
                                           dir);
        EXPECT_EQ(compared.out + compared.err, "ok\n") << before << "\n--\n" << after;
        EXPECT_EQ(get_Shown(run.out, "mode"), mode);
        if (mode == std::string("static")) {
            EXPECT_EQ(get_Shown(run.out, "address"), "10.9.8.7");
            EXPECT_EQ(get_Shown(run.out, "netmask"), "255.255.255.0");
        }
        return "accepted";
    }

    std::string run_Static_Step(const std::string& file, const std::string& interface_name)
    {
        return run_Step(file, interface_name, static_settings, "static");
    }
    std::string run_DHCP_Step(const std::string& file, const std::string& interface_name)
    {
        return run_Step(file, interface_name, {"mode=dhcp"}, "dhcp");
    }

    // Reading shows the mode and, for a static definition, its first IPv4
    // address and mask, or fails; nothing changes.
    std::string read_Step(const std::string& file, const std::string& interface_name)
    {
        const std::string before = read_File(file);
        const std::vector<std::string> files = list_Directory("/etc/netplan");
        const Tool_Run run = run_Netcfg_On(interface_name);
        EXPECT_EQ(read_File(file), before);
        EXPECT_EQ(list_Directory("/etc/netplan"), files);
        if (run.status != 0) {
            EXPECT_EQ(run.status >> 8, 1);
            return "refused";
        }
        EXPECT_NE(run.err.find("Manager Type: netplan"), std::string::npos) << run.err;
        const std::string mode = get_Shown(run.out, "mode");
        const Tool_Run address =
            run_Tool("python3 " + path("address.py") + " " + file + " " + interface_name, dir);
        EXPECT_EQ(address.err, "");
        const size_t slash = address.out.find('/');
        if (mode == "static" && slash != std::string::npos) {
            EXPECT_EQ(get_Shown(run.out, "address"), address.out.substr(0, slash));
            EXPECT_EQ(get_Shown(run.out, "netmask"), get_Mask(std::stoi(address.out.substr(slash + 1))));
        }
        return mode;
    }
};

} // namespace orvel_netcfg_test
