#include "gpio_sim_state.h"

#include "chip_file.h"

#include <ctime>
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace gpio_sim {

namespace {

// Hands one edge to the line's holder when it asked for that edge, as the
// kernel's line event does: stamped with CLOCK_MONOTONIC, and dropped while
// the holder has max_pending_events unread.
void post_Edge(const std::string& chip_path, unsigned int line, const Line_Record& record, bool rising)
{
    const uint32_t wanted = rising ? GPIOEVENT_REQUEST_RISING_EDGE : GPIOEVENT_REQUEST_FALLING_EDGE;
    if (!is_Held(record) || load(record.output) != 0 || (load(record.event_flags) & wanted) == 0)
        return;
    // No reader (the holder closed it) gives ENXIO: the edge is nobody's.
    const int fd = open(event_Path(chip_path, line).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    int pending = 0;
    if (ioctl(fd, FIONREAD, &pending) == 0 &&
        pending < static_cast<int>(max_pending_events * sizeof(gpioevent_data))) {
        timespec now = {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        gpioevent_data event{};
        event.timestamp =
            static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
        event.id = rising ? GPIOEVENT_EVENT_RISING_EDGE : GPIOEVENT_EVENT_FALLING_EDGE;
        // One record is far below PIPE_BUF: written whole or not at all.
        [[maybe_unused]] const ssize_t written = write(fd, &event, sizeof event);
    }
    close(fd);
}

} // namespace

bool create_Chip(const std::string& path, unsigned int num_lines)
{
    if (num_lines == 0 || num_lines > max_lines)
        return false;
    Chip_File file{};
    file.magic = chip_magic;
    file.num_lines = num_lines;

    // Written in place, never truncated first: a party that has the chip
    // mapped sees the reset instead of a fault on a shrunken file.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = pwrite(fd, &file, sizeof file, 0) == static_cast<ssize_t>(sizeof file) &&
                         ftruncate(fd, sizeof file) == 0;
    return close(fd) == 0 && written;
}

// Made for every Chip, so that a chip that failed to map answers every
// question with "no line".
struct Chip::State {
    Chip_File* file;
    std::string path;

    // The record of a line, or null for an unmapped chip or a line beyond it.
    Line_Record* line_At(unsigned int line) const
    {
        return file == nullptr || line >= load(file->num_lines) ? nullptr : &file->lines[line];
    }
};

Chip::Chip(const std::string& path)
{
    Chip_File* file = nullptr;
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        file = map_Chip(fd);
        close(fd);
    }
    state = new State{file, path};
}

Chip::~Chip()
{
    if (state->file != nullptr)
        unmap_Chip(state->file);
    delete state;
}

bool Chip::is_Open() const { return state->file != nullptr; }

unsigned int Chip::get_Num_Lines() const { return state->file == nullptr ? 0 : load(state->file->num_lines); }

bool Chip::get_Value(unsigned int line) const
{
    const Line_Record* record = state->line_At(line);
    return record != nullptr && get_Level(*record);
}

void Chip::set_Pull(unsigned int line, bool value)
{
    Line_Record* record = state->line_At(line);
    if (record == nullptr)
        return;
    const bool before = get_Level(*record);
    store(record->pull_level, static_cast<uint8_t>(value));
    if (get_Level(*record) != before)
        post_Edge(state->path, line, *record, value);
}

bool Chip::is_Requested(unsigned int line) const
{
    const Line_Record* record = state->line_At(line);
    return record != nullptr && is_Held(*record);
}

bool Chip::is_Output(unsigned int line) const
{
    const Line_Record* record = state->line_At(line);
    return record != nullptr && is_Held(*record) && load(record->output) != 0;
}

std::string Chip::get_Consumer(unsigned int line) const
{
    const Line_Record* record = state->line_At(line);
    if (record == nullptr || !is_Held(*record))
        return "";
    char label[label_size];
    load_Label(*record, label);
    return label;
}

} // namespace gpio_sim
