// The network module on ifupdown's files as people, installers and
// hypervisors leave them: last lines without a line feed, CR LF, comments
// that name an option, long include paths, files ifupdown does not read,
// bridge ports, options that describe the addressing, warnings about other
// stanzas, files that include themselves. Run on the simulated board like
// test_network_config.cpp; every file the module writes is read back by the
// real ifquery.
#include "network.h"

#include "network_config_test_util.h"
#include "network_test_access.h"

#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace network_config_test;
using Access = Network_Test_Access;

const char dhcp_mode[] = {0};
const char static_mode[] = {1, 0};

using Settings = std::vector<std::pair<Network::CONFIG_TYPE, std::string>>;

class Network_Ifupdown_Files : public Network_Board_Config_Test {
protected:
    void set_Up_Case() override
    {
        Access::config() = Network::Config{"eth0", false, "", "", "", "", ""};
        set_Answer("systemctl", "inactive\n");
    }

    // One setting; its result and the reason on a refusal.
    static std::pair<int, std::string> set(Network::CONFIG_TYPE type, const char* value)
    {
        std::string error;
        const int result = Network::set_Config(type, value, &error);
        return {result, error};
    }

    // The static step as orvel-netcfg stages it, all or none.
    static std::pair<int, std::string> set_All(const Settings& settings, int* refused = nullptr)
    {
        int ignored = 0;
        std::string error;
        const int result = Network::set_Config(settings, refused != nullptr ? refused : &ignored, &error);
        return {result, error};
    }

    // One setting as reading reports it; MODE as its byte, a number.
    static std::string read(Network::CONFIG_TYPE type)
    {
        char buffer[128] = {};
        if (Network::get_Config(type, buffer, sizeof buffer) != 0)
            return "(failed)";
        return type == Network::MODE ? std::to_string(buffer[0]) : std::string(buffer);
    }
};

const std::pair<int, std::string> accepted = {0, ""};

