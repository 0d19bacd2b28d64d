// The network module's configuration operations: manager detection, the
// NetworkManager profile, the netplan document, reading, staging and
// applying. They work on the fixed paths under /etc and /run, so every case
// runs on the simulated board (orvel-sandbox, see tests/CMakeLists.txt) with
// a fresh tmpfs over each configuration directory, and with the fake tools
// first on PATH. What the module writes is checked with the real tools:
// netplan documents with "netplan generate --root-dir", ifupdown files with
// "ifquery -i" and profiles with "nmcli --offline connection modify".
#include "network.h"

#include "network_config_test_util.h"
#include "network_test_access.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace network_config_test;
using Access = Network_Test_Access;
using Call = std::vector<std::string>;

// The default route's values in these tests, through eth0: unlike anything
// a configuration holds, so that every fallback shows.
const Network::Config route_record = {"eth0", false, "203.0.113.7", "255.255.255.128", "203.0.113.1", "", ""};

// The module as a case starts it: the working record back at its start with
// eth0, and the default route's record set.
struct Fresh_Module_State {
    // Both values live in the module and not in the fixture, so they outlast a case. A fixture
    // holding this object as a member gets them reset while it is constructed, before its body
    // runs.
    Fresh_Module_State()
    {
        // The fields follow in the order interface name, DHCP flag, address, mask, gateway, first
        // and second name server. The flag starts as false, so a case that stages nothing counts
        // as static without an address.
        Access::config() = Network::Config{"eth0", false, "", "", "", "", ""};
        Access::set_Default_IP_Info(route_record);
    }
};

// How the client lists its profiles, and the UUID NetworkManager gives eth0's
// profile here.
const Call profile_listing = {"-g", "UUID,DEVICE,FILENAME", "connection", "show"};
const char* const eth0_uuid = "2f6c4a1e-8d3b-4c5e-9a7f-0b1c2d3e4f50";
// How a change asks for what eth0's profile holds now.
const Call settings_query = {"-g", "ipv4.method,ipv4.addresses,ipv4.gateway,ipv4.dns,ipv4.never-default",
                             "connection", "show", eth0_uuid};

// A case on the board's empty configuration.
class Network_Config_Case : public Network_Board_Config_Test {
    Fresh_Module_State state;
};

// ---- Detection ----

using Network_Detection = Network_Config_Case;

// With no netplan document, ifupdown stanza or profile, detection reaches the service question. An
// inactive NetworkManager makes it write the default document and report that path, so the caller
// can read from it straight away.
TEST_F(Network_Detection, NothingConfiguredAndServiceInactiveCreatesTheNetplanDocument)
{
    // Without this answer detection would take the NetworkManager branch, as the next case does,
    // which sets none.
    set_Answer("systemctl", "inactive\n");
    char buffer[128] = "untouched";
    Output_Capture capture;
    EXPECT_EQ(Access::get_Manager_Type(buffer, sizeof buffer), Network::NETPLAN);
    capture.stop();
    EXPECT_STREQ(buffer, netplan_path);
    EXPECT_TRUE(is_Log(capture.out + capture.err,
                       {network_log.info("init_netplan_Config", "Generated: /etc/netplan/01-netcfg.yaml")}));
    EXPECT_EQ(read_File(netplan_path), default_document);
    EXPECT_EQ(get_Mode(netplan_path), 0600u);
    expect_netplan_Accepts(netplan_path);
    // One question to systemctl and none to nmcli: while the service is inactive, the client is
    // not consulted about profiles.
    EXPECT_EQ(get_Calls("systemctl"), (std::vector<Call>{{"is-active", "NetworkManager"}}));
    EXPECT_TRUE(get_Calls("nmcli").empty());

    // Found in the first step from now on.
    memset(buffer, 0, sizeof buffer);
    // The document now exists, so detection returns before it gets to the service question. The
    // count of systemctl calls therefore stays at one.
    EXPECT_EQ(Access::get_Manager_Type(buffer, sizeof buffer), Network::NETPLAN);
    EXPECT_STREQ(buffer, netplan_path);
    EXPECT_EQ(get_Calls("systemctl").size(), 1u);

    // The new document reads as DHCP with the two name servers.
    char mode[128];
    // DHCP is reported as a zero byte. In a zeroed buffer a call that wrote nothing would look the
    // same, so the buffer is filled with 0x5a first.
    memset(mode, 0x5a, sizeof mode);
    EXPECT_EQ(Network::get_Config(Network::MODE, mode, sizeof mode), 0);
    EXPECT_EQ(mode[0], 0);
    char dns[128] = {};
    EXPECT_EQ(Network::get_Config(Network::DNS1, dns, sizeof dns), 0);
    EXPECT_STREQ(dns, "1.1.1.1");
    EXPECT_EQ(Network::get_Config(Network::DNS2, dns, sizeof dns), 0);
    EXPECT_STREQ(dns, "8.8.8.8");
}

// A freshly made profile is not reported through the buffer, although the manager type is
// returned. A second detection finds the file and fills in its path, so a caller that needs the
// path has to cope with a first call that leaves the buffer as it was.
TEST_F(Network_Detection, ServiceRunningCreatesTheProfileAndLeavesTheBuffer)
{
    char buffer[128] = "untouched";
    Output_Capture capture;
    EXPECT_EQ(Access::get_Manager_Type(buffer, sizeof buffer), Network::NETWORK_MANAGER);
    capture.stop();
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_TRUE(is_Log(
        capture.out + capture.err,
        {network_log.info("init_Network_Manager_Config", std::string("Generated: ") + profile_eth0_path),
         network_log.info("init_Network_Manager_Config", "Config Reloaded")}));
    EXPECT_EQ(read_File(profile_eth0_path), eth0_profile);
    EXPECT_EQ(get_Mode(profile_eth0_path), 0600u);
    // NetworkManager has no profile of its own for eth0.
    EXPECT_EQ(get_Calls("nmcli"),
              (std::vector<Call>{
                  profile_listing, {"-t", "-f", "DEVICE,FILENAME", "con", "show"}, {"con", "reload"}}));
    EXPECT_FALSE(exists(netplan_path));

    // NetworkManager reads it as an automatic (DHCP) Ethernet profile of eth0.
    const std::string read_back = get_nmcli_Offline(profile_eth0_path);
    EXPECT_NE(read_back.find("type=ethernet\ninterface-name=eth0\n"), std::string::npos) << read_back;
    EXPECT_NE(read_back.find("[ipv4]\nmethod=auto\n"), std::string::npos) << read_back;

    // Found in the third step from now on, with its path.
    EXPECT_EQ(Access::get_Manager_Type(buffer, sizeof buffer), Network::NETWORK_MANAGER);
    EXPECT_STREQ(buffer, profile_eth0_path);
    // Neither count grew: an existing profile ends detection before systemctl or nmcli is run
    // again.
    EXPECT_EQ(get_Calls("systemctl").size(), 1u);
    EXPECT_EQ(get_Calls("nmcli").size(), 3u);
}

// Only the device's own runtime profile goes, not one of a device whose name
// ends in the same letters, nor a stored one.
TEST_F(Network_Detection, RuntimeProfileOfTheDeviceIsRetired)
{
    // Both files really exist, so the checks at the end show what was deleted and not merely what
    // was listed.
    const std::string runtime_dir = "/run/NetworkManager/system-connections/";
    for (const char* name : {"eth0-runtime.nmconnection", "veth0.nmconnection"})
        ASSERT_NO_FATAL_FAILURE(write_File(runtime_dir + name, "[connection]\n"));
    // Four lines, one of them to act on. A search for "eth0:" anywhere in the line would also take
    // veth0's, and one that ignored the directory would take the stored profile that detection has
    // just written.
    write_Text_File(path("nmcli.DEVICE,FILENAME.out"),
                    "lo:/run/NetworkManager/system-connections/lo.nmconnection\n"
                    "eth0:/run/NetworkManager/system-connections/eth0-runtime.nmconnection\n"
                    "eth0:/etc/NetworkManager/system-connections/eth0.nmconnection\n"
                    "veth0:/run/NetworkManager/system-connections/veth0.nmconnection\n");
    Output_Capture capture;
    // A null buffer of size 0 is allowed: detection does its work and reports the type alone.
    EXPECT_EQ(Access::get_Manager_Type(nullptr, 0), Network::NETWORK_MANAGER);
    capture.stop();
    EXPECT_TRUE(is_Log(
        capture.out + capture.err,
        {network_log.info("init_Network_Manager_Config", std::string("Generated: ") + profile_eth0_path),
         network_log.info("init_Network_Manager_Config", "Removed old Config"),
         network_log.info("init_Network_Manager_Config", "Config Reloaded")}));
    EXPECT_FALSE(exists(runtime_dir + "eth0-runtime.nmconnection"));
    EXPECT_TRUE(exists(runtime_dir + "veth0.nmconnection"));
    EXPECT_TRUE(exists(profile_eth0_path));
}

// The listed path is removed only when it lies under /run/NetworkManager/: not
// the relative tail the runner keeps of a line longer than its 127 bytes, not
// a sibling directory, not a path that climbs out with "..".
TEST_F(Network_Detection, OnlyAPathUnderRunNetworkManagerIsRemoved)
{
    // Its own /run, for the decoys beside /run/NetworkManager.
    const Scoped_Tmpfs run("/run");
    // The directories are made by hand next because the new tmpfs is empty, and parents come
    // before children since mkdir makes one level at a time.
    ASSERT_TRUE(run.is_Mounted()) << run.get_Error();
    for (const char* made : {"/run/NetworkManager", "/run/NetworkManager/system-connections",
                             "/run/NetworkManagerX", "/run/other"})
        ASSERT_EQ(mkdir(made, 0755), 0) << made;
    const std::string runtime_dir = "/run/NetworkManager/system-connections/";
    const std::string tail = "decoy.nmconnection";
    // The directory part has 39 characters, so 88 letters x bring the path to exactly 127 bytes.
    // What follows is the 18 characters of "decoy.nmconnection", which on its own is a relative
    // file name.
    const std::string long_path = runtime_dir + std::string(127 - runtime_dir.size(), 'x') + tail;
    // Each row pairs the path the client lists with the file that would vanish if that path were
    // used. The sibling row fails a prefix test that leaves out the final slash. The rows with
    // ".." do begin with the right prefix but resolve elsewhere, so a prefix test alone would let
    // them through.
    struct Case {
        std::string listed;
        std::string file;
        bool removed;
    } cases[] = {
        {long_path, dir + "/" + tail, false},
        {"/run/other/decoy", "/run/other/decoy", false},
        {"/run/NetworkManagerX/decoy", "/run/NetworkManagerX/decoy", false},
        {"/run/NetworkManager/../other/decoy", "/run/other/decoy", false},
        {"/run/NetworkManager/system-connections/../../.." + dir + "/decoy", dir + "/decoy", false},
        {runtime_dir + "eth0-runtime.nmconnection", runtime_dir + "eth0-runtime.nmconnection", true},
        {"/run/NetworkManager/eth0.nmconnection", "/run/NetworkManager/eth0.nmconnection", true},
    };
    // The cut-off tail is relative and would be resolved against the working directory. Standing
    // in the directory that holds the decoy makes a wrong removal hit a real file.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listed);
        // The profile made in the previous round has to go. If it stayed, detection would find it
        // and return without listing or removing anything, and the rows expecting no removal would
        // pass for the wrong reason.
        unlink(profile_eth0_path);
        ASSERT_NO_FATAL_FAILURE(write_File(c.file, "[connection]\n"));
        write_Text_File(path("nmcli.DEVICE,FILENAME.out"), "eth0:" + c.listed + "\n");
        Output_Capture capture;
        EXPECT_EQ(Access::get_Manager_Type(nullptr, 0), Network::NETWORK_MANAGER);
        capture.stop();
        // For a path that must stay, the middle entry is an empty string instead of a log line.
        // The profile is still generated and the reload still logged, so a refused path does not
        // stop the rest.
        EXPECT_TRUE(is_Log(
            capture.out + capture.err,
            {network_log.info("init_Network_Manager_Config", std::string("Generated: ") + profile_eth0_path),
             c.removed ? network_log.info("init_Network_Manager_Config", "Removed old Config") : "",
             network_log.info("init_Network_Manager_Config", "Config Reloaded")}));
        EXPECT_EQ(exists(c.file), !c.removed);
    }
    ASSERT_EQ(chdir("/"), 0);
}

// The first configuration of the interface decides. The module's own
// netplan document decides only where it defines the interface, or where
// nothing else configures it (it gets the interface added then); then the
// service is asked first (inactive here).
TEST_F(Network_Detection, FirstExistingConfigurationDecides)
{
    set_Answer("systemctl", "inactive\n");
    const char* const eth0_document = "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n";
    const char* const eth1_document = "network:\n  ethernets:\n    eth1:\n      dhcp4: true\n";
    struct Case {
        const char* netplan;
        bool ifupdown;
        bool profile;
        Network::MANAGER_TYPE manager;
        const char* path;
    } cases[] = {
        {eth0_document, true, true, Network::NETPLAN, netplan_path},
        {eth0_document, false, false, Network::NETPLAN, netplan_path},
        {nullptr, true, true, Network::IFUPDOWN, ifupdown_eth0_path},
        {nullptr, true, false, Network::IFUPDOWN, ifupdown_eth0_path},
        {nullptr, false, true, Network::NETWORK_MANAGER, profile_eth0_path},
        {eth1_document, true, true, Network::IFUPDOWN, ifupdown_eth0_path},
        {eth1_document, true, false, Network::IFUPDOWN, ifupdown_eth0_path},
        {"network: {}\n", true, false, Network::IFUPDOWN, ifupdown_eth0_path},
        {eth1_document, false, true, Network::NETWORK_MANAGER, profile_eth0_path},
        {eth1_document, false, false, Network::NETPLAN, netplan_path},
        {"network: {}\n", false, false, Network::NETPLAN, netplan_path},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.netplan != nullptr ? c.netplan : "no netplan document") + c.path);
        for (const char* file : {netplan_path, ifupdown_eth0_path, profile_eth0_path})
            unlink(file);
        if (c.netplan != nullptr) {
            ASSERT_NO_FATAL_FAILURE(write_File(netplan_path, c.netplan));
        }
        if (c.ifupdown) {
            ASSERT_NO_FATAL_FAILURE(write_File(ifupdown_eth0_path, "iface eth0 inet dhcp\n", 0644));
        }
        if (c.profile) {
            ASSERT_NO_FATAL_FAILURE(write_File(profile_eth0_path, eth0_profile));
        }
        char buffer[128] = {};
        EXPECT_EQ(Access::get_Manager_Type(buffer, sizeof buffer), c.manager);
        EXPECT_STREQ(buffer, c.path);
        char cut[10];
        memset(cut, 'x', sizeof cut);
        EXPECT_EQ(Access::get_Manager_Type(cut, sizeof cut), c.manager);
        EXPECT_EQ(std::string(cut), std::string(c.path, 9));
        if (c.manager != Network::NETWORK_MANAGER) {
            // The dry run's finding is the same.
            std::string location;
            std::string error;
            EXPECT_EQ(Network::find_Manager(&location, &error), c.manager) << error;
            EXPECT_EQ(location, c.path);
        }
        EXPECT_EQ(read_File(netplan_path), c.netplan != nullptr ? c.netplan : "");
        // The service is asked only where no file of the interface's decides.
        const bool asked = c.netplan != nullptr && c.netplan != eth0_document && !c.ifupdown && !c.profile;
        EXPECT_EQ(get_Calls("systemctl").empty(), !asked);
        std::filesystem::remove(path("systemctl.calls"));
    }
    // Nothing was created.
    EXPECT_TRUE(get_Calls("nmcli").empty());
    EXPECT_EQ(list_Directory("/etc/NetworkManager/system-connections").size(), 0u);
}

// NetworkManager runs and uses a profile of its own for eth0 ("Wired
// connection 1"); the module's netplan document defines eth1 alone:
// NetworkManager is eth0's manager, and nothing is made. When its client
// cannot list the profiles, that document is the one found, as before.
TEST_F(Network_Detection, ProfileInUseWinsOverADocumentOfOtherInterfaces)
{
    const std::string wired = "/etc/NetworkManager/system-connections/Wired connection 1.nmconnection";
    const char* const eth1_document = "network:\n  ethernets:\n    eth1:\n      dhcp4: true\n";
    ASSERT_NO_FATAL_FAILURE(write_File(netplan_path, eth1_document));
    ASSERT_NO_FATAL_FAILURE(write_File(wired, eth0_profile));
    write_Text_File(path("nmcli.UUID,DEVICE,FILENAME.out"), eth0_uuid + std::string(":eth0:") + wired + "\n");
    char buffer[128] = {};
    EXPECT_EQ(Access::get_Manager_Type(buffer, sizeof buffer), Network::NETWORK_MANAGER);
    EXPECT_EQ(buffer, wired);
    std::string location;
    std::string error;
    EXPECT_EQ(Network::find_Manager(&location, &error), Network::NETWORK_MANAGER) << error;
    EXPECT_EQ(location, "Wired connection 1 (" + std::string(eth0_uuid) + ", " + wired + ")");

    write_Text_File(path("nmcli.run"), "echo 'Error: NetworkManager is not running.' >&2\nexit 8\n");
    memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(Access::get_Manager_Type(buffer, sizeof buffer), Network::NETPLAN);
    EXPECT_STREQ(buffer, netplan_path);
    EXPECT_EQ(Network::find_Manager(&location, &error), Network::NETPLAN) << error;
    EXPECT_EQ(location, netplan_path);
    EXPECT_EQ(read_File(netplan_path), eth1_document);
    EXPECT_EQ(list_Directory("/etc/NetworkManager/system-connections"),
              std::vector<std::string>{"Wired connection 1.nmconnection"});
}

