/*
 * Reads one interface's IPv4 addresses and default routes from the kernel as two netlink dumps and
 * compares them with what was asked. read builds a Request for each dump, and run_Dump sends it
 * and hands the answer's messages to take_Address or take_Route, which filter them and append to a
 * State that reaches the caller only when both dumps succeed. get_Difference turns a State into
 * the first mismatch in words, an empty string meaning a match. wait_For repeats read and
 * comparison, sleeping in between on a separate socket that is subscribed to kernel events before
 * the first read.
 */
#include "live_state.h"

#include "unique_fd.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>

namespace Live_State {

namespace {

// Large enough for any one message of a dump: the kernel sizes its dump
// buffers after the reader's.
constexpr size_t receive_size = 32768;
constexpr uint32_t forever = 0xFFFFFFFFu; // the kernel's infinite lifetime

// Uses errno as it stands, so it belongs straight after the failing call, before another call can
// overwrite it.
std::string get_Errno_Text(const char* what) { return std::string(what) + ": " + strerror(errno); }

std::string get_Address_Text(const void* data)
{
    // INET_ADDRSTRLEN is 16: fifteen characters for the longest dotted address and the terminating
    // zero. The zero fill leaves an empty string if nothing is written.
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, data, text, sizeof text);
    return text;
}

// groups is a bit mask of the multicast groups to join. run_Dump passes 0, since it wants only the
// answer to its own request, and wait_For passes the groups whose events should wake it.
Unique_Fd open_Route_Socket(uint32_t groups, std::string* error)
{
    Unique_Fd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd.is_Valid()) {
        *error = get_Errno_Text("cannot open a netlink socket");
        return fd;
    }
    // nl_pid stays 0, which lets the kernel choose a unique port id. The event socket of wait_For
    // and the dump socket of read can therefore be open in one process at the same time.
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = groups;
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        *error = get_Errno_Text("cannot bind a netlink socket");
        // Callers test only is_Valid, so a socket that could not be bound must not be returned
        // open. The error text is taken first because closing may change errno.
        fd.reset();
    }
    return fd;
}

// A dump request: the header, the family's message and its attributes.
class Request {
public:
    Request(uint16_t type, const void* message, size_t message_size)
    {
        // Room for the 16-byte header and the message, padded to a multiple of 4: 24 bytes for the
        // 8-byte ifaddrmsg, 28 for the 12-byte rtmsg. resize zeroes the header fields that are not
        // set below.
        bytes.resize(NLMSG_SPACE(message_size));
        memcpy(NLMSG_DATA(get_Header()), message, message_size);
        get_Header()->nlmsg_type = type;
        // NLM_F_DUMP asks for the whole table rather than one entry; the answer is then a series
        // of messages closed by NLMSG_DONE, which run_Dump waits for.
        get_Header()->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        get_Header()->nlmsg_seq = 1;
    }

    // Appends one attribute of 8 bytes, a 4-byte rtattr header and the value, so the route request
    // grows from 28 to 36 bytes. Call it before send, which fixes the total length.
    void add_U32(uint16_t type, uint32_t value)
    {
        const size_t offset = bytes.size();
        bytes.resize(offset + RTA_SPACE(sizeof value));
        // The pointer is taken after the resize, which may have moved the bytes.
        auto* attribute = reinterpret_cast<rtattr*>(bytes.data() + offset);
        attribute->rta_type = type;
        attribute->rta_len = RTA_LENGTH(sizeof value);
        memcpy(RTA_DATA(attribute), &value, sizeof value);
    }

    bool send(int fd, std::string* error)
    {
        // The length is known only once the attributes are in: 24 for the address request, 36 for
        // the route request with its one attribute.
        get_Header()->nlmsg_len = static_cast<uint32_t>(bytes.size());
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&kernel),
                   sizeof kernel) != static_cast<ssize_t>(bytes.size())) {
            *error = get_Errno_Text("cannot ask the kernel");
            return false;
        }
        return true;
    }

