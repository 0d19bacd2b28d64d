// orvel-netcfg on the simulated board: it shows and changes the settings
// under each manager, and refuses bad input before anything is written or
// run.
#include "network_config_test_util.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace network_config_test;

class Orvel_Netcfg : public Network_Board_Config_Test {
protected:
    // Runs orvel-netcfg with the arguments, each one shell word.
    Tool_Run run_Netcfg(const std::vector<std::string>& args)
    {
        std::string command = ORVEL_NETCFG_PATH;
        for (const std::string& arg : args)
            command += " '" + arg + "'";
        return run_Tool(command, dir);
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
};

std::string manager_Line(const std::string& manager)
{
    return network_log.info("set_Interface_Name", "Interface: eth0, Manager Type: " + manager);
}

TEST_F(Orvel_Netcfg, ShowsAndChangesUnderNetplan)
{
    set_Answer("systemctl", "inactive\n");
    Tool_Run run = run_Netcfg({});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // With DHCP the live address of the board's eth0 shows.
    EXPECT_EQ(run.out, network_log.info("init_netplan_Config", "Generated: /etc/netplan/01-netcfg.yaml") +
                           manager_Line("netplan") +
                           shown("dhcp", "192.0.2.10", "255.255.255.0", "192.0.2.1", "1.1.1.1", "8.8.8.8"));
    EXPECT_EQ(read_File(netplan_path), default_document);

    // netplan apply sets the document's default route, as the real one does.
    write_Text_File(path("netplan.run"), "ip route replace default via 192.0.2.254 dev eth0\n");
    run = run_Netcfg({"--interface", "eth0", "mode=static", "address=192.0.2.20", "netmask=255.255.255.0",
                      "gateway=192.0.2.254", "dns1=198.51.100.53", "dns2="});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The document holds a default route, not "gateway4": the live gateway
    // shows, the one the apply has just set.
    EXPECT_EQ(run.out, manager_Line("netplan") + shown("static", "192.0.2.20", "255.255.255.0", "192.0.2.254",
                                                       "198.51.100.53", ""));
    EXPECT_EQ(read_File(netplan_path), "network:\n"
                                       "  ethernets:\n"
                                       "    eth0:\n"
                                       "      dhcp4: false\n"
                                       "      addresses:\n"
                                       "        - 192.0.2.20/24\n"
                                       "      routes:\n"
                                       "        - to: default\n"
                                       "          via: 192.0.2.254\n"
                                       "      nameservers:\n"
                                       "        addresses:\n"
                                       "          - 198.51.100.53\n");
    expect_netplan_Accepts(netplan_path);
    EXPECT_EQ(get_Calls("netplan"), (std::vector<Call>{{"apply"}}));
    EXPECT_TRUE(get_Calls("nmcli").empty());
    // The sandbox's route as it was, for the cases after this one.
    EXPECT_EQ(system("ip route replace default via 192.0.2.1 dev eth0"), 0);
}

TEST_F(Orvel_Netcfg, ShowsAndChangesUnderIfupdown)
{
    ASSERT_NO_FATAL_FAILURE(write_File(ifupdown_eth0_path, static_interface, 0644));
    Tool_Run run = run_Netcfg({"-i", "eth0"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              manager_Line("ifupdown") + shown("static", "192.0.2.10", "255.255.255.0", "192.0.2.1", "", ""));

    run = run_Netcfg({"mode=dhcp"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, manager_Line("ifupdown") + shown("dhcp", "", "", "", "", ""));
    EXPECT_EQ(read_File(ifupdown_eth0_path), dhcp_interface);
    EXPECT_EQ(get_ifquery(ifupdown_eth0_path), "hwaddress: 02:00:00:00:00:01\n");

    run = run_Netcfg({"mode=static", "address=198.51.100.5"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(get_ifquery(ifupdown_eth0_path), "hwaddress: 02:00:00:00:00:01\n"
                                               "address: 198.51.100.5\n"
                                               "netmask: 255.255.255.0\n"
                                               "gateway: 192.0.2.1\n"
                                               "broadcast: 198.51.100.255\n");
    EXPECT_EQ(get_Calls("systemctl"),
              (std::vector<Call>{{"restart", "networking.service"}, {"restart", "networking.service"}}));
    EXPECT_FALSE(exists(netplan_path));
}

TEST_F(Orvel_Netcfg, ShowsAndChangesUnderNetworkManager)
{
    ASSERT_NO_FATAL_FAILURE(write_File(profile_eth0_path, eth0_profile));
    write_Text_File(path("nmcli.ipv4.method.out"), "ipv4.method:manual\n");
    write_Text_File(path("nmcli.ipv4.addresses.out"), "ipv4.addresses:192.0.2.10/24\n");
    write_Text_File(path("nmcli.ipv4.gateway.out"), "ipv4.gateway:192.0.2.1\n");
    write_Text_File(path("nmcli.ipv4.dns.out"), "ipv4.dns:198.51.100.53\n");
    Tool_Run run = run_Netcfg({});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, manager_Line("network manager") +
                           shown("static", "192.0.2.10", "255.255.255.0", "192.0.2.1", "198.51.100.53", ""));

    std::filesystem::remove(path("nmcli.calls"));
    run = run_Netcfg({"gateway=192.0.2.254", "dns2=198.51.100.54"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<Call> calls = get_Calls("nmcli");
    const Call modify = {"con",
                         "mod",
                         "eth0",
                         "ipv4.method",
                         "manual",
                         "ipv4.addresses",
                         "192.0.2.10/24",
                         "ipv4.gateway",
                         "192.0.2.254",
                         "ipv4.dns",
                         "198.51.100.53,198.51.100.54"};
    const Call reapply = {"device", "reapply", "eth0"};
    const auto modified = std::find(calls.begin(), calls.end(), modify);
    ASSERT_NE(modified, calls.end());
    ASSERT_NE(modified + 1, calls.end());
    EXPECT_EQ(*(modified + 1), reapply);
    EXPECT_EQ(read_File(profile_eth0_path), eth0_profile);
}

// Bad input ends the run before anything is created, written or run.
TEST_F(Orvel_Netcfg, RefusesBadInputAndTouchesNothing)
{
    ASSERT_NO_FATAL_FAILURE(write_File(ifupdown_eth0_path, static_interface, 0644));
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--interface", "a/b"}, "orvel-netcfg: invalid interface name \"a/b\"\n"},
        {{"--interface", "abcdefghijklmnop"}, "orvel-netcfg: invalid interface name \"abcdefghijklmnop\"\n"},
        {{"--interface", ""}, "orvel-netcfg: invalid interface name \"\"\n"},
        {{"--interface"}, "orvel-netcfg: --interface needs an interface name\n"},
        {{"address=192.0.2.1", "gateway=192.0.2.256"},
         "orvel-netcfg: invalid gateway \"192.0.2.256\": four numbers from 0 to 255 joined by \".\"\n"},
        {{"dns1=$(reboot)"},
         "orvel-netcfg: invalid dns1 \"$(reboot)\": four numbers from 0 to 255 joined by \".\"\n"},
        {{"address="}, "orvel-netcfg: invalid address \"\": four numbers from 0 to 255 joined by \".\"\n"},
        {{"mode=auto"}, "orvel-netcfg: invalid mode \"auto\": dhcp or static\n"},
        {{"speed=1000"}, "orvel-netcfg: unknown setting \"speed=1000\" (see --help)\n"},
        {{"address"}, "orvel-netcfg: unknown setting \"address\" (see --help)\n"},
        {{"--verbose"}, "orvel-netcfg: unknown option \"--verbose\" (see --help)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Tool_Run run = run_Netcfg(c.args);
        EXPECT_EQ(run.status >> 8, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.message);
    }
    EXPECT_EQ(read_File(ifupdown_eth0_path), static_interface);
    EXPECT_TRUE(list_Directory("/etc/netplan").empty());
    EXPECT_TRUE(list_Directory("/etc/NetworkManager/system-connections").empty());
    EXPECT_TRUE(get_Calls("systemctl").empty());
    EXPECT_TRUE(get_Calls("nmcli").empty());
}

TEST_F(Orvel_Netcfg, UnreadableDocumentFails)
{
    ASSERT_NO_FATAL_FAILURE(write_File(netplan_path, "network: [unclosed\n"));
    const Tool_Run run = run_Netcfg({});
    EXPECT_EQ(run.status >> 8, 1);
    EXPECT_NE(run.out.find("mode: (cannot be read)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(network_log.error("get_Config", "Config File Load Error")), std::string::npos)
        << run.err;
}

TEST_F(Orvel_Netcfg, HelpExplainsAndChangesNothing)
{
    const Tool_Run run = run_Netcfg({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("Usage: orvel-netcfg [--interface NAME] [SETTING=VALUE...]\n", 0), 0u);
    EXPECT_NE(run.out.find("mode=dhcp|static"), std::string::npos);
    EXPECT_TRUE(list_Directory("/etc/netplan").empty());
    EXPECT_TRUE(get_Calls("systemctl").empty());
}

} // namespace