// With NetworkManager running and no profile of the module's own, the
// profile NetworkManager uses for eth0 is found, whatever its name: the
// stored one active on eth0, else one bound to eth0's name or MAC address.
// Only without one is a profile of our own made (and a runtime profile of
// eth0 retired). The fake plays the daemon over the keyfiles.
TEST_F(Network_Detection, ProfileNetworkManagerUsesIsFoundBeforeOneIsMade)
{
    const std::string stored = "/etc/NetworkManager/system-connections/";
    const std::string runtime = "/run/NetworkManager/system-connections/";
    const std::string mac = Network::get_Interface_MAC_Address();
    struct Profile {
        std::string dir;
        std::string id;
        std::string binding;
        bool active;
    };
    struct Case {
        const char* what;
        std::vector<Profile> profiles;
        std::string found;
    } cases[] = {
        {"active, named otherwise",
         {{stored, "Wired connection 1", "ifname eth0", true}},
         "Wired connection 1"},
        {"inactive, bound by MAC",
         {{stored, "cloud-init eth0", "ethernet.mac-address " + mac, false}},
         "cloud-init eth0"},
        {"the active one before a bound one",
         {{stored, "a", "ifname eth0", false}, {stored, "b", "ethernet.mac-address " + mac, true}},
         "b"},
        {"bound to another interface", {{stored, "eth1", "ifname eth1", false}}, ""},
        {"bound to another interface by name, to eth0's MAC address",
         {{stored, "eth1", "ifname eth1 ethernet.mac-address " + mac, false}},
         ""},
        {"bound to another MAC address",
         {{stored, "other", "ethernet.mac-address 02:00:00:00:00:99", false}},
         ""},
        {"a runtime profile active on eth0", {{runtime, "Wired connection 1", "ifname eth0", true}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& directory : {stored, runtime}) {
            for (const std::string& name : list_Directory(directory))
                unlink((directory + name).c_str());
        }
        std::string active;
        int number = 0;
        for (const Profile& profile : c.profiles) {
            // Each profile's own address shows which one is read.
            const std::string keyfile = get_nmcli_Added(
                profile.id, profile.binding + " ipv4.method manual ipv4.addresses 198.51.100." +
                                std::to_string(++number) + "/24");
            ASSERT_NO_FATAL_FAILURE(write_File(profile.dir + profile.id + ".nmconnection", keyfile));
            const size_t uuid = keyfile.find("\nuuid=") + 6;
            if (profile.active)
                active += "eth0 " + keyfile.substr(uuid, keyfile.find('\n', uuid) - uuid) + "\n";
        }
        write_Text_File(path("nmcli.daemon"), active);
        char buffer[128] = "untouched";
        Output_Capture capture;
        EXPECT_EQ(Access::get_Manager_Type(buffer, sizeof buffer), Network::NETWORK_MANAGER);
        capture.stop();
        if (c.found.empty()) {
            EXPECT_STREQ(buffer, "untouched");
            EXPECT_TRUE(exists(profile_eth0_path));
            EXPECT_EQ(list_Directory(runtime), std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(capture.out + capture.err, "");
        EXPECT_EQ(buffer, stored + c.found + ".nmconnection");
        EXPECT_FALSE(exists(profile_eth0_path));
        char address[128] = {};
        EXPECT_EQ(Network::get_Config(Network::IP_ADDRESS, address, sizeof address), 0);
        const auto found = std::find_if(c.profiles.begin(), c.profiles.end(),
                                        [&c](const Profile& profile) { return profile.id == c.found; });
        EXPECT_EQ(address, "198.51.100." + std::to_string(found - c.profiles.begin() + 1));
    }
}

// Two stored profiles bound to eth0 and none active: the one NetworkManager
// brings up (it autoconnects, has the higher priority, was used last) is
// read; where that cannot be told, neither is, nothing is made, and the
// reason names both.
TEST_F(Network_Detection, OfTwoBoundProfilesTheOneNetworkManagerBringsUpCounts)
{
    const std::string stored = "/etc/NetworkManager/system-connections/";
    const std::string mac = Network::get_Interface_MAC_Address();
    struct Case {
        const char* what;
        std::string settings[2];
        // NetworkManager's record of the last use; none when empty.
        const char* timestamps[2];
        // "a", "b", or empty when it cannot be told.
        const char* found;
    } cases[] = {
        {"the first does not autoconnect", {"connection.autoconnect no", ""}, {"", ""}, "b"},
        {"the second has the higher priority", {"", "connection.autoconnect-priority 10"}, {"", ""}, "b"},
        {"the first has the higher priority",
         {"connection.autoconnect-priority 5", "connection.autoconnect-priority -5"},
         {"", "1700000900"},
         "a"},
        {"the second was used last", {"", ""}, {"1700000000", "1700000500"}, "b"},
        {"alike", {"", ""}, {"", ""}, ""},
        {"neither autoconnects", {"connection.autoconnect no", "connection.autoconnect no"}, {"", "9"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : list_Directory(stored))
            unlink((stored + name).c_str());
        std::string uuids[2];
        const char* const bindings[2] = {"ifname eth0", "ethernet.mac-address "};
        for (int i = 0; i < 2; ++i) {
            const std::string id(1, static_cast<char>('a' + i));
            std::string keyfile = get_nmcli_Added(
                id, bindings[i] + (i == 1 ? mac : "") + " " + c.settings[i] +
                        " ipv4.method manual ipv4.addresses 198.51.100." + std::to_string(i + 1) + "/24");
            if (*c.timestamps[i] != '\0')
                keyfile.insert(keyfile.find("type="), std::string("timestamp=") + c.timestamps[i] + "\n");
            ASSERT_NO_FATAL_FAILURE(write_File(stored + id + ".nmconnection", keyfile));
            const size_t uuid = keyfile.find("\nuuid=") + 6;
            uuids[i] = keyfile.substr(uuid, keyfile.find('\n', uuid) - uuid);
        }
        write_Text_File(path("nmcli.daemon"), "");
        char buffer[128] = "untouched";
        std::string error;
        Output_Capture capture;
        const Network::MANAGER_TYPE manager = Access::get_Manager_Type(buffer, sizeof buffer, &error);
        capture.stop();
        EXPECT_EQ(capture.out + capture.err, "");
        EXPECT_FALSE(exists(profile_eth0_path));
        if (*c.found == '\0') {
            EXPECT_EQ(manager, Network::UNKNOWN);
            EXPECT_STREQ(buffer, "untouched");
            EXPECT_EQ(error,
                      "NetworkManager may bring up any of the stored profiles bound to eth0, none active "
                      "on it: a (" +
                          uuids[0] + ", " + stored + "a.nmconnection), b (" + uuids[1] + ", " + stored +
                          "b.nmconnection)");
            char address[128] = "untouched";
            EXPECT_EQ(Network::get_Config(Network::IP_ADDRESS, address, sizeof address, &error), 1);
            EXPECT_STREQ(address, "untouched");
            continue;
        }
        EXPECT_EQ(manager, Network::NETWORK_MANAGER);
        EXPECT_EQ(buffer, stored + c.found + ".nmconnection");
        char address[128] = {};
        EXPECT_EQ(Network::get_Config(Network::IP_ADDRESS, address, sizeof address), 0);
        EXPECT_STREQ(address, c.found == std::string("a") ? "198.51.100.1" : "198.51.100.2");
    }
}

// The type stays NETWORK_MANAGER even though no profile could be made. The step ends at the failed
// write: no runtime profile is looked for and no reload is sent, so the existing connection is
// left as it is.
TEST_F(Network_Detection, ProfileThatCannotBeWrittenIsReportedAndNothingRuns)
{
    ASSERT_NO_FATAL_FAILURE(set_Read_Only("/etc/NetworkManager/system-connections"));
    char buffer[128] = "untouched";
    Output_Capture capture;
    EXPECT_EQ(Access::get_Manager_Type(buffer, sizeof buffer), Network::NETWORK_MANAGER);
    capture.stop();
    EXPECT_TRUE(is_Log(capture.out + capture.err,
                       {network_log.error("init_Network_Manager_Config", "Generate Failed")}));
    EXPECT_STREQ(buffer, "untouched");
    // Only the lookup of NetworkManager's own profile of eth0 ran.
    EXPECT_EQ(get_Calls("nmcli"), std::vector<Call>{profile_listing});
    EXPECT_FALSE(exists(profile_eth0_path));
}

// A client that cannot list the profiles, or say what one is bound to,
// says nothing of the profiles NetworkManager has: no profile is made for
// want of one, nothing runs after the failed call, and every operation fails
// with what the client said.
TEST_F(Network_Detection, FailingProfileQueryCreatesNothing)
{
    const std::string stored = "/etc/NetworkManager/system-connections/Wired connection 1.nmconnection";
    const Call binding_query = {"-g", "connection.interface-name,802-3-ethernet.mac-address", "connection",
                                "show", eth0_uuid};
    const std::string not_running = " failed: Error: NetworkManager is not running.";
    struct Case {
        const char* what;
        std::string listing;
        Call failing;
        std::string error;
    } cases[] = {
        {"the listing", "", profile_listing, "nmcli -g UUID,DEVICE,FILENAME connection show" + not_running},
        {"a stored profile's binding", eth0_uuid + std::string("::") + stored + "\n", binding_query,
         "nmcli -g connection.interface-name,802-3-ethernet.mac-address connection show '" +
             std::string(eth0_uuid) + "'" + not_running},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(path("nmcli.calls").c_str());
        write_Text_File(path("nmcli.UUID,DEVICE,FILENAME.out"), c.listing);
        std::string failing;
        for (const std::string& word : c.failing)
            failing += (failing.empty() ? "" : " ") + word;
        write_Text_File(path("nmcli.run"), "[ \"$*\" = '" + failing +
                                               "' ] || exit 0\n"
                                               "echo 'Error: NetworkManager is not running.' >&2\nexit 8\n");
        std::vector<Call> queries = {profile_listing};
        if (c.failing != profile_listing)
            queries.push_back(c.failing);

        char buffer[128] = "untouched";
        std::string error;
        Output_Capture capture;
        EXPECT_EQ(Access::get_Manager_Type(buffer, sizeof buffer, &error), Network::UNKNOWN);
        capture.stop();
        EXPECT_EQ(capture.out + capture.err, "");
        EXPECT_STREQ(buffer, "untouched");
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(get_Calls("nmcli"), queries);

        // Reading, staging, applying and the dry run's lookup fail alike.
        error.clear();
        EXPECT_EQ(Network::get_Config(Network::MODE, buffer, sizeof buffer, &error), 1);
        EXPECT_EQ(error, c.error);
        error.clear();
        EXPECT_EQ(Network::set_Config(Network::GATEWAY, "192.0.2.1", &error), 1);
        EXPECT_EQ(error, c.error);
        error.clear();
        EXPECT_FALSE(Network::set_Config_Apply(&error));
        EXPECT_EQ(error, c.error);
        error.clear();
        std::string location;
        EXPECT_EQ(Network::find_Manager(&location, &error), Network::UNKNOWN);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(location, "");
        for (const Call& call : get_Calls("nmcli"))
            EXPECT_NE(std::find(queries.begin(), queries.end(), call), queries.end()) << call[0];
        EXPECT_TRUE(list_Directory("/etc/NetworkManager/system-connections").empty());
        EXPECT_FALSE(exists(netplan_path));
    }
}

// Detection still answers netplan with the path, although there is no file behind it. A caller
// therefore can't take a filled buffer as proof that the document exists; the failure shows when
// it is read.
TEST_F(Network_Detection, DocumentThatCannotBeWrittenIsReportedAndReadingFails)
{
    set_Answer("systemctl", "inactive\n");
    ASSERT_NO_FATAL_FAILURE(set_Read_Only("/etc/netplan"));
    char buffer[128] = {};
    Output_Capture capture;
    EXPECT_EQ(Access::get_Manager_Type(buffer, sizeof buffer), Network::NETPLAN);
    EXPECT_STREQ(buffer, netplan_path);
    char value[128] = "untouched";
    // Reading runs detection again, which tries to create the document a second time. That is why
    // the log below has the generate error twice before the load error.
    EXPECT_EQ(Network::get_Config(Network::DNS1, value, sizeof value), 1);
    capture.stop();
    EXPECT_STREQ(value, "untouched");
    EXPECT_TRUE(
        is_Log(capture.out + capture.err, {network_log.error("init_netplan_Config", "Generate Failed"),
                                           network_log.error("init_netplan_Config", "Generate Failed"),
                                           network_log.error("get_Config", "Config File Load Error")}));
}

// ---- Reading ----

using Network_Read = Network_Config_Case;

// One reading: its result, the buffer (prefilled with "untouched") and the
// log lines.
struct Reading {
    // 0 is success and 1 a refusal or failure. Success does not imply a written buffer: a name
    // server that is not configured gives 0 and leaves the text alone.
    uint8_t result;
    std::string value;
    std::string log;
};

// The read cases go through here so that result, buffer and output always come from the same call.
// On failure the buffer is returned as text for MODE as well.
Reading read_Setting(Network::CONFIG_TYPE type)
{
    char buffer[128] = "untouched";
    Output_Capture capture;
    const uint8_t result = Network::get_Config(type, buffer, sizeof buffer);
    capture.stop();
    // MODE reports its byte as a number.
    const std::string value = type == Network::MODE && result == 0 ? std::to_string(buffer[0]) : buffer;
    return {result, value, capture.out + capture.err};
}

// A case that expects this text claims that reading did not write to the buffer. An expected empty
// string is a different claim: the buffer was written and the value is empty.
const char* const untouched = "untouched";

// The document's own table is test_network_netplan.cpp's; here the file
// around it: the live default route as the fallback, a log line per
// refusal, and a file that reading leaves as it was.
TEST_F(Network_Read, NetplanBranchReadsTheFileAndLogsRefusals)
{
    const std::string load_error = network_log.error("get_Config", "Config File Load Error");
    struct Case {
        const char* what;
        const char* document;
        Network::CONFIG_TYPE type;
        uint8_t result;
        const char* value;
        std::string log;
    } cases[] = {
        {"dhcp4 true", "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n", Network::MODE, 0, "0", ""},
        {"default route but no gateway4",
         "network:\n  ethernets:\n    eth0:\n      routes:\n        - to: default\n          via: "
         "192.0.2.1\n",
         Network::GATEWAY, 0, "192.0.2.1", ""},
        {"no default route", "network:\n  ethernets:\n    eth0:\n      addresses: [192.0.2.10/24]\n",
         Network::GATEWAY, 0, "203.0.113.1", ""},
        {"other interface only", "network:\n  ethernets:\n    eth1:\n      dhcp4: true\n", Network::MODE, 1,
         untouched, network_log.error("get_Config", "target inferface is not defined")},
        {"invalid YAML", "network: [unclosed\n", Network::MODE, 1, untouched, load_error},
        {"dhcp4 not a boolean", "network:\n  ethernets:\n    eth0:\n      dhcp4: maybe\n", Network::MODE, 1,
         untouched, load_error},
        {"type outside the six", "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n",
         static_cast<Network::CONFIG_TYPE>(6), 1, untouched, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(write_File(netplan_path, c.document));
        const Reading reading = read_Setting(c.type);
        EXPECT_EQ(reading.result, c.result);
        EXPECT_EQ(reading.value, c.value);
        EXPECT_EQ(reading.log, c.log);
        // Reading changes nothing.
        EXPECT_EQ(read_File(netplan_path), c.document);
    }
}

// An interface under DHCP reads its address, gateway and mask as empty, without the fallback to
// the live route that netplan and NetworkManager readings have. Name servers are not read from
// this file at all, so the call succeeds and leaves the buffer.
TEST_F(Network_Read, IfupdownFileAsItsTableSays)
{
    // In the last two rows the file has no inet stanza for eth0. MODE then reads as static, since
    // DHCP is reported just for an "inet dhcp" line of this very interface.
    struct Case {
        const char* what;
        const char* file;
        Network::CONFIG_TYPE type;
        const char* value;
    } cases[] = {
        {"static", static_interface, Network::MODE, "1"},
        {"static", static_interface, Network::IP_ADDRESS, "192.0.2.10"},
        {"static", static_interface, Network::GATEWAY, "192.0.2.1"},
        {"static", static_interface, Network::SUBNETMASK, "255.255.255.0"},
        {"static", static_interface, Network::DNS1, untouched},
        {"static", static_interface, Network::DNS2, untouched},
        {"dhcp", dhcp_interface, Network::MODE, "0"},
        {"dhcp", dhcp_interface, Network::IP_ADDRESS, ""},
        {"dhcp", dhcp_interface, Network::GATEWAY, ""},
        {"dhcp", dhcp_interface, Network::SUBNETMASK, ""},
        {"dhcp", dhcp_interface, Network::DNS1, untouched},
        {"no iface line", "    address 192.0.2.10\n", Network::MODE, "1"},
        {"iface line of another interface", "iface eth1 inet dhcp\n", Network::MODE, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.type));
        ASSERT_NO_FATAL_FAILURE(write_File(ifupdown_eth0_path, c.file, 0644));
        const Reading reading = read_Setting(c.type);
        EXPECT_EQ(reading.result, 0);
        EXPECT_EQ(reading.value, c.value);
        EXPECT_EQ(reading.log, "");
    }
    // The last row's file is still in place, so the refusal comes from the setting's number and
    // not from a missing configuration.
    EXPECT_EQ(read_Setting(static_cast<Network::CONFIG_TYPE>(6)).result, 1);
    EXPECT_TRUE(get_Calls("nmcli").empty());
}

// The live default route stands in for an address, mask or gateway that a
// DHCP or static definition lacks only for the interface the route goes
// through; another reads the values of no route, never those of the
// interface that holds it.
TEST_F(Network_Read, LiveValuesStandInOnlyForTheInterfaceOfTheDefaultRoute)
{
    const char* const document = "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n"
                                 "    eth1:\n      dhcp4: true\n"
                                 "    eth2:\n      addresses: [198.51.100.20/24]\n";
    ASSERT_NO_FATAL_FAILURE(write_File(netplan_path, document));
    struct Case {
        const char* interface_name;
        const char* route_interface;
        Network::CONFIG_TYPE type;
        const char* value;
    } cases[] = {
        {"eth0", "eth0", Network::IP_ADDRESS, "203.0.113.7"},
        {"eth0", "eth0", Network::SUBNETMASK, "255.255.255.128"},
        {"eth0", "eth0", Network::GATEWAY, "203.0.113.1"},
        {"eth1", "eth0", Network::IP_ADDRESS, "0.0.0.0"},
        {"eth1", "eth0", Network::SUBNETMASK, "255.255.255.255"},
        {"eth1", "eth0", Network::GATEWAY, "0.0.0.0"},
        {"eth1", "eth1", Network::IP_ADDRESS, "203.0.113.7"},
        {"eth0", "eth1", Network::GATEWAY, "0.0.0.0"},
        // A static definition without a gateway of its own.
        {"eth2", "eth0", Network::GATEWAY, "0.0.0.0"},
        {"eth2", "eth2", Network::GATEWAY, "203.0.113.1"},
        {"eth2", "eth0", Network::IP_ADDRESS, "198.51.100.20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.interface_name) + " with the route through " + c.route_interface + ", " +
                     std::to_string(c.type));
        Network::Config route = route_record;
        route.target_interface = c.route_interface;
        Access::set_Default_IP_Info(route);
        Access::config().target_interface = c.interface_name;
        const Reading reading = read_Setting(c.type);
        EXPECT_EQ(reading.result, 0);
        EXPECT_EQ(reading.value, c.value);
        EXPECT_EQ(reading.log, "");
    }
    EXPECT_EQ(read_File(netplan_path), document);
}

// A read shows the mode the file gives the interface: ifupdown's manual
// method, an interface with IPv6 stanzas or addressing alone (disabled),
// and no live address in place of the one such a file lacks.
TEST_F(Network_Read, ModeIsTheOneTheFileHolds)
{
    struct Case {
        const char* what;
        const char* path;
        const char* file;
        Network::CONFIG_TYPE type;
        const char* value;
    } cases[] = {
        {"ifupdown manual", ifupdown_eth0_path, "auto eth0\niface eth0 inet manual\n", Network::MODE, "2"},
        {"ifupdown manual", ifupdown_eth0_path, "auto eth0\niface eth0 inet manual\n", Network::IP_ADDRESS,
         ""},
        {"ifupdown inet6 only", interfaces_path,
         "auto eth0\niface eth0 inet6 static\n    address 2001:db8::5/64\n    gateway 2001:db8::1\n",
         Network::MODE, "3"},
        {"ifupdown inet6 only", interfaces_path,
         "auto eth0\niface eth0 inet6 static\n    address 2001:db8::5/64\n    gateway 2001:db8::1\n",
         Network::GATEWAY, ""},
        {"ifupdown dual stack", interfaces_path,
         "iface eth0 inet static\n    address 192.0.2.10/24\niface eth0 inet6 auto\n", Network::MODE, "1"},
        {"netplan IPv6 address only", netplan_path,
         "network:\n  ethernets:\n    eth0:\n      addresses: [\"2001:db8::5/64\"]\n", Network::MODE, "3"},
        {"netplan IPv6 address only", netplan_path,
         "network:\n  ethernets:\n    eth0:\n      addresses: [\"2001:db8::5/64\"]\n", Network::IP_ADDRESS,
         ""},
        {"netplan IPv6 address only", netplan_path,
         "network:\n  ethernets:\n    eth0:\n      addresses: [\"2001:db8::5/64\"]\n", Network::SUBNETMASK,
         ""},
        {"netplan DHCPv6 only", netplan_path,
         "network:\n  ethernets:\n    eth0:\n      dhcp4: false\n      dhcp6: true\n", Network::MODE, "3"},
        {"netplan DHCPv6 only", netplan_path,
         "network:\n  ethernets:\n    eth0:\n      dhcp4: false\n      dhcp6: true\n", Network::GATEWAY, ""},
        {"netplan dual stack", netplan_path,
         "network:\n  ethernets:\n    eth0:\n      addresses: [192.0.2.10/24, \"2001:db8::5/64\"]\n",
         Network::MODE, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.type));
        for (const char* file : {netplan_path, ifupdown_eth0_path, interfaces_path})
            unlink(file);
        ASSERT_NO_FATAL_FAILURE(write_File(c.path, c.file, 0644));
        const Reading reading = read_Setting(c.type);
        EXPECT_EQ(reading.result, 0);
        EXPECT_EQ(reading.value, c.value);
        EXPECT_EQ(reading.log, "");
        EXPECT_EQ(read_File(c.path), c.file);
    }
    EXPECT_TRUE(get_Calls("nmcli").empty());
}

// A case under NetworkManager: eth0's profile in place, active on eth0.
class Network_Manager_Case : public Network_Board_Config_Test {
protected:
    // Both halves are needed: the file lets detection settle on NetworkManager, and the listing
    // lets the module look up the UUID that its commands name.
    void set_Up_Case() override
    {
        ASSERT_NO_FATAL_FAILURE(write_File(profile_eth0_path, eth0_profile));
        // The answer follows the field order of profile_listing: UUID, device, file name,
        // separated by colons.
        set_Listing(eth0_uuid + std::string(":eth0:") + profile_eth0_path + "\n");
    }
    // The client's listing of its profiles.
    void set_Listing(const std::string& answer) { set_Field("UUID,DEVICE,FILENAME", answer); }
    // The answer of "nmcli -t -f FIELD ...".
    void set_Field(const std::string& field, const std::string& answer)
    {
        // The fake client picks its answer by the requested fields, so the file name carries the
        // field list exactly as the module passes it, commas included.
        write_Text_File(path("nmcli." + field + ".out"), answer);
    }

private:
    Fresh_Module_State state;
};

using Network_Read_Manager = Network_Manager_Case;

// The answers' own table is test_network_manager_profile.cpp's; here the
// client around it: each setting asks for its field of the profile active on
// the interface, by its UUID, quietly, with the live default route as the
// fallback where the profile holds no address or gateway; its method (auto
// here, from the first case) then says whether one stands in.
TEST_F(Network_Read_Manager, EachSettingAsksTheClientForItsField)
{
    struct Case {
        const char* field;
        const char* answer;
        Network::CONFIG_TYPE type;
        const char* value;
        bool asks_method;
    } cases[] = {
        {"ipv4.method", "ipv4.method:auto\n", Network::MODE, "0", false},
        {"ipv4.addresses", "ipv4.addresses:192.0.2.10/24\n", Network::IP_ADDRESS, "192.0.2.10", false},
        {"ipv4.addresses", "ipv4.addresses:\n", Network::SUBNETMASK, "255.255.255.128", true},
        {"ipv4.gateway", "ipv4.gateway:\n", Network::GATEWAY, "203.0.113.1", true},
        {"ipv4.dns", "ipv4.dns:198.51.100.53,198.51.100.54\n", Network::DNS1, "198.51.100.53", false},
        {"ipv4.dns", "ipv4.dns:198.51.100.53\n", Network::DNS2, untouched, false},
    };
    size_t calls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        set_Field(c.field, c.answer);
        const Reading reading = read_Setting(c.type);
        EXPECT_EQ(reading.result, 0);
        EXPECT_EQ(reading.value, c.value);
        EXPECT_EQ(reading.log, "");
        const std::vector<Call> recorded = get_Calls("nmcli");
        const size_t start = calls;
        calls += c.asks_method ? 3 : 2;
        ASSERT_EQ(recorded.size(), calls);
        EXPECT_EQ(recorded[start], profile_listing);
        EXPECT_EQ(recorded[start + 1], (Call{"-t", "-f", c.field, "con", "show", eth0_uuid}));
        if (c.asks_method) {
            EXPECT_EQ(recorded.back(), (Call{"-t", "-f", "ipv4.method", "con", "show", eth0_uuid}));
        }
    }
}

// A client that fails, or cannot even start, reads nothing: the setting
// fails with the reason and the buffer stays as it was; nothing is logged.
TEST_F(Network_Read_Manager, FailingClientIsAFailure)
{
    const auto read = [](Network::CONFIG_TYPE type, std::string* error, bool no_descriptors = false) {
        char buffer[128] = "untouched";
        uint8_t result = 9;
        bool blocked = false;
        Output_Capture capture;
        {
            std::optional<No_Descriptors> none;
            if (no_descriptors)
                blocked = none.emplace().is_Active();
            result = Network::get_Config(type, buffer, sizeof buffer, error);
        }
        capture.stop();
        EXPECT_EQ(blocked, no_descriptors);
        EXPECT_STREQ(buffer, untouched);
        EXPECT_EQ(capture.out + capture.err, "");
        return result;
    };
    for (const Network::CONFIG_TYPE type : {Network::MODE, Network::IP_ADDRESS, Network::SUBNETMASK,
                                            Network::GATEWAY, Network::DNS1, Network::DNS2}) {
        SCOPED_TRACE(type);
        std::string error;
        EXPECT_EQ(read(type, &error, true), 1);
        EXPECT_EQ(error, "nmcli -g UUID,DEVICE,FILENAME connection show failed: cannot start: "
                         "Too many open files");
    }
    EXPECT_TRUE(get_Calls("nmcli").empty());

    write_Text_File(path("nmcli.run"), "echo 'Error: NetworkManager is not running.' >&2\nexit 8\n");
    std::string error;
    EXPECT_EQ(read(Network::MODE, &error), 1);
    EXPECT_EQ(error,
              "nmcli -g UUID,DEVICE,FILENAME connection show failed: Error: NetworkManager is not running.");

    // Listed, but gone by the time it is read.
    write_Text_File(path("nmcli.run"),
                    "case \"$*\" in *con\\ show\\ 2f6c*) "
                    "echo \"Error: $6 - no such connection profile.\" >&2; exit 10;; esac\n");
    EXPECT_EQ(read(Network::GATEWAY, &error), 1);
    EXPECT_EQ(error, std::string("nmcli -t -f ipv4.gateway con show '") + eth0_uuid +
                         "' failed: Error: " + eth0_uuid + " - no such connection profile.");
}

// A profile with IPv4 disabled reads as such, with no live value in place
// of the address it lacks; a profile of an interface the default route does
// not go through reads the values of no route.
TEST_F(Network_Read_Manager, LiveValuesStandInOnlyWhereTheProfileAddressesTheInterface)
{
    set_Field("ipv4.addresses", "ipv4.addresses:\n");
    set_Field("ipv4.gateway", "ipv4.gateway:\n");
    struct Case {
        const char* method;
        const char* route_interface;
        Network::CONFIG_TYPE type;
        const char* value;
    } cases[] = {
        {"disabled", "eth0", Network::MODE, "3"},
        {"disabled", "eth0", Network::IP_ADDRESS, ""},
        {"disabled", "eth0", Network::SUBNETMASK, ""},
        {"disabled", "eth0", Network::GATEWAY, ""},
        {"auto", "eth0", Network::IP_ADDRESS, "203.0.113.7"},
        {"auto", "eth1", Network::IP_ADDRESS, "0.0.0.0"},
        {"auto", "eth1", Network::GATEWAY, "0.0.0.0"},
        {"manual", "eth1", Network::SUBNETMASK, "255.255.255.255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " with the route through " + c.route_interface + ", " +
                     std::to_string(c.type));
        set_Field("ipv4.method", std::string("ipv4.method:") + c.method + "\n");
        Network::Config route = route_record;
        route.target_interface = c.route_interface;
        Access::set_Default_IP_Info(route);
        const Reading reading = read_Setting(c.type);
        EXPECT_EQ(reading.result, 0);
        EXPECT_EQ(reading.value, c.value);
        EXPECT_EQ(reading.log, "");
    }
    EXPECT_EQ(read_File(profile_eth0_path), eth0_profile);
}

// ---- Selecting the interface ----

using Network_Interface = Network_Manager_Case;

TEST_F(Network_Interface, InvalidNamesChangeNothing)
{
    const Network::Config staged = {"eth0",          true, "192.0.2.10", "255.255.255.0", "192.0.2.1",
                                    "198.51.100.53", ""};
    Access::config() = staged;
    // A name that begins with "-" is one the kernel takes, but ifquery, ifup
    // and nmcli would read it as an option.
    const char* const names[] = {"",       "a/b",    "abcdefghijklmnop", ".",  "..",    "eth 0", "eth0:1",
                                 "eth\t0", "eth\n0", "eth\xa0",          "-x", "--all", "-"};
    Output_Capture capture;
    for (const char* name : names)
        Network::set_Interface_Name(name);
    Network::set_Interface_Name(nullptr);
    capture.stop();
    EXPECT_EQ(capture.out + capture.err, "");
    EXPECT_STREQ(Network::get_Interface_Name(), "eth0");
    const Network::Config& now = Access::config();
    EXPECT_EQ(now.target_interface, staged.target_interface);
    EXPECT_EQ(now.ip4_dhcp, staged.ip4_dhcp);
    EXPECT_EQ(now.ip4_address, staged.ip4_address);
    EXPECT_EQ(now.ip4_subnetmask, staged.ip4_subnetmask);
    EXPECT_EQ(now.ip4_gateway, staged.ip4_gateway);
    EXPECT_EQ(now.dns1, staged.dns1);
    EXPECT_EQ(now.dns2, staged.dns2);
    EXPECT_TRUE(get_Calls("nmcli").empty());
    EXPECT_TRUE(get_Calls("systemctl").empty());
}

// Each field has its own check, so a failure names the setting and the remaining ones are still
// compared.
void expect_Record(const Network::Config& expected)
{
    const Network::Config& now = Access::config();
    EXPECT_EQ(now.target_interface, expected.target_interface);
    EXPECT_EQ(now.ip4_dhcp, expected.ip4_dhcp);
    EXPECT_EQ(now.ip4_address, expected.ip4_address);
    EXPECT_EQ(now.ip4_subnetmask, expected.ip4_subnetmask);
    EXPECT_EQ(now.ip4_gateway, expected.ip4_gateway);
    EXPECT_EQ(now.dns1, expected.dns1);
    EXPECT_EQ(now.dns2, expected.dns2);
}

// Selecting an interface replaces the whole record with what its configuration says. The manager
// is decided per interface: eth0 has a NetworkManager profile here, yet eth1 is read through
// ifupdown.
TEST_F(Network_Interface, LoadsTheRecordUnderIfupdownWithoutNameServers)
{
    const std::string file = "/etc/network/interfaces.d/eth1";
    ASSERT_NO_FATAL_FAILURE(write_File(file,
                                       "iface eth1 inet static\n    address 198.51.100.20\n"
                                       "    netmask 255.255.255.0\n    gateway 198.51.100.1\n",
                                       0644));
    // These stand for values left over from another interface. An ifupdown read leaves its buffer
    // alone for name servers, and the record has to end up empty instead of keeping them.
    Access::config().dns1 = "198.51.100.53";
    Access::config().dns2 = "198.51.100.54";
    Output_Capture capture;
    Network::set_Interface_Name("eth1");
    capture.stop();
    EXPECT_TRUE(is_Log(capture.out + capture.err,
                       {network_log.info("set_Interface_Name", "Interface: eth1, Manager Type: ifupdown")}));
    EXPECT_STREQ(Network::get_Interface_Name(), "eth1");
    expect_Record({"eth1", false, "198.51.100.20", "255.255.255.0", "198.51.100.1", "", ""});
}

TEST_F(Network_Interface, LoadsTheRecordFromNetworkManager)
{
    set_Field("ipv4.method", "ipv4.method:manual\n");
    set_Field("ipv4.addresses", "ipv4.addresses:192.0.2.10/24\n");
    set_Field("ipv4.gateway", "ipv4.gateway:192.0.2.1\n");
    set_Field("ipv4.dns", "ipv4.dns:198.51.100.53,198.51.100.54\n");
    Output_Capture capture;
    Network::set_Interface_Name("eth0");
    capture.stop();
    EXPECT_TRUE(
        is_Log(capture.out + capture.err,
               {network_log.info("set_Interface_Name", "Interface: eth0, Manager Type: network manager")}));
    expect_Record(
        {"eth0", false, "192.0.2.10", "255.255.255.0", "192.0.2.1", "198.51.100.53", "198.51.100.54"});
}

TEST_F(Network_Interface, LoadsTheRecordFromNetplanAndKeepsWhatFailsToRead)
{
    ASSERT_NO_FATAL_FAILURE(write_File(netplan_path,
                                       "network:\n  ethernets:\n    eth0:\n      dhcp4: maybe\n"
                                       "      addresses: [192.0.2.10/24]\n"
                                       "      nameservers:\n        addresses: [198.51.100.53]\n"));
    Access::config().ip4_dhcp = true;
    Access::config().dns2 = "198.51.100.54";
    set_Info_Log(false);
    Output_Capture capture;
    Network::set_Interface_Name("eth0");
    capture.stop();
    // Only the unreadable MODE fails (and keeps its value); the gateway is
    // empty, as the document holds none (the live one is for reading), and
    // the second name server is found without a value.
    EXPECT_TRUE(
        is_Log(capture.out + capture.err, {network_log.error("get_Config", "Config File Load Error")}));
    expect_Record({"eth0", true, "192.0.2.10", "255.255.255.0", "", "198.51.100.53", ""});
}

// Names may hold any character but "/", ":" and blanks; they reach command
// lines as one quoted word and paths only as a file name.
TEST_F(Network_Interface, NameWithShellTextStaysOneArgument)
{
    // The name has 14 characters, so it fits the limit of 15. If its quote ended the quoting on
    // the command line, the shell would run ">p" and create a file named p. The backquotes and
    // "$(y)" would be expanded without quotes.
    const std::string name = "a';>p;'`x`$(y)";
    // A relative redirection would write into the working directory, so the case moves into its
    // own directory, where the stray file can be looked for afterwards.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    Output_Capture capture;
    Network::set_Interface_Name(name.c_str());
    capture.stop();
    EXPECT_STREQ(Network::get_Interface_Name(), name.c_str());
    // NetworkManager has no profile for it (eth0's is bound to eth0 alone):
    // detection created one and ran the runtime profile's listing.
    EXPECT_TRUE(exists("/etc/NetworkManager/system-connections/" + name + ".nmconnection"));
    // The first calls are compared one by one. Further ones follow because the settings of the new
    // interface are read too, so the total is given as a minimum.
    const std::vector<Call> calls = get_Calls("nmcli");
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0], profile_listing);
    // No profile is active on this name, so the bindings of eth0's profile are asked for. They
    // don't match, which leads to the new profile.
    EXPECT_EQ(calls[1], (Call{"-g", "connection.interface-name,802-3-ethernet.mac-address", "connection",
                              "show", eth0_uuid}));
    EXPECT_EQ(calls[2], (Call{"-t", "-f", "DEVICE,FILENAME", "con", "show"}));
    EXPECT_FALSE(exists(dir + "/p"));
    ASSERT_EQ(chdir("/"), 0);
}