private:
    // Worked out anew at each use: add_U32 can make the vector reallocate, and a pointer kept from
    // before would dangle.
    nlmsghdr* get_Header() { return reinterpret_cast<nlmsghdr*>(bytes.data()); }

    std::vector<char> bytes;
};

// Sends the request and hands each message of the answer to take, one
// receive buffer at a time: the memory used does not grow with the dump.
template <typename Take>
bool run_Dump(Request& request, const char* what, Take take, std::string* error)
{
    std::string socket_error;
    // A socket for this dump alone, closed on return. Messages left unread after an error cannot
    // turn up in the next answer, so the fixed sequence number 1 is enough.
    const Unique_Fd fd = open_Route_Socket(0, &socket_error);
    if (!fd.is_Valid()) {
        *error = socket_error;
        return false;
    }
    // The kernel then filters the dump itself (interface, table); where it
    // cannot, the messages are filtered here all the same.
    const int on = 1;
    setsockopt(fd.get(), SOL_NETLINK, NETLINK_GET_STRICT_CHK, &on, sizeof on);
    if (!request.send(fd.get(), error))
        return false;
    std::vector<char> buffer(receive_size);
    for (;;) {
        const ssize_t size = recv(fd.get(), buffer.data(), buffer.size(), 0);
        if (size < 0) {
            if (errno == EINTR)
                continue;
            *error = get_Errno_Text((std::string("cannot read the ") + what).c_str());
            return false;
        }
        // NLMSG_OK and NLMSG_NEXT, without their mix of signed and
        // unsigned lengths: a message must lie whole in what is left.
        size_t left = static_cast<size_t>(size);
        for (char* at = buffer.data(); left >= sizeof(nlmsghdr);) {
            auto* header = reinterpret_cast<nlmsghdr*>(at);
            // A length below the header size must stop the walk: with 0 the step would be 0 and
            // the loop would not end. A message longer than what is left would be read past the
            // received bytes.
            if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > left)
                break;
            // The one successful way out. Messages are handed on as they come, so after a false
            // return the caller may hold part of a list and has to discard it.
            if (header->nlmsg_type == NLMSG_DONE)
                return true;
            if (header->nlmsg_type == NLMSG_ERROR) {
                const auto* answer = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                // The kernel reports the error as a negative errno value, -1 for EPERM for
                // instance; it is turned round so that get_Errno_Text can name it.
                errno = -answer->error;
                *error = get_Errno_Text((std::string("cannot read the ") + what).c_str());
                return false;
            }
            take(header);
            // nlmsg_len leaves out the padding between messages: a length of 61 means a step of
            // 64. If the last message comes without its padding and left is 61, min makes the step
            // 61 and left ends at 0 instead of wrapping round.
            const size_t step = std::min<size_t>(NLMSG_ALIGN(header->nlmsg_len), left);
            at += step;
            left -= step;
        }
        // With size 0 the loop above does not run. Data that ends before NLMSG_DONE is an
        // incomplete list, which must not pass for a short one.
        if (size == 0) {
            *error = "cannot read the " + std::string(what) + ": the kernel ended the answer early";
            return false;
        }
    }
}

// RTA_OK checks that an attribute lies whole within length, and RTA_NEXT lowers length as it
// advances. length is signed because missing padding after the last attribute can take it below
// zero, which RTA_OK reads as the end.
template <typename Each>
void for_Each_Attribute(rtattr* attribute, int length, Each each)
{
    for (; RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length))
        each(attribute);
}

bool is_U32(const rtattr* attribute) { return RTA_PAYLOAD(attribute) >= sizeof(uint32_t); }

// Copies four bytes without looking at the attribute's length; callers test is_U32 first.
uint32_t get_U32(const rtattr* attribute)
{
    uint32_t value = 0;
    memcpy(&value, RTA_DATA(attribute), sizeof value);
    return value;
}

