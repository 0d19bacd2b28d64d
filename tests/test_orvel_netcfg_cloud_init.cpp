// orvel-netcfg on the files cloud-init's own renderers write, placed where a
// cloud image has them: network-config inputs of ours (versions 1 and 2)
// rendered at test time by "cloud-init devel net-convert" from the package
// that scripts/setup.sh unpacks, to ifupdown's interfaces file, a netplan
// document and NetworkManager profiles; then read, static and DHCP for eth0
// and each other interface with IPv4 settings.
#include "orvel_netcfg_test_util.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace orvel_netcfg_test;

// A network-config of ours; @MAC@ stands for the simulated eth0's address.
struct Input {
    const char* name;
    const char* text;
    // eth0, and the others with IPv4 settings.
    std::vector<std::string> interfaces;
};

const Input inputs[] = {
    {"v1 dual stack, NICs",
     R"(network:
  version: 1
  config:
    - type: physical
      name: eth0
      mac_address: "@MAC@"
      subnets:
        - type: static
          address: 192.168.10.5/24
          gateway: 192.168.10.1
        - type: static6
          address: 2001:db8:10::5/64
          gateway: 2001:db8:10::1
    - type: physical
      name: eth1
      mac_address: "52:54:00:00:01:01"
      subnets:
        - type: dhcp4
        - type: dhcp6
    - type: physical
      name: eth2
      mac_address: "52:54:00:00:01:02"
      subnets:
        - type: static
          address: 198.51.100.5
          netmask: 255.255.255.0
          dns_nameservers: [198.51.100.53]
    - type: nameserver
      address: [192.168.10.53, "2001:db8:10::53"]
      search: [example.org, example.net]
)",
     {"eth0", "eth1", "eth2"}},
    {"v2 dual stack, NICs",
     R"(network:
  version: 2
  ethernets:
    eth0:
      match:
        macaddress: "@MAC@"
      set-name: eth0
      addresses: [192.168.10.5/24, "2001:db8:10::5/64"]
      routes:
        - to: 0.0.0.0/0
          via: 192.168.10.1
        - to: "::/0"
          via: "2001:db8:10::1"
      nameservers:
        addresses: [192.168.10.53, "2001:db8:10::53"]
        search: [example.org]
    eth1:
      match: {macaddress: "52:54:00:00:01:01"}
      set-name: eth1
      dhcp4: true
      dhcp6: true
    eth2:
      addresses: [198.51.100.5/24]
      nameservers:
        addresses: [198.51.100.53]
)",
     {"eth0", "eth1", "eth2"}},
    {"v1 VLAN on eth0",
     R"(network:
  version: 1
  config:
    - type: physical
      name: eth0
      mac_address: "@MAC@"
      subnets:
        - type: dhcp4
    - type: vlan
      name: eth0.10
      vlan_link: eth0
      vlan_id: 10
      subnets:
        - type: static
          address: 203.0.113.5/24
          gateway: 203.0.113.1
          dns_nameservers: [203.0.113.53]
          dns_search: [example.org]
        - type: static6
          address: 2001:db8:30::5/64
)",
     {"eth0", "eth0.10"}},
    {"v2 VLAN on eth0",
     R"(network:
  version: 2
  ethernets:
    eth0:
      match: {macaddress: "@MAC@"}
      set-name: eth0
      dhcp4: true
  vlans:
    eth0.10:
      id: 10
      link: eth0
      addresses: [203.0.113.5/24, "2001:db8:30::5/64"]
      gateway4: 203.0.113.1
      nameservers: {addresses: [203.0.113.53], search: [example.org]}
)",
     {"eth0", "eth0.10"}},
    {"v1 bond of eth0",
     R"(network:
  version: 1
  config:
    - type: physical
      name: eth0
      mac_address: "@MAC@"
    - type: physical
      name: eth1
      mac_address: "52:54:00:00:01:01"
    - type: bond
      name: bond0
      bond_interfaces: [eth0, eth1]
      params:
        bond-mode: active-backup
        bond-miimon: 100
        bond-primary: eth0
      subnets:
        - type: static
          address: 192.168.40.5/24
          gateway: 192.168.40.1
          dns_nameservers: [192.168.40.53]
        - type: static6
          address: 2001:db8:40::5/64
)",
     {"eth0", "bond0"}},
    {"v2 bond of eth0",
     R"(network:
  version: 2
  ethernets:
    eth0: {match: {macaddress: "@MAC@"}, set-name: eth0}
    eth1: {match: {macaddress: "52:54:00:00:01:01"}, set-name: eth1}
  bonds:
    bond0:
      interfaces: [eth0, eth1]
      parameters: {mode: active-backup, mii-monitor-interval: 100, primary: eth0}
      dhcp4: true
      dhcp6: true
)",
     {"eth0", "bond0"}},
    {"v1 bridge of eth0",
     R"(network:
  version: 1
  config:
    - type: physical
      name: eth0
      mac_address: "@MAC@"
    - type: bridge
      name: br0
      bridge_interfaces: [eth0]
      params:
        bridge_stp: "off"
        bridge_fd: 0
      subnets:
        - type: dhcp4
        - type: static6
          address: 2001:db8:50::5/64
          gateway: 2001:db8:50::1
    - type: nameserver
      address: [192.168.50.53]
      search: [example.org]
)",
     {"eth0", "br0"}},
    {"v2 bridge of eth0",
     R"(network:
  version: 2
  ethernets:
    eth0: {match: {macaddress: "@MAC@"}, set-name: eth0, dhcp4: false}
  bridges:
    br0:
      interfaces: [eth0]
      addresses: [192.168.50.5/24]
      routes: [{to: 0.0.0.0/0, via: 192.168.50.1}]
      nameservers: {addresses: [192.168.50.53], search: [example.org]}
      parameters: {stp: false, forward-delay: 0}
)",
     {"eth0", "br0"}},
};