// ---- Staging and applying ----

// MODE values: the first byte 0 is DHCP, anything else static.
const char dhcp_mode[] = {0};
// Values are passed as text pointers, and for MODE only the first byte counts. The text "0"
// therefore means static, as its byte is 48.
const char static_mode[] = {1, 0};

// A case under ifupdown: eth0's static file in place.
class Network_Apply_Ifupdown : public Network_Board_Config_Test {
protected:
    void set_Up_Case() override
    {
        ASSERT_NO_FATAL_FAILURE(write_File(ifupdown_eth0_path, static_interface, 0644));
    }

private:
    Fresh_Module_State state;
};

const char* const ifquery_static = "hwaddress: 02:00:00:00:00:01\n"
                                   "address: 192.0.2.10\n"
                                   "netmask: 255.255.255.0\n"
                                   "gateway: 192.0.2.1\n"
                                   "broadcast: 192.0.2.255\n";

// The static settings survive a time under DHCP as comment lines in the file, so going back needs
// no stored copy and gives the same bytes as before.
TEST_F(Network_Apply_Ifupdown, DhcpAndBackCommentsTheStaticLinesAndRestoresThem)
{
    EXPECT_EQ(Network::set_Config(Network::MODE, dhcp_mode), 0);
    EXPECT_EQ(read_File(ifupdown_eth0_path), dhcp_interface);
    // The real parser no longer sees address, mask or gateway. The hardware address stays active,
    // as it applies under DHCP too.
    EXPECT_EQ(get_ifquery(ifupdown_eth0_path), "hwaddress: 02:00:00:00:00:01\n");
    EXPECT_EQ(get_Mode(ifupdown_eth0_path), 0644u);

    EXPECT_EQ(Network::set_Config(Network::MODE, static_mode), 0);
    EXPECT_EQ(read_File(ifupdown_eth0_path), static_interface);
    EXPECT_EQ(get_ifquery(ifupdown_eth0_path), ifquery_static);
    // The digit 0 as text is a byte other than 0: static.
    EXPECT_EQ(Network::set_Config(Network::MODE, "0"), 0);
    EXPECT_EQ(read_File(ifupdown_eth0_path), static_interface);
    // Written at once; nothing else is run until applying.
    EXPECT_TRUE(get_Calls("systemctl").empty());
}