// Appends at most one entry. The type and length are checked before the ifaddrmsg is read, and the
// interface is compared again because an unfiltered dump lists the other interfaces too.
void take_Address(const nlmsghdr* header, unsigned int index, std::vector<Address>* addresses)
{
    if (header->nlmsg_type != RTM_NEWADDR || header->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
        return;
    auto* message = static_cast<ifaddrmsg*>(NLMSG_DATA(header));
    if (message->ifa_family != AF_INET || message->ifa_index != index)
        return;
    std::string local;
    std::string address;
    uint32_t flags = message->ifa_flags;
    // Stays at forever when the message has no IFA_CACHEINFO; the address then does not count as
    // dynamic, whatever its flags.
    uint32_t valid_lifetime = forever;
    for_Each_Attribute(IFA_RTA(message), static_cast<int>(IFA_PAYLOAD(header)), [&](const rtattr* attribute) {
        if ((attribute->rta_type == IFA_LOCAL || attribute->rta_type == IFA_ADDRESS) && is_U32(attribute))
            (attribute->rta_type == IFA_LOCAL ? local : address) = get_Address_Text(RTA_DATA(attribute));
        else if (attribute->rta_type == IFA_FLAGS && is_U32(attribute))
            flags = get_U32(attribute); // the full set; ifa_flags holds the low 8 bits
        else if (attribute->rta_type == IFA_CACHEINFO && RTA_PAYLOAD(attribute) >= sizeof(ifa_cacheinfo))
            valid_lifetime = static_cast<const ifa_cacheinfo*>(RTA_DATA(attribute))->ifa_valid;
    });
    // On a point-to-point link IFA_ADDRESS is the peer's.
    Address entry;
    // IFA_LOCAL wins in whichever order the two attributes came; IFA_ADDRESS serves only when
    // there is no IFA_LOCAL.
    entry.address = local.empty() ? address : local;
    entry.prefix_length = message->ifa_prefixlen;
    // Both signs are needed: flags without IFA_F_PERMANENT and a lifetime of 3600 seconds give
    // true, while the permanent flag or an infinite lifetime alone gives false.
    entry.dynamic = (flags & IFA_F_PERMANENT) == 0 && valid_lifetime != forever;
    if (!entry.address.empty())
        addresses->push_back(entry);
}

// The gateway of each nexthop of a multipath route that leaves through the
// interface.
void take_Nexthops(const rtattr* multipath, unsigned int index, Route route, std::vector<Route>* routes)
{
    int length = static_cast<int>(RTA_PAYLOAD(multipath));
    // length is lowered before nexthop moves on, because both steps use the rtnh_len of the
    // current entry.
    for (auto* nexthop = static_cast<rtnexthop*>(RTA_DATA(multipath)); RTNH_OK(nexthop, length);
         length -= NLMSG_ALIGN(nexthop->rtnh_len), nexthop = RTNH_NEXT(nexthop)) {
        if (static_cast<unsigned int>(nexthop->rtnh_ifindex) != index)
            continue;
        // route is a copy that carries the metric and dhcp mark shared by all nexthops. Without
        // the clear, a nexthop that has no gateway would keep the one of the nexthop before it.
        route.gateway.clear();
        // rtnh_len counts the 8-byte rtnexthop itself: an entry of 16 bytes leaves 8 for
        // attributes, just enough for one IPv4 gateway.
        for_Each_Attribute(RTNH_DATA(nexthop), static_cast<int>(nexthop->rtnh_len - sizeof(rtnexthop)),
                           [&](const rtattr* attribute) {
                               if (attribute->rta_type == RTA_GATEWAY && is_U32(attribute))
                                   route.gateway = get_Address_Text(RTA_DATA(attribute));
                           });
        routes->push_back(route);
    }
}

void take_Route(const nlmsghdr* header, unsigned int index, std::vector<Route>* routes)
{
    if (header->nlmsg_type != RTM_NEWROUTE || header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
        return;
    auto* message = static_cast<rtmsg*>(NLMSG_DATA(header));
    // A destination length of 0 is what makes it a default route. Types other than unicast, such
    // as blackhole or unreachable, lead to no gateway and are dropped.
    if (message->rtm_family != AF_INET || message->rtm_dst_len != 0 || message->rtm_type != RTN_UNICAST)
        return;
    // rtm_table has only 8 bits; RTA_TABLE, when present, replaces it with the full number. The
    // test against the main table therefore waits until the attributes have been read.
    uint32_t table = message->rtm_table;
    uint32_t out_index = 0;
    // Points into run_Dump's receive buffer, which is valid here because the buffer is not
    // refilled until this function has returned.
    const rtattr* multipath = nullptr;
    Route route;
    route.dhcp = message->rtm_protocol == RTPROT_DHCP;
    for_Each_Attribute(RTM_RTA(message), static_cast<int>(RTM_PAYLOAD(header)), [&](const rtattr* attribute) {
        if (attribute->rta_type == RTA_MULTIPATH)
            multipath = attribute;
        else if (!is_U32(attribute))
            return;
        else if (attribute->rta_type == RTA_TABLE)
            table = get_U32(attribute);
        else if (attribute->rta_type == RTA_OIF)
            out_index = get_U32(attribute);
        else if (attribute->rta_type == RTA_PRIORITY)
            route.metric = get_U32(attribute);
        else if (attribute->rta_type == RTA_GATEWAY)
            route.gateway = get_Address_Text(RTA_DATA(attribute));
    });
    if (table != RT_TABLE_MAIN)
        return;
    // A multipath route names its interfaces in its nexthops, not in an RTA_OIF of its own, so
    // out_index says nothing about it.
    if (multipath != nullptr)
        take_Nexthops(multipath, index, route, routes);
    else if (out_index == index)
        routes->push_back(route);
}

std::string get_Address_List(const std::vector<Address>& addresses)
{
    if (addresses.empty())
        return "no IPv4 address";
    std::string list;
    for (const Address& address : addresses)
        list += (list.empty() ? "" : ", ") + address.address + "/" + std::to_string(address.prefix_length);
    return list;
}

// Checks in order: the address with its exact prefix, that it is no lease, then the gateway. The
// first failure is returned; without an expected gateway the routes are not looked at.
std::string get_Static_Difference(const std::string& interface_name, const Expected& expected,
                                  const State& state)
{
    const std::string asked = expected.address + "/" + std::to_string(expected.prefix_length);
    const auto found =
        std::find_if(state.addresses.begin(), state.addresses.end(), [&](const Address& address) {
            return address.address == expected.address && address.prefix_length == expected.prefix_length;
        });
    if (found == state.addresses.end())
        return asked + " is not on " + interface_name + " (it holds " + get_Address_List(state.addresses) +
               ")";
    // A lease that happens to be the address asked for goes when it expires.
    if (found->dynamic)
        return asked + " is on " + interface_name + " only as a DHCP lease";
    if (expected.gateway.empty())
        return "";
    if (state.default_routes.empty())
        return "the default route is not through " + expected.gateway + " (there is none through " +
               interface_name + ")";
    // read sorts by metric, so the front route is the one in use. With routes of metric 100 and
    // 200, the right gateway on the second still counts as a difference.
    const std::string& gateway = state.default_routes.front().gateway;
    if (gateway != expected.gateway)
        return "the default route is not through " + expected.gateway + " (" +
               (gateway.empty() ? "it has no gateway" : "it is through " + gateway) + ")";
    return "";
}

// Either sign of a lease is enough, a dynamic address or a default route marked dhcp, as the
// address of a running lease can be kept without an expiry.
std::string get_DHCP_Difference(const std::string& interface_name, const State& state)
{
    const bool leased = std::any_of(state.addresses.begin(), state.addresses.end(),
                                    [](const Address& a) { return a.dynamic; }) ||
                        std::any_of(state.default_routes.begin(), state.default_routes.end(),
                                    [](const Route& route) { return route.dhcp; });
    if (leased)
        return "";
    return "no DHCP lease yet on " + interface_name + " (it holds " + get_Address_List(state.addresses) +
           (state.addresses.empty() ? ")" : ", without a lease)");
}

// Empties the socket of pending events; an overrun (ENOBUFS) lost some,
// which the next full read makes up for.
void drain_Events(int fd)
{
    std::vector<char> buffer(receive_size);
    // Each recv drops what it read, since wait_For reads the full state again anyway. MSG_DONTWAIT
    // makes the empty socket answer EAGAIN, which ends the loop.
    while (recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT) >= 0 || errno == ENOBUFS || errno == EINTR) {
    }
}

} // namespace