// Why cloud-init's renderers cannot run here: empty when they can.
std::string get_Cloud_Init_Absence()
{
    if (!exists(std::string(ORVEL_CLOUD_INIT_ROOT) + "/usr/bin/cloud-init"))
        return std::string("cloud-init is not unpacked in ") + ORVEL_CLOUD_INIT_ROOT +
               " (scripts/setup.sh unpacks it)";
    return "";
}

// Renders the input with cloud-init's renderer of that kind ("eni",
// "netplan", "network-manager") for Debian, into a fresh root under scratch,
// and returns the root. Python writes no bytecode into the unpacked tree.
std::string render(const Input& input, const std::string& kind, const std::string& scratch)
{
    const std::string root = scratch + "/rendered";
    std::filesystem::remove_all(root);
    std::string text = input.text;
    const std::string mac = read_File("/sys/class/net/eth0/address").substr(0, 17);
    text.replace(text.find("@MAC@"), 5, mac);
    write_Text_File(scratch + "/network-config.yaml", text);
    const std::string packages = std::string(ORVEL_CLOUD_INIT_ROOT) + "/usr/lib/python3/dist-packages";
    const Tool_Run run =
        run_Tool("env PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=" + shell_Quote(packages) + " /usr/bin/python3 " +
                     shell_Quote(ORVEL_CLOUD_INIT_ROOT "/usr/bin/cloud-init") + " devel net-convert -p " +
                     shell_Quote(scratch + "/network-config.yaml") + " -k yaml -D debian -O " +
                     shell_Quote(kind) + " -d " + shell_Quote(root),
                 scratch);
    EXPECT_EQ(run.status, 0) << run.err;
    return root;
}

// Copies the rendered file to its place in this /etc, with its mode.
void place(const std::string& root, const std::string& file)
{
    const std::string text = read_File(root + file);
    ASSERT_FALSE(text.empty()) << "cloud-init wrote no " << file;
    write_File(file, text, get_Mode(root + file));
}

// One line of the outcome table for each interface of each input, rendered
// by cloud-init's renderer of that kind: place(root,
// interface) puts the rendered files in this /etc and returns the one that
// configures the interface; steps(file, interface) reads it, sets static and
// then DHCP, and gives the three outcomes.
template <typename Place, typename Steps>
std::string run_Corpus(const std::string& kind, const std::string& scratch, Place place, Steps steps)
{
    std::string table;
    for (const Input& input : inputs) {
        SCOPED_TRACE(input.name);
        const std::string root = render(input, kind, scratch);
        for (const std::string& interface_name : input.interfaces) {
            const std::string file = place(root, interface_name);
            if (::testing::Test::HasFatalFailure())
                return table;
            SCOPED_TRACE(interface_name + " in " + file + ":\n" + read_File(file));
            table +=
                std::string(input.name) + " " + interface_name + ": " + steps(file, interface_name) + "\n";
        }
    }
    return table;
}

