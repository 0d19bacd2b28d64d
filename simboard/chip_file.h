#pragma once

// The layout of a simulated chip file and the accessors every party uses on
// its shared mapping. Other processes change the fields at any time, so every
// field is read and written atomically. Holders are named by process id, so
// every party must share one PID namespace.
//
// The edge events of a line requested as a line event travel through a FIFO
// beside the chip file (event_Path), which the holder reads as its line
// event descriptor; whoever drives the line writes one gpioevent_data record
// per edge the holder asked for.

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace gpio_sim {

constexpr uint32_t chip_magic = 0x4f47534d;
constexpr unsigned int max_lines = 64;
constexpr size_t label_size = 32;
// The kernel keeps this many events of a line event; later ones are dropped
// until the holder reads.
constexpr unsigned int max_pending_events = 16;

struct Line_Record {
    uint32_t holder_pid;  // process holding the line; 0 when free
    uint8_t requested;    // 1 once the holder has filled in the record
    uint8_t output;       // 1 when held as an output
    uint8_t pull_level;   // level driven from outside the chip
    uint8_t output_level; // level driven by an output holder
    uint8_t event_flags;  // edges a line event holder asked for (GPIOEVENT_REQUEST_*)
    char consumer[label_size];
};

struct Chip_File {
    uint32_t magic;
    uint32_t num_lines;
    Line_Record lines[max_lines];
};

template <typename T>
T load(const T& field)
{
    return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}

template <typename T>
void store(T& field, T value)
{
    __atomic_store_n(&field, value, __ATOMIC_RELEASE);
}

// A dead holder's lines are free, as the kernel frees them at exit. Leaves
// errno as it was: callers run inside other libc calls.
inline bool is_Alive(uint32_t pid)
{
    if (pid == 0)
        return false;
    const int saved = errno;
    const bool alive = kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
    errno = saved;
    return alive;
}

inline bool is_Held(const Line_Record& line)
{
    return load(line.requested) != 0 && is_Alive(load(line.holder_pid));
}

inline bool get_Level(const Line_Record& line)
{
    if (is_Held(line) && load(line.output) != 0)
        return load(line.output_level) != 0;
    return load(line.pull_level) != 0;
}

// Copies a label of at most label_size - 1 characters and its zero byte.
inline void store_Label(Line_Record& line, const char* label)
{
    size_t i = 0;
    for (; i + 1 < label_size && label[i] != '\0'; ++i)
        store(line.consumer[i], label[i]);
    for (; i < label_size; ++i)
        store(line.consumer[i], '\0');
}

inline void load_Label(const Line_Record& line, char (&label)[label_size])
{
    for (size_t i = 0; i < label_size; ++i)
        label[i] = load(line.consumer[i]);
    label[label_size - 1] = '\0';
}

// Maps the chip file open at fd; null when it is not a chip file.
inline Chip_File* map_Chip(int fd)
{
    struct stat status;
    if (fstat(fd, &status) != 0 || status.st_size != static_cast<off_t>(sizeof(Chip_File)))
        return nullptr;
    void* address = mmap(nullptr, sizeof(Chip_File), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED)
        return nullptr;
    Chip_File* chip = static_cast<Chip_File*>(address);
    const uint32_t num_lines = load(chip->num_lines);
    if (load(chip->magic) != chip_magic || num_lines == 0 || num_lines > max_lines) {
        munmap(address, sizeof(Chip_File));
        return nullptr;
    }
    return chip;
}

inline void unmap_Chip(Chip_File* chip) { munmap(chip, sizeof(Chip_File)); }

// The FIFO of a line's edge events: "CHIP_PATH.lineN.events".
inline std::string event_Path(const std::string& chip_path, unsigned int line)
{
    return chip_path + ".line" + std::to_string(line) + ".events";
}

} // namespace gpio_sim