bool read(const std::string& interface_name, State* state, std::string* error)
{
    const unsigned int index = if_nametoindex(interface_name.c_str());
    if (index == 0) {
        *error = errno == ENODEV ? "there is no interface " + interface_name
                                 : get_Errno_Text(("cannot find the interface " + interface_name).c_str());
        return false;
    }
    // Filled apart from *state, so that a failure in the second dump leaves the caller's state as
    // it was.
    State read_state;

    // Zero-filled because the strict checking that run_Dump turns on refuses an address request
    // whose other header fields are set; the same goes for the route message below.
    ifaddrmsg address_message{};
    address_message.ifa_family = AF_INET;
    address_message.ifa_index = index;
    Request addresses(RTM_GETADDR, &address_message, sizeof address_message);
    if (!run_Dump(
            addresses, "addresses",
            [&](const nlmsghdr* header) { take_Address(header, index, &read_state.addresses); }, error))
        return false;

    rtmsg route_message{};
    route_message.rtm_family = AF_INET;
    route_message.rtm_table = RT_TABLE_MAIN;
    Request routes(RTM_GETROUTE, &route_message, sizeof route_message);
    routes.add_U32(RTA_OIF, index);
    if (!run_Dump(
            routes, "routes",
            [&](const nlmsghdr* header) { take_Route(header, index, &read_state.default_routes); }, error))
        return false;
    // The kernel sends its packets along the route of the lowest metric.
    std::stable_sort(read_state.default_routes.begin(), read_state.default_routes.end(),
                     [](const Route& a, const Route& b) { return a.metric < b.metric; });

    *state = std::move(read_state);
    return true;
}