// ifupdown and NetworkManager take every interface but the bond's and the
// bridge's ports: ifupdown brings those up with the manual method, and so
// they read, and their profiles have no IPv4 settings of their own, which
// the client refuses (they read as static, without an address).
const char* const ports_refused = "v1 dual stack, NICs eth0: read static, static accepted, dhcp accepted\n"
                                  "v1 dual stack, NICs eth1: read dhcp, static accepted, dhcp accepted\n"
                                  "v1 dual stack, NICs eth2: read static, static accepted, dhcp accepted\n"
                                  "v2 dual stack, NICs eth0: read static, static accepted, dhcp accepted\n"
                                  "v2 dual stack, NICs eth1: read dhcp, static accepted, dhcp accepted\n"
                                  "v2 dual stack, NICs eth2: read static, static accepted, dhcp accepted\n"
                                  "v1 VLAN on eth0 eth0: read dhcp, static accepted, dhcp accepted\n"
                                  "v1 VLAN on eth0 eth0.10: read static, static accepted, dhcp accepted\n"
                                  "v2 VLAN on eth0 eth0: read dhcp, static accepted, dhcp accepted\n"
                                  "v2 VLAN on eth0 eth0.10: read static, static accepted, dhcp accepted\n"
                                  "v1 bond of eth0 eth0: read manual, static refused, dhcp refused\n"
                                  "v1 bond of eth0 bond0: read static, static accepted, dhcp accepted\n"
                                  "v2 bond of eth0 eth0: read manual, static refused, dhcp refused\n"
                                  "v2 bond of eth0 bond0: read dhcp, static accepted, dhcp accepted\n"
                                  "v1 bridge of eth0 eth0: read manual, static refused, dhcp refused\n"
                                  "v1 bridge of eth0 br0: read dhcp, static accepted, dhcp accepted\n"
                                  "v2 bridge of eth0 eth0: read manual, static refused, dhcp refused\n"
                                  "v2 bridge of eth0 br0: read static, static accepted, dhcp accepted\n";

std::string get_Ports_Refused_As(const std::string& port_mode)
{
    std::string table = ports_refused;
    const std::string port = "of eth0 eth0: read manual,";
    for (size_t at = table.find(port); at != std::string::npos; at = table.find(port, at + 1))
        table.replace(at, port.size(), "of eth0 eth0: read " + port_mode + ",");
    return table;
}

// ---- ifupdown ----

constexpr const char* eni_path = "/etc/network/interfaces.d/50-cloud-init";

// /etc/network/interfaces as ifupdown's installation creates it.
const char* const debian_interfaces = "# interfaces(5) file used by ifup(8) and ifdown(8)\n"
                                      "# Include files from /etc/network/interfaces.d:\n"
                                      "source /etc/network/interfaces.d/*\n";

class Orvel_Netcfg_Cloud_Init_Eni : public Orvel_Netcfg_Ifupdown_Steps {
protected:
    void set_Up_Case() override { set_Answer("systemctl", "inactive\n"); }
};

