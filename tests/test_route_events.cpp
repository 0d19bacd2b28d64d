// The kernel's route notices: which messages may move the default route (on
// the host, from built messages), and the socket on the simulated board's
// network, woken by real changes.
#include "route_events.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <vector>

#include "test_util.h"

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

// One message of the given type with body behind its header, padded as the
// kernel pads it.
template <typename Body>
Bytes message_Of(uint16_t type, const Body& body, size_t claimed_body = sizeof(Body))
{
    nlmsghdr header{};
    header.nlmsg_len = NLMSG_LENGTH(claimed_body);
    header.nlmsg_type = type;
    Bytes bytes(NLMSG_SPACE(sizeof body));
    memcpy(bytes.data(), &header, sizeof header);
    memcpy(bytes.data() + NLMSG_HDRLEN, &body, sizeof body);
    return bytes;
}

Bytes route_Of(uint16_t type, uint8_t family, uint8_t dst_len, uint8_t table)
{
    rtmsg route{};
    route.rtm_family = family;
    route.rtm_dst_len = dst_len;
    route.rtm_table = table;
    return message_Of(type, route);
}

Bytes joined(const Bytes& a, const Bytes& b)
{
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    return both;
}

TEST(Route_Events_Messages, OnlyThoseThatMayMoveTheDefaultRouteCount)
{
    const Bytes other_route = route_Of(RTM_NEWROUTE, AF_INET, 24, RT_TABLE_MAIN);
    const Bytes default_route = route_Of(RTM_NEWROUTE, AF_INET, 0, RT_TABLE_MAIN);
    const Bytes cut_route = message_Of(RTM_NEWROUTE, rtmsg{}, sizeof(rtmsg) - 4);
    struct Case {
        const char* name;
        Bytes messages;
        size_t length; // 0: all of them
        bool may_move;
    } cases[] = {
        {"default route added", default_route, 0, true},
        {"default route removed", route_Of(RTM_DELROUTE, AF_INET, 0, RT_TABLE_MAIN), 0, true},
        {"route to a network", other_route, 0, false},
        {"default route of the local table", route_Of(RTM_NEWROUTE, AF_INET, 0, RT_TABLE_LOCAL), 0, false},
        {"default route of another table", route_Of(RTM_NEWROUTE, AF_INET, 0, 100), 0, false},
        {"IPv6 default route", route_Of(RTM_NEWROUTE, AF_INET6, 0, RT_TABLE_MAIN), 0, false},
        {"route message shorter than its header", cut_route, 0, false},
        {"address added", message_Of(RTM_NEWADDR, ifaddrmsg{}), 0, true},
        {"address removed", message_Of(RTM_DELADDR, ifaddrmsg{}), 0, true},
        {"link changed", message_Of(RTM_NEWLINK, ifinfomsg{}), 0, true},
        {"link removed", message_Of(RTM_DELLINK, ifinfomsg{}), 0, true},
        {"end of a dump", message_Of(NLMSG_DONE, 0), 0, false},
        {"default route after another", joined(other_route, default_route), 0, true},
        {"default route cut off by the read", joined(other_route, default_route), other_route.size() + 8,
         false},
        {"nothing", {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(may_Move_Default_Route(c.messages.data(), c.length ? c.length : c.messages.size()),
                  c.may_move);
    }
}

class Route_Events_Board : public Temp_Dir_Test {
protected:
    void SetUp() override
    {
        Temp_Dir_Test::SetUp();
        if (getenv("ORVEL_NETWORK_BOARD") == nullptr)
            GTEST_SKIP() << "needs the simulated board (orvel-sandbox --net, see tests/CMakeLists.txt)";
    }

    void run_Batch(const std::string& lines) const
    {
        std::ofstream(path("batch")) << lines;
        int status;
        run_Command("ip -batch " + path("batch"), &status);
        ASSERT_EQ(status, 0) << lines;
    }
};

// Each change, made while the socket is open: a change of the address, the
// default route or the link wakes the wait once its notices settled; other
// routes let it sleep to its deadline, and not past it, even thousands of
// them at once, more than the socket's buffer holds (lost notices would
// wake it).
TEST_F(Route_Events_Board, ChangesWakeTheWaitOthersLetItSleep)
{
    constexpr auto deadline_in = 1000ms;
    std::string many_routes;
    for (int i = 0; i < 5000; ++i)
        many_routes +=
            "route add 10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250) + "/32 dev eth0\n";
    struct Case {
        const char* name;
        std::string lines;
        bool wakes;
    } cases[] = {
        {"address added", "address add 192.0.2.30/24 dev eth0\n", true},
        {"address removed", "address del 192.0.2.30/24 dev eth0\n", true},
        {"second default route", "route add default via 192.0.2.1 dev eth0 metric 100\n", true},
        {"link's MTU", "link set dev eth0 mtu 1400\n", true},
        {"route to a network", "route add 10.1.2.0/24 via 192.0.2.1 dev eth0\n", false},
        {"default route of another table", "route add default via 192.0.2.1 dev eth0 table 100\n", false},
        {"5000 routes to networks", many_routes, false},
    };
    Route_Events events;
    ASSERT_TRUE(events.is_Open());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_Batch(c.lines);
        const auto changed = Route_Events::Clock::now();
        const auto deadline = changed + deadline_in;
        EXPECT_EQ(events.wait_Change(deadline), c.wakes);
        const auto woke = Route_Events::Clock::now();
        if (c.wakes) {
            EXPECT_GE(woke - changed, Route_Events::settle_time) << "checked before the notices settled";
            EXPECT_LT(woke, deadline);
            // Its notices are spent: the next wait sleeps to the deadline.
            EXPECT_FALSE(events.wait_Change(woke + 200ms));
        } else {
            EXPECT_GE(woke, deadline);
        }
    }
}

} // namespace
