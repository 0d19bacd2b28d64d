// The live IPv4 state read over rtnetlink. Live_State_Difference runs on the
// host; Live_State_Board needs the simulated board (orvel-sandbox --net),
// whose eth0 holds 192.0.2.10/24 with the default route via 192.0.2.1, and
// changes that real eth0 and routing table.
#include "live_state.h"

#include "test_util.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using Live_State::Address;
using Live_State::Expected;
using Live_State::Route;
using Live_State::State;

std::string describe(const State& state)
{
    std::string text;
    for (const Address& address : state.addresses)
        text += address.address + "/" + std::to_string(address.prefix_length) +
                (address.dynamic ? " dynamic" : "") + "; ";
    for (const Route& route : state.default_routes)
        text += "default via " + route.gateway + " metric " + std::to_string(route.metric) +
                (route.dhcp ? " dhcp" : "") + "; ";
    return text;
}

// get_Difference compares two plain values, so the states are built by hand and no interface is
// touched. An empty text means a match; otherwise the whole sentence is compared, since it is
// meant to be read by people.
TEST(Live_State_Difference, EachCaseInPlainWords)
{
    const Address board{"192.0.2.10", 24, false};
    const Address lease{"192.0.2.10", 24, true};
    const Route via_1{"192.0.2.1", 0, false};
    const Route via_254{"192.0.2.254", 0, false};
    const Route dhcp_route{"192.0.2.1", 100, true};
    const Expected static_20{false, "192.0.2.20", 24, "192.0.2.1"};
    const Expected static_10{false, "192.0.2.10", 24, "192.0.2.1"};
    // An empty gateway means that routes are not compared: the row using this value has no default
    // route at all and still expects no difference.
    const Expected static_10_no_gateway{false, "192.0.2.10", 24, ""};
    // The first field asks for DHCP; the address, prefix and gateway are then left blank because
    // the lease decides them.
    const Expected dhcp{true, "", 0, ""};
    struct Case {
        const char* name;
        Expected expected;
        State state;
        std::string difference;
    } cases[] = {
        {"static as asked", static_10, {{board}, {via_1}}, ""},
        {"static without a gateway asked ignores the routes", static_10_no_gateway, {{board}, {}}, ""},
        {"another address",
         static_20,
         {{board}, {via_1}},
         "192.0.2.20/24 is not on eth0 (it holds 192.0.2.10/24)"},
        {"the address among others", static_20, {{board, {"192.0.2.20", 24, false}}, {via_1}}, ""},
        {"another prefix",
         static_10,
         {{{"192.0.2.10", 16, false}}, {via_1}},
         "192.0.2.10/24 is not on eth0 (it holds 192.0.2.10/16)"},
        {"no address", static_10, {{}, {}}, "192.0.2.10/24 is not on eth0 (it holds no IPv4 address)"},
        {"several others",
         static_20,
         {{board, {"198.51.100.7", 25, false}}, {}},
         "192.0.2.20/24 is not on eth0 (it holds 192.0.2.10/24, 198.51.100.7/25)"},
        {"the address only as a lease",
         static_10,
         {{lease}, {via_1}},
         "192.0.2.10/24 is on eth0 only as a DHCP lease"},
        {"another gateway",
         static_10,
         {{board}, {via_254}},
         "the default route is not through 192.0.2.1 (it is through 192.0.2.254)"},
        {"the gateway asked behind the one in use",
         static_10,
         {{board}, {via_254, via_1}},
         "the default route is not through 192.0.2.1 (it is through 192.0.2.254)"},
        {"no default route",
         static_10,
         {{board}, {}},
         "the default route is not through 192.0.2.1 (there is none through eth0)"},
        {"an on-link default route",
         static_10,
         {{board}, {{"", 0, false}}},
         "the default route is not through 192.0.2.1 (it has no gateway)"},
        {"a lease", dhcp, {{lease}, {dhcp_route}}, ""},
        {"a lease without a router", dhcp, {{lease}, {}}, ""},
        {"a lease kept forever, its route a DHCP one", dhcp, {{board}, {dhcp_route}}, ""},
        {"a static address",
         dhcp,
         {{board}, {via_1}},
         "no DHCP lease yet on eth0 (it holds 192.0.2.10/24, without a lease)"},
        {"nothing", dhcp, {{}, {}}, "no DHCP lease yet on eth0 (it holds no IPv4 address)"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Live_State::get_Difference("eth0", row.expected, row.state), row.difference);
    }
}