// What ifupdown takes from cloud-init's files: every interface but the
// ports, as NetworkManager does, and the interfaces whose stanza adds a
// default route with a command of its own ("post-up route add default gw",
// as the renderer writes a netplan default route): a new gateway or DHCP
// beside it would make two. A static step's gateway is refused too where
// another interface's stanza has a default route (eth0 in the dual stack
// files, eth0.10 in the VLAN files).
const char* const eni_refused = "v1 dual stack, NICs eth0: read static, static accepted, dhcp accepted\n"
                                "v1 dual stack, NICs eth1: read dhcp, static refused, dhcp accepted\n"
                                "v1 dual stack, NICs eth2: read static, static refused, dhcp accepted\n"
                                "v2 dual stack, NICs eth0: read static, static refused, dhcp refused\n"
                                "v2 dual stack, NICs eth1: read dhcp, static refused, dhcp accepted\n"
                                "v2 dual stack, NICs eth2: read static, static refused, dhcp accepted\n"
                                "v1 VLAN on eth0 eth0: read dhcp, static refused, dhcp accepted\n"
                                "v1 VLAN on eth0 eth0.10: read static, static accepted, dhcp accepted\n"
                                "v2 VLAN on eth0 eth0: read dhcp, static refused, dhcp accepted\n"
                                "v2 VLAN on eth0 eth0.10: read static, static accepted, dhcp accepted\n"
                                "v1 bond of eth0 eth0: read manual, static refused, dhcp refused\n"
                                "v1 bond of eth0 bond0: read static, static accepted, dhcp accepted\n"
                                "v2 bond of eth0 eth0: read manual, static refused, dhcp refused\n"
                                "v2 bond of eth0 bond0: read dhcp, static accepted, dhcp accepted\n"
                                "v1 bridge of eth0 eth0: read manual, static refused, dhcp refused\n"
                                "v1 bridge of eth0 br0: read dhcp, static accepted, dhcp accepted\n"
                                "v2 bridge of eth0 eth0: read manual, static refused, dhcp refused\n"
                                "v2 bridge of eth0 br0: read static, static refused, dhcp refused\n";

// The stanzas cloud-init's ENI renderer writes in interfaces.d, sourced by
// /etc/network/interfaces: each interface's inet stanza changes in place.
TEST_F(Orvel_Netcfg_Cloud_Init_Eni, EveryStepIsSoundOrRefused)
{
    const std::string absence = get_Cloud_Init_Absence();
    if (!absence.empty())
        GTEST_SKIP() << absence;
    const std::string table = run_Corpus(
        "eni", dir,
        [&](const std::string& root, const std::string&) {
            write_File(interfaces_path, debian_interfaces, 0644);
            place(root, eni_path);
            return std::string(eni_path);
        },
        [&](const std::string& file, const std::string& interface_name) {
            const std::string read = expect_Read(file, interface_name);
            const std::string static_step = run_Static_Step(file, interface_name);
            const std::string dhcp_step = run_DHCP_Step(file, interface_name);
            EXPECT_EQ(read_File(interfaces_path), debian_interfaces);
            EXPECT_EQ(list_Directory("/etc/network/interfaces.d"), std::vector<std::string>{"50-cloud-init"});
            return "read " + read + ", static " + static_step + ", dhcp " + dhcp_step;
        });
    EXPECT_EQ(table, eni_refused);
}

// The installer's way: /etc/network/interfaces holds the comments and the
// source line of ifupdown's installation, then every interface as the
// renderer wrote them; interfaces.d holds another interface's file. The
// stanza is changed in the main file, and every other byte of both stays.
TEST_F(Orvel_Netcfg_Cloud_Init_Eni, EveryStepInTheMainFileIsSoundOrRefused)
{
    const std::string absence = get_Cloud_Init_Absence();
    if (!absence.empty())
        GTEST_SKIP() << absence;
    const std::string other_path = "/etc/network/interfaces.d/eth9";
    const std::string other = "allow-hotplug eth9\niface eth9 inet dhcp\n";
    const std::string table = run_Corpus(
        "eni", dir,
        [&](const std::string& root, const std::string&) {
            write_File(interfaces_path, std::string(debian_interfaces) + "\n" + read_File(root + eni_path),
                       0644);
            write_File(other_path, other, 0644);
            return std::string(interfaces_path);
        },
        [&](const std::string& file, const std::string& interface_name) {
            const std::string read = expect_Read(file, interface_name);
            const std::string static_step = run_Static_Step(file, interface_name);
            const std::string dhcp_step = run_DHCP_Step(file, interface_name);
            EXPECT_EQ(read_File(file).rfind(std::string(debian_interfaces) + "\n", 0), 0u);
            EXPECT_EQ(read_File(other_path), other);
            EXPECT_EQ(list_Directory("/etc/network/interfaces.d"), std::vector<std::string>{"eth9"});
            return "read " + read + ", static " + static_step + ", dhcp " + dhcp_step;
        });
    EXPECT_EQ(table, eni_refused);
}

// ---- NetworkManager ----

