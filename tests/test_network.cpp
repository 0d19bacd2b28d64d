// The network module's state, probes and default-route discovery. Suites
// named Network_Board* need the simulated board (orvel-sandbox --net with the
// /etc configuration directories bound): they drive the namespace's real
// routing table and eth0 and mount their own tmpfs instances. The others run
// on the host.
#include "network.h"

#include "fake_tools.h"
#include "network_config_test_util.h"
#include "network_route.h"
#include "network_test_access.h"
#include "network_text.h"
#include "test_util.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <malloc.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// From the sanitizer runtime (its header does not come with g++).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using Access = Network_Test_Access;
// Address, mask and gateway.
using Values = std::array<std::string, 3>;

const Values eth0_values = {"192.0.2.10", "255.255.255.0", "192.0.2.1"};
const Values no_route_values = {"0.0.0.0", "255.255.255.255", "0.0.0.0"};

// The empty record, before any refresh.
void expect_Empty_Record(const Network::Config& record)
{
    EXPECT_EQ(record.target_interface, "");
    EXPECT_FALSE(record.ip4_dhcp);
    EXPECT_EQ(record.ip4_address, "");
    EXPECT_EQ(record.ip4_subnetmask, "");
    EXPECT_EQ(record.ip4_gateway, "");
    EXPECT_EQ(record.dns1, "");
    EXPECT_EQ(record.dns2, "");
}

TEST(Network, StartsWithEth0AndEmptyRecords)
{
    EXPECT_STREQ(Network::get_Interface_Name(), "eth0");
    Network::Config working = Access::config();
    EXPECT_EQ(working.target_interface, "eth0");
    working.target_interface = "";
    expect_Empty_Record(working);

    expect_Empty_Record(Network::get_Default_IP_Info());
    EXPECT_FALSE(Network::get_Default_IP_Info_Update_Flag());
}

TEST(Network, ManagerNamesFollowTheEnumeration)
{
    EXPECT_STREQ(Network::MANAGER_TYPE_STRING[Network::UNKNOWN], "UNKNOWN");
    EXPECT_STREQ(Network::MANAGER_TYPE_STRING[Network::NETPLAN], "netplan");
    EXPECT_STREQ(Network::MANAGER_TYPE_STRING[Network::IFUPDOWN], "ifupdown");
    EXPECT_STREQ(Network::MANAGER_TYPE_STRING[Network::NETWORK_MANAGER], "network manager");
}