TEST_F(Network_Apply_Ifupdown, SettingsRewriteTheirLinesOrAreAppended)
{
    EXPECT_EQ(Network::set_Config(Network::IP_ADDRESS, "198.51.100.5"), 0);
    EXPECT_EQ(Network::set_Config(Network::SUBNETMASK, "255.255.0.0"), 0);
    // ifupdown's files hold no name servers: refused, changing nothing.
    EXPECT_EQ(Network::set_Config(Network::DNS1, "198.51.100.53"), 1);
    EXPECT_EQ(Network::set_Config(Network::DNS2, ""), 1);
    EXPECT_EQ(read_File(ifupdown_eth0_path), "auto eth0\n"
                                             "iface eth0 inet static\n"
                                             "    hwaddress ether 02:00:00:00:00:01\n"
                                             "    address 198.51.100.5\n"
                                             "    netmask 255.255.0.0\n"
                                             "    gateway 192.0.2.1\n");

    // A gateway without a line is appended; one commented out in DHCP mode
    // comes back with the new value.
    ASSERT_NO_FATAL_FAILURE(write_File(ifupdown_eth0_path,
                                       "iface eth0 inet static\n    address 198.51.100.5\n"
                                       "    netmask 255.255.255.0\n",
                                       0644));
    EXPECT_EQ(Network::set_Config(Network::GATEWAY, "198.51.100.1"), 0);
    EXPECT_EQ(read_File(ifupdown_eth0_path), "iface eth0 inet static\n    address 198.51.100.5\n    netmask "
                                             "255.255.255.0\n\ngateway 198.51.100.1");
    EXPECT_EQ(get_ifquery(ifupdown_eth0_path), "address: 198.51.100.5\n"
                                               "netmask: 255.255.255.0\n"
                                               "gateway: 198.51.100.1\n"
                                               "broadcast: 198.51.100.255\n");

    ASSERT_NO_FATAL_FAILURE(write_File(ifupdown_eth0_path, dhcp_interface, 0644));
    EXPECT_EQ(Network::set_Config(Network::GATEWAY, "192.0.2.254"), 0);
    EXPECT_NE(read_File(ifupdown_eth0_path).find("\n    gateway 192.0.2.254\n"), std::string::npos);
    EXPECT_EQ(get_ifquery(ifupdown_eth0_path), "hwaddress: 02:00:00:00:00:01\ngateway: 192.0.2.254\n");
}

// Values that are not dotted-decimal IPv4 text never reach a file or a
// command line.
TEST_F(Network_Apply_Ifupdown, InvalidValuesChangeNothing)
{
    // The rows include a leading zero, which some parsers read as octal, and surrounding blanks. A
    // value with a line break would add a line of its own to the file, and one with a semicolon or
    // "$(" could act in a shell. Host names are no name server values either.
    struct Case {
        Network::CONFIG_TYPE type;
        const char* str;
    } cases[] = {
        {static_cast<Network::CONFIG_TYPE>(6), "192.0.2.1"},
        {Network::IP_ADDRESS, "192.0.2.256"},
        {Network::IP_ADDRESS, "192.0.2"},
        {Network::IP_ADDRESS, "192.0.2.1.5"},
        {Network::IP_ADDRESS, ""},
        {Network::IP_ADDRESS, "192.0.2.01"},
        {Network::IP_ADDRESS, " 192.0.2.1"},
        {Network::GATEWAY, "192.0.2.1\ngateway 198.51.100.1"},
        {Network::GATEWAY, "192.0.2.1;reboot"},
        {Network::SUBNETMASK, "255.255.255.0 "},
        {Network::DNS1, "$(reboot)"},
        {Network::DNS2, "one.one.one.one"},
        {Network::IP_ADDRESS, nullptr},
        {Network::MODE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.str == nullptr ? "null" : c.str);
        EXPECT_EQ(Network::set_Config(c.type, c.str), 1);
    }
    EXPECT_EQ(read_File(ifupdown_eth0_path), static_interface);
    EXPECT_TRUE(get_Calls("systemctl").empty());
}

// The settings are already in the file when applying starts, so all that is left is the restart.
// Its exit status does not change the result: true is returned for 0 and for 1.
TEST_F(Network_Apply_Ifupdown, ApplyRestartsNetworkingWhateverItAnswers)
{
    for (const int status : {0, 1}) {
        set_Status("systemctl", status);
        EXPECT_TRUE(Network::set_Config_Apply());
    }
    EXPECT_EQ(get_Calls("systemctl"),
              (std::vector<Call>{{"restart", "networking.service"}, {"restart", "networking.service"}}));
    EXPECT_TRUE(get_Calls("nmcli").empty());
    EXPECT_TRUE(get_Calls("netplan").empty());
    EXPECT_EQ(read_File(ifupdown_eth0_path), static_interface);
    EXPECT_FALSE(exists(netplan_path));
}

// ---- ifupdown files as installers and people write them ----

// The case writes its own file.
using Network_Ifupdown_Stanza = Network_Config_Case;

// The static step as orvel-netcfg takes it, the mode last; each result.
std::vector<int> set_Static(const char* address, const char* netmask, const char* gateway)
{
    // A braced list is evaluated from left to right, so the calls happen in this order. The mode
    // has to come last: switching a stanza without an address to static is refused, as
    // UnsoundChangesAreRefusedAndTheFileStays shows.
    return {Network::set_Config(Network::IP_ADDRESS, address),
            Network::set_Config(Network::SUBNETMASK, netmask), Network::set_Config(Network::GATEWAY, gateway),
            Network::set_Config(Network::MODE, static_mode)};
}

// One 0 for each of the four calls of set_Static.
const std::vector<int> all_accepted = {0, 0, 0, 0};

// The settings as reading reports them: mode byte, address, netmask, gateway.
std::vector<std::string> read_Settings()
{
    std::vector<std::string> values;
    for (const Network::CONFIG_TYPE type :
         {Network::MODE, Network::IP_ADDRESS, Network::SUBNETMASK, Network::GATEWAY})
        values.push_back(read_Setting(type).value);
    return values;
}

// Dual stack: the IPv4 settings go into the inet stanza, never after the
// inet6 one, where ifupdown would take them for IPv6 options.
TEST_F(Network_Ifupdown_Stanza, DualStackKeepsTheIpv4SettingsInTheInetStanza)
{
    const std::string dual_stack = "auto eth0\niface eth0 inet dhcp\niface eth0 inet6 dhcp\n";
    const std::string static_text = "auto eth0\n"
                                    "iface eth0 inet static\n"
                                    "    address 10.9.8.7\n"
                                    "    netmask 255.255.255.0\n"
                                    "    gateway 10.9.8.1\n"
                                    "iface eth0 inet6 dhcp\n";
    ASSERT_NO_FATAL_FAILURE(write_File(ifupdown_eth0_path, dual_stack, 0644));
    EXPECT_EQ(set_Static("10.9.8.7", "255.255.255.0", "10.9.8.1"), all_accepted);
    EXPECT_EQ(read_File(ifupdown_eth0_path), static_text);
    // A search with rfind limited to position 0 tests how the text begins. What ifquery prints
    // after these three lines, such as a broadcast address, is left open.
    EXPECT_EQ(get_ifquery(ifupdown_eth0_path)
                  .rfind("address: 10.9.8.7\n"
                         "netmask: 255.255.255.0\n"
                         "gateway: 10.9.8.1\n",
                         0),
              0u);
    EXPECT_EQ(read_Settings(), (std::vector<std::string>{"1", "10.9.8.7", "255.255.255.0", "10.9.8.1"}));

    EXPECT_EQ(Network::set_Config(Network::MODE, dhcp_mode), 0);
    EXPECT_EQ(read_File(ifupdown_eth0_path), "auto eth0\n"
                                             "iface eth0 inet dhcp\n"
                                             "    #address 10.9.8.7\n"
                                             "    #netmask 255.255.255.0\n"
                                             "    #gateway 10.9.8.1\n"
                                             "iface eth0 inet6 dhcp\n");
    EXPECT_EQ(read_Settings(), (std::vector<std::string>{"0", "", "", ""}));
    EXPECT_EQ(Network::set_Config(Network::MODE, static_mode), 0);
    // The round trip restores the file exactly, including the place of the lines between the two
    // stanzas.
    EXPECT_EQ(read_File(ifupdown_eth0_path), static_text);
}

// IPv6 settings of the same interface are not IPv4 settings: neither read,
// overwritten nor commented out.
TEST_F(Network_Ifupdown_Stanza, Ipv6SettingsStayWhenIpv4Changes)
{
    const std::string inet6 = "\niface eth0 inet6 static\n"
                              "    address 2001:db8::10/64\n"
                              "    gateway 2001:db8::1\n";
    ASSERT_NO_FATAL_FAILURE(
        write_File(ifupdown_eth0_path,
                   "auto eth0\niface eth0 inet dhcp\n    hwaddress ether 02:00:00:00:00:01\n" + inet6, 0644));
    // The file does contain an address and a gateway, but they are IPv6. The IPv4 readings have to
    // be empty.
    EXPECT_EQ(read_Settings(), (std::vector<std::string>{"0", "", "", ""}));
    EXPECT_EQ(set_Static("10.9.8.7", "255.255.255.0", "10.9.8.1"), all_accepted);
    const std::string static_text = "auto eth0\n"
                                    "iface eth0 inet static\n"
                                    "    hwaddress ether 02:00:00:00:00:01\n"
                                    "    address 10.9.8.7\n"
                                    "    netmask 255.255.255.0\n"
                                    "    gateway 10.9.8.1\n" +
                                    inet6;
    EXPECT_EQ(read_File(ifupdown_eth0_path), static_text);
    get_ifquery(ifupdown_eth0_path);
    EXPECT_EQ(Network::set_Config(Network::MODE, dhcp_mode), 0);
    EXPECT_EQ(read_File(ifupdown_eth0_path), "auto eth0\n"
                                             "iface eth0 inet dhcp\n"
                                             "    hwaddress ether 02:00:00:00:00:01\n"
                                             "    #address 10.9.8.7\n"
                                             "    #netmask 255.255.255.0\n"
                                             "    #gateway 10.9.8.1\n" +
                                                 inet6);
    EXPECT_EQ(read_Settings(), (std::vector<std::string>{"0", "", "", ""}));
}

// Other interfaces in the file (a VLAN on eth0, a bridge) keep their
// settings, and eth0's missing ones go into eth0's stanza.
TEST_F(Network_Ifupdown_Stanza, OtherInterfacesKeepTheirSettings)
{
    const std::string others = "\nauto eth0.10\n"
                               "iface eth0.10 inet static\n"
                               "\taddress 198.51.100.10\n"
                               "\tnetmask 255.255.255.0\n"
                               "\nauto br1\n"
                               "iface br1 inet static\n"
                               "\tbridge_ports eth1\n"
                               "\taddress 203.0.113.10/24\n"
                               "\tbridge_stp off\n";
    ASSERT_NO_FATAL_FAILURE(
        write_File(ifupdown_eth0_path, "auto eth0\niface eth0 inet dhcp\n" + others, 0644));
    EXPECT_EQ(read_Settings(), (std::vector<std::string>{"0", "", "", ""}));
    EXPECT_EQ(set_Static("10.9.8.7", "255.255.255.0", "10.9.8.1"), all_accepted);
    EXPECT_EQ(read_File(ifupdown_eth0_path), "auto eth0\n"
                                             "iface eth0 inet static\n"
                                             "    address 10.9.8.7\n"
                                             "    netmask 255.255.255.0\n"
                                             "    gateway 10.9.8.1\n" +
                                                 others);
    EXPECT_EQ(get_ifquery(ifupdown_eth0_path, "eth0.10"), "address: 198.51.100.10\n"
                                                          "netmask: 255.255.255.0\n"
                                                          "broadcast: 198.51.100.255\n");
    EXPECT_EQ(read_Settings(), (std::vector<std::string>{"1", "10.9.8.7", "255.255.255.0", "10.9.8.1"}));
}

// "address A/N" reads as the address and its mask, and keeps its form.
TEST_F(Network_Ifupdown_Stanza, PrefixFormAddressKeepsItsForm)
{
    // This builds the whole file around one address line, so the comparisons also show that
    // nothing else in it changed.
    const auto with = [](const std::string& address_line) {
        return "auto eth0\niface eth0 inet static\n    " + address_line + "\n    gateway 192.168.1.1\n";
    };
    ASSERT_NO_FATAL_FAILURE(write_File(ifupdown_eth0_path, with("address 192.168.1.10/24"), 0644));
    EXPECT_EQ(read_Settings(),
              (std::vector<std::string>{"1", "192.168.1.10", "255.255.255.0", "192.168.1.1"}));
    EXPECT_EQ(set_Static("10.9.8.7", "255.255.0.0", "192.168.1.1"), all_accepted);
    EXPECT_EQ(read_File(ifupdown_eth0_path), with("address 10.9.8.7/16"));
    EXPECT_EQ(read_Settings(), (std::vector<std::string>{"1", "10.9.8.7", "255.255.0.0", "192.168.1.1"}));
    EXPECT_EQ(get_ifquery(ifupdown_eth0_path), "address: 10.9.8.7\n"
                                               "gateway: 192.168.1.1\n"
                                               "broadcast: 10.9.255.255\n"
                                               "netmask: 255.255.0.0\n");
    EXPECT_EQ(Network::set_Config(Network::MODE, dhcp_mode), 0);
    // The address is commented out as a whole, prefix included, so the mask isn't lost under DHCP.
    EXPECT_NE(read_File(ifupdown_eth0_path).find("    #address 10.9.8.7/16\n"), std::string::npos);
    // In DHCP mode the mask still goes to the commented address, uncommented.
    EXPECT_EQ(Network::set_Config(Network::SUBNETMASK, "255.255.255.0"), 0);
    EXPECT_NE(read_File(ifupdown_eth0_path).find("    address 10.9.8.7/24\n"), std::string::npos);
}

// Comment lines are text, not settings: DHCP leaves their words alone.
TEST_F(Network_Ifupdown_Stanza, CommentLinesKeepTheirWords)
{
    // The example stanza is a trap: it names eth0 and static, and its lines look like settings.
    // Bringing them to life on the way back would add a second configuration.
    const std::string comments = "# An example ethernet card setup: (broadcast and gateway are optional)\n"
                                 "#\n"
                                 "# iface eth0 inet static\n"
                                 "#     address 192.168.0.42/24\n"
                                 "#     gateway 192.168.0.1\n"
                                 "\n";
    // The comment inside the stanza contains both "gateway" and "address", so a search for these
    // words anywhere in a line would change it.
    const std::string stanza = "auto eth0\n"
                               "iface eth0 inet static\n"
                               "    # the gateway address is the lab's\n"
                               "    address 192.168.0.42/24\n"
                               "    gateway 192.168.0.1\n";
    ASSERT_NO_FATAL_FAILURE(write_File(ifupdown_eth0_path, comments + stanza, 0644));
    EXPECT_EQ(Network::set_Config(Network::MODE, dhcp_mode), 0);
    EXPECT_EQ(read_File(ifupdown_eth0_path), comments + "auto eth0\n"
                                                        "iface eth0 inet dhcp\n"
                                                        "    # the gateway address is the lab's\n"
                                                        "    #address 192.168.0.42/24\n"
                                                        "    #gateway 192.168.0.1\n");
    EXPECT_EQ(Network::set_Config(Network::MODE, static_mode), 0);
    EXPECT_EQ(read_File(ifupdown_eth0_path), comments + stanza);
}