class Orvel_Netcfg_Cloud_Init_Manager : public Orvel_Netcfg_Manager_Steps {};

// The profiles cloud-init's NetworkManager renderer writes ("cloud-init
// eth0", ...), each active on its device: the one in charge changes.
TEST_F(Orvel_Netcfg_Cloud_Init_Manager, EveryStepIsSoundOrRefused)
{
    const std::string absence = get_Cloud_Init_Absence();
    if (!absence.empty())
        GTEST_SKIP() << absence;
    std::map<std::string, std::string> active;
    const std::string table = run_Corpus(
        "network-manager", dir,
        [&](const std::string& root, const std::string& interface_name) {
            for (const std::string& name : list_Directory(connections))
                unlink((connections + name).c_str());
            active.clear();
            for (const std::string& name : list_Directory(root + connections)) {
                place(root, connections + name);
                // cloud-init-DEVICE.nmconnection
                const std::string device = name.substr(11, name.size() - 11 - 13);
                active[device] = get_Key(read_File(connections + name), "connection", "uuid");
            }
            set_Active(active);
            return std::string(connections) + "cloud-init-" + interface_name + ".nmconnection";
        },
        [&](const std::string& file, const std::string& interface_name) {
            const std::string uuid = active[interface_name];
            const std::string read = get_Shown(expect_Read(file, interface_name).out, "mode");
            const std::string static_step = run_Static_Step(file, uuid, interface_name);
            return "read " + read + ", static " + static_step + ", dhcp " +
                   run_DHCP_Step(file, uuid, interface_name);
        });
    EXPECT_EQ(table, get_Ports_Refused_As("static"));
}

// eth0 with a second address and name servers beyond two, for cloud-init's
// NetworkManager renderer; an IPv6 address beside the IPv6 name server, as
// NetworkManager refuses IPv6 name servers on a profile without IPv6.
const Input wider_input = {"v2 two addresses, four name servers",
                           R"(network:
  version: 2
  ethernets:
    eth0:
      match: {macaddress: "@MAC@"}
      set-name: eth0
      addresses: [192.168.10.5/24, 10.1.1.1/8, "2001:db8:10::5/64"]
      gateway4: 192.168.10.1
      nameservers:
        addresses: [192.168.10.53, 1.1.1.1, 9.9.9.9, "2001:db8:10::53"]
        search: [example.org]
)",
                           {"eth0"}};

class Orvel_Netcfg_Named_Profiles : public Orvel_Netcfg_Manager_Steps {
protected:
    // The keys with the value of each key of changes ("[section] key")
    // replaced, or removed where the new value is empty; sorted.
    static std::vector<std::string> get_Changed(std::vector<std::string> keys,
                                                const std::map<std::string, std::string>& changes)
    {
        for (const auto& change : changes) {
            keys.erase(std::remove_if(keys.begin(), keys.end(),
                                      [&change](const std::string& key) {
                                          return key.rfind(change.first + "=", 0) == 0;
                                      }),
                       keys.end());
            if (!change.second.empty())
                keys.push_back(change.first + "=" + change.second);
        }
        std::sort(keys.begin(), keys.end());
        return keys;
    }

    // A step whose every outcome is known from the profile before it: the
    // keys of changes take their new values, every other key and value
    // stays, as NetworkManager reads the profile, and so does every comment;
    // the dns1 shown is the first name server left. "accepted", or
    // "refused" with the file as it was.
    std::string run_Keys_Step(const std::string& file, const std::vector<std::string>& settings,
                              const std::map<std::string, std::string>& changes)
    {
        SCOPED_TRACE(describe("eth0", settings));
        const std::string before = read_File(file);
        const std::vector<std::string> profiles = list_Directory(connections);
        const Tool_Run run = run_Netcfg_Unverified("eth0", settings);
        const std::string after = read_File(file);
        EXPECT_EQ(list_Directory(connections), profiles);
        if (run.status != 0) {
            EXPECT_EQ(after, before);
            return "refused";
        }
        EXPECT_EQ(get_Tool_Messages(run.err), "");
        const std::vector<std::string> expected = get_Changed(get_Keys(get_Rewritten(before)), changes);
        EXPECT_EQ(get_Keys(get_Rewritten(after)), expected);
        expect_Valid(after);
        const std::string servers = get_Key(get_Rewritten(after), "ipv4", "dns");
        EXPECT_EQ(get_Shown(run.out, "dns1"), servers.substr(0, servers.find(';')));
        EXPECT_EQ(get_Comments(after), get_Comments(before));
        return "accepted";
    }
};

