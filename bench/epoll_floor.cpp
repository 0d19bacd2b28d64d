// The idle floor of the daemon's design: a loop that does nothing but wait
// 20 ms on epoll, as the link thread does when the line is quiet. Runs until
// it is killed.

#include <sys/epoll.h>

#include "unique_fd.h"

namespace {

constexpr int epoll_max_events = 5;
constexpr int epoll_timeout_ms = 20;

} // namespace

int main()
{
    const Unique_Fd epoll_fd(epoll_create1(EPOLL_CLOEXEC));
    if (!epoll_fd.is_Valid())
        return 1;
    for (;;) {
        epoll_event events[epoll_max_events];
        epoll_wait(epoll_fd.get(), events, epoll_max_events, epoll_timeout_ms);
    }
}