// Debian's installer declares eth0 in /etc/network/interfaces; others include
// it with source or source-directory. The stanza decides, where ifupdown
// reads it, and nothing is created for another manager.
TEST_F(Network_Ifupdown_Stanza, StanzaIsFoundWhereIfupdownReadsIt)
{
    // With the service inactive, a stanza that is missed would make detection create a netplan
    // document. The check that none exists thus covers all rows at once.
    set_Answer("systemctl", "inactive\n");
    // The file has a source line, another interface, and both address families for eth0, which
    // makes it a realistic base for the changes further down.
    const std::string installer = "source /etc/network/interfaces.d/*\n\n"
                                  "auto lo\niface lo inet loopback\n\n"
                                  "allow-hotplug eth0\niface eth0 inet dhcp\n"
                                  "# This is an autoconfigured IPv6 interface\niface eth0 inet6 auto\n";
    const std::string eth0_dhcp = "auto eth0\niface eth0 inet dhcp\n";
    struct File {
        const char* path;
        std::string text;
    };
    // A relative source pattern is resolved from the directory of the main file. If eth0's own
    // file has no inet stanza, the file that has one wins. With IPv6 alone the interface still
    // belongs to ifupdown, so no other manager is set up beside it.
    struct Case {
        const char* what;
        std::vector<File> files;
        const char* found;
    } cases[] = {
        {"installer", {{interfaces_path, installer}}, interfaces_path},
        {"source glob",
         {{interfaces_path, "source interfaces.d/*.conf\n"},
          {"/etc/network/interfaces.d/lan.conf", eth0_dhcp}},
         "/etc/network/interfaces.d/lan.conf"},
        // "eth0.cfg" is no name that source-directory takes.
        {"source-directory",
         {{interfaces_path, "source-directory /etc/network/interfaces.d\n"},
          {"/etc/network/interfaces.d/eth0.cfg", "iface eth0 inet static\n    address 192.0.2.10/24\n"},
          {"/etc/network/interfaces.d/50-cloud-init", eth0_dhcp}},
         "/etc/network/interfaces.d/50-cloud-init"},
        {"own file without the inet stanza",
         {{interfaces_path, installer}, {ifupdown_eth0_path, "iface eth0 inet6 auto\n"}},
         interfaces_path},
        {"inet6 only", {{interfaces_path, "iface eth0 inet6 auto\n"}}, interfaces_path},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const File& file : c.files)
            ASSERT_NO_FATAL_FAILURE(write_File(file.path, file.text, 0644));
        char buffer[128] = {};
        EXPECT_EQ(Access::get_Manager_Type(buffer, sizeof buffer), Network::IFUPDOWN);
        EXPECT_STREQ(buffer, c.found);
        // The files of this row are removed so that the next one starts with an empty
        // configuration.
        for (const File& file : c.files)
            unlink(file.path);
    }
    EXPECT_FALSE(exists(netplan_path));
    EXPECT_TRUE(get_Calls("nmcli").empty());

    // The installer's file: shown from there and changed in eth0's inet
    // stanza alone.
    ASSERT_NO_FATAL_FAILURE(write_File(interfaces_path, installer, 0644));
    EXPECT_EQ(read_Settings(), (std::vector<std::string>{"0", "", "", ""}));
    EXPECT_EQ(set_Static("10.9.8.7", "255.255.255.0", "10.9.8.1"), all_accepted);
    std::string expected = installer;
    // The number 21 is the length of the dhcp line with its line break. Replacing just that line
    // makes the rest of the installer's text part of the comparison.
    expected.replace(expected.find("iface eth0 inet dhcp\n"), 21,
                     "iface eth0 inet static\n"
                     "    address 10.9.8.7\n"
                     "    netmask 255.255.255.0\n"
                     "    gateway 10.9.8.1\n");
    EXPECT_EQ(read_File(interfaces_path), expected);
    get_ifquery(interfaces_path);
    EXPECT_EQ(read_Settings(), (std::vector<std::string>{"1", "10.9.8.7", "255.255.255.0", "10.9.8.1"}));
    EXPECT_FALSE(exists(netplan_path));
}

// The files a "source" or "source-directory" line names, as ifupdown itself
// finds them: the real ifquery, run from "/" with an empty environment as
// the networking service would run it, knows eth0 from the same file (each
// holds its own address), or knows none where none is found. What ifupdown
// would take from its environment (a parameter) is followed neither
// expanded nor as written, and where it differs from ifquery's empty
// environment the row says so.
TEST_F(Network_Ifupdown_Stanza, SourceLinesNameTheFilesIfupdownReads)
{
    const std::string d = "/etc/network/interfaces.d/";
    const auto stanza = [](int n) {
        return "iface eth0 inet static\n    address 10.0.0." + std::to_string(n) + "/24\n";
    };
    struct File {
        std::string path;
        std::string text;
    };
    struct Case {
        const char* what;
        std::string interfaces;
        std::vector<File> files;
        std::string found;
        bool as_ifquery;
    } cases[] = {
        {"a glob leaves dot files out",
         "source interfaces.d/*\n",
         {{d + "lan", stanza(1)}, {d + ".lan", stanza(2)}},
         d + "lan",
         true},
        {"source-directory takes letters, digits, \"_\" and \"-\"",
         "source-directory interfaces.d\n",
         {{d + "lan.cfg", stanza(1)}, {d + "50-cloud-init", stanza(2)}},
         d + "50-cloud-init",
         true},
        {"a wildcard in the directory",
         "source-directory /etc/network/inter*.d\n",
         {{d + "lan", stanza(1)}},
         d + "lan",
         true},
        {"a quoted blank",
         "source \"interfaces.d/a b\"\n",
         {{d + "a b", stanza(1)}, {d + "a", stanza(2)}},
         d + "a b",
         true},
        {"an escaped blank",
         "source interfaces.d/a\\ b\n",
         {{d + "a b", stanza(1)}, {d + "a", stanza(2)}},
         d + "a b",
         true},
        {"a quoted wildcard",
         "source 'interfaces.d/*'\n",
         {{d + "*", stanza(1)}, {d + "lan", stanza(2)}},
         d + "*",
         true},
        {"a nested file's own directory",
         "source interfaces.d/sub/main\n",
         {{d + "sub/main", "source lan\n"}, {d + "sub/lan", stanza(1)}, {d + "lan", stanza(2)}},
         d + "sub/lan",
         true},
        {"a later word, absolute",
         "source interfaces.d/lan " + d + "wan\n",
         {{d + "lan", "iface eth1 inet dhcp\n"}, {d + "wan", stanza(1)}},
         d + "wan",
         true},
        {"a later word, relative to \"/\"",
         "source interfaces.d/lan interfaces.d/wan\n",
         {{d + "lan", "iface eth1 inet dhcp\n"}, {d + "wan", stanza(1)}},
         "",
         true},
        {"a quoted absolute path, joined to the directory",
         "source \"" + d + "lan\"\n",
         {{d + "lan", stanza(1)}},
         "",
         true},
        {"\"~\" inside a word",
         "source ~/lan\n",
         {{"/etc/network/~/lan", stanza(1)}},
         "/etc/network/~/lan",
         true},
        {"a word with a leading \"~\" alone left out",
         "source interfaces.d/lan ~/orvel-no-such-file\n",
         {{d + "lan", stanza(1)}},
         d + "lan",
         true},
        {"a \"$\" that starts nothing",
         "source interfaces.d/lan$\n",
         {{d + "lan$", stanza(1)}},
         d + "lan$",
         true},
        {"a command substitution",
         "source interfaces.d/$(echo lan)\n",
         {{d + "lan", stanza(1)}, {d + "$(echo lan)", stanza(2)}},
         "",
         true},
        {"backticks",
         "source interfaces.d/`echo lan`\n",
         {{d + "lan", stanza(1)}, {d + "`echo lan`", stanza(2)}},
         "",
         true},
        {"an operator",
         "source interfaces.d/lan;\n",
         {{d + "lan", stanza(1)}, {d + "lan;", stanza(2)}},
         "",
         true},
        {"an unclosed quote", "source \"interfaces.d/lan\n", {{d + "lan", stanza(1)}}, "", true},
        {"a parameter",
         "source ${ORVEL_DIR:-interfaces.d}/lan\n",
         {{d + "lan", stanza(1)}, {"/etc/network/${ORVEL_DIR:-interfaces.d}/lan", stanza(2)}},
         "",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : list_Directory("/etc/network"))
            std::filesystem::remove_all("/etc/network/" + name);
        ASSERT_NO_FATAL_FAILURE(write_File(interfaces_path, c.interfaces, 0644));
        for (const File& file : c.files) {
            std::filesystem::create_directories(std::filesystem::path(file.path).parent_path());
            ASSERT_NO_FATAL_FAILURE(write_File(file.path, file.text, 0644));
        }
        char buffer[256] = {};
        EXPECT_EQ(Access::ifupdown_Probe()(buffer, sizeof buffer), !c.found.empty());
        EXPECT_EQ(buffer, c.found);
        if (!c.as_ifquery)
            continue;
        const Tool_Run run = run_Tool(std::string("cd / && env -i ") + real_ifquery +
                                          " --no-mappings -i /etc/network/interfaces eth0",
                                      dir);
        if (c.found.empty()) {
            EXPECT_EQ(run.err, "ifquery: unknown interface eth0\n");
            continue;
        }
        const auto file = std::find_if(c.files.begin(), c.files.end(),
                                       [&c](const File& candidate) { return candidate.path == c.found; });
        ASSERT_NE(file, c.files.end());
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string address = file->text.substr(file->text.find("address ") + 8);
        EXPECT_EQ(run.out.rfind("address: " + address.substr(0, address.find('/')) + "\n", 0), 0u) << run.out;
    }
}