// Profiles with the names NetworkManager and cloud-init give, each active
// on eth0, made at test time by the real client and cloud-init's renderer:
// NetworkManager's saved "Wired connection 1" (DHCP, lowest priority, a
// last use), a static one with a second address, three name servers and
// IPv6 settings, and cloud-init's "cloud-init eth0" with its header. Each
// step starts from the profile as made and changes exactly what it asks:
// the gateway alone keeps the second address, the name servers keep the
// third, "dns1= dns2=" clears them, and cloud-init's header stays.
TEST_F(Orvel_Netcfg_Named_Profiles, OnlyTheAskedValuesChange)
{
    const std::string absence = get_Cloud_Init_Absence();
    if (!absence.empty())
        GTEST_SKIP() << absence;
    std::string saved_default =
        get_nmcli_Added("Wired connection 1", "ifname eth0 connection.autoconnect-priority -999");
    saved_default.insert(saved_default.find("\n\n"), "\ntimestamp=1767225600");
    const std::string static_profile = get_nmcli_Added(
        "Wired connection 1",
        "ifname eth0 ipv4.method manual ipv4.addresses '192.0.2.10/24, 10.1.1.1/8' ipv4.gateway 192.0.2.1 "
        "ipv4.dns 1.1.1.1,8.8.8.8,9.9.9.9 ipv4.dns-search example.org ipv6.method manual "
        "ipv6.addresses 2001:db8::10/64 ipv6.dns 2001:db8::53");
    const std::string cloud_init_file = std::string(connections) + "cloud-init-eth0.nmconnection";
    const std::string cloud_init_profile =
        read_File(render(wider_input, "network-manager", dir) + cloud_init_file);
    struct Profile {
        const char* what;
        std::string file;
        std::string keyfile;
    } profiles[] = {
        {"saved default", std::string(connections) + "Wired connection 1.nmconnection", saved_default},
        {"static", std::string(connections) + "Wired connection 1.nmconnection", static_profile},
        {"cloud-init", cloud_init_file, cloud_init_profile},
    };
    std::string table;
    for (const Profile& profile : profiles) {
        SCOPED_TRACE(profile.what);
        ASSERT_FALSE(profile.keyfile.empty());
        const std::string uuid = get_Key(profile.keyfile, "connection", "uuid");
        // Each step on the profile as made, active on the board as it starts.
        const auto reset = [&]() {
            for (const std::string& name : list_Directory(connections))
                unlink((connections + name).c_str());
            EXPECT_TRUE(restore_Board_Link());
            write_File(profile.file, profile.keyfile);
            set_Active(uuid);
        };
        const std::string keys = get_Rewritten(profile.keyfile);
        const std::string address1 = get_Key(keys, "ipv4", "address1");
        const bool manual = get_Key(keys, "ipv4", "method") == "manual";
        std::string servers = get_Key(keys, "ipv4", "dns");
        // Past the first two, "a;b;c;" as the keyfile writes them.
        std::string beyond_two = servers;
        for (int i = 0; i < 2; ++i)
            beyond_two.erase(0, std::min(beyond_two.size(), beyond_two.find(';') + 1));
        const std::string second = servers.substr(std::min(servers.size(), servers.find(';') + 1));

        reset();
        table +=
            std::string(profile.what) + ": read " + get_Shown(expect_Read(profile.file, "eth0").out, "mode");
        reset();
        table += ", static " + run_Static_Step(profile.file, uuid, "eth0");
        reset();
        table += ", dhcp " + run_DHCP_Step(profile.file, uuid, "eth0");
        reset();
        table += ", gateway " +
                 run_Keys_Step(
                     profile.file, {"gateway=10.9.8.254"},
                     manual ? std::map<std::string, std::string>{{"[ipv4] address1",
                                                                  address1.substr(0, address1.find(',')) +
                                                                      ",10.9.8.254"}}
                            : std::map<std::string, std::string>{});
        reset();
        table += ", cleared " + run_Keys_Step(profile.file, {"dns1=", "dns2="}, {{"[ipv4] dns", beyond_two}});
        reset();
        table += ", dns1 " + run_Keys_Step(profile.file, {"dns1=198.51.100.53"},
                                           {{"[ipv4] dns", "198.51.100.53;" + second}});
        table += "\n";
    }
    EXPECT_EQ(table,
              "saved default: read dhcp, static accepted, dhcp accepted, gateway refused, cleared "
              "accepted, dns1 accepted\n"
              "static: read static, static accepted, dhcp accepted, gateway accepted, cleared accepted, "
              "dns1 accepted\n"
              "cloud-init: read static, static accepted, dhcp accepted, gateway accepted, cleared "
              "accepted, dns1 accepted\n");
}

