#include "gpio_sim_state.h"

#include "chip_file.h"

#include <fcntl.h>
#include <unistd.h>

namespace gpio_sim {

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
    state = new State{file};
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
    if (record != nullptr)
        store(record->pull_level, static_cast<uint8_t>(value));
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
