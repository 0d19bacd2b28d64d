/*
 * Drives one GPIO line through the kernel's character device: init opens the chip, requests the
 * line and keeps the returned descriptor in target_fd. An output or a plain input becomes a line
 * handle, an input with an edge a line event, and both can be read for their level. set_Value,
 * get_Value and clear_Events all work on target_fd, so they need a line obtained by init; deinit
 * or a new init gives that line back.
 */
#include "linux_gpio.h"

#include "log.h"
#include "unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/gpio.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

static const char* const __log_tag = "GPIO";

namespace {

// The kernel's label holds 31 characters and a terminating zero byte.
void copy_Label(const std::string& description, char (&label)[GPIO_MAX_NAME_SIZE])
{
    // std::string::copy writes no terminating zero; the label has one because both requests are
    // zero-initialised and the last byte is left alone. With a size of 32, a 40-character
    // description is cut to its first 31.
    description.copy(label, sizeof label - 1);
}

uint32_t event_Flags(Linux_GPIO::EDGE edge)
{
    switch (edge) {
    case Linux_GPIO::RISING:
    case Linux_GPIO::FALLING:
    case Linux_GPIO::BOTH:
        // The enumerators are passed on unchanged, so their values have to equal the kernel's
        // GPIOEVENT_REQUEST_ bits.
        return edge;
    default:
        return 0;
    }
}

// A line handle (input or output); the new descriptor, or -1 with errno set.
int request_Handle(int chip_fd, int line_number, const std::string& description, uint32_t flags, bool value)
{
    gpiohandle_request request{};
    request.lineoffsets[0] = static_cast<uint32_t>(line_number);
    request.flags = flags;
    request.default_values[0] = value; // read by the kernel for outputs only
    copy_Label(description, request.consumer_label);
    request.lines = 1;
    if (ioctl(chip_fd, GPIO_GET_LINEHANDLE_IOCTL, &request) < 0)
        return -1;
    return request.fd;
}

// An input line event; the descriptor also serves for reading the level.
// Its edges are read without waiting (clear_Events).
int request_Event(int chip_fd, int line_number, const std::string& description, Linux_GPIO::EDGE edge)
{
    gpioevent_request request{};
    request.lineoffset = static_cast<uint32_t>(line_number);
    request.handleflags = GPIOHANDLE_REQUEST_INPUT;
    request.eventflags = event_Flags(edge);
    copy_Label(description, request.consumer_label);
    if (ioctl(chip_fd, GPIO_GET_LINEEVENT_IOCTL, &request) < 0)
        return -1;
    // Without O_NONBLOCK the read in clear_Events would block whenever no edge is queued.
    fcntl(request.fd, F_SETFL, fcntl(request.fd, F_GETFL) | O_NONBLOCK);
    return request.fd;
}

// The kernel keeps at most this many edges of a line event.
constexpr size_t max_pending_events = 16;

} // namespace

Linux_GPIO::Linux_GPIO(int chip_number, int line_number, std::string description, DIR pin_dir, EDGE edge,
                       bool value)
{
    init(chip_number, line_number, std::move(description), pin_dir, edge, value);
}

uint8_t Linux_GPIO::init(int chip_number, int line_number, std::string description, DIR pin_dir, EDGE edge,
                         bool value)
{
    LOG_DEBUG("gpio line number: %d", line_number);

    const std::string path = "/dev/gpiochip" + std::to_string(chip_number);
    const Unique_Fd chip(open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (chip.get() < 0) {
        LOG_ERROR("gpiochip open error");
        return 1;
    }

    // The old line is released only once the chip is open, so a failed open leaves the previous
    // setup in place. It must go before the new request, because the kernel refuses a line that is
    // still held, even by this process.
    deinit();

    int fd;
    if (pin_dir == OUT)
        fd = request_Handle(chip.get(), line_number, description, GPIOHANDLE_REQUEST_OUTPUT, value);
    else if (pin_dir == IN && edge == NONE)
        fd = request_Handle(chip.get(), line_number, description, GPIOHANDLE_REQUEST_INPUT, false);
    else if (pin_dir == IN)
        fd = request_Event(chip.get(), line_number, description, edge);
    else
        return 0;

    if (fd < 0) {
        const int error = errno;
        LOG_ERROR("Request Failed, %d: %s", error, strerror(error));
        return 0;
    }
    // The line descriptor outlives the chip descriptor, which closes when init returns.
    target_fd.reset(fd);
    return 0;
}

void Linux_GPIO::deinit() { target_fd.reset(); }

uint8_t Linux_GPIO::set_Value(bool value)
{
    gpiohandle_data data{};
    data.values[0] = value;
    return ioctl(target_fd.get(), GPIOHANDLE_SET_LINE_VALUES_IOCTL, &data) < 0 ? 1 : 0;
}

bool Linux_GPIO::get_Value()
{
    gpiohandle_data data{};
    if (ioctl(target_fd.get(), GPIOHANDLE_GET_LINE_VALUES_IOCTL, &data) < 0) {
        const int error = errno;
        LOG_ERROR("Read Failed, %s", strerror(error));
        return false;
    }
    return data.values[0] != 0;
}

int Linux_GPIO::get_Fd() const { return target_fd.get() > 0 ? target_fd.get() : -1; }

uint8_t Linux_GPIO::clear_Events()
{
    gpioevent_data events[max_pending_events];
    // One read takes up to 16 queued edges. EAGAIN means that none were waiting, which counts as
    // success.
    if (read(target_fd.get(), events, sizeof events) >= 0 || errno == EAGAIN)
        return 0;
    return 1;
}