// ---- netplan ----

constexpr const char* cloud_init_document = "/etc/netplan/50-cloud-init.yaml";

class Orvel_Netcfg_Cloud_Init_Netplan : public Orvel_Netcfg_Netplan_Steps {};

// The document cloud-init's netplan renderer writes is the one netplan
// applies: it is changed in place, and no other document appears beside it.
TEST_F(Orvel_Netcfg_Cloud_Init_Netplan, EveryStepIsSoundOrRefused)
{
    const std::string absence = get_Cloud_Init_Absence();
    if (!absence.empty())
        GTEST_SKIP() << absence;
    const std::string table = run_Corpus(
        "netplan", dir,
        [&](const std::string& root, const std::string&) {
            for (const std::string& name : list_Directory("/etc/netplan"))
                unlink(("/etc/netplan/" + name).c_str());
            place(root, cloud_init_document);
            return std::string(cloud_init_document);
        },
        [&](const std::string& file, const std::string& interface_name) {
            const std::string read = read_Step(file, interface_name);
            const std::string static_step = run_Static_Step(file, interface_name);
            const std::string dhcp_step = run_DHCP_Step(file, interface_name);
            EXPECT_EQ(list_Directory("/etc/netplan"), std::vector<std::string>{"50-cloud-init.yaml"});
            return "read " + read + ", static " + static_step + ", dhcp " + dhcp_step;
        });
    // Refused: a port of a bond or a bridge, and a second IPv4 default route
    // beside another definition's. v1's eth0 goes through although netplan
    // warns of its gateway6 before and after (and of the gateway4 the change
    // replaces only before).
    EXPECT_EQ(table,
              "v1 dual stack, NICs eth0: read static, static accepted, dhcp accepted\n"
              "v1 dual stack, NICs eth1: read dhcp, static refused (eth0 holds the IPv4 default route "
              "already), dhcp accepted\n"
              "v1 dual stack, NICs eth2: read static, static refused (eth0 holds the IPv4 default route "
              "already), dhcp accepted\n"
              "v2 dual stack, NICs eth0: read static, static accepted, dhcp accepted\n"
              "v2 dual stack, NICs eth1: read dhcp, static refused (eth0 holds the IPv4 default route "
              "already), dhcp accepted\n"
              "v2 dual stack, NICs eth2: read static, static refused (eth0 holds the IPv4 default route "
              "already), dhcp accepted\n"
              "v1 VLAN on eth0 eth0: read dhcp, static refused (eth0.10 holds the IPv4 default route "
              "already), dhcp accepted\n"
              "v1 VLAN on eth0 eth0.10: read static, static accepted, dhcp accepted\n"
              "v2 VLAN on eth0 eth0: read dhcp, static refused (eth0.10 holds the IPv4 default route "
              "already), dhcp accepted\n"
              "v2 VLAN on eth0 eth0.10: read static, static accepted, dhcp accepted\n"
              "v1 bond of eth0 eth0: read static, static refused (eth0 is a port of the bond bond0: its IPv4 "
              "settings belong on bond0), dhcp refused (eth0 is a port of the bond bond0: its IPv4 settings "
              "belong on bond0)\n"
              "v1 bond of eth0 bond0: read static, static accepted, dhcp accepted\n"
              "v2 bond of eth0 eth0: read static, static refused (eth0 is a port of the bond bond0: its IPv4 "
              "settings belong on bond0), dhcp refused (eth0 is a port of the bond bond0: its IPv4 settings "
              "belong on bond0)\n"
              "v2 bond of eth0 bond0: read dhcp, static accepted, dhcp accepted\n"
              "v1 bridge of eth0 eth0: read static, static refused (eth0 is a port of the bridge br0: its "
              "IPv4 settings belong on br0), dhcp refused (eth0 is a port of the bridge br0: its IPv4 "
              "settings belong on br0)\n"
              "v1 bridge of eth0 br0: read dhcp, static accepted, dhcp accepted\n"
              "v2 bridge of eth0 eth0: read static, static refused (eth0 is a port of the bridge br0: its "
              "IPv4 settings belong on br0), dhcp refused (eth0 is a port of the bridge br0: its IPv4 "
              "settings belong on br0)\n"
              "v2 bridge of eth0 br0: read static, static accepted, dhcp accepted\n");
}

