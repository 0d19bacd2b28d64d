#include "route_events.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <linux/filter.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>

#include "log.h"

static const char* const __log_tag = "Route Events";

namespace {

// Larger than any one message of these groups; a cut one counts as a loss.
constexpr size_t read_buffer_size = 16384;
// Reads per wake-up: a flood of notices cannot hold the loop past its
// deadline.
constexpr int reads_per_wake = 64;

bool is_Default_Route(const nlmsghdr* message)
{
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
        return false;
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(message));
    // Tables past 255 are named only in an attribute; the main table is 254.
    return route->rtm_family == AF_INET && route->rtm_dst_len == 0 && route->rtm_table == RT_TABLE_MAIN;
}

bool may_Move(const nlmsghdr* message)
{
    switch (message->nlmsg_type) {
    case RTM_NEWADDR:
    case RTM_DELADDR:
    case RTM_NEWLINK:
    case RTM_DELLINK:
        return true;
    case RTM_NEWROUTE:
    case RTM_DELROUTE:
        return is_Default_Route(message);
    default:
        return false;
    }
}

// Drops in the kernel the route messages that cannot move the default
// route, before they take room in the socket's buffer or wake the loop: a
// router's table loads and churns without the daemon hearing of it. What it
// keeps, may_Move_Default_Route judges. Multicast notices come one message
// to a packet, and a load past a packet's end drops it.
bool set_Route_Filter(int fd)
{
    constexpr unsigned int load_half = BPF_LD | BPF_H | BPF_ABS;
    constexpr unsigned int load_byte = BPF_LD | BPF_B | BPF_ABS;
    constexpr unsigned int jump_equal = BPF_JMP | BPF_JEQ | BPF_K;
    constexpr unsigned int ret = BPF_RET | BPF_K;
    constexpr unsigned int route = NLMSG_HDRLEN;
    // The filter reads half-words in network order; the header is in the host's.
    sock_filter filter[] = {
        BPF_STMT(load_half, offsetof(nlmsghdr, nlmsg_type)),
        BPF_JUMP(jump_equal, ntohs(RTM_NEWROUTE), 1, 0),
        BPF_JUMP(jump_equal, ntohs(RTM_DELROUTE), 0, 6),
        BPF_STMT(load_byte, route + offsetof(rtmsg, rtm_family)),
        BPF_JUMP(jump_equal, AF_INET, 0, 5),
        BPF_STMT(load_byte, route + offsetof(rtmsg, rtm_dst_len)),
        BPF_JUMP(jump_equal, 0, 0, 3),
        BPF_STMT(load_byte, route + offsetof(rtmsg, rtm_table)),
        BPF_JUMP(jump_equal, RT_TABLE_MAIN, 0, 1),
        BPF_STMT(ret, 0xffffffff),
        BPF_STMT(ret, 0),
    };
    const sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

// The socket joined to the three groups, or none: then the step that
// failed in *step and its errno in *error.
Unique_Fd open_Socket(const char** step, int* error)
{
    Unique_Fd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    *error = errno;
    if (!fd.is_Valid()) {
        *step = "socket";
        return fd;
    }
    if (!set_Route_Filter(fd.get())) {
        *error = errno;
        *step = "filter";
        return Unique_Fd();
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        *error = errno;
        *step = "bind";
        return Unique_Fd();
    }
    for (const int group : {RTNLGRP_IPV4_IFADDR, RTNLGRP_IPV4_ROUTE, RTNLGRP_LINK}) {
        if (setsockopt(fd.get(), SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
            *error = errno;
            *step = "join";
            return Unique_Fd();
        }
    }
    return fd;
}

timespec get_Timespec(Route_Events::Clock::duration wait)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::max(wait, Route_Events::Clock::duration::zero()))
                        .count();
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

} // namespace

bool may_Move_Default_Route(const void* buffer, size_t length)
{
    // NLMSG_OK and NLMSG_NEXT, without their mix of signed and unsigned
    // lengths: a message must lie whole in what is left.
    size_t left = std::min<size_t>(length, read_buffer_size);
    const char* at = static_cast<const char*>(buffer);
    while (left >= sizeof(nlmsghdr)) {
        const auto* message = reinterpret_cast<const nlmsghdr*>(at);
        if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > left)
            return false;
        if (may_Move(message))
            return true;
        const size_t step = NLMSG_ALIGN(message->nlmsg_len);
        if (step >= left)
            return false;
        at += step;
        left -= step;
    }
    return false;
}

Route_Events::Route_Events()
{
    const char* step = "";
    int error = 0;
    socket_fd = open_Socket(&step, &error);
    if (!socket_fd.is_Valid())
        LOG_ERROR("no route events (%s: %s); the default route is checked every cycle only", step,
                  strerror(error));
}

bool Route_Events::wait_Change(Clock::time_point deadline)
{
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            // The cycle's own check covers whatever came so far.
            change_pending = false;
            return false;
        }
        Clock::time_point wake = deadline;
        if (change_pending) {
            const Clock::time_point settled =
                std::min(last_notice + settle_time, first_notice + settle_limit);
            if (now >= settled) {
                change_pending = false;
                return true;
            }
            wake = std::min(wake, settled);
        }
        // Without a socket the descriptor is -1, which poll skips: a sleep.
        pollfd ready = {socket_fd.get(), POLLIN, 0};
        const timespec timeout = get_Timespec(wake - now);
        if (ppoll(&ready, 1, &timeout, nullptr) <= 0 || ready.revents == 0)
            continue;
        if (read_Notices()) {
            last_notice = Clock::now();
            if (!change_pending)
                first_notice = last_notice;
            change_pending = true;
        }
    }
}

bool Route_Events::read_Notices()
{
    alignas(nlmsghdr) char buffer[read_buffer_size];
    bool change = false;
    bool lost = false;
    for (int i = 0; i < reads_per_wake; ++i) {
        sockaddr_nl sender{};
        socklen_t sender_length = sizeof sender;
        const ssize_t length = recvfrom(socket_fd.get(), buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC,
                                        reinterpret_cast<sockaddr*>(&sender), &sender_length);
        if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (length < 0 && errno == ENOBUFS) {
            // The socket's buffer ran full and notices were dropped: what
            // they said is unknown, so the route is checked afresh.
            lost = true;
            continue;
        }
        if (length < 0 && errno != EINTR) {
            LOG_ERROR("route events failed (%s); the default route is checked every cycle only",
                      strerror(errno));
            socket_fd.reset();
            return true;
        }
        // Only the kernel speaks for these groups.
        if (length <= 0 || sender.nl_pid != 0)
            continue;
        // A message cut to the buffer is lost too.
        if (static_cast<size_t>(length) > sizeof buffer)
            lost = true;
        else if (may_Move_Default_Route(buffer, static_cast<size_t>(length)))
            change = true;
    }
    if (lost)
        LOG_DEBUG("route events lost, checking the default route afresh");
    return change || lost;
}
