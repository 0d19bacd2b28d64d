#pragma once

// The kernel's notices of changes that may move the default route or its
// interface's address (IPv4 addresses, the main table's IPv4 default routes,
// links), read from one rtnetlink socket. The main loop sleeps on them
// between its cycles, so that such a change is checked at once rather than
// at the next cycle; the cycles themselves keep their period.

#include <chrono>
#include <cstddef>

#include "unique_fd.h"

// Whether one of the rtnetlink messages in buffer (length bytes, as one read
// returned them) may move the default route or its interface's address: any
// IPv4 address or link message, and a route message for an IPv4 default
// route of the main table. Other routes, other families and cut messages
// are not.
bool may_Move_Default_Route(const void* buffer, size_t length);

class Route_Events {
public:
    using Clock = std::chrono::steady_clock;

    // A change is checked once no further notice came for this long: one
    // renewal of an address by DHCP, or one ip -batch, sends several.
    static constexpr std::chrono::milliseconds settle_time{50};
    // ... but no later than this after its first notice, should they keep
    // coming.
    static constexpr std::chrono::milliseconds settle_limit{500};

    // Opens the socket and joins the address, route and link groups. When
    // that fails (one ERROR line) there are no notices, and wait_Change only
    // sleeps: the cycles alone find changes.
    Route_Events();

    bool is_Open() const { return socket_fd.is_Valid(); }

    // Sleeps until deadline, or until notices of a change have settled:
    // true for a change to check now, false once deadline has come (the
    // cycle then checks whatever came). Lost notices count as a change. A
    // socket that fails is closed (one ERROR line), and from then on the
    // call only sleeps.
    bool wait_Change(Clock::time_point deadline);

private:
    // Reads what the socket holds, a bounded number of reads; true when a
    // notice, a loss of notices or a failure of the socket calls for a
    // check.
    bool read_Notices();

    Unique_Fd socket_fd;
    bool change_pending = false;
    Clock::time_point first_notice;
    Clock::time_point last_notice;
};