// A last line without a line feed stays apart from the option added after
// it, and the file still ends without one.
TEST_F(Network_Ifupdown_Files, LastLineWithoutALineFeed)
{
    struct Case {
        const char* what;
        std::string before;
        Settings settings;
        std::string after;
    } cases[] = {
        {"option after the last option",
         "auto eth0\niface eth0 inet static\n    address 192.0.2.10\n    netmask 255.255.255.0",
         {{Network::GATEWAY, "192.0.2.1"}},
         "auto eth0\niface eth0 inet static\n    address 192.0.2.10\n    netmask 255.255.255.0\n"
         "    gateway 192.0.2.1"},
        {"a file that ends in the iface line",
         "auto lo\niface lo inet loopback\n\nauto eth0\niface eth0 inet dhcp",
         {{Network::IP_ADDRESS, "10.9.8.7"},
          {Network::SUBNETMASK, "255.255.255.0"},
          {Network::GATEWAY, "10.9.8.1"},
          {Network::MODE, static_mode}},
         "auto lo\niface lo inet loopback\n\nauto eth0\niface eth0 inet static\n    address 10.9.8.7\n"
         "    netmask 255.255.255.0\n    gateway 10.9.8.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(write_File(interfaces_path, c.before, 0644));
        for (const auto& setting : c.settings)
            EXPECT_EQ(set(setting.first, setting.second.c_str()), accepted);
        EXPECT_EQ(read_File(interfaces_path), c.after);
        get_ifquery(interfaces_path);
    }
}

// CR LF files keep their line ends on every line the module writes.
TEST_F(Network_Ifupdown_Files, CarriageReturnsStay)
{
    const std::string before = "auto eth0\r\niface eth0 inet static\r\n    address 192.0.2.10\r\n"
                               "    netmask 255.255.255.0\r\n";
    ASSERT_NO_FATAL_FAILURE(write_File(interfaces_path, before, 0644));
    EXPECT_EQ(set(Network::IP_ADDRESS, "192.0.2.20"), accepted);
    EXPECT_EQ(set(Network::GATEWAY, "192.0.2.1"), accepted);
    const std::string after = "auto eth0\r\niface eth0 inet static\r\n    address 192.0.2.20\r\n"
                              "    netmask 255.255.255.0\r\n    gateway 192.0.2.1\r\n";
    EXPECT_EQ(read_File(interfaces_path), after);
    EXPECT_EQ(set(Network::MODE, dhcp_mode), accepted);
    EXPECT_EQ(read_File(interfaces_path), "auto eth0\r\niface eth0 inet dhcp\r\n    #address 192.0.2.20\r\n"
                                          "    #netmask 255.255.255.0\r\n    #gateway 192.0.2.1\r\n");
    EXPECT_EQ(set(Network::MODE, static_mode), accepted);
    EXPECT_EQ(read_File(interfaces_path), after);
}

// Only a line the module commented out comes back as an option: an
// administrator's comment that begins with an option's name stays a
// comment, word for word.
TEST_F(Network_Ifupdown_Files, AdministratorsCommentsStayComments)
{
    const std::string note = "    #gateway is the firewall, 192.0.2.254\n";
    struct Case {
        const char* what;
        std::string before;
        Network::CONFIG_TYPE type;
        const char* value;
        std::string after;
    } cases[] = {
        {"back to static", "iface eth0 inet dhcp\n    #address 192.0.2.10/24\n" + note, Network::MODE,
         static_mode, "iface eth0 inet static\n    address 192.0.2.10/24\n" + note},
        {"a new gateway", "iface eth0 inet static\n    address 192.0.2.10/24\n" + note, Network::GATEWAY,
         "192.0.2.1", "iface eth0 inet static\n    address 192.0.2.10/24\n    gateway 192.0.2.1\n" + note},
        {"a note with one word", "iface eth0 inet static\n    address 192.0.2.10/24\n    #gateway TBD\n",
         Network::GATEWAY, "192.0.2.1",
         "iface eth0 inet static\n    address 192.0.2.10/24\n    gateway 192.0.2.1\n    #gateway TBD\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(write_File(interfaces_path, c.before, 0644));
        EXPECT_EQ(set(c.type, c.value), accepted);
        EXPECT_EQ(read_File(interfaces_path), c.after);
        EXPECT_EQ(get_ifquery(interfaces_path).find("is the firewall"), std::string::npos);
    }
}

// A path of any length the system opens is read and changed whole: the
// module's buffers once cut them at 99 and 127 bytes.
TEST_F(Network_Ifupdown_Files, LongSourcePathsAreFollowedWhole)
{
    for (const size_t length : {103u, 130u, 300u}) {
        SCOPED_TRACE(length);
        const std::string base = "/etc/network/interfaces.d/";
        const std::string top = base + "long";
        const std::string name = "/eth0";
        // Directories of 50 bytes at most below "long".
        std::string directory = top;
        while (directory.size() + name.size() < length)
            directory += (directory.size() - top.size()) % 50 == 0 ? '/' : 'd';
        std::filesystem::create_directories(directory);
        const std::string file = directory + name;
        ASSERT_EQ(file.size(), length);
        ASSERT_NO_FATAL_FAILURE(write_File(interfaces_path, "source " + file + "\n", 0644));
        ASSERT_NO_FATAL_FAILURE(write_File(file, "auto eth0\niface eth0 inet dhcp\n", 0644));
        EXPECT_EQ(read(Network::MODE), "0");
        ASSERT_NO_FATAL_FAILURE(
            write_File(file, "auto eth0\niface eth0 inet static\n    address 192.0.2.10/24\n", 0644));
        EXPECT_EQ(read(Network::IP_ADDRESS), "192.0.2.10");
        EXPECT_EQ(set(Network::GATEWAY, "192.0.2.1"), accepted);
        EXPECT_EQ(read_File(file), "auto eth0\niface eth0 inet static\n    address 192.0.2.10/24\n"
                                   "    gateway 192.0.2.1\n");
        EXPECT_EQ(read(Network::GATEWAY), "192.0.2.1");
        std::filesystem::remove_all(top);
        EXPECT_EQ(list_Directory(base), std::vector<std::string>{});
    }
    EXPECT_FALSE(exists(netplan_path));
}

// interfaces.d/eth0 that /etc/network/interfaces does not include is no
// file of ifupdown's: the stanza ifupdown reads is the one read and changed.
TEST_F(Network_Ifupdown_Files, OwnFileThatIsNotIncludedIsLeftAlone)
{
    const std::string interfaces = "auto lo\niface lo inet loopback\n\nauto eth0\n"
                                   "iface eth0 inet static\n    address 192.0.2.10/24\n";
    const std::string own = "auto eth0\niface eth0 inet dhcp\n";
    ASSERT_NO_FATAL_FAILURE(write_File(interfaces_path, interfaces, 0644));
    ASSERT_NO_FATAL_FAILURE(write_File(ifupdown_eth0_path, own, 0644));
    char buffer[128] = {};
    EXPECT_EQ(Access::get_Manager_Type(buffer, sizeof buffer), Network::IFUPDOWN);
    EXPECT_STREQ(buffer, interfaces_path);
    EXPECT_EQ(read(Network::MODE), "1");
    EXPECT_EQ(set(Network::GATEWAY, "192.0.2.1"), accepted);
    EXPECT_EQ(read_File(interfaces_path), interfaces + "    gateway 192.0.2.1\n");
    EXPECT_EQ(read_File(ifupdown_eth0_path), own);

    // Included, it is the file, as before.
    ASSERT_NO_FATAL_FAILURE(write_File(interfaces_path, "source interfaces.d/*\n" + interfaces, 0644));
    EXPECT_EQ(Access::get_Manager_Type(buffer, sizeof buffer), Network::IFUPDOWN);
    EXPECT_STREQ(buffer, ifupdown_eth0_path);
}

// A port of an ifupdown bridge or bond has no stanza of its own: ifupdown is
// in charge, nothing is made for another manager, and a change is refused
// with the reason.
TEST_F(Network_Ifupdown_Files, BridgePortIsRefusedNamingTheBridge)
{
    struct Case {
        const char* text;
        const char* owner;
    } cases[] = {
        {"auto lo\niface lo inet loopback\n\nauto vmbr0\niface vmbr0 inet static\n"
         "\taddress 192.0.2.10/24\n\tgateway 192.0.2.1\n\tbridge-ports eth0\n\tbridge-stp off\n"
         "\tbridge-fd 0\n",
         "vmbr0"},
        {"auto bond0\niface bond0 inet dhcp\n    bond-slaves eth1 eth0\n    bond-mode active-backup\n",
         "bond0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owner);
        ASSERT_NO_FATAL_FAILURE(write_File(interfaces_path, c.text, 0644));
        char buffer[128] = {};
        EXPECT_EQ(Access::get_Manager_Type(buffer, sizeof buffer), Network::IFUPDOWN);
        EXPECT_STREQ(buffer, interfaces_path);
        EXPECT_FALSE(exists(netplan_path));
        for (const Network::CONFIG_TYPE type : {Network::GATEWAY, Network::IP_ADDRESS}) {
            const auto result = set(type, "192.0.2.20");
            EXPECT_EQ(result.first, 1);
            EXPECT_EQ(result.second, std::string(interfaces_path) + ": eth0 is a port of " + c.owner +
                                         ", which holds the addressing");
        }
        EXPECT_EQ(read_File(interfaces_path), c.text);
    }
    EXPECT_FALSE(exists(netplan_path));
    EXPECT_TRUE(get_Calls("nmcli").empty());
}

// pointopoint, broadcast and commands that add a default route describe the
// old addressing: they follow the change, or it is refused naming them.
TEST_F(Network_Ifupdown_Files, OptionsOfTheOldAddressingFollowOrRefuse)
{
    const std::string route = "    post-up ip route add default via 192.0.2.1 dev eth0\n";
    const std::string route_stanza =
        "auto eth0\niface eth0 inet static\n    address 192.0.2.10\n    netmask 255.255.255.0\n" + route;
    const std::string route_refusal = std::string(interfaces_path) +
                                      ": the \"iface eth0 inet\" stanza: its option \"post-up ip route add "
                                      "default via 192.0.2.1 dev eth0\" adds a default route of its own; "
                                      "change it by hand, or remove it first";
    struct Case {
        const char* what;
        std::string before;
        Settings settings;
        std::pair<int, std::string> result;
        std::string after;
    } cases[] = {
        {"a pointopoint peer that is the gateway",
         "auto eth0\niface eth0 inet static\n  address 192.0.2.10\n  netmask 255.255.255.255\n"
         "  gateway 192.0.2.1\n  pointopoint 192.0.2.1\n",
         {{Network::GATEWAY, "192.0.2.254"}},
         accepted,
         "auto eth0\niface eth0 inet static\n  address 192.0.2.10\n  netmask 255.255.255.255\n"
         "  gateway 192.0.2.254\n  pointopoint 192.0.2.254\n"},
        {"the old network's broadcast",
         "iface eth0 inet static\n    address 192.0.2.10\n    netmask 255.255.255.0\n"
         "    broadcast 192.0.2.255\n    gateway 192.0.2.1\n",
         {{Network::IP_ADDRESS, "10.9.8.7"},
          {Network::SUBNETMASK, "255.255.0.0"},
          {Network::GATEWAY, "10.9.0.1"}},
         accepted,
         "iface eth0 inet static\n    address 10.9.8.7\n    netmask 255.255.0.0\n"
         "    broadcast 10.9.255.255\n    gateway 10.9.0.1\n"},
        {"a broadcast of the network's own choosing",
         "iface eth0 inet static\n    address 192.0.2.10/24\n    broadcast 192.0.2.0\n",
         {{Network::IP_ADDRESS, "192.0.2.20"}},
         accepted,
         "iface eth0 inet static\n    address 192.0.2.20/24\n    broadcast 192.0.2.0\n"},
        {"a broadcast outside the network, the network unchanged",
         "iface eth0 inet static\n    address 192.0.2.10/24\n    broadcast 198.51.100.255\n",
         {{Network::GATEWAY, "192.0.2.1"}},
         accepted,
         "iface eth0 inet static\n    address 192.0.2.10/24\n    broadcast 198.51.100.255\n"
         "    gateway 192.0.2.1\n"},
        {"a broadcast outside the new network",
         "iface eth0 inet static\n    address 192.0.2.10/24\n    broadcast 198.51.100.255\n",
         {{Network::SUBNETMASK, "255.255.255.128"}},
         accepted,
         "iface eth0 inet static\n    address 192.0.2.10/25\n    broadcast 192.0.2.127\n"},
        {"DHCP and back",
         "iface eth0 inet static\n  address 192.0.2.10/32\n  pointopoint 192.0.2.1\n"
         "  gateway 192.0.2.1\n  broadcast 192.0.2.10\n",
         {{Network::MODE, dhcp_mode}},
         accepted,
         "iface eth0 inet dhcp\n  #address 192.0.2.10/32\n  #pointopoint 192.0.2.1\n"
         "  #gateway 192.0.2.1\n  #broadcast 192.0.2.10\n"},
        {"back from DHCP",
         "iface eth0 inet dhcp\n  #address 192.0.2.10/32\n  #pointopoint 192.0.2.1\n"
         "  #gateway 192.0.2.1\n  #broadcast 192.0.2.10\n",
         {{Network::MODE, static_mode}},
         accepted,
         "iface eth0 inet static\n  address 192.0.2.10/32\n  pointopoint 192.0.2.1\n"
         "  gateway 192.0.2.1\n  broadcast 192.0.2.10\n"},
        {"a new gateway beside a default route command",
         route_stanza,
         {{Network::GATEWAY, "192.0.2.254"}},
         {1, route_refusal},
         route_stanza},
        {"DHCP beside a default route command",
         route_stanza,
         {{Network::MODE, dhcp_mode}},
         {1, route_refusal},
         route_stanza},
        {"an address beside a default route command",
         route_stanza,
         {{Network::IP_ADDRESS, "192.0.2.20"}},
         accepted,
         "auto eth0\niface eth0 inet static\n    address 192.0.2.20\n    netmask 255.255.255.0\n" + route},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(write_File(interfaces_path, c.before, 0644));
        EXPECT_EQ(set_All(c.settings), c.result);
        EXPECT_EQ(read_File(interfaces_path), c.after);
        get_ifquery(interfaces_path);
    }
}

// Each way of writing a default route in a command counts; a route to
// another network does not.
TEST_F(Network_Ifupdown_Files, DefaultRouteCommandsInTheirForms)
{
    struct Case {
        const char* command;
        bool refused;
    } cases[] = {
        {"up route add default gw 192.0.2.1", true},
        {"post-up ip r a 0.0.0.0/0 via 192.0.2.1", true},
        {"post-up /sbin/route add -net 0.0.0.0 netmask 0.0.0.0 gw 192.0.2.1 || true", true},
        {"pre-up ip -4 route replace default via 192.0.2.1 table main", true},
        {"post-up ip route add 10.0.0.0/8 via 192.0.2.1", false},
        {"post-up echo default route added", false},
        {"down ip route del default via 192.0.2.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string text =
            "iface eth0 inet static\n    address 192.0.2.10/24\n    " + std::string(c.command) + "\n";
        ASSERT_NO_FATAL_FAILURE(write_File(interfaces_path, text, 0644));
        const auto result = set(Network::GATEWAY, "192.0.2.254");
        EXPECT_EQ(result.first, c.refused ? 1 : 0) << result.second;
        if (c.refused) {
            EXPECT_NE(
                result.second.find(std::string("its option \"") + c.command + "\" adds a default route"),
                std::string::npos)
                << result.second;
            EXPECT_EQ(read_File(interfaces_path), text);
        }
    }
}

// ifupdown's files hold no name servers the module reads, so a setting of
// them is refused, naming the reason; nothing is written or restarted.
TEST_F(Network_Ifupdown_Files, NameServersAreRefusedWithTheReason)
{
    ASSERT_NO_FATAL_FAILURE(write_File(interfaces_path, static_interface, 0644));
    const std::string reason = "name servers are not kept in ifupdown's interface files (dns-nameservers "
                               "works only with resolvconf)";
    for (const Network::CONFIG_TYPE type : {Network::DNS1, Network::DNS2}) {
        for (const char* value : {"1.1.1.1", ""}) {
            SCOPED_TRACE(std::to_string(type) + " " + value);
            EXPECT_EQ(set(type, value), std::make_pair(1, std::string(interfaces_path) + ": " + reason));
            Network::Change_Preview preview;
            std::string error;
            EXPECT_FALSE(Network::get_Change_Preview({{type, value}}, &preview, &error));
            EXPECT_EQ(error, std::string(interfaces_path) + ": " + reason);
        }
    }
    EXPECT_EQ(read_File(interfaces_path), static_interface);
    EXPECT_TRUE(get_Calls("systemctl").empty());
}

// A run is all or none: a setting refused after others leaves the file as
// it was, and says which one.
TEST_F(Network_Ifupdown_Files, RefusedSettingLeavesTheEarlierOnesUnwritten)
{
    // The gateway is refused beside a command that adds a default route.
    const std::string refusing = "auto eth0\niface eth0 inet static\n    address 192.0.2.10/24\n"
                                 "    post-up ip route add default via 192.0.2.1\n";
    ASSERT_NO_FATAL_FAILURE(write_File(interfaces_path, refusing, 0644));
    int refused = -1;
    const auto result =
        set_All({{Network::IP_ADDRESS, "10.9.8.7"}, {Network::GATEWAY, "10.9.8.1"}}, &refused);
    EXPECT_EQ(result.first, 1);
    EXPECT_EQ(refused, 1);
    EXPECT_NE(result.second.find("post-up ip route add default via 192.0.2.1"), std::string::npos)
        << result.second;
    EXPECT_EQ(read_File(interfaces_path), refusing);
    const std::string text = "auto eth0\niface eth0 inet static\n    address 192.0.2.10/24\n"
                             "    gateway 192.0.2.1\n";
    ASSERT_NO_FATAL_FAILURE(write_File(interfaces_path, text, 0644));
    EXPECT_EQ(set_All({{Network::IP_ADDRESS, "10.9.8.7"}, {Network::GATEWAY, "10.9.8.1"}}, &refused),
              accepted);
    EXPECT_EQ(read_File(interfaces_path), "auto eth0\niface eth0 inet static\n    address 10.9.8.7/24\n"
                                          "    gateway 10.9.8.1\n");
}

// A warning ifquery gives for another stanza, before and after the change,
// does not block it; a change that adds one is refused.
TEST_F(Network_Ifupdown_Files, OldWarningsAboutOtherStanzasDoNotBlock)
{
    const std::string eth1 = "\niface eth1 inet dhcp metric\n";
    const std::string text = "auto eth0\niface eth0 inet static\n    address 192.0.2.10/24\n" + eth1;
    ASSERT_NO_FATAL_FAILURE(write_File(interfaces_path, text, 0644));
    EXPECT_EQ(set(Network::GATEWAY, "192.0.2.1"), accepted);
    EXPECT_EQ(read_File(interfaces_path),
              "auto eth0\niface eth0 inet static\n    address 192.0.2.10/24\n    gateway 192.0.2.1\n" + eth1);
    EXPECT_EQ(set(Network::MODE, dhcp_mode), accepted);
    EXPECT_EQ(set(Network::MODE, static_mode), accepted);

    // A file whose eth0 line ifquery warns about already.
    const std::string warned = "auto eth0\niface eth0 inet static extra\n    address 192.0.2.10/24\n";
    ASSERT_NO_FATAL_FAILURE(write_File(interfaces_path, warned, 0644));
    EXPECT_EQ(set(Network::GATEWAY, "192.0.2.1"), accepted);
}

// A file that includes itself ends: each file is read once, as ifupdown
// reads it. The case runs in a child, so that a loop fails it instead of
// holding the suite.
TEST_F(Network_Ifupdown_Files, FileThatIncludesItselfEnds)
{
    const std::string text =
        "source /etc/network/interfaces\nsource interfaces\nsource /etc/network/interfaces\n"
        "auto eth0\niface eth0 inet static\n    address 192.0.2.10/24\n";
    ASSERT_NO_FATAL_FAILURE(write_File(interfaces_path, text, 0644));
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        alarm(120);
        char buffer[128] = {};
        const bool found = Access::get_Manager_Type(buffer, sizeof buffer) == Network::IFUPDOWN &&
                           std::string(buffer) == interfaces_path;
        std::string error;
        _exit(found && Network::set_Config(Network::GATEWAY, "192.0.2.1", &error) == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_File(interfaces_path), text + "    gateway 192.0.2.1\n");
}

// What ifupdown reads beside eth0's stanza decides too: eth0's stanza in a
// second file, another interface's default route, a mapping that has a
// script choose the stanza. Each is refused with the reason, every file
// stays and no other manager is given eth0.
TEST_F(Network_Ifupdown_Files, OtherFilesAndStanzasAreSeen)
{
    const std::string cloud_init = "/etc/network/interfaces.d/50-cloud-init";
    const std::string eth1_file = "/etc/network/interfaces.d/eth1";
    const std::string eth1 =
        "auto eth1\niface eth1 inet static\n    address 10.20.0.5/24\n    gateway 10.20.0.1\n";
    const Settings to_static = {{Network::IP_ADDRESS, "10.9.8.7"},
                                {Network::SUBNETMASK, "255.255.255.0"},
                                {Network::GATEWAY, "10.9.8.1"},
                                {Network::MODE, static_mode}};
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        Settings settings;
        int refused;
        std::string error;
    } cases[] = {
        {"stanza in two files",
         {{interfaces_path, "source /etc/network/interfaces.d/*\n\nauto eth0\niface eth0 inet static\n"
                            "    address 192.0.2.10/24\n    gateway 192.0.2.1\n"},
          {cloud_init, "auto eth0\niface eth0 inet dhcp\n"}},
         {{Network::GATEWAY, "192.0.2.254"}},
         0,
         std::string(interfaces_path) + ": more than one \"iface eth0 inet\" stanza (" + cloud_init + ")"},
        {"default route of eth1",
         {{interfaces_path, "auto eth0\niface eth0 inet dhcp\n\n" + eth1}},
         to_static,
         3,
         std::string(interfaces_path) + ": eth1 holds the IPv4 default route already"},
        {"default route of eth1 in its own file",
         {{interfaces_path, "source interfaces.d/*\nauto eth0\niface eth0 inet dhcp\n"}, {eth1_file, eth1}},
         to_static,
         3,
         std::string(interfaces_path) + ": eth1 holds the IPv4 default route already (" + eth1_file + ")"},
        {"default route of eth1 by a command",
         {{interfaces_path,
           "auto eth0\niface eth0 inet dhcp\n\nauto eth1\niface eth1 inet static\n"
           "    address 10.20.0.5/24\n    post-up route add default gw 10.20.0.1 || true\n"}},
         to_static,
         3,
         std::string(interfaces_path) + ": eth1 holds the IPv4 default route already"},
        {"mapping",
         {{interfaces_path, "auto eth0\nmapping eth0\n    script /usr/local/sbin/where-am-i\n    map home\n"
                            "    map work\n\niface home inet static\n    address 192.0.2.10/24\n"
                            "    gateway 192.0.2.1\n\niface work inet dhcp\n"}},
         {{Network::GATEWAY, "192.0.2.254"}},
         0,
         std::string(interfaces_path) +
             ": a \"mapping\" stanza has a script choose eth0's stanza; change that stanza by hand"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& file : c.files)
            ASSERT_NO_FATAL_FAILURE(write_File(file.first, file.second, 0644));
        char buffer[128] = {};
        EXPECT_EQ(Access::get_Manager_Type(buffer, sizeof buffer), Network::IFUPDOWN);
        EXPECT_STREQ(buffer, interfaces_path);
        int refused = -1;
        EXPECT_EQ(set_All(c.settings, &refused), std::make_pair(1, c.error));
        EXPECT_EQ(refused, c.refused);
        for (const auto& file : c.files) {
            EXPECT_EQ(read_File(file.first), file.second);
            std::filesystem::remove(file.first);
        }
        EXPECT_FALSE(exists(netplan_path));
    }
    EXPECT_TRUE(get_Calls("nmcli").empty());

    // A default route eth0 holds already beside eth1's stays eth0's to keep.
    const std::string both = "auto eth0\niface eth0 inet static\n    address 192.0.2.10/24\n"
                             "    gateway 192.0.2.1\n\n" +
                             eth1;
    ASSERT_NO_FATAL_FAILURE(write_File(interfaces_path, both, 0644));
    EXPECT_EQ(set(Network::IP_ADDRESS, "192.0.2.11"), accepted);
    EXPECT_EQ(set(Network::GATEWAY, "192.0.2.254").first, 1);
}

} // namespace