// Nothing in the files changes the environment of the module or of the
// commands it starts, and no check runs a command they name: an assignment
// in a source line (as "${LD_PRELOAD:=...}" would be) stays in the file, and
// ifupdown's checks of a change and of its dry run run no mapping script
// (the networking service the apply restarts runs it, as it does at boot).
TEST_F(Network_Ifupdown_Stanza, FilesChangeNoEnvironmentAndStartNoCommand)
{
    ASSERT_EQ(getenv("ORVEL_SOURCED"), nullptr);
    const std::string script = path("mapping.sh");
    write_Text_File(script, "#!/bin/sh\nenv >" + path("mapping.env") + "\necho eth0\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    const std::string interfaces = "source /etc/network/interfaces.d/${ORVEL_SOURCED:=lan}\n"
                                   "mapping eth0\n"
                                   "    script " +
                                   script +
                                   "\n"
                                   "auto eth0\n"
                                   "iface eth0 inet static\n"
                                   "    address 192.0.2.10/24\n";
    ASSERT_NO_FATAL_FAILURE(write_File(interfaces_path, interfaces, 0644));
    write_Text_File(path("systemctl.run"), "env >\"$ORVEL_FAKE_DIR/systemctl.env\"\n");

    Network::Change_Preview preview;
    std::string error;
    EXPECT_TRUE(Network::get_Change_Preview({{Network::GATEWAY, "192.0.2.253"}}, &preview, &error)) << error;
    EXPECT_EQ(Network::set_Config(Network::GATEWAY, "192.0.2.254", &error), 0) << error;
    EXPECT_EQ(read_File(interfaces_path), interfaces + "    gateway 192.0.2.254\n");
    EXPECT_FALSE(exists(path("mapping.env"))) << read_File(path("mapping.env"));
    EXPECT_EQ(getenv("ORVEL_SOURCED"), nullptr);

    EXPECT_TRUE(Network::set_Config_Apply(&error)) << error;
    const std::string child_env = read_File(path("systemctl.env"));
    EXPECT_NE(child_env.find("ORVEL_FAKE_DIR="), std::string::npos);
    EXPECT_EQ(child_env.find("ORVEL_SOURCED="), std::string::npos) << child_env;
}

// A change that cannot be made soundly, or that ifupdown's parser or its dry
// run rejects, is refused: the file stays byte for byte, nothing is left
// beside it, nothing is logged.
TEST_F(Network_Ifupdown_Stanza, UnsoundChangesAreRefusedAndTheFileStays)
{
    struct Case {
        const char* what;
        const char* file;
        Network::CONFIG_TYPE type;
        const char* value;
    } cases[] = {
        {"only inet6", "iface eth0 inet6 auto\n", Network::IP_ADDRESS, "10.9.8.7"},
        {"two inet stanzas",
         "iface eth0 inet static\n    address 192.0.2.10/24\niface eth0 inet static\n    address "
         "172.16.0.1/24\n",
         Network::MODE, dhcp_mode},
        {"method manual", "iface eth0 inet manual\n", Network::MODE, static_mode},
        {"method loopback", "iface eth0 inet loopback\n", Network::GATEWAY, "10.9.8.1"},
        {"address twice", "iface eth0 inet static\n    address 192.0.2.10/24\n    address 192.0.2.11/24\n",
         Network::IP_ADDRESS, "10.9.8.7"},
        {"continued address line", "iface eth0 inet static\n    address \\\n        192.0.2.10/24\n",
         Network::MODE, dhcp_mode},
        {"mask that is no prefix of A/N", "iface eth0 inet static\n    address 192.0.2.10/24\n",
         Network::SUBNETMASK, "255.0.255.0"},
        {"static without an address", "auto eth0\niface eth0 inet dhcp\n", Network::MODE, static_mode},
        {"parse error in another stanza",
         "iface eth0 inet static\n    address 192.0.2.10/24\niface eth1 inet static\n    mtu\n",
         Network::GATEWAY, "10.9.8.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(write_File(ifupdown_eth0_path, c.file, 0644));
        Output_Capture capture;
        const uint8_t result = Network::set_Config(c.type, c.value);
        capture.stop();
        EXPECT_EQ(result, 1);
        EXPECT_EQ(capture.out + capture.err, "");
        EXPECT_EQ(read_File(ifupdown_eth0_path), c.file);
        // The directory holds exactly the one file, so no temporary file has been left there,
        // where a source pattern could pick it up.
        EXPECT_EQ(list_Directory("/etc/network/interfaces.d"), std::vector<std::string>{"eth0"});
    }
    EXPECT_TRUE(get_Calls("systemctl").empty());
}

using Network_Apply_Manager = Network_Manager_Case;

// The staged values travel only in the modify command; the real client takes
// its settings onto the profile the module created.
TEST_F(Network_Apply_Manager, StagedRecordReachesTheModifyCommand)
{
    struct Case {
        const char* what;
        Network::Config staged;
        Call modify;
        const char* in_profile;
    } cases[] = {
        {"static",
         {"eth0", false, "192.0.2.10", "255.255.255.0", "192.0.2.1", "198.51.100.53", "198.51.100.54"},
         {"con", "mod", eth0_uuid, "ipv4.method", "manual", "ipv4.addresses", "192.0.2.10/24", "ipv4.gateway",
          "192.0.2.1", "ipv4.dns", "198.51.100.53,198.51.100.54"},
         "address1=192.0.2.10/24,192.0.2.1\ndns=198.51.100.53;198.51.100.54;\nmethod=manual\n"},
        {"DHCP without name servers",
         {"eth0", true, "192.0.2.10", "255.255.255.0", "192.0.2.1", "", ""},
         {"con", "mod", eth0_uuid, "ipv4.method", "auto", "ipv4.addresses", "", "ipv4.gateway", ""},
         "[ipv4]\nmethod=auto\n"},
        {"first name server only",
         {"eth0", true, "", "", "", "198.51.100.53", ""},
         {"con", "mod", eth0_uuid, "ipv4.method", "auto", "ipv4.addresses", "", "ipv4.gateway", "",
          "ipv4.dns", "198.51.100.53,"},
         "dns=198.51.100.53;\nmethod=auto\n"},
        {"second name server only",
         {"eth0", true, "", "", "", "", "198.51.100.54"},
         {"con", "mod", eth0_uuid, "ipv4.method", "auto", "ipv4.addresses", "", "ipv4.gateway", "",
          "ipv4.dns", "198.51.100.54"},
         "dns=198.51.100.54;\nmethod=auto\n"},
        {"static without gateway",
         {"eth0", false, "192.0.2.10", "255.255.254.0", "", "", ""},
         {"con", "mod", eth0_uuid, "ipv4.method", "manual", "ipv4.addresses", "192.0.2.10/23", "ipv4.gateway",
          ""},
         "address1=192.0.2.10/23\nmethod=manual\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Access::config() = c.staged;
        std::filesystem::remove(path("nmcli.calls"));
        EXPECT_TRUE(Network::set_Config_Apply());
        const std::vector<Call> calls = get_Calls("nmcli");
        ASSERT_EQ(calls, (std::vector<Call>{
                             profile_listing, settings_query, c.modify, {"device", "reapply", "eth0"}}));
        EXPECT_EQ(read_File(profile_eth0_path), eth0_profile);

        std::string settings;
        for (size_t i = 3; i < c.modify.size(); ++i)
            settings += "'" + c.modify[i] + "' ";
        const std::string profile = get_nmcli_Offline(profile_eth0_path, settings);
        EXPECT_NE(profile.find(c.in_profile), std::string::npos) << profile;
    }
}

// Loaded from a DHCP profile, the record holds no address or gateway: the
// live ones are for reading. A static change without a gateway sends none,
// whichever interface holds the default route; one without an address is
// refused before the client is asked anything.
TEST_F(Network_Apply_Manager, LiveValuesAreNeverStaged)
{
    set_Field("ipv4.method", "ipv4.method:auto\n");
    set_Field("ipv4.addresses", "ipv4.addresses:\n");
    set_Field("ipv4.gateway", "ipv4.gateway:\n");
    set_Field("ipv4.dns", "ipv4.dns:\n");
    Network::set_Interface_Name("eth0");
    expect_Record({"eth0", true, "", "", "", "", ""});
    std::filesystem::remove(path("nmcli.calls"));
    EXPECT_EQ(Network::set_Config(Network::MODE, static_mode), 0);
    std::string error;
    EXPECT_FALSE(Network::set_Config_Apply(&error));
    EXPECT_EQ(error, "eth0 has no IPv4 address configured: a static setting needs an address and a netmask");
    EXPECT_TRUE(get_Calls("nmcli").empty());

    Network::Config route = route_record;
    route.target_interface = "eth1";
    Access::set_Default_IP_Info(route);
    EXPECT_EQ(Network::set_Config(Network::IP_ADDRESS, "192.0.2.20"), 0);
    EXPECT_EQ(Network::set_Config(Network::SUBNETMASK, "255.255.255.0"), 0);
    EXPECT_TRUE(Network::set_Config_Apply(&error)) << error;
    EXPECT_EQ(get_Calls("nmcli"), (std::vector<Call>{profile_listing,
                                                     settings_query,
                                                     {"con", "mod", eth0_uuid, "ipv4.method", "manual",
                                                      "ipv4.addresses", "192.0.2.20/24", "ipv4.gateway", ""},
                                                     {"device", "reapply", "eth0"}}));
}

// NetworkManager keeps a profile's stored addresses under the method auto,
// beside the lease: back to DHCP, the modify command must drop the static
// address and gateway, or the device keeps them (seen on the emulated board).
TEST_F(Network_Apply_Manager, BackToDhcpDropsTheStaticAddress)
{
    // The settings of the modify command that applying sends, quoted for
    // the offline client.
    const auto apply = [this]() {
        std::filesystem::remove(path("nmcli.calls"));
        EXPECT_TRUE(Network::set_Config_Apply());
        const std::vector<Call> calls = get_Calls("nmcli");
        std::string settings;
        for (size_t i = 3; calls.size() > 2 && i < calls[2].size(); ++i)
            settings += "'" + calls[2][i] + "' ";
        return settings;
    };
    Access::config() = {"eth0", false, "192.0.2.10", "255.255.255.0", "192.0.2.1", "", ""};
    write_Text_File(path("static.nmconnection"), get_nmcli_Offline(profile_eth0_path, apply()));
    ASSERT_NE(read_File(path("static.nmconnection")).find("address1=192.0.2.10/24,192.0.2.1\n"),
              std::string::npos);

    Access::config().ip4_dhcp = true;
    const std::string profile = get_nmcli_Offline(path("static.nmconnection"), apply());
    EXPECT_NE(profile.find("method=auto\n"), std::string::npos) << profile;
    EXPECT_EQ(profile.find("address1="), std::string::npos) << profile;
    EXPECT_EQ(profile.find("gateway="), std::string::npos) << profile;
}

TEST_F(Network_Apply_Manager, StagingWritesNothingUntilApplied)
{
    set_Field("ipv4.method", "ipv4.method:manual\n");
    set_Field("ipv4.addresses", "ipv4.addresses:192.0.2.10/24\n");
    set_Field("ipv4.gateway", "ipv4.gateway:192.0.2.1\n");
    set_Field("ipv4.dns", "ipv4.dns:\n");
    Network::set_Interface_Name("eth0");
    std::filesystem::remove(path("nmcli.calls"));

    EXPECT_EQ(Network::set_Config(Network::IP_ADDRESS, "192.0.2.55"), 0);
    EXPECT_EQ(Network::set_Config(Network::DNS1, "198.51.100.53"), 0);
    EXPECT_EQ(Network::set_Config(Network::IP_ADDRESS, "192.0.2.256"), 1);
    EXPECT_TRUE(get_Calls("nmcli").empty());
    EXPECT_EQ(read_File(profile_eth0_path), eth0_profile);
    EXPECT_FALSE(exists(netplan_path));

    EXPECT_TRUE(Network::set_Config_Apply());
    EXPECT_EQ(get_Calls("nmcli"),
              (std::vector<Call>{profile_listing,
                                 settings_query,
                                 {"con", "mod", eth0_uuid, "ipv4.method", "manual", "ipv4.addresses",
                                  "192.0.2.55/24", "ipv4.gateway", "192.0.2.1", "ipv4.dns", "198.51.100.53,"},
                                 {"device", "reapply", "eth0"}}));
    EXPECT_TRUE(get_Calls("systemctl").empty());
    EXPECT_TRUE(get_Calls("netplan").empty());
}

TEST_F(Network_Apply_Manager, NameWithShellTextStaysOneArgument)
{
    const std::string name = "e';>q;'";
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(
        write_File("/etc/NetworkManager/system-connections/" + name + ".nmconnection", eth0_profile));
    set_Listing(std::string(eth0_uuid) + ":" + name + ":/etc/NetworkManager/system-connections/" + name +
                ".nmconnection\n");
    Access::config() = {name, true, "", "", "", "", ""};
    EXPECT_TRUE(Network::set_Config_Apply());
    EXPECT_EQ(get_Calls("nmcli"), (std::vector<Call>{profile_listing,
                                                     settings_query,
                                                     {"con", "mod", eth0_uuid, "ipv4.method", "auto",
                                                      "ipv4.addresses", "", "ipv4.gateway", ""},
                                                     {"device", "reapply", name}}));
    EXPECT_FALSE(exists(dir + "/q"));
    ASSERT_EQ(chdir("/"), 0);
}

// A case under netplan: the NetworkManager service inactive.
class Network_Apply_Netplan : public Network_Board_Config_Test {
protected:
    // A case that starts without a document then gets netplan as its manager, since the service
    // question is what decides there.
    void set_Up_Case() override { set_Answer("systemctl", "inactive\n"); }

    // Runs the update on document with the staged record; what it printed.
    std::string update(const std::string& document, const Network::Config& staged, mode_t mode = 0600)
    {
        // A failed write is recorded, but it can't end this helper, as it returns a value. The
        // order matters too: the update reads the file and the staged record, so both are set
        // first.
        write_File(netplan_path, document, mode);
        Access::config() = staged;
        Output_Capture capture;
        // This goes directly to the rewrite, without set_Config_Apply around it, so the output
        // belongs to that step alone.
        Access::update_netplan_Config();
        capture.stop();
        return capture.out + capture.err;
    }

private:
    Fresh_Module_State state;
};

TEST_F(Network_Apply_Netplan, StaticSettingsOverTheDefaultDocument)
{
    Network::set_Interface_Name("eth0");
    ASSERT_EQ(read_File(netplan_path), default_document);
    EXPECT_EQ(Network::set_Config(Network::MODE, static_mode), 0);
    EXPECT_EQ(Network::set_Config(Network::IP_ADDRESS, "192.0.2.10"), 0);
    EXPECT_EQ(Network::set_Config(Network::SUBNETMASK, "255.255.255.0"), 0);
    EXPECT_EQ(Network::set_Config(Network::GATEWAY, "192.0.2.1"), 0);
    EXPECT_EQ(Network::set_Config(Network::DNS1, "198.51.100.53"), 0);
    EXPECT_EQ(Network::set_Config(Network::DNS2, "8.8.4.4"), 0);
    // Staged only.
    EXPECT_EQ(read_File(netplan_path), default_document);
    EXPECT_TRUE(get_Calls("netplan").empty());

    EXPECT_TRUE(Network::set_Config_Apply());
    expect_netplan_Checked_And_Applied(get_Calls("netplan"));
    EXPECT_TRUE(get_Calls("nmcli").empty());
    EXPECT_EQ(read_File(netplan_path), "network:\n"
                                       "  ethernets:\n"
                                       "    eth0:\n"
                                       "      dhcp4: false\n"
                                       "      addresses:\n"
                                       "        - 192.0.2.10/24\n"
                                       "      routes:\n"
                                       "        - to: default\n"
                                       "          via: 192.0.2.1\n"
                                       "      nameservers:\n"
                                       "        addresses:\n"
                                       "          - 198.51.100.53\n"
                                       "          - 8.8.4.4\n");
    EXPECT_EQ(get_Mode(netplan_path), 0600u);
    expect_netplan_Accepts(netplan_path);

    // Read back: the gateway is the document's default route, not the live
    // one.
    Network::set_Interface_Name("eth0");
    const Network::Config& loaded = Access::config();
    EXPECT_FALSE(loaded.ip4_dhcp);
    EXPECT_EQ(loaded.ip4_address, "192.0.2.10");
    EXPECT_EQ(loaded.ip4_subnetmask, "255.255.255.0");
    EXPECT_EQ(loaded.ip4_gateway, "192.0.2.1");
    EXPECT_EQ(loaded.dns1, "198.51.100.53");
    EXPECT_EQ(loaded.dns2, "8.8.4.4");
}

// The live default route's values are for reading: loading the record
// takes what the document holds, so that a change writes neither the
// address of the interface that holds the route into another's definition
// nor the gateway of another interface as the default route of one set
// static without one. A static setting with no address then is refused.
TEST_F(Network_Apply_Netplan, LiveValuesAreNeverStaged)
{
    const std::string document = "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n"
                                 "    eth1:\n      dhcp4: true\n";
    ASSERT_NO_FATAL_FAILURE(write_File(netplan_path, document));
    // eth0 holds the default route; eth1 goes static alone.
    Network::set_Interface_Name("eth1");
    expect_Record({"eth1", true, "", "", "", "", ""});
    EXPECT_EQ(Network::set_Config(Network::MODE, static_mode), 0);
    std::string error;
    EXPECT_FALSE(Network::set_Config_Apply(&error));
    EXPECT_EQ(error, "eth1 has no IPv4 address configured: a static setting needs an address and a netmask");
    EXPECT_EQ(read_File(netplan_path), document);
    EXPECT_TRUE(get_Calls("netplan").empty());
    Network::Change_Preview preview;
    EXPECT_FALSE(Network::get_Change_Preview({{Network::MODE, static_mode}}, &preview, &error));
    EXPECT_EQ(error, "eth1 has no IPv4 address configured: a static setting needs an address and a netmask");

    // eth1 holds it; eth0 goes static without a gateway.
    Network::Config route = route_record;
    route.target_interface = "eth1";
    Access::set_Default_IP_Info(route);
    Network::set_Interface_Name("eth0");
    expect_Record({"eth0", true, "", "", "", "", ""});
    EXPECT_EQ(Network::set_Config(Network::IP_ADDRESS, "192.0.2.20"), 0);
    EXPECT_EQ(Network::set_Config(Network::SUBNETMASK, "255.255.255.0"), 0);
    EXPECT_EQ(Network::set_Config(Network::MODE, static_mode), 0);
    EXPECT_TRUE(Network::set_Config_Apply(&error)) << error;
    const std::string changed = "network:\n  ethernets:\n    eth0:\n      dhcp4: false\n      addresses:\n"
                                "        - 192.0.2.20/24\n    eth1:\n      dhcp4: true\n";
    EXPECT_EQ(read_File(netplan_path), changed);
    expect_netplan_Accepts_Text(changed, 0600, dir);
}

// The refusals are test_network_netplan.cpp's; here what one does to the
// file: nothing, with the plain line.
TEST_F(Network_Apply_Netplan, RefusedDocumentIsLeftAloneWithTheLine)
{
    const Network::Config staged = {"eth0", false, "192.0.2.10", "255.255.255.0", "192.0.2.1", "1.1.1.1", ""};
    // eth0 is an alias of the node under eth1. A change made through the alias would change eth1
    // as well, so the document is refused.
    const char* const document =
        "network:\n  ethernets:\n    eth1: &common\n      dhcp4: true\n    eth0: *common\n";
    EXPECT_EQ(update(document, staged), "Config File Load Error\n");
    EXPECT_EQ(read_File(netplan_path), document);
    // The refusal happens without a second file remaining in the directory, where netplan would
    // read it too if it ended in .yaml.
    EXPECT_EQ(list_Directory("/etc/netplan"), std::vector<std::string>{"01-netcfg.yaml"});
}

// netplan warns that gateway4 and gateway6 are deprecated and still takes
// them: a change that replaces the one and keeps the other is no new
// warning, and goes through.
TEST_F(Network_Apply_Netplan, WarningTheDocumentGaveBeforeDoesNotBlockTheChange)
{
    const Network::Config staged = {"eth0", false, "10.9.8.7", "255.255.255.0", "10.9.8.1", "", ""};
    const char* const document = "network:\n  ethernets:\n    eth0:\n"
                                 "      addresses: [192.0.2.5/24, \"2001:db8::5/64\"]\n"
                                 "      gateway4: 192.0.2.1\n      gateway6: 2001:db8::1\n";
    EXPECT_EQ(update(document, staged), "");
    EXPECT_EQ(read_File(netplan_path), "network:\n  ethernets:\n    eth0:\n"
                                       "      addresses: [10.9.8.7/24, \"2001:db8::5/64\"]\n"
                                       "      routes:\n        - to: default\n          via: 10.9.8.1\n"
                                       "      gateway6: 2001:db8::1\n");
}

// netplan warns about a document others may read, and it may hold secrets:
// a rewrite leaves it 0600, with its owner.
TEST_F(Network_Apply_Netplan, RewriteIsPrivateKeepsTheOwnerOrFailsWhole)
{
    const Network::Config staged = {"eth0", true, "", "", "", "", ""};
    const char* const after = "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n";
    // The modes 0644 and 0640 have to be narrowed and 0600 kept, with the same result for all
    // three.
    for (const mode_t mode : {0644, 0640, 0600}) {
        SCOPED_TRACE(testing::Message() << std::oct << mode);
        ASSERT_NO_FATAL_FAILURE(write_File(netplan_path, "network:\n  ethernets:\n    eth0:\n", mode));
        // The owner is someone other than the running user, so a replacement file that just took
        // the writer's identity would fail the checks on user and group.
        ASSERT_EQ(chown(netplan_path, 1234, 5678), 0);
        Access::config() = staged;
        Output_Capture capture;
        Access::update_netplan_Config();
        capture.stop();
        EXPECT_EQ(capture.out + capture.err, "");
        EXPECT_EQ(read_File(netplan_path), after);
        EXPECT_EQ(get_Mode(netplan_path), 0600u);
        struct stat info {};
        ASSERT_EQ(stat(netplan_path, &info), 0);
        EXPECT_EQ(info.st_uid, 1234u);
        EXPECT_EQ(info.st_gid, 5678u);
        expect_netplan_Accepts(netplan_path);
    }
    EXPECT_EQ(list_Directory("/etc/netplan"), std::vector<std::string>{"01-netcfg.yaml"});

    // A directory that cannot take the new file leaves the old one, silently.
    const std::string before = "network:\n  ethernets:\n    eth0:\n      dhcp4: false\n";
    ASSERT_NO_FATAL_FAILURE(write_File(netplan_path, before));
    // A remount sets the flags anew, so nosuid and nodev are given again together with read-only.
    // The null source and type are not needed for it.
    ASSERT_EQ(mount(nullptr, "/etc/netplan", nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr),
              0)
        << strerror(errno);
    Output_Capture capture;
    // The record staged in the last round still says DHCP, while the document says false. If the
    // old file were written in place despite the failure, the difference would show.
    Access::update_netplan_Config();
    capture.stop();
    EXPECT_EQ(capture.out + capture.err, "");
    EXPECT_EQ(read_File(netplan_path), before);
    EXPECT_EQ(list_Directory("/etc/netplan"), std::vector<std::string>{"01-netcfg.yaml"});
}

// An update killed at any moment leaves one whole document, old or new.
TEST_F(Network_Apply_Netplan, KilledUpdateLeavesAWholeDocument)
{
    const Network::Config records[] = {
        {"eth0", true, "", "", "", "", ""},
        {"eth0", false, "192.0.2.10", "255.255.255.0", "192.0.2.1", "198.51.100.53", ""},
    };
    // Long enough that a rewrite takes a while.
    std::string other_interfaces = "network:\n  ethernets:\n";
    // These are eth100 to eth2099. The size makes the time spent writing large enough for the kill
    // to have a good chance of landing in it.
    for (int i = 0; i < 2000; ++i)
        other_interfaces += "    eth" + std::to_string(100 + i) + ":\n      dhcp4: true\n";
    std::string versions[2];
    // Both possible results are produced beforehand from the same input, so there are exactly two
    // texts to compare with later.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(update(other_interfaces, records[i], 0640), "");
        versions[i] = read_File(netplan_path);
    }
    // If the two were the same, the loop below would rewrite identical text and prove nothing.
    ASSERT_NE(versions[0], versions[1]);

    for (int round = 0; round < 8; ++round) {
        int fds[2];
        // The close-on-exec flag keeps the pipe out of programs started during an update. One that
        // outlived the child would otherwise hold the writing end open.
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            // The child switches between the two records, so an update normally changes the
            // document. It sends one byte after each finished update, which is the parent's only
            // clock.
            for (unsigned int i = 0;; ++i) {
                Access::config() = records[i % 2];
                Access::update_netplan_Config();
                if (write(fds[1], "x", 1) != 1)
                    _exit(1);
            }
        }
        // With its own writing end closed, the parent's read returns 0 if the child dies early,
        // instead of waiting forever.
        close(fds[1]);
        char byte;
        int finished = 0;
        // The parent waits for one, two or three updates, depending on the round. Round 4 has the
        // remainder 1 and waits for two. The kill then falls somewhere in what follows, at a
        // different point each time.
        while (finished <= round % 3 && read(fds[0], &byte, 1) == 1)
            ++finished;
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        close(fds[0]);
        // The child must have died from the signal. Had it exited by itself, the round would not
        // have interrupted anything.
        EXPECT_TRUE(WIFSIGNALED(status));
        const std::string now = read_File(netplan_path);
        // On failure the size is printed instead of the text, which is thousands of lines long. It
        // also hints at a document that was cut short.
        EXPECT_TRUE(now == versions[0] || now == versions[1]) << "round " << round << ": " << now.size();
        EXPECT_EQ(get_Mode(netplan_path), 0600u);
    }
}

// ---- The netplan hierarchy ----

// eth0 as a cloud image's datasource left it, matched by MAC address and
// renamed, in a file of its own.
const char* const cloud_image_path = "/etc/netplan/50-cloud-init.yaml";
const char* const cloud_image_document = "# Written from the datasource at first boot.\n"
                                         "network:\n"
                                         "    ethernets:\n"
                                         "        eth0:\n"
                                         "            dhcp4: true\n"
                                         "            match:\n"
                                         "                macaddress: 52:54:00:12:34:56\n"
                                         "            set-name: eth0\n"
                                         "    version: 2\n";

// A definition of eth0 in another file that netplan reads is the one read
// and changed, in place, keeping the file's mode, its comment and layout; no document of the
// module's own appears beside it, and netplan is in charge even when ifupdown
// has a stanza for eth0.
TEST_F(Network_Apply_Netplan, DefinitionElsewhereInTheHierarchyIsChangedWhereItLives)
{
    ASSERT_NO_FATAL_FAILURE(write_File(cloud_image_path, cloud_image_document, 0644));
    ASSERT_NO_FATAL_FAILURE(write_File(ifupdown_eth0_path, static_interface, 0644));
    char buffer[128] = {};
    EXPECT_EQ(Access::get_Manager_Type(buffer, sizeof buffer), Network::NETPLAN);
    EXPECT_STREQ(buffer, cloud_image_path);
    Network::set_Interface_Name("eth0");
    EXPECT_TRUE(Access::config().ip4_dhcp);
    // What the document holds: the live address is never staged.
    EXPECT_EQ(Access::config().ip4_address, "");

    const Network::Config staged = {"eth0", false, "10.9.8.7", "255.255.255.0", "10.9.8.1", "", ""};
    Access::config() = staged;
    std::string error;
    EXPECT_TRUE(Network::set_Config_Apply(&error)) << error;
    expect_netplan_Checked_And_Applied(get_Calls("netplan"));
    const std::string changed = "# Written from the datasource at first boot.\n"
                                "network:\n"
                                "    ethernets:\n"
                                "        eth0:\n"
                                "            dhcp4: false\n"
                                "            addresses:\n"
                                "              - 10.9.8.7/24\n"
                                "            routes:\n"
                                "              - to: default\n"
                                "                via: 10.9.8.1\n"
                                "            match:\n"
                                "                macaddress: 52:54:00:12:34:56\n"
                                "            set-name: eth0\n"
                                "    version: 2\n";
    EXPECT_EQ(read_File(cloud_image_path), changed);
    EXPECT_EQ(get_Mode(cloud_image_path), 0644u);
    expect_netplan_Accepts_Text(changed, 0600, dir);
    EXPECT_EQ(list_Directory("/etc/netplan"), std::vector<std::string>{"50-cloud-init.yaml"});
    EXPECT_EQ(read_File(ifupdown_eth0_path), static_interface);
    char address[128] = {};
    EXPECT_EQ(Network::get_Config(Network::IP_ADDRESS, address, sizeof address), 0);
    EXPECT_STREQ(address, "10.9.8.7");

    // The module's own document, defining eth1 only, does not take eth0 over.
    const char* const eth1_only = "network:\n  ethernets:\n    eth1:\n      dhcp4: true\n";
    ASSERT_NO_FATAL_FAILURE(write_File(netplan_path, eth1_only));
    Access::config() = Network::Config{"eth0", true, "", "", "", "", ""};
    EXPECT_TRUE(Network::set_Config_Apply(&error)) << error;
    EXPECT_EQ(read_File(netplan_path), eth1_only);
    EXPECT_EQ(read_File(cloud_image_path), cloud_image_document);
}

// A definition netplan merges from several files, or takes from a file of
// its runtime or a package's (one in /run/netplan hides the file of the same
// name in /etc/netplan), is refused with the files named; nothing is written
// or applied.
TEST_F(Network_Apply_Netplan, DefinitionThatCannotBeChangedWhereItLivesIsRefused)
{
    const std::string spread = "eth0 is defined in more than one netplan file, which netplan merges "
                               "(/etc/netplan/01-netcfg.yaml, /etc/netplan/50-cloud-init.yaml)";
    const std::string runtime =
        "/run/netplan/50-cloud-init.yaml: eth0 is defined outside /etc/netplan, where a "
        "change would not last or belongs to a package";
    struct Case {
        const char* what;
        std::vector<const char*> files;
        std::string read_error;
        std::string apply_error;
    } cases[] = {
        {"the module's document beside the cloud image's", {netplan_path, cloud_image_path}, spread, spread},
        {"a runtime file hiding the one in /etc",
         {"/run/netplan/50-cloud-init.yaml", cloud_image_path},
         "",
         runtime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* file : c.files)
            ASSERT_NO_FATAL_FAILURE(write_File(file, cloud_image_document));
        std::string error;
        char mode[128] = {};
        EXPECT_EQ(Network::get_Config(Network::MODE, mode, sizeof mode, &error),
                  c.read_error.empty() ? 0 : 1);
        EXPECT_EQ(error, c.read_error);
        Access::config() = Network::Config{"eth0", false, "10.9.8.7", "255.255.255.0", "10.9.8.1", "", ""};
        error.clear();
        EXPECT_FALSE(Network::set_Config_Apply(&error));
        EXPECT_EQ(error, c.apply_error);
        for (const char* file : c.files) {
            EXPECT_EQ(read_File(file), cloud_image_document) << file;
            unlink(file);
        }
        EXPECT_TRUE(get_Calls("netplan").empty());
    }
}

// A port of a bridge or a bond that another file defines is refused as one
// in the same file is, naming the bridge or bond and its file; nothing is
// written or applied.
TEST_F(Network_Apply_Netplan, PortOfABridgeOrBondInAnotherFileIsRefused)
{
    const char* const eth0_path = "/etc/netplan/01-eth.yaml";
    const char* const eth0_document = "network:\n  version: 2\n  ethernets:\n    eth0:\n      dhcp4: false\n";
    const char* const other_path = "/etc/netplan/02-br.yaml";
    struct Case {
        const char* what;
        const char* other;
        const char* error;
    } cases[] = {
        {"bridge",
         "network:\n  version: 2\n  bridges:\n    br0:\n      interfaces: [eth0]\n      dhcp4: true\n",
         "/etc/netplan/02-br.yaml: eth0 is a port of the bridge br0: its IPv4 settings belong on br0"},
        {"bond", "network:\n  version: 2\n  bonds:\n    bond0:\n      interfaces:\n        - eth0\n",
         "/etc/netplan/02-br.yaml: eth0 is a port of the bond bond0: its IPv4 settings belong on bond0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(write_File(eth0_path, eth0_document));
        ASSERT_NO_FATAL_FAILURE(write_File(other_path, c.other));
        Access::config() = Network::Config{"eth0", false, "10.9.8.7", "255.255.255.0", "10.9.8.1", "", ""};
        std::string error;
        EXPECT_FALSE(Network::set_Config_Apply(&error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(read_File(eth0_path), eth0_document);
        EXPECT_EQ(read_File(other_path), c.other);
        EXPECT_TRUE(get_Calls("netplan").empty());
        unlink(eth0_path);
        unlink(other_path);
    }
}

// The update asks for the manager itself and does nothing if it isn't netplan. Otherwise a new
// document would outrank the existing configuration at the next detection.
TEST_F(Network_Apply_Netplan, NothingIsWrittenUnderAnotherManager)
{
    const Network::Config staged = {"eth0", false, "192.0.2.10", "255.255.255.0", "192.0.2.1", "", ""};
    ASSERT_NO_FATAL_FAILURE(write_File(ifupdown_eth0_path, static_interface, 0644));
    Access::config() = staged;
    Access::update_netplan_Config();
    EXPECT_FALSE(exists(netplan_path));
    // The ifupdown file has to go before the second half, because it takes precedence and the
    // profile would not be what decides.
    unlink(ifupdown_eth0_path);

    ASSERT_NO_FATAL_FAILURE(write_File(profile_eth0_path, eth0_profile));
    Access::update_netplan_Config();
    EXPECT_FALSE(exists(netplan_path));
    EXPECT_TRUE(get_Calls("netplan").empty());
}

// ---- Previewing a change ----

using Settings = std::vector<std::pair<Network::CONFIG_TYPE, std::string>>;
const std::string to_dhcp(1, '\0');
const std::string to_static(1, '\1');

// A file of the configuration directories: its mode and text (a directory
// its mode alone).
using Tree = std::map<std::string, std::string>;

// A case of previews on the board's empty configuration.
class Network_Preview : public Network_Board_Config_Test {
protected:
    static Tree get_Tree()
    {
        Tree tree;
        for (const char* top : {"/etc/netplan", "/run/netplan", "/etc/network",
                                "/etc/NetworkManager/system-connections", "/run/NetworkManager"}) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
                const std::string name = entry.path().string();
                tree[name] =
                    std::to_string(get_Mode(name)) + (entry.is_directory() ? "" : ":" + read_File(name));
            }
        }
        return tree;
    }
    // Every configuration file gone, and what the fakes recorded.
    void clear_Board()
    {
        for (const auto& file : get_Tree()) {
            if (!std::filesystem::is_directory(file.first))
                unlink(file.first.c_str());
        }
        clear_Calls();
    }
    // A fresh board with the files (mode 0600) and, when given, a running
    // NetworkManager with those active profiles; eth0 the managed interface.
    void set_Board(const std::vector<std::pair<std::string, std::string>>& files,
                   const std::optional<std::string>& active)
    {
        clear_Board();
        std::filesystem::remove(path("nmcli.daemon"));
        for (const auto& file : files)
            ASSERT_NO_FATAL_FAILURE(write_File(file.first, file.second, 0600));
        if (active)
            write_Text_File(path("nmcli.daemon"), *active);
        Output_Capture quiet;
        Network::set_Interface_Name("eth0");
    }
    void clear_Calls()
    {
        for (const char* tool : {"netplan", "systemctl", "nmcli"})
            std::filesystem::remove(path(std::string(tool) + ".calls"));
    }
    // The calls of the fakes that would change the host, each led by its
    // tool: all but netplan's check, the service probe and the client's
    // listings and field queries.
    std::vector<Call> get_Changing_Calls() const
    {
        std::vector<Call> changing;
        for (const char* tool : {"netplan", "systemctl", "nmcli"}) {
            for (Call call : get_Calls(tool)) {
                // The client's offline mode reads a keyfile and prints one.
                const bool reading = call.empty() || call[0] == "generate" || call[0] == "is-active" ||
                                     call[0] == "--offline" ||
                                     ((call[0] == "-g" || call[0] == "-t") && call.back() != "reload");
                call.insert(call.begin(), tool);
                if (!reading)
                    changing.push_back(call);
            }
        }
        return changing;
    }
    // Each command line as the shell splits it into words.
    std::vector<Call> get_Words(const std::vector<std::string>& commands) const
    {
        std::vector<Call> words;
        for (const std::string& command : commands) {
            write_Text_File(path("words.sh"), "set -- " + command + "\nprintf '%s\\0' \"$@\"\n");
            int status = -1;
            const std::string out = run_Command("sh " + path("words.sh"), &status);
            EXPECT_EQ(status, 0) << command;
            Call call;
            for (size_t start = 0; start < out.size(); start = out.find('\0', start) + 1)
                call.push_back(out.substr(start, out.find('\0', start) - start));
            words.push_back(call);
        }
        return words;
    }
    // The preview of settings, which must print nothing.
    bool preview(const Settings& settings, Network::Change_Preview* found, std::string* error)
    {
        Output_Capture capture;
        const bool accepted = Network::get_Change_Preview(settings, found, error);
        capture.stop();
        EXPECT_EQ(capture.out + capture.err, "");
        return accepted;
    }
    // The same change made for real, as orvel-netcfg makes it: each setting,
    // then the apply. True when it was taken, else false with the reason.
    static bool run_Change(const Settings& settings, std::string* error)
    {
        for (const auto& setting : settings) {
            if (Network::set_Config(setting.first, setting.second.c_str(), error) != 0)
                return false;
        }
        return Network::set_Config_Apply(error);
    }
    // The UUID the fake NetworkManager lists for the keyfile at path.
    std::string get_Listed_UUID(const std::string& keyfile_path)
    {
        int status = -1;
        const std::string listing = run_Command("nmcli -g UUID,DEVICE,FILENAME connection show", &status);
        const size_t end = listing.find(":" + keyfile_path + "\n");
        const size_t start = listing.rfind('\n', end - 1);
        const size_t uuid_start = start == std::string::npos ? 0 : start + 1;
        EXPECT_NE(end, std::string::npos) << listing;
        return listing.substr(uuid_start, listing.find(':', uuid_start) - uuid_start);
    }
    std::string add_Profile(const std::string& file, const std::string& id, const std::string& settings)
    {
        const std::string keyfile = get_nmcli_Added(id, settings);
        write_File(file, keyfile);
        const size_t uuid = keyfile.find("\nuuid=") + 6;
        return keyfile.substr(uuid, keyfile.find('\n', uuid) - uuid);
    }

private:
    Fresh_Module_State state;
};

const char* const installer_interfaces = "source /etc/network/interfaces.d/*\n\n"
                                         "auto lo\niface lo inet loopback\n\n"
                                         "allow-hotplug eth0\niface eth0 inet static\n"
                                         "\taddress 192.0.2.10/24\n\tgateway 192.0.2.1\n\n"
                                         "iface eth0 inet6 auto\n";

// A change that would be accepted: the preview names the manager and its
// file or profile, changes no file and runs nothing that changes the host,
// and shows the very text the real change then writes and the commands it
// runs, in order.
TEST_F(Network_Preview, AcceptedChangeShowsWhatTheRealChangeDoes)
{
    const std::string connections = "/etc/NetworkManager/system-connections/";
    const Settings full_static = {{Network::IP_ADDRESS, "192.0.2.20"}, {Network::SUBNETMASK, "255.255.255.0"},
                                  {Network::GATEWAY, "192.0.2.1"},     {Network::DNS1, "198.51.100.53"},
                                  {Network::DNS2, "198.51.100.54"},    {Network::MODE, to_static}};
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        // The fake NetworkManager's active profiles, when it runs.
        std::optional<std::string> active;
        Settings settings;
        Network::MANAGER_TYPE manager;
        std::string changed;
    };
    const std::string wired = connections + "Wired connection 1.nmconnection";
    const std::string wired_uuid = add_Profile(wired, "Wired connection 1", "ifname eth0");
    const std::string wired_keyfile = read_File(wired);
    Case cases[] = {
        {"netplan, the module's document",
         {{netplan_path, default_document}},
         {},
         full_static,
         Network::NETPLAN,
         netplan_path},
        {"netplan, a cloud image's document",
         {{cloud_image_path, cloud_image_document}},
         {},
         {{Network::IP_ADDRESS, "10.9.8.7"},
          {Network::SUBNETMASK, "255.255.255.0"},
          {Network::GATEWAY, "10.9.8.1"},
          {Network::MODE, to_static}},
         Network::NETPLAN,
         cloud_image_path},
        {"ifupdown, static to DHCP",
         {{ifupdown_eth0_path, static_interface}},
         {},
         {{Network::MODE, to_dhcp}},
         Network::IFUPDOWN,
         ifupdown_eth0_path},
        // Each step checked: the address before the method, as orvel-netcfg
        // orders them.
        {"ifupdown, DHCP to a new static address",
         {{ifupdown_eth0_path, dhcp_interface}},
         {},
         {{Network::IP_ADDRESS, "192.0.2.20"}, {Network::MODE, to_static}},
         Network::IFUPDOWN,
         ifupdown_eth0_path},
        {"ifupdown, the installer's interfaces file",
         {{interfaces_path, installer_interfaces}},
         {},
         {{Network::IP_ADDRESS, "192.0.2.20"}, {Network::GATEWAY, "192.0.2.254"}},
         Network::IFUPDOWN,
         interfaces_path},
        {"NetworkManager, a profile named otherwise, active on eth0",
         {{wired, wired_keyfile}},
         "eth0 " + wired_uuid + "\n",
         full_static,
         Network::NETWORK_MANAGER,
         wired},
        // Without id and uuid, and not active: brought up on eth0.
        {"NetworkManager, the module's own profile",
         {{profile_eth0_path, eth0_profile}},
         "",
         full_static,
         Network::NETWORK_MANAGER,
         profile_eth0_path},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(set_Board(c.files, c.active));

        std::string location;
        std::string error;
        EXPECT_EQ(Network::find_Manager(&location, &error), c.manager);
        std::string expected_location = c.changed;
        if (c.manager == Network::NETWORK_MANAGER) {
            const std::string name = c.changed == wired ? "Wired connection 1" : "eth0";
            expected_location = name + " (" + get_Listed_UUID(c.changed) + ", " + c.changed + ")";
        }
        EXPECT_EQ(location, expected_location);
        EXPECT_EQ(error, "");

        const Tree before = get_Tree();
        clear_Calls();
        Network::Change_Preview found;
        ASSERT_TRUE(preview(c.settings, &found, &error)) << error;
        EXPECT_EQ(get_Tree(), before);
        EXPECT_EQ(get_Changing_Calls(), std::vector<Call>{});
        EXPECT_EQ(found.manager, c.manager);
        EXPECT_EQ(found.location, expected_location);
        EXPECT_EQ(found.refused_setting, -1);
        ASSERT_EQ(found.files.size(), 1u);
        const Network::File_Change& change = found.files[0];
        EXPECT_EQ(change.path, c.changed);
        EXPECT_TRUE(change.exists);
        EXPECT_EQ(change.old_text, read_File(c.changed));
        EXPECT_NE(change.new_text, change.old_text);

        clear_Calls();
        ASSERT_TRUE(run_Change(c.settings, &error)) << error;
        EXPECT_EQ(read_File(c.changed), change.new_text);
        EXPECT_EQ(get_Changing_Calls(), get_Words(found.commands));
        Tree after = get_Tree();
        after.erase(c.changed);
        Tree others = before;
        others.erase(c.changed);
        EXPECT_EQ(after, others);
    }
}

// A change that would be refused gives the reason the real change gives,
// names the setting refused on its own, and changes nothing.
TEST_F(Network_Preview, RefusedChangeGivesTheRealReason)
{
    const std::string port = "/etc/NetworkManager/system-connections/bond port.nmconnection";
    const std::string port_uuid = "6b3b4c2e-1d2f-4e5a-8b9c-0d1e2f3a4b5c";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::optional<std::string> active;
        Settings settings;
        int refused_setting;
    } cases[] = {
        {"an invalid value",
         {{netplan_path, default_document}},
         {},
         {{Network::GATEWAY, "192.0.2.1"}, {Network::IP_ADDRESS, "192.0.2.256"}},
         1},
        {"netplan, eth0 in two files",
         {{netplan_path, cloud_image_document}, {cloud_image_path, cloud_image_document}},
         {},
         {{Network::MODE, to_dhcp}},
         -1},
        {"netplan, eth0 in a runtime file",
         {{"/run/netplan/50-cloud-init.yaml", cloud_image_document}},
         {},
         {{Network::MODE, to_dhcp}},
         -1},
        {"netplan, an alias",
         {{netplan_path,
           "network:\n  ethernets:\n    eth1: &common\n      dhcp4: true\n    eth0: *common\n"}},
         {},
         {{Network::MODE, to_dhcp}},
         -1},
        {"netplan, a port of a bridge in another file",
         {{"/etc/netplan/01-eth.yaml", "network:\n  ethernets:\n    eth0:\n      dhcp4: false\n"},
          {"/etc/netplan/02-br.yaml", "network:\n  bridges:\n    br0:\n      interfaces: [eth0]\n"}},
         {},
         {{Network::MODE, to_dhcp}},
         -1},
        {"netplan rejects the document",
         {{netplan_path, "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n      mtu: abc\n"}},
         {},
         {{Network::MODE, to_dhcp}},
         -1},
        {"ifupdown, static without an address",
         {{ifupdown_eth0_path, "auto eth0\niface eth0 inet dhcp\n"}},
         {},
         {{Network::GATEWAY, "192.0.2.1"}, {Network::MODE, to_static}},
         1},
        {"ifupdown, a mask that is no prefix of A/N",
         {{ifupdown_eth0_path, "iface eth0 inet static\n    address 192.0.2.10/24\n"}},
         {},
         {{Network::IP_ADDRESS, "192.0.2.20"}, {Network::SUBNETMASK, "255.0.255.0"}},
         1},
        {"ifupdown, a method the module does not change",
         {{ifupdown_eth0_path, "iface eth0 inet manual\n"}},
         {},
         {{Network::MODE, to_dhcp}},
         0},
        {"NetworkManager, a bond's port takes no IPv4 settings",
         {{port, "[connection]\nid=bond port\nuuid=" + port_uuid +
                     "\ntype=ethernet\ninterface-name=eth0\nmaster=bond0\nslave-type=bond\n\n[ethernet]\n"}},
         "eth0 " + port_uuid + "\n",
         {{Network::MODE, to_dhcp}},
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(set_Board(c.files, c.active));
        const Tree before = get_Tree();
        clear_Calls();
        Network::Change_Preview found;
        found.files.push_back({});
        std::string error;
        EXPECT_FALSE(preview(c.settings, &found, &error));
        EXPECT_EQ(get_Tree(), before);
        EXPECT_EQ(get_Changing_Calls(), std::vector<Call>{});
        EXPECT_NE(found.manager, Network::UNKNOWN);
        EXPECT_EQ(found.refused_setting, c.refused_setting);
        EXPECT_TRUE(found.files.empty());
        EXPECT_TRUE(found.commands.empty());

        std::string real_error;
        Output_Capture quiet;
        EXPECT_FALSE(run_Change(c.settings, &real_error));
        quiet.stop();
        EXPECT_EQ(error, real_error);
        EXPECT_NE(error, "");
    }
}

// A mask that is no prefix is held by no manager: refused under each with
// the reason, before anything is read, written or run (netplan and
// NetworkManager would write its prefix count, ifupdown the mask itself).
TEST_F(Network_Preview, MaskThatIsNoPrefixIsRefusedUnderEveryManager)
{
    const std::string wired = "/etc/NetworkManager/system-connections/Wired connection 1.nmconnection";
    const std::string wired_uuid = "0d6c7a34-6f0e-4b7e-9d51-3c1a2b4c5d6e";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::optional<std::string> active;
        const char* mask;
    } cases[] = {
        {"netplan", {{netplan_path, default_document}}, {}, ""},
        {"ifupdown", {{ifupdown_eth0_path, static_interface}}, {}, "255.255.255.0"},
        {"NetworkManager",
         {{wired, "[connection]\nid=Wired connection 1\nuuid=" + wired_uuid +
                      "\ntype=ethernet\ninterface-name=eth0\n\n[ethernet]\n\n[ipv4]\nmethod=auto\n"}},
         "eth0 " + wired_uuid + "\n",
         ""},
    };
    const Settings settings = {{Network::IP_ADDRESS, "192.0.2.20"}, {Network::SUBNETMASK, "255.255.0.255"}};
    const std::string reason =
        "invalid value: the netmask 255.255.0.255 is not a prefix length: the one bits "
        "must come first, as in 255.255.255.0";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(set_Board(c.files, c.active));
        const Tree before = get_Tree();
        clear_Calls();
        Network::Change_Preview found;
        std::string error;
        EXPECT_FALSE(preview(settings, &found, &error));
        EXPECT_EQ(error, reason);
        EXPECT_EQ(found.refused_setting, 1);
        EXPECT_NE(found.manager, Network::UNKNOWN);
        EXPECT_TRUE(found.files.empty());

        for (const char* mask : {"255.255.0.255", "0.255.255.255", "255.255.255.1"}) {
            std::string real_error;
            EXPECT_EQ(Network::set_Config(Network::SUBNETMASK, mask, &real_error), 1) << mask;
            EXPECT_EQ(real_error, std::string("invalid value: the netmask ") + mask +
                                      " is not a prefix length: the one bits must come first, as in "
                                      "255.255.255.0");
        }
        // Nothing was staged: the record holds what the files hold.
        EXPECT_EQ(Access::config().ip4_subnetmask, c.mask);
        EXPECT_EQ(get_Tree(), before);
        EXPECT_EQ(get_Changing_Calls(), std::vector<Call>{});
    }
}