// A cloud image's document with its header and the values a step does not
// ask for: a second IPv4 address, four name servers (one IPv6), a default
// route of another table with the rule that uses it, and one with a metric
// of its own. Each step changes only the lines of the asked settings.
TEST_F(Orvel_Netcfg_Cloud_Init_Netplan, ValuesNotAskedForStayThroughEveryStep)
{
    const std::string absence = get_Cloud_Init_Absence();
    if (!absence.empty())
        GTEST_SKIP() << absence;
    const Input kept = {"v2 values beside the asked ones",
                        R"(network:
  version: 2
  ethernets:
    eth0:
      match:
        macaddress: "@MAC@"
      set-name: eth0
      addresses: [192.168.10.5/24, 10.1.1.1/8, "2001:db8:10::5/64"]
      routes:
        - to: 0.0.0.0/0
          via: 192.168.10.1
        - to: 0.0.0.0/0
          via: 192.168.10.254
          table: 100
        - to: 0.0.0.0/0
          via: 192.168.10.253
          metric: 500
      routing-policy:
        - from: 10.1.1.1/32
          table: 100
      nameservers:
        addresses: [1.1.1.1, 8.8.8.8, 9.9.9.9, "2001:db8::53"]
        search: [example.org]
)",
                        {"eth0"}};
    for (const std::string& name : list_Directory("/etc/netplan"))
        unlink(("/etc/netplan/" + name).c_str());
    place(render(kept, "netplan", dir), cloud_init_document);
    const std::string rendered = read_File(cloud_init_document);
    ASSERT_EQ(rendered.rfind("# This file is generated from information provided by the datasource.", 0), 0u)
        << rendered;
    EXPECT_EQ(read_Step(cloud_init_document, "eth0"), "static");
    EXPECT_EQ(run_Static_Step(cloud_init_document, "eth0"), "accepted");
    std::string expected = rendered;
    for (const auto& change : std::vector<std::pair<std::string, std::string>>{
             {"- 192.168.10.5/24\n", "- 10.9.8.7/24\n"}, {"via: 192.168.10.1\n", "via: 10.9.8.1\n"}}) {
        ASSERT_NE(expected.find(change.first), std::string::npos) << change.first;
        expected.replace(expected.find(change.first), change.first.size(), change.second);
    }
    EXPECT_EQ(read_File(cloud_init_document), expected);
    // The gateway alone: the second address stays.
    EXPECT_EQ(run_Step(cloud_init_document, "eth0", {"gateway=10.9.8.254"}, "static"), "accepted");
    expected.replace(expected.find("via: 10.9.8.1\n"), 14, "via: 10.9.8.254\n");
    EXPECT_EQ(read_File(cloud_init_document), expected);
    EXPECT_EQ(run_DHCP_Step(cloud_init_document, "eth0"), "accepted");
    for (const char* gone : {"10.9.8.7/24", "10.1.1.1/8", "10.9.8.254"})
        EXPECT_EQ(read_File(cloud_init_document).find(gone), std::string::npos) << gone;
    for (const char* stays : {"2001:db8:10::5/64", "192.168.10.254", "192.168.10.253", "routing-policy",
                              "- 9.9.9.9\n", "- 2001:db8::53\n", "# network: {config: disabled}\n"})
        EXPECT_NE(read_File(cloud_init_document).find(stays), std::string::npos) << stays;
}

} // namespace