// Only the line whose destination and mask are both 00000000 is the default
// route; a connected route holds 00000000 as its gateway. The kernel lists
// routes in order of destination: a route past 0.0.0.0 ends the search.
TEST(Network, DefaultRouteLineOfTheTable)
{
    const std::string header =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    const std::string connected = "eth1\t000010AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0";
    const std::string default_route = "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0";
    const std::string host_route = "eth0\t00000000\t010200C0\t0003\t0\t0\t0\tFFFFFFFF\t0\t0\t0";
    struct Case {
        std::string table;
        std::string line;
    } cases[] = {
        {header + default_route + "\n" + connected + "\n", default_route},
        {header + host_route + "\n" + default_route, default_route},
        {header + host_route + "\n" + connected + "\n", ""},
        {header + connected + "\n" + default_route + "\n", ""},
        {header, ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        EXPECT_EQ(Route_Table::get_Default_Route_Line(c.table), c.line);
    }
}

TEST(Network, SubnetmaskBitCount)
{
    struct Case {
        const char* mask;
        uint8_t bits;
    } cases[] = {
        {"255.255.255.0", 24},
        {"255.255.254.0", 23},
        {"255.255.255.255", 32},
        {"255.255.255.128", 25},
        {"0.0.0.0", 0},
        {"", 0},
        {"255.255", 16},
        {"255.0.255.0", 16},         // counted octet by octet
        {"255.255.255.255.255", 32}, // text after a fourth "." is ignored
        {" 255.+255.255x.0", 24},    // blanks and a sign before, text after the digits
        {"255.abc.255.0", 16},       // a part without digits counts 0
        {"256.255.255.0", 16},       // only an octet's low eight bits count
    };
    for (const Case& c : cases) {
        EXPECT_EQ(get_Subnetmask_Bit_Count(c.mask), c.bits) << '"' << c.mask << '"';
    }
}

TEST(Network, BitCountIsTheRunOfLeadingOnesOfAnOctet)
{
    struct Case {
        uint32_t data;
        uint8_t bits;
    } cases[] = {{255, 8}, {254, 7}, {128, 1}, {160, 1}, {127, 0}, {0, 0}, {0x1FF, 8}, {0x100, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(get_Bit_Count(c.data), c.bits) << c.data;
    }
}

// A mask every manager keeps is a prefix: its one bits first, no gap.
TEST(Network, OnlyAPrefixMaskIsAMask)
{
    struct Case {
        const char* mask;
        bool prefix;
    } cases[] = {
        {"255.255.255.0", true},   {"255.255.254.0", true},
        {"255.255.255.255", true}, {"255.255.255.254", true},
        {"128.0.0.0", true},       {"0.0.0.0", true},
        {"255.255.0.255", false},  {"255.0.255.0", false},
        {"0.255.255.255", false},  {"255.255.255.1", false},
        {"254.255.255.0", false},  {"255.255.255.256", false},
        {"255.255.255", false},    {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Network::is_Prefix_Mask(c.mask), c.prefix) << '"' << c.mask << '"';
    }
    EXPECT_FALSE(Network::is_Prefix_Mask(nullptr));
}

class Network_Service : public Fake_Tools_Test {};

TEST_F(Network_Service, OnlyInactiveCountsAsNotRunning)
{
    struct Case {
        const char* answer;
        bool running;
    } cases[] = {
        {"inactive\n", false}, {"active\n", true}, {"activating\n", true},
        {"failed\n", true},    {"", true},         {"unknown\ninactive\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        set_Answer("systemctl", c.answer);
        EXPECT_EQ(Access::get_Network_Manager_Service_Status(), c.running);
    }
    const std::vector<Call> calls = get_Calls("systemctl");
    ASSERT_EQ(calls.size(), std::size(cases));
    for (const Call& call : calls)
        EXPECT_EQ(call, (Call{"is-active", "NetworkManager"}));
}

// A command that cannot start leaves nothing captured: running.
TEST_F(Network_Service, CommandThatCannotStartCountsAsRunning)
{
    set_Answer("systemctl", "inactive\n");
    bool running = false;
    Output_Capture capture;
    {
        const No_Descriptors no_descriptors;
        ASSERT_TRUE(no_descriptors.is_Active());
        running = Access::get_Network_Manager_Service_Status();
    }
    capture.stop();
    EXPECT_TRUE(running);
    EXPECT_EQ(capture.err.rfind("set_Command: ", 0), 0u) << capture.err;
    EXPECT_TRUE(get_Calls("systemctl").empty());
}

// ---- On the simulated board ----

Values get_Stored_Values()
{
    const Network::Config record = Network::get_Default_IP_Info();
    return {record.ip4_address, record.ip4_subnetmask, record.ip4_gateway};
}

std::string get_Log_Line(const Values& values)
{
    return network_config_test::network_log.info("update_Default_IP_Info", "IP: " + values[0] +
                                                                               ", Subnetmask: " + values[1] +
                                                                               ", Gateway: " + values[2]);
}

// The namespace's main routing table as the sandbox sets it up, less the
// peer's connected route.
constexpr const char* board_routes =
    "ip route flush table main && "
    "ip route add 192.0.2.0/24 dev eth0 proto kernel scope link src 192.0.2.10 && "
    "ip route add default via 192.0.2.1 dev eth0";

void run_Ip(const std::string& commands)
{
    int status = 0;
    const std::string output = run_Command("(" + commands + ") 2>&1", &status);
    ASSERT_EQ(status, 0) << commands << ": " << output;
}

// What the refreshes write on standard output and standard error.
std::string refresh_Captured(int refreshes = 1)
{
    Output_Capture capture;
    for (int i = 0; i < refreshes; ++i)
        Network::update_Default_IP_Info();
    capture.stop();
    return capture.out + capture.err;
}

// A case on the board's network: its routes as the sandbox made them and the
// default route's record empty, then the case's own set_Up_Case. A case
// that cannot run here is skipped first, and set_Up_Case never runs for it.
class Network_Board_Test : public ::testing::Test {
protected:
    void SetUp() final
    {
        const std::string absence = network_config_test::get_Network_Board_Absence();
        if (!absence.empty())
            GTEST_SKIP() << absence;
        ASSERT_NO_FATAL_FAILURE(run_Ip(board_routes));
        Access::reset_Default_IP_Info();
        set_Up_Case();
    }
    void TearDown() final
    {
        tear_Down_Case();
        Access::config().target_interface = "eth0";
    }
    virtual void set_Up_Case() {}
    virtual void tear_Down_Case() {}
};

using Network_Board_Route = Network_Board_Test;

TEST_F(Network_Board_Route, EachChangeIsLoggedStoredAndFlagged)
{
    struct Step {
        const char* what;
        std::string commands;
        Values values;
    } steps[] = {
        {"no route at all, first refresh", "ip route flush table main", no_route_values},
        {"the default route back", board_routes, eth0_values},
        {"only the gateway changed",
         "ip route replace default via 192.0.2.254 dev eth0",
         {"192.0.2.10", "255.255.255.0", "192.0.2.254"}},
        // A connected route's gateway field is 00000000 too: it is no default route.
        {"only eth0's connected route", "ip route del default", no_route_values},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_NO_FATAL_FAILURE(run_Ip(step.commands));
        EXPECT_EQ(refresh_Captured(), get_Log_Line(step.values));
        EXPECT_EQ(get_Stored_Values(), step.values);
        EXPECT_TRUE(Network::get_Default_IP_Info_Update_Flag());
        EXPECT_FALSE(Network::get_Default_IP_Info_Update_Flag());
    }
}

// In a large table of the kernel's, with routes to 0.0.0.0/1 and 128.0.0.0/1
// beside the default (as VPN clients add them) and thousands of others on
// both sides of it, the default route is the one found.
TEST_F(Network_Board_Route, DefaultRouteIsFoundInALargeTable)
{
    std::string batch = "route add 0.0.0.0/1 dev eth0\nroute add 128.0.0.0/1 dev eth0\n";
    for (int i = 0; i < 20000; ++i)
        batch += "route add " + std::to_string(1 + i % 223) + "." + std::to_string(i / 223) + "." +
                 std::to_string(10 + i % 7) + ".0/24 via 192.0.2." + std::to_string(2 + i % 200) + "\n";
    write_Text_File("/tmp/orvel-routes.batch", batch);
    ASSERT_NO_FATAL_FAILURE(run_Ip("ip -batch /tmp/orvel-routes.batch && rm /tmp/orvel-routes.batch"));
    ASSERT_NO_FATAL_FAILURE(run_Ip("ip route replace default via 192.0.2.254 dev eth0"));
    EXPECT_EQ(refresh_Captured(), get_Log_Line({"192.0.2.10", "255.255.255.0", "192.0.2.254"}));
    ASSERT_NO_FATAL_FAILURE(run_Ip("ip route del default"));
    EXPECT_EQ(refresh_Captured(), get_Log_Line(no_route_values));
}

TEST_F(Network_Board_Route, RecordCopyHoldsOnlyTheRouteValues)
{
    Network::update_Default_IP_Info();
    const Network::Config record = Network::get_Default_IP_Info();
    // The interface the route goes through: whose values they are.
    EXPECT_EQ(record.target_interface, "eth0");
    EXPECT_FALSE(record.ip4_dhcp);
    EXPECT_EQ(record.ip4_address, "192.0.2.10");
    EXPECT_EQ(record.ip4_subnetmask, "255.255.255.0");
    EXPECT_EQ(record.ip4_gateway, "192.0.2.1");
    EXPECT_EQ(record.dns1, "");
    EXPECT_EQ(record.dns2, "");
    // Without a default route the values are nobody's.
    ASSERT_NO_FATAL_FAILURE(run_Ip("ip route del default"));
    refresh_Captured();
    EXPECT_EQ(Network::get_Default_IP_Info().target_interface, "");
}

TEST_F(Network_Board_Route, UnchangedRefreshesLogOnceAndFlagOnce)
{
    EXPECT_EQ(refresh_Captured(3), get_Log_Line(eth0_values));
    EXPECT_TRUE(Network::get_Default_IP_Info_Update_Flag());
    EXPECT_FALSE(Network::get_Default_IP_Info_Update_Flag());
    EXPECT_EQ(refresh_Captured(), "");
    EXPECT_FALSE(Network::get_Default_IP_Info_Update_Flag());
}

// Root reads any file whatever its mode, and a bind over /proc/net/route is
// not seen (its entries are looked up afresh each time): an empty tmpfs over
// /proc/self/net makes the table impossible to open.
TEST_F(Network_Board_Route, UnreadableTableChangesNothingSilently)
{
    struct Case {
        const char* what;
        bool flag;
    } cases[] = {{"flag set", true}, {"flag clear", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(run_Ip(board_routes));
        Access::reset_Default_IP_Info();
        Network::update_Default_IP_Info();
        if (!c.flag)
            Network::get_Default_IP_Info_Update_Flag();
        // Were the table read, every value would change.
        ASSERT_NO_FATAL_FAILURE(run_Ip("ip route flush table main"));
        {
            const Scoped_Tmpfs hidden("/proc/self/net", 0, "mode=0555");
            ASSERT_TRUE(hidden.is_Mounted()) << hidden.get_Error();
            ASSERT_NE(access("/proc/net/route", F_OK), 0);
            EXPECT_EQ(refresh_Captured(2), "");
        }
        EXPECT_EQ(get_Stored_Values(), eth0_values);
        EXPECT_EQ(Network::get_Default_IP_Info_Update_Flag(), c.flag);
    }
}

TEST_F(Network_Board_Route, MacAddressOfTheManagedInterface)
{
    struct Case {
        const char* interface_name;
        const char* mac;
    } cases[] = {
        {"eth0", "02:42:C0:00:02:0A"},
        {"nosuch0", "00:00:00:00:00:00"},
        {"", "00:00:00:00:00:00"},
    };
    for (const Case& c : cases) {
        Access::config().target_interface = c.interface_name;
        EXPECT_EQ(Network::get_Interface_MAC_Address(), c.mac) << c.interface_name;
    }
}

// Bytes allocated and not yet freed; the sanitizers' allocators replace
// malloc's, and mallinfo2 then reports nothing.
size_t get_Heap_In_Use()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

size_t count_Open_Descriptors()
{
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// The daemon refreshes every two seconds for years. A leak of even one
// allocation per refresh would add far more than the slack here.
TEST_F(Network_Board_Route, ThousandsOfRefreshesKeepDescriptorsAndHeapFlat)
{
    constexpr int refreshes = 5000;
    constexpr size_t heap_slack_bytes = 4096;
    struct Case {
        const char* what;
        const char* commands;
    } cases[] = {{"default route", board_routes}, {"no route", "ip route flush table main"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(run_Ip(c.commands));
        Output_Capture capture;
        for (int i = 0; i < 10; ++i) {
            Network::update_Default_IP_Info();
            Network::get_Interface_MAC_Address();
        }
        const size_t descriptors = count_Open_Descriptors();
        const size_t heap = get_Heap_In_Use();
        ASSERT_GT(heap, 0u) << "no measure of the heap";
        for (int i = 0; i < refreshes; ++i) {
            Network::update_Default_IP_Info();
            Network::get_Interface_MAC_Address();
        }
        const size_t heap_after = get_Heap_In_Use();
        EXPECT_EQ(count_Open_Descriptors(), descriptors);
        EXPECT_LE(heap_after, heap + heap_slack_bytes);
    }
}

// A case of the probes: fresh, empty configuration directories.
class Network_Board_Probe : public Network_Board_Test {
protected:
    void set_Up_Case() override
    {
        ASSERT_TRUE(dirs.mount({"/etc/netplan", "/etc/network", "/etc/NetworkManager/system-connections"}));
        ASSERT_EQ(mkdir("/etc/network/interfaces.d", 0755), 0);
    }
    void tear_Down_Case() override { dirs.clear(); }

    static void create_File(const std::string& path, mode_t mode)
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
        close(fd);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }

    static constexpr const char* eth0_paths[] = {"/etc/netplan/01-netcfg.yaml",
                                                 "/etc/network/interfaces.d/eth0",
                                                 "/etc/NetworkManager/system-connections/eth0.nmconnection"};
    const Access::Probe probes[3] = {Access::netplan_Probe(), Access::ifupdown_Probe(),
                                     Access::network_Manager_Probe()};

private:
    network_config_test::Board_Dirs dirs;
};

TEST_F(Network_Board_Probe, MissingFilesAreAbsentAndLeaveTheBuffer)
{
    for (const Access::Probe probe : probes) {
        char buffer[128] = "untouched";
        EXPECT_FALSE(probe(buffer, sizeof buffer));
        EXPECT_STREQ(buffer, "untouched");
    }
}

TEST_F(Network_Board_Probe, ExistingFilesGiveTheirPaths)
{
    for (const char* path : eth0_paths)
        ASSERT_NO_FATAL_FAILURE(create_File(path, 0644));
    for (size_t i = 0; i < std::size(probes); ++i) {
        char buffer[128] = {};
        EXPECT_TRUE(probes[i](buffer, sizeof buffer)) << eth0_paths[i];
        EXPECT_STREQ(buffer, eth0_paths[i]);
        EXPECT_TRUE(probes[i](nullptr, 0));
        char cut[10];
        memset(cut, 'x', sizeof cut);
        EXPECT_TRUE(probes[i](cut, sizeof cut));
        EXPECT_EQ(std::string(cut), std::string(eth0_paths[i], 9));
        char unused[4] = "abc";
        EXPECT_TRUE(probes[i](unused, 0));
        EXPECT_STREQ(unused, "abc");
    }
    EXPECT_EQ(Access::get_Network_Manager_Config_Path(), eth0_paths[2]);
}

TEST_F(Network_Board_Probe, PathsFollowTheInterfaceExceptNetplans)
{
    for (const char* path : eth0_paths)
        ASSERT_NO_FATAL_FAILURE(create_File(path, 0644));
    Access::config().target_interface = "eth1";
    char buffer[128] = {};
    EXPECT_TRUE(probes[0](buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "/etc/netplan/01-netcfg.yaml");
    EXPECT_FALSE(probes[1](buffer, sizeof buffer));
    EXPECT_FALSE(probes[2](buffer, sizeof buffer));
    EXPECT_EQ(Access::get_Network_Manager_Config_Path(),
              "/etc/NetworkManager/system-connections/eth1.nmconnection");

    ASSERT_NO_FATAL_FAILURE(create_File("/etc/network/interfaces.d/eth1", 0644));
    ASSERT_NO_FATAL_FAILURE(create_File("/etc/NetworkManager/system-connections/eth1.nmconnection", 0644));
    EXPECT_TRUE(probes[1](buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "/etc/network/interfaces.d/eth1");
    EXPECT_TRUE(probes[2](buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "/etc/NetworkManager/system-connections/eth1.nmconnection");

    Access::config().target_interface = "";
    EXPECT_EQ(Access::get_Network_Manager_Config_Path(), "");
    EXPECT_FALSE(probes[2](buffer, sizeof buffer));
}

// The probes' answers in a child that runs as nobody: root may read any file,
// whatever its mode. One bit per probe in the exit status.
int get_Probes_As_Nobody(const Access::Probe (&probes)[3])
{
    const pid_t child = fork();
    if (child == 0) {
        constexpr uid_t nobody = 65534;
        if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
            setresuid(nobody, nobody, nobody) != 0)
            _exit(100);
        int bits = 0;
        for (int i = 0; i < 3; ++i)
            bits |= probes[i](nullptr, 0) ? 1 << i : 0;
        _exit(bits);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(Network_Board_Probe, FileThatMayNotBeReadCountsAsAbsent)
{
    struct Case {
        mode_t mode;
        int found_bits;
    } cases[] = {{0644, 0b111}, {0000, 0}, {0200, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        for (const char* path : eth0_paths)
            ASSERT_NO_FATAL_FAILURE(create_File(path, c.mode));
        EXPECT_EQ(get_Probes_As_Nobody(probes), c.found_bits);
    }
}

using Network_Board_Threads = Network_Board_Test;

// The link thread reads the record while the main thread refreshes it.
TEST_F(Network_Board_Threads, ReadersSeeWholeRecordsWhileTheMainThreadRefreshes)
{
    constexpr int changes = 20;
    const Values other_gateway = {"192.0.2.10", "255.255.255.0", "192.0.2.254"};
    Network::update_Default_IP_Info();

    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::atomic<long> torn{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const Values seen = get_Stored_Values();
            if (seen != eth0_values && seen != other_gateway)
                ++torn;
            Network::get_Default_IP_Info_Update_Flag();
            ++reads;
        }
    });
    // Not captured: a sanitizer report must reach standard error.
    for (int i = 1; i <= changes; ++i) {
        const bool other = i % 2 != 0;
        run_Ip(std::string("ip route replace default via ") + (other ? "192.0.2.254" : "192.0.2.1") +
               " dev eth0");
        Network::update_Default_IP_Info();
        EXPECT_EQ(get_Stored_Values(), other ? other_gateway : eth0_values);
    }
    stop.store(true);
    reader.join();

    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
}

} // namespace