// Without a configuration of eth0 nothing is made: the preview says what a
// real run would create first.
TEST_F(Network_Preview, NoConfigurationYetCreatesNothing)
{
    const std::string own_profile = std::string("/etc/NetworkManager/system-connections/eth0.nmconnection");
    struct Case {
        const char* what;
        const char* service;
        std::string error;
    } cases[] = {
        {"NetworkManager inactive", "inactive\n",
         "eth0 has no configuration yet: a real run would first create the netplan document "
         "/etc/netplan/01-netcfg.yaml (DHCP)"},
        {"NetworkManager running", "active\n",
         "eth0 has no configuration yet (NetworkManager has no stored profile for eth0 (none active on it, "
         "none "
         "bound to its name or MAC address)): a real run would first create the NetworkManager profile " +
             own_profile + " (DHCP)"},
    };
    write_Text_File(path("nmcli.daemon"), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_Board();
        set_Answer("systemctl", c.service);
        const Tree before = get_Tree();
        std::string location = "untouched";
        std::string error;
        Output_Capture capture;
        EXPECT_EQ(Network::find_Manager(&location, &error), Network::UNKNOWN);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(location, "untouched");
        Network::Change_Preview found;
        error.clear();
        EXPECT_FALSE(Network::get_Change_Preview({{Network::MODE, to_dhcp}}, &found, &error));
        capture.stop();
        EXPECT_EQ(capture.out + capture.err, "");
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(found.manager, Network::UNKNOWN);
        EXPECT_EQ(get_Tree(), before);
        EXPECT_EQ(get_Changing_Calls(), std::vector<Call>{});
    }
}

