#pragma once

#include <cstdint>
#include <string>

#include "unique_fd.h"

// One line of a GPIO chip, requested through the character device
// /dev/gpiochipN (user API v1). Held from construction to destruction.
class Linux_GPIO {
public:
    enum DIR : uint8_t { IN = 0, OUT = 1 };
    // The non-zero values are the kernel's event-request flags.
    enum EDGE : uint8_t { NONE = 0, RISING = 1, FALLING = 2, BOTH = 3 };

    // Calls init; its result is not reported.
    Linux_GPIO(int chip_number, int line_number, std::string description, DIR pin_dir, EDGE edge, bool value);

    // The object owns its line: it moves (the source is left without one,
    // the target releases its own first) and is never copied.
    Linux_GPIO(Linux_GPIO&&) noexcept = default;
    Linux_GPIO& operator=(Linux_GPIO&&) noexcept = default;

    // Requests the line: an output driven to value, an input, or (an input
    // with an edge) a line event. The old line is released only once the chip
    // has opened. 1 when the chip cannot be opened (the old line is kept);
    // 0 otherwise, also when the request is refused (no line held then). The
    // description is cut to 31 characters.
    uint8_t init(int chip_number, int line_number, std::string description, DIR pin_dir, EDGE edge,
                 bool value);
    // Releases the line, if any.
    void deinit();
    // 0 when an output line took the value; 1 when the kernel refused.
    uint8_t set_Value(bool value);
    // The line's level; false (and an error line) when it cannot be read.
    bool get_Value();

    // The line's descriptor, for poll or epoll; -1 without a line. A line
    // event's turns readable when an edge it asked for comes, and stays so
    // until clear_Events.
    int get_Fd() const;
    // Drops the edges a line event holds, without waiting. 0 when they were
    // read (or none waited); 1 when the read failed (not a line event).
    uint8_t clear_Events();

private:
    // Descriptor of the line handle or line event, closed with the object;
    // get_Fd reports only values above 0 as a held line.
    Unique_Fd target_fd;
};
