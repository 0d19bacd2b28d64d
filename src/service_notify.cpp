/*
 * Sends state texts to the service manager, one datagram on a fresh socket each, and decides when
 * a watchdog ping is due. The socket name is read from the environment at every send, the watchdog
 * interval once, when Service_Watchdog is constructed. update() compares the other thread's pass
 * count with the one it last kept, and wait_For() calls it repeatedly during long work, so both
 * share that count.
 */
#include "service_notify.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "log.h"
#include "unique_fd.h"

static const char* const __log_tag = "Service Notify";

namespace {

const char* get_Notify_Socket_Name()
{
    const char* name = getenv("NOTIFY_SOCKET");
    return name != nullptr && name[0] != '\0' ? name : nullptr;
}

// The address of a socket path, or of an abstract name given after '@'. The
// length of an abstract address counts no NUL: every byte is the name.
bool get_Notify_Address(const char* name, sockaddr_un* address, socklen_t* length)
{
    const size_t name_length = strlen(name);
    // A name as long as sun_path is refused too, since a path needs one byte more for its NUL.
    if ((name[0] != '/' && name[0] != '@') || name_length >= sizeof address->sun_path)
        return false;
    *address = {};
    address->sun_family = AF_UNIX;
    memcpy(address->sun_path, name, name_length);
    const bool abstract = name[0] == '@';
    // The '@' becomes the leading NUL that marks an abstract name, so "@ab" counts 3 bytes after
    // the offset, while "/ab" counts 4 with its closing NUL.
    if (abstract)
        address->sun_path[0] = '\0';
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_length + (abstract ? 0 : 1));
    return true;
}

// A decimal number with nothing around it; false for anything else.
bool get_Decimal(const char* text, unsigned long long* value)
{
    // strtoull would skip leading blanks and take a sign, turning "-1" into the largest value.
    if (text[0] < '0' || text[0] > '9')
        return false;
    char* end = nullptr;
    // strtoull reports overflow only through errno and leaves it alone on success, so an old error
    // must be cleared first.
    errno = 0;
    *value = strtoull(text, &end, 10);
    return errno == 0 && *end == '\0';
}

} // namespace

uint8_t set_Service_Notify(const char* state)
{
    const char* socket_name = get_Notify_Socket_Name();
    if (socket_name == nullptr)
        return 0;
    sockaddr_un address;
    socklen_t address_length = 0;
    if (!get_Notify_Address(socket_name, &address, &address_length)) {
        LOG_ERROR("%s not sent: NOTIFY_SOCKET \"%s\" is neither a socket path nor an abstract name", state,
                  socket_name);
        return 1;
    }
    Unique_Fd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const size_t state_length = strlen(state);
    if (!fd.is_Valid() ||
        sendto(fd.get(), state, state_length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
               address_length) != static_cast<ssize_t>(state_length)) {
        LOG_ERROR("%s not sent to the service manager at %s: %s", state, socket_name, strerror(errno));
        return 1;
    }
    return 0;
}

uint64_t get_Service_Watchdog_Usec()
{
    if (get_Notify_Socket_Name() == nullptr)
        return 0;
    const char* usec_text = getenv("WATCHDOG_USEC");
    if (usec_text == nullptr)
        return 0;
    unsigned long long usec = 0;
    if (!get_Decimal(usec_text, &usec)) {
        LOG_ERROR("no watchdog: WATCHDOG_USEC \"%s\" is not a number of microseconds", usec_text);
        return 0;
    }
    const char* pid_text = getenv("WATCHDOG_PID");
    unsigned long long pid = 0;
    // Without WATCHDOG_PID the interval applies to this process; an unreadable one counts as
    // another's.
    if (pid_text != nullptr &&
        (!get_Decimal(pid_text, &pid) || pid != static_cast<unsigned long long>(getpid())))
        return 0;
    return usec;
}

Service_Watchdog::Service_Watchdog(uint32_t (*get_pass_count)(), bool (*get_waiting)())
    : get_pass_count(get_pass_count), get_waiting(get_waiting), interval_usec(get_Service_Watchdog_Usec()),
      last_pass_count(get_pass_count())
{
}

void Service_Watchdog::update()
{
    if (interval_usec == 0)
        return;
    const uint32_t pass_count = get_pass_count();
    // Only a difference matters, so a counter that wraps round to 0 still shows progress.
    if (pass_count == last_pass_count && !get_waiting())
        return;
    last_pass_count = pass_count;
    set_Service_Notify("WATCHDOG=1");
}

void Service_Watchdog::wait_For(std::future<void>& work, std::chrono::milliseconds step,
                                std::chrono::milliseconds grace)
{
    using std::chrono::milliseconds;
    // An interval of 3 s cuts a 2 s step to 1 s. The 1 ms floor keeps an interval below 3000 µs
    // from giving a zero step, which would make the loop spin.
    if (interval_usec > 0)
        step = std::min(step, std::max(milliseconds(1), std::chrono::duration_cast<milliseconds>(
                                                            std::chrono::microseconds(interval_usec / 3))));
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (work.wait_for(step) != std::future_status::ready && std::chrono::steady_clock::now() < deadline)
        update();
    // After the grace this still blocks until the work ends, now without pings; it also rethrows
    // an exception the work threw.
    work.get();
}