std::string get_Difference(const std::string& interface_name, const Expected& expected, const State& state)
{
    return expected.dhcp ? get_DHCP_Difference(interface_name, state)
                         : get_Static_Difference(interface_name, expected, state);
}

bool wait_For(const std::string& interface_name, const Expected& expected, unsigned int seconds, State* state,
              std::string* difference)
{
    // The steady clock keeps the wait at its length when the wall clock is set meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Joined before the first read, so that no change after it goes unseen.
    std::string error;
    const Unique_Fd events = open_Route_Socket(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE, &error);
    if (!events.is_Valid()) {
        *difference = error;
        return false;
    }
    for (;;) {
        // The state is read at least once, even with seconds 0. A failed read does not end the
        // wait: *state keeps the last good reading, and an interface that appears later can still
        // match.
        State current;
        if (read(interface_name, &current, &error)) {
            *difference = get_Difference(interface_name, expected, current);
            *state = std::move(current);
        } else {
            *difference = error;
        }
        if (difference->empty())
            return true;
        // Rounded up: with 0.4 ms left poll waits 1 ms, where rounding down would give 0 and end
        // the wait early.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd waiting{events.get(), POLLIN, 0};
        const int ready = poll(&waiting, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        if (ready < 0 && errno != EINTR) {
            *difference = get_Errno_Text("cannot wait for the kernel's events");
            return false;
        }
        // The order matters: events dropped here are covered by the read that follows, and one
        // that arrives after the drain stays in the socket and wakes the next poll.
        if (ready > 0)
            drain_Events(events.get());
    }
}

} // namespace Live_State