// Selecting an interface reads and creates nothing; another interface's
// configuration is found for it.
TEST_F(Network_Preview, SelectingAnInterfaceCreatesNothing)
{
    set_Answer("systemctl", "inactive\n");
    const std::string eth1_path = "/etc/network/interfaces.d/eth1";
    ASSERT_NO_FATAL_FAILURE(write_File(eth1_path, "iface eth1 inet dhcp\n", 0644));
    EXPECT_FALSE(Network::select_Interface("eth/1"));
    EXPECT_STREQ(Network::get_Interface_Name(), "eth0");
    EXPECT_TRUE(Network::select_Interface("eth1"));
    EXPECT_STREQ(Network::get_Interface_Name(), "eth1");
    EXPECT_EQ(get_Calls("systemctl"), std::vector<Call>{});
    std::string location;
    std::string error;
    EXPECT_EQ(Network::find_Manager(&location, &error), Network::IFUPDOWN);
    EXPECT_EQ(location, eth1_path);
    EXPECT_TRUE(Network::select_Interface("eth2"));
    EXPECT_EQ(Network::find_Manager(&location, &error), Network::UNKNOWN);
    EXPECT_EQ(list_Directory("/etc/netplan"), std::vector<std::string>{});
    EXPECT_EQ(list_Directory("/etc/network/interfaces.d"), std::vector<std::string>{"eth1"});
}

} // namespace

// ---- Only the asked values change in a profile ----

using Network_Manager_Change = Network_Preview;

// NetworkManager's "Wired connection 1", written by the real client, active
// on eth0, changed as orvel-netcfg changes it: each setting on the record
// loaded from the profile, then the apply. What the change was not asked
// for stays (a second address, a third name server, never-default); name
// servers given empty are cleared; a gateway that would drop never-default
// is refused with the reason and the profile stays. The preview shows the
// same.
TEST_F(Network_Manager_Change, OnlyTheAskedValuesChange)
{
    const std::string file = "/etc/NetworkManager/system-connections/Wired connection 1.nmconnection";
    const std::string two_addresses = "ipv4.method manual ipv4.addresses '192.0.2.10/24, 10.1.1.1/8' "
                                      "ipv4.gateway 192.0.2.1";
    struct Case {
        const char* what;
        std::string profile;
        Settings settings;
        // The [ipv4] lines after the change; empty when it is refused.
        const char* ipv4;
        const char* refusal;
    } cases[] = {
        {"the gateway alone keeps the second address",
         two_addresses,
         {{Network::GATEWAY, "192.0.2.254"}},
         "address1=192.0.2.10/24,192.0.2.254\naddress2=10.1.1.1/8\nmethod=manual\n",
         ""},
        {"the address keeps the second one",
         two_addresses,
         {{Network::IP_ADDRESS, "192.0.2.20"}},
         "address1=192.0.2.20/24,192.0.2.1\naddress2=10.1.1.1/8\nmethod=manual\n",
         ""},
        {"the first name server keeps the third",
         two_addresses + " ipv4.dns 1.1.1.1,8.8.8.8,9.9.9.9",
         {{Network::DNS1, "198.51.100.53"}},
         "address1=192.0.2.10/24,192.0.2.1\naddress2=10.1.1.1/8\ndns=198.51.100.53;8.8.8.8;9.9.9.9;\n"
         "method=manual\n",
         ""},
        {"both name servers cleared",
         two_addresses + " ipv4.dns 1.1.1.1,8.8.8.8",
         {{Network::DNS1, ""}, {Network::DNS2, ""}},
         "address1=192.0.2.10/24,192.0.2.1\naddress2=10.1.1.1/8\nmethod=manual\n",
         ""},
        {"both cleared, the third stays",
         two_addresses + " ipv4.dns 1.1.1.1,8.8.8.8,9.9.9.9",
         {{Network::DNS1, ""}, {Network::DNS2, ""}},
         "address1=192.0.2.10/24,192.0.2.1\naddress2=10.1.1.1/8\ndns=9.9.9.9;\nmethod=manual\n",
         ""},
        {"a name server of a DHCP profile keeps the address and gateway beside the lease",
         "ipv4.method auto ipv4.addresses 10.1.1.1/8 ipv4.gateway 10.1.1.254 ipv4.dns 1.1.1.1,8.8.8.8",
         {{Network::DNS1, "4.4.4.4"}},
         "address1=10.1.1.1/8,10.1.1.254\ndns=4.4.4.4;8.8.8.8;\nmethod=auto\n",
         ""},
        {"a gateway on a never-default profile",
         "ipv4.method manual ipv4.addresses '192.0.2.10/24, 10.1.1.1/8' ipv4.never-default yes",
         {{Network::GATEWAY, "192.0.2.1"}},
         "",
         " never takes the default route (ipv4.never-default), which NetworkManager's client drops when it "
         "is given a gateway: the gateway 192.0.2.1 is not set"},
        {"a never-default profile to DHCP",
         "ipv4.method manual ipv4.addresses '192.0.2.10/24, 10.1.1.1/8' ipv4.never-default yes",
         {{Network::MODE, to_dhcp}},
         "address1=10.1.1.1/8\nmethod=auto\nnever-default=true\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string keyfile = get_nmcli_Added("Wired connection 1", "ifname eth0 " + c.profile);
        const size_t uuid_start = keyfile.find("\nuuid=") + 6;
        const std::string uuid = keyfile.substr(uuid_start, keyfile.find('\n', uuid_start) - uuid_start);
        ASSERT_NO_FATAL_FAILURE(set_Board({{file, keyfile}}, "eth0 " + uuid + "\n"));
        Network::Change_Preview found;
        std::string preview_error;
        const bool previewed = preview(c.settings, &found, &preview_error);
        std::string error;
        const bool changed = run_Change(c.settings, &error);
        const std::string after = read_File(file);
        if (*c.refusal != '\0') {
            EXPECT_FALSE(previewed);
            EXPECT_FALSE(changed);
            const std::string reason = "Wired connection 1 (" + uuid + ", " + file + ")" + c.refusal;
            EXPECT_EQ(preview_error, reason);
            EXPECT_EQ(error, reason);
            EXPECT_EQ(after, keyfile);
            continue;
        }
        ASSERT_TRUE(previewed) << preview_error;
        ASSERT_TRUE(changed) << error;
        ASSERT_EQ(found.files.size(), 1u);
        EXPECT_EQ(found.files[0].new_text, after);
        const size_t ipv4 = after.find("[ipv4]\n") + 7;
        EXPECT_EQ(after.substr(ipv4, after.find("\n\n", ipv4) + 1 - ipv4), c.ipv4);
        // Everything but [ipv4] as it was.
        const size_t old_ipv4 = keyfile.find("[ipv4]\n");
        EXPECT_EQ(after.substr(0, ipv4), keyfile.substr(0, old_ipv4 + 7));
        EXPECT_EQ(after.substr(after.find("\n\n", ipv4)), keyfile.substr(keyfile.find("\n\n", old_ipv4)));
    }
}

// NetworkManager's writer keeps no comments: a profile that has some is
// edited in place, only the lines of the asked settings changing, and then
// loaded; the preview shows that edit and those commands. When
// NetworkManager cannot load it, the old text goes back.
TEST_F(Network_Manager_Change, ProfileWithCommentsIsEditedInPlace)
{
    const std::string file = "/etc/NetworkManager/system-connections/Wired connection 1.nmconnection";
    const std::string keyfile =
        "# The office network; the second address is the lab's.\n" +
        get_nmcli_Added("Wired connection 1",
                        "ifname eth0 ipv4.method manual ipv4.addresses '192.0.2.10/24, "
                        "10.1.1.1/8' ipv4.gateway 192.0.2.1 ipv4.dns 1.1.1.1,8.8.8.8,9.9.9.9");
    const size_t uuid_start = keyfile.find("\nuuid=") + 6;
    const std::string uuid = keyfile.substr(uuid_start, keyfile.find('\n', uuid_start) - uuid_start);
    std::string expected = keyfile;
    const std::string old_line = "address1=192.0.2.10/24,192.0.2.1\n";
    ASSERT_NE(expected.find(old_line), std::string::npos) << keyfile;
    expected.replace(expected.find(old_line), old_line.size(), "address1=192.0.2.10/24,192.0.2.254\n");
    const Settings gateway = {{Network::GATEWAY, "192.0.2.254"}};

    ASSERT_NO_FATAL_FAILURE(set_Board({{file, keyfile}}, "eth0 " + uuid + "\n"));
    Network::Change_Preview found;
    std::string error;
    ASSERT_TRUE(preview(gateway, &found, &error)) << error;
    ASSERT_EQ(found.files.size(), 1u);
    EXPECT_EQ(found.files[0].new_text, expected);
    EXPECT_EQ(found.commands, (std::vector<std::string>{"nmcli connection load '" + file + "'",
                                                        "nmcli device reapply 'eth0'"}));
    clear_Calls();
    ASSERT_TRUE(run_Change(gateway, &error)) << error;
    EXPECT_EQ(read_File(file), expected);
    EXPECT_EQ(get_Changing_Calls(), get_Words(found.commands));

    ASSERT_NO_FATAL_FAILURE(set_Board({{file, keyfile}}, "eth0 " + uuid + "\n"));
    write_Text_File(path("nmcli.run"), "[ \"$1 $2\" != 'connection load' ] || { echo 'Error: failed to load "
                                       "connection: no such file.' >&2; exit 1; }\n");
    EXPECT_FALSE(run_Change(gateway, &error));
    EXPECT_EQ(error,
              "nmcli connection load '" + file + "' failed: Error: failed to load connection: no such file.");
    EXPECT_EQ(read_File(file), keyfile);
    EXPECT_EQ(get_Mode(file), 0600u);
}

// A profile with comments whose change cannot be made on its lines alone
// (the asked address is its second one; a key written twice in [ipv4]) is
// refused and left byte for byte: the client's rewrite would drop every
// comment and the second key.
TEST_F(Network_Manager_Change, ProfileWithCommentsNotEditableInPlaceIsRefused)
{
    const std::string file = "/etc/NetworkManager/system-connections/eth0.nmconnection";
    const std::string uuid = "6f8e1b4c-1d2a-4b3c-9d8e-0123456789ab";
    const std::string head = "# Managed by the datacenter team\n[connection]\nid=eth0\nuuid=" + uuid +
                             "\ntype=ethernet\n# pinned to the onboard NIC\ninterface-name=eth0\n\n[ipv4]\n";
    const struct Case {
        const char* what;
        std::string ipv4;
        Settings settings;
    } cases[] = {
        {"the profile's second address",
         "# primary, then the service address\naddress1=192.0.2.10/24,192.0.2.1\naddress2=10.1.1.1/8\n"
         "method=manual\n",
         {{Network::IP_ADDRESS, "10.1.1.1"}, {Network::SUBNETMASK, "255.0.0.0"}}},
        {"a key written twice",
         "# lab resolvers\ndns=1.1.1.1;\ndns=8.8.8.8;\naddress1=192.0.2.10/24,192.0.2.1\nmethod=manual\n",
         {{Network::GATEWAY, "192.0.2.254"}}},
    };
    const std::string reason = "eth0 (" + uuid + ", " + file +
                               ") has comments, which NetworkManager's client would drop, and the change "
                               "cannot be made on its lines alone: the profile is left as it is";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string keyfile = head + c.ipv4;
        ASSERT_NO_FATAL_FAILURE(set_Board({{file, keyfile}}, "eth0 " + uuid + "\n"));
        Network::Change_Preview found;
        std::string preview_error;
        EXPECT_FALSE(preview(c.settings, &found, &preview_error));
        EXPECT_EQ(preview_error, reason);
        std::string error;
        EXPECT_FALSE(run_Change(c.settings, &error));
        EXPECT_EQ(error, reason);
        EXPECT_EQ(read_File(file), keyfile);
    }
}