// These tests change addresses and routes and put nothing back, while several count the exact
// entries on eth0. Each therefore has to start from the board's initial network state.
class Live_State_Board : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both conditions matter: the variable may be set in an ordinary shell, and the namespace
        // check then still keeps the ip commands away from the host's own network. A skip in
        // SetUp() also keeps the test body from running.
        if (getenv("ORVEL_NETWORK_BOARD") == nullptr || is_Host_Network_Namespace())
            GTEST_SKIP() << "needs the simulated board (orvel-sandbox --net, see tests/CMakeLists.txt)";
    }

    // ASSERT_EQ leaves this helper but not the test that called it, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop when a command fails.
    static void run_Ip(const std::string& arguments)
    {
        int status = -1;
        run_Command("ip " + arguments + " 2>&1", &status);
        ASSERT_EQ(status, 0) << "ip " << arguments;
    }

    // A function that returns a value cannot use ASSERT_*, so a failed read is recorded and the
    // test goes on; the size checks in the callers stop it before an empty list is indexed.
    static State read_Eth0()
    {
        State state;
        std::string error;
        EXPECT_TRUE(Live_State::read("eth0", &state, &error)) << error;
        return state;
    }
};

TEST_F(Live_State_Board, ReadsTheBoardsAddressAndDefaultRoute)
{
    const State state = read_Eth0();
    ASSERT_EQ(state.addresses.size(), 1u) << describe(state);
    EXPECT_EQ(state.addresses[0].address, "192.0.2.10");
    EXPECT_EQ(state.addresses[0].prefix_length, 24u);
    EXPECT_FALSE(state.addresses[0].dynamic);
    ASSERT_EQ(state.default_routes.size(), 1u) << describe(state);
    EXPECT_EQ(state.default_routes[0].gateway, "192.0.2.1");
    EXPECT_FALSE(state.default_routes[0].dhcp);
}

TEST_F(Live_State_Board, TellsALeaseFromAPermanentAddress)
{
    // A finite lifetime is what makes the kernel treat the address as not permanent, just as it
    // does for a lease, so no DHCP server is needed. The 300 seconds far outlast the test.
    ASSERT_NO_FATAL_FAILURE(run_Ip("addr add 198.51.100.7/25 dev eth0 valid_lft 300 preferred_lft 300"));
    const State state = read_Eth0();
    ASSERT_EQ(state.addresses.size(), 2u) << describe(state);
    EXPECT_EQ(state.addresses[0].address, "192.0.2.10");
    EXPECT_FALSE(state.addresses[0].dynamic);
    EXPECT_EQ(state.addresses[1].address, "198.51.100.7");
    EXPECT_EQ(state.addresses[1].prefix_length, 25u);
    EXPECT_TRUE(state.addresses[1].dynamic);
}

// Routes that are not IPv4 default routes of the main table through eth0
// stay out; the one in use (lowest metric) comes first.
TEST_F(Live_State_Board, KeepsOnlyTheMainTablesDefaultRoutesThroughTheInterface)
{
    ASSERT_NO_FATAL_FAILURE(run_Ip("route del default via 192.0.2.1 dev eth0"));
    // Added first but with the higher metric, so the order expected below (50, then 200) cannot
    // come from the order of adding.
    ASSERT_NO_FATAL_FAILURE(run_Ip("route add default via 192.0.2.1 dev eth0 metric 200"));
    ASSERT_NO_FATAL_FAILURE(run_Ip("route add default via 192.0.2.254 dev eth0 metric 50 proto dhcp"));
    ASSERT_NO_FATAL_FAILURE(run_Ip("route add default via 192.0.2.9 dev eth0 table 100"));
    // Metric 10 is lower than both eth0 routes, so this one would come first if the interface were
    // not compared.
    ASSERT_NO_FATAL_FAILURE(run_Ip("route add default via 192.0.2.10 dev eth0-peer metric 10"));
    ASSERT_NO_FATAL_FAILURE(run_Ip("route add 198.51.100.0/24 via 192.0.2.1 dev eth0"));
    // nodad skips duplicate address detection, so the IPv6 address is in place at once; the count
    // of one address below shows that it is left out.
    ASSERT_NO_FATAL_FAILURE(run_Ip("-6 addr add 2001:db8::10/64 dev eth0 nodad"));
    ASSERT_NO_FATAL_FAILURE(run_Ip("-6 route add default via 2001:db8::1 dev eth0"));
    const State state = read_Eth0();
    ASSERT_EQ(state.addresses.size(), 1u) << describe(state);
    ASSERT_EQ(state.default_routes.size(), 2u) << describe(state);
    EXPECT_EQ(state.default_routes[0].gateway, "192.0.2.254");
    EXPECT_EQ(state.default_routes[0].metric, 50u);
    EXPECT_TRUE(state.default_routes[0].dhcp);
    EXPECT_EQ(state.default_routes[1].gateway, "192.0.2.1");
    EXPECT_EQ(state.default_routes[1].metric, 200u);
    EXPECT_FALSE(state.default_routes[1].dhcp);
}

TEST_F(Live_State_Board, TakesTheInterfacesNexthopsOfAMultipathRoute)
{
    ASSERT_NO_FATAL_FAILURE(run_Ip("route replace default nexthop via 192.0.2.2 dev eth0-peer "
                                   "nexthop via 192.0.2.3 dev eth0"));
    const State state = read_Eth0();
    ASSERT_EQ(state.default_routes.size(), 1u) << describe(state);
    EXPECT_EQ(state.default_routes[0].gateway, "192.0.2.3");
}

TEST_F(Live_State_Board, AMissingInterfaceIsAClearError)
{
    State state;
    // A marker that no real read could produce: finding it afterwards shows that a failed read
    // leaves the caller's state as it was.
    state.addresses.push_back({"untouched", 1, false});
    std::string error;
    EXPECT_FALSE(Live_State::read("eth9", &state, &error));
    EXPECT_EQ(error, "there is no interface eth9");
    ASSERT_EQ(state.addresses.size(), 1u);
    EXPECT_EQ(state.addresses[0].address, "untouched");

    std::string difference;
    // With a wait of 0 the call still reports why it failed, and the read error arrives through
    // the difference text.
    EXPECT_FALSE(Live_State::wait_For("eth9", Expected{true, "", 0, ""}, 0, &state, &difference));
    EXPECT_EQ(difference, "there is no interface eth9");
}

TEST_F(Live_State_Board, WaitEndsWithAChangeMadeMeanwhile)
{
    const Expected asked{false, "192.0.2.20", 24, "192.0.2.1"};
    // Made after the wait has begun (most likely; either way the wait must
    // see it): a long wait that returns true has seen the change.
    std::thread change([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int status = -1;
        run_Command("ip addr add 192.0.2.20/24 dev eth0", &status);
    });
    State state;
    // Starts non-empty so that the check below proves a successful wait clears the text.
    std::string difference = "not set";
    const bool matched = Live_State::wait_For("eth0", asked, 60, &state, &difference);
    // Joined before the checks, because destroying a thread that is still joinable ends the
    // process. The thread does not check its own status: if the command fails, matched is false.
    change.join();
    EXPECT_TRUE(matched);
    EXPECT_EQ(difference, "");
    EXPECT_EQ(state.addresses.size(), 2u) << describe(state);
}

TEST_F(Live_State_Board, WaitThatSeesNothingGivesTheDifference)
{
    State state;
    std::string difference;
    // The time runs out with no change, and the caller still gets both the reason and the state
    // that was read.
    EXPECT_FALSE(Live_State::wait_For("eth0", Expected{false, "192.0.2.99", 24, ""}, 1, &state, &difference));
    EXPECT_EQ(difference, "192.0.2.99/24 is not on eth0 (it holds 192.0.2.10/24)");
    ASSERT_EQ(state.addresses.size(), 1u);
    EXPECT_EQ(state.addresses[0].address, "192.0.2.10");

    // The same variables are used again, so the second text must replace the first. The board's
    // address is permanent and its route is not a DHCP one, so neither sign of a lease is there.
    EXPECT_FALSE(Live_State::wait_For("eth0", Expected{true, "", 0, ""}, 1, &state, &difference));
    EXPECT_EQ(difference, "no DHCP lease yet on eth0 (it holds 192.0.2.10/24, without a lease)");
}

} // namespace
