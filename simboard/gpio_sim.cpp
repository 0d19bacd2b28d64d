// Stand-in for the kernel's GPIO character device (user API v1), preloaded
// with LD_PRELOAD into the process under test. While ORVEL_GPIO_SIM_DIR is
// set, an open of /dev/gpiochipN opens the chip file gpiochipN in that
// directory; the line requests made on it answer as the kernel does, with
// real descriptors as line handles and the levels kept in the shared chip
// file. A line event's descriptor is the read end of the line's event FIFO
// (chip_file.h): it turns readable when an edge it asked for comes, and a
// read gives whole gpioevent_data records, as the kernel's does. None of
// them takes a write: the kernel's line descriptors are read-only and its
// chip has no write. Every other descriptor passes through to the next
// definition (the sanitizers' interceptors, then libc).
//
// A line is released when the process that requested it closes the
// descriptor through close(), or when that process dies. A forked child that
// closes its inherited copy releases nothing, and close-on-exec copies vanish
// with the exec, as with the kernel. Descriptors closed behind close()'s back
// (fclose, close_range, dup2 over them) are not seen; dup() copies do not
// keep the line.

#include "chip_file.h"
#include "gpio_sim_state.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <mutex>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace gpio_sim;

namespace {

// Misuse of the simulated device must not pass silently.
[[noreturn]] void fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    fputs("gpio_sim: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    abort();
}

void* next_Symbol(const char* name)
{
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr)
        fail("no next definition of %s", name);
    return symbol;
}

// The definition of a function that ours hides.
#define NEXT(name) reinterpret_cast<decltype(&name)>(next_Symbol(#name))

int next_Open(const char* path, int flags)
{
    static const auto next = NEXT(open);
    return next(path, flags);
}

int next_Close(int fd)
{
    static const auto next = NEXT(close);
    return next(fd);
}

int next_Ioctl(int fd, unsigned long request, void* arg)
{
    static const auto next = NEXT(ioctl);
    return next(fd, request, arg);
}

ssize_t next_Read(int fd, void* buffer, size_t count)
{
    static const auto next = NEXT(read);
    return next(fd, buffer, count);
}

ssize_t next_Write(int fd, const void* buffer, size_t count)
{
    static const auto next = NEXT(write);
    return next(fd, buffer, count);
}

enum Kind : uint8_t { CHIP, HANDLE, EVENT };

// One simulated descriptor of this process.
struct Entry {
    bool used;
    Kind kind;
    bool output;
    bool writable; // a chip opened for writing
    int fd;
    pid_t owner; // the process that requested the lines
    Chip_File* chip;
    char name[GPIO_MAX_NAME_SIZE]; // the chip's "gpiochipN"
    uint32_t num_lines;
    uint32_t offsets[GPIOHANDLES_MAX];
};

constexpr int max_entries = 256;

// The table is touched by every thread that opens, closes or reads lines.
std::mutex table_mutex;
Entry table[max_entries];
std::atomic<int> used_entries{0};

// One bit per descriptor number below marked_fds: set while the number is in
// the table, so that calls on every other descriptor (all of a serial port's
// reads, say) pass without the lock and the search.
constexpr int marked_fds = 1024;
std::atomic<uint64_t> marks[marked_fds / 64];

void set_Mark(int fd, bool marked)
{
    if (fd < 0 || fd >= marked_fds)
        return;
    const uint64_t bit = uint64_t{1} << (fd % 64);
    if (marked)
        marks[fd / 64].fetch_or(bit, std::memory_order_release);
    else
        marks[fd / 64].fetch_and(~bit, std::memory_order_release);
}

bool may_Be_Simulated(int fd)
{
    if (used_entries.load(std::memory_order_acquire) == 0)
        return false;
    if (fd < 0 || fd >= marked_fds)
        return fd >= 0;
    return (marks[fd / 64].load(std::memory_order_acquire) >> (fd % 64) & 1) != 0;
}

// Locking across fork keeps a child from inheriting a table locked by a
// thread that does not exist in it.
[[gnu::constructor]] void install_Fork_Handlers()
{
    pthread_atfork([] { table_mutex.lock(); }, [] { table_mutex.unlock(); }, [] { table_mutex.unlock(); });
}

// Caller holds table_mutex for all of the table functions below.
Entry* find_Entry(int fd)
{
    for (Entry& entry : table)
        if (entry.used && entry.fd == fd)
            return &entry;
    return nullptr;
}

void release_Line(Line_Record& line, pid_t owner)
{
    uint32_t holder = static_cast<uint32_t>(owner);
    if (load(line.holder_pid) != holder)
        return;
    store(line.requested, uint8_t{0});
    store(line.output, uint8_t{0});
    store(line.event_flags, uint8_t{0});
    store_Label(line, "");
    __atomic_compare_exchange_n(&line.holder_pid, &holder, 0u, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

void drop_Entry(Entry& entry)
{
    if (entry.kind != CHIP && entry.owner == getpid())
        for (uint32_t i = 0; i < entry.num_lines; ++i)
            release_Line(entry.chip->lines[entry.offsets[i]], entry.owner);
    unmap_Chip(entry.chip);
    entry.used = false;
    set_Mark(entry.fd, false);
    used_entries.fetch_sub(1, std::memory_order_release);
}

Entry& add_Entry(int fd, Kind kind, Chip_File* chip)
{
    // The number was ours once and got closed where we could not see it.
    if (Entry* stale = find_Entry(fd))
        drop_Entry(*stale);
    for (Entry& entry : table) {
        if (entry.used)
            continue;
        entry = Entry{};
        entry.used = true;
        entry.kind = kind;
        entry.fd = fd;
        entry.owner = getpid();
        entry.chip = chip;
        set_Mark(fd, true);
        used_entries.fetch_add(1, std::memory_order_release);
        return entry;
    }
    fail("more than %d simulated descriptors", max_entries);
}

int fail_With(int error)
{
    errno = error;
    return -1;
}

// "gpiochipN" when path is exactly /dev/gpiochipN, else null.
const char* chip_Name(const char* path)
{
    static constexpr char prefix[] = "/dev/gpiochip";
    if (path == nullptr || strncmp(path, prefix, sizeof prefix - 1) != 0)
        return nullptr;
    const char* digits = path + sizeof prefix - 1;
    if (*digits == '\0')
        return nullptr;
    for (const char* c = digits; *c != '\0'; ++c)
        if (*c < '0' || *c > '9')
            return nullptr;
    return path + strlen("/dev/");
}

int open_Chip(const char* dir, const char* name, int flags)
{
    char path[4096];
    if (snprintf(path, sizeof path, "%s/%s", dir, name) >= static_cast<int>(sizeof path))
        return fail_With(ENAMETOOLONG);
    // The device is always read-write for its requests; only close-on-exec
    // is the caller's choice.
    const int fd = next_Open(path, O_RDWR | (flags & O_CLOEXEC));
    if (fd < 0)
        return -1;
    Chip_File* chip = map_Chip(fd);
    if (chip == nullptr)
        fail("%s is not a chip file", path);

    const std::lock_guard<std::mutex> lock(table_mutex);
    Entry& entry = add_Entry(fd, CHIP, chip);
    entry.writable = (flags & O_ACCMODE) != O_RDONLY;
    snprintf(entry.name, sizeof entry.name, "%s", name);
    entry.num_lines = load(chip->num_lines);
    return fd;
}

// Redirects the open of a chip device while the directory variable is set;
// pass() opens anything else as the caller asked.
template <typename Pass>
int open_Path(const char* path, int flags, Pass pass)
{
    const char* name = chip_Name(path);
    const char* dir = name != nullptr ? getenv(dir_env) : nullptr;
    return dir != nullptr ? open_Chip(dir, name, flags) : pass();
}

bool needs_Mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// Takes every line for owner, or none of them (EBUSY).
bool claim_Lines(Chip_File& chip, const uint32_t* offsets, uint32_t count, pid_t owner)
{
    for (uint32_t i = 0; i < count; ++i) {
        Line_Record& line = chip.lines[offsets[i]];
        uint32_t holder = load(line.holder_pid);
        const bool free = holder == 0 || !is_Alive(holder);
        if (!free || !__atomic_compare_exchange_n(&line.holder_pid, &holder, static_cast<uint32_t>(owner),
                                                  false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            for (uint32_t j = 0; j < i; ++j)
                release_Line(chip.lines[offsets[j]], owner);
            return false;
        }
    }
    return true;
}

// A line event's descriptor: a new event FIFO, opened for reading and
// writing so that it never reads as ended while no one drives the line.
int open_Event_Fifo(const Entry& chip_entry, uint32_t offset)
{
    const char* dir = getenv(dir_env);
    if (dir == nullptr)
        fail("%s was opened through %s, which is no longer set", chip_entry.name, dir_env);
    const std::string path = event_Path(std::string(dir) + "/" + chip_entry.name, offset);
    // Events of an earlier holder are gone with its descriptor.
    unlink(path.c_str());
    if (mkfifo(path.c_str(), 0600) != 0)
        return -1;
    return next_Open(path.c_str(), O_RDWR | O_CLOEXEC);
}

// The common end of both requests: claims the lines, applies the output
// levels and returns the new line descriptor (-1 and errno on failure).
int request_Lines(const Entry& chip_entry, Kind kind, const uint32_t* offsets, uint32_t count, bool output,
                  const uint8_t* values, uint32_t event_flags, const char* label)
{
    for (uint32_t i = 0; i < count; ++i)
        if (offsets[i] >= chip_entry.num_lines)
            return fail_With(EINVAL);

    Chip_File* chip = map_Chip(chip_entry.fd);
    if (chip == nullptr)
        fail("%s is no longer a chip file", chip_entry.name);
    const pid_t owner = getpid();
    if (!claim_Lines(*chip, offsets, count, owner)) {
        unmap_Chip(chip);
        return fail_With(EBUSY);
    }
    const int fd = kind == EVENT ? open_Event_Fifo(chip_entry, offsets[0]) : eventfd(0, EFD_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        for (uint32_t i = 0; i < count; ++i)
            release_Line(chip->lines[offsets[i]], owner);
        unmap_Chip(chip);
        return fail_With(error);
    }

    Entry& entry = add_Entry(fd, kind, chip);
    memcpy(entry.name, chip_entry.name, sizeof entry.name);
    entry.output = output;
    entry.num_lines = count;
    for (uint32_t i = 0; i < count; ++i) {
        entry.offsets[i] = offsets[i];
        Line_Record& line = chip->lines[offsets[i]];
        store(line.output, static_cast<uint8_t>(output));
        store(line.event_flags, static_cast<uint8_t>(event_flags));
        if (output)
            store(line.output_level, static_cast<uint8_t>(values[i] != 0));
        // The kernel keeps at most 31 characters and shows "?" for no label.
        store_Label(line, label[0] != '\0' ? label : "?");
        store(line.requested, uint8_t{1});
    }
    return fd;
}

constexpr uint32_t known_handle_flags = GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_OUTPUT |
                                        GPIOHANDLE_REQUEST_ACTIVE_LOW | GPIOHANDLE_REQUEST_OPEN_DRAIN |
                                        GPIOHANDLE_REQUEST_OPEN_SOURCE | GPIOHANDLE_REQUEST_BIAS_PULL_UP |
                                        GPIOHANDLE_REQUEST_BIAS_PULL_DOWN | GPIOHANDLE_REQUEST_BIAS_DISABLE;
constexpr uint32_t simulated_handle_flags = GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_OUTPUT;

void copy_Label(const char (&from)[GPIO_MAX_NAME_SIZE], char (&to)[GPIO_MAX_NAME_SIZE])
{
    memcpy(to, from, sizeof to);
    to[sizeof to - 1] = '\0';
}

int request_Handle(const Entry& chip_entry, gpiohandle_request& request)
{
    const uint32_t flags = request.flags;
    if (request.lines == 0 || request.lines > GPIOHANDLES_MAX)
        return fail_With(EINVAL);
    if ((flags & ~known_handle_flags) != 0 ||
        ((flags & GPIOHANDLE_REQUEST_INPUT) != 0 && (flags & GPIOHANDLE_REQUEST_OUTPUT) != 0))
        return fail_With(EINVAL);
    if ((flags & ~simulated_handle_flags) != 0)
        fail("line flags 0x%x are not simulated", flags);

    char label[GPIO_MAX_NAME_SIZE];
    copy_Label(request.consumer_label, label);
    const bool output = (flags & GPIOHANDLE_REQUEST_OUTPUT) != 0;
    const int fd = request_Lines(chip_entry, HANDLE, request.lineoffsets, request.lines, output,
                                 request.default_values, 0, label);
    if (fd < 0)
        return -1;
    request.fd = fd;
    return 0;
}

int request_Event(const Entry& chip_entry, gpioevent_request& request)
{
    const uint32_t flags = request.handleflags;
    if (request.lineoffset >= chip_entry.num_lines)
        return fail_With(EINVAL);
    // Events are for inputs only.
    if ((flags & ~known_handle_flags) != 0 || (request.eventflags & ~GPIOEVENT_REQUEST_BOTH_EDGES) != 0 ||
        (flags &
         (GPIOHANDLE_REQUEST_OUTPUT | GPIOHANDLE_REQUEST_OPEN_DRAIN | GPIOHANDLE_REQUEST_OPEN_SOURCE)) != 0)
        return fail_With(EINVAL);
    if ((flags & ~GPIOHANDLE_REQUEST_INPUT) != 0)
        fail("line flags 0x%x are not simulated", flags);

    char label[GPIO_MAX_NAME_SIZE];
    copy_Label(request.consumer_label, label);
    const int fd =
        request_Lines(chip_entry, EVENT, &request.lineoffset, 1, false, nullptr, request.eventflags, label);
    if (fd < 0)
        return -1;
    request.fd = fd;
    return 0;
}

int get_Chip_Info(const Entry& entry, gpiochip_info& info)
{
    info = gpiochip_info{};
    snprintf(info.name, sizeof info.name, "%s", entry.name);
    snprintf(info.label, sizeof info.label, "%s", "orvel simulated chip");
    info.lines = entry.num_lines;
    return 0;
}

int get_Values(const Entry& entry, gpiohandle_data& data)
{
    data = gpiohandle_data{};
    for (uint32_t i = 0; i < entry.num_lines; ++i)
        data.values[i] = get_Level(entry.chip->lines[entry.offsets[i]]);
    return 0;
}

int set_Values(const Entry& entry, const gpiohandle_data& data)
{
    if (!entry.output)
        return fail_With(EPERM);
    for (uint32_t i = 0; i < entry.num_lines; ++i)
        store(entry.chip->lines[entry.offsets[i]].output_level, static_cast<uint8_t>(data.values[i] != 0));
    return 0;
}

// Answers a request on a simulated descriptor as the kernel would.
int answer_Ioctl(const Entry& entry, unsigned long request, void* arg)
{
    switch (request) {
    case FIOCLEX:
    case FIONCLEX:
    case FIONBIO:
    case FIOASYNC:
        return next_Ioctl(entry.fd, request, arg); // the kernel handles these for any file
    default:
        break;
    }
    if (arg == nullptr)
        return fail_With(EFAULT);
    switch (request) {
    case GPIO_GET_CHIPINFO_IOCTL:
        return entry.kind == CHIP ? get_Chip_Info(entry, *static_cast<gpiochip_info*>(arg))
                                  : fail_With(EINVAL);
    case GPIO_GET_LINEHANDLE_IOCTL:
        return entry.kind == CHIP ? request_Handle(entry, *static_cast<gpiohandle_request*>(arg))
                                  : fail_With(EINVAL);
    case GPIO_GET_LINEEVENT_IOCTL:
        return entry.kind == CHIP ? request_Event(entry, *static_cast<gpioevent_request*>(arg))
                                  : fail_With(EINVAL);
    case GPIOHANDLE_GET_LINE_VALUES_IOCTL:
        return entry.kind != CHIP ? get_Values(entry, *static_cast<gpiohandle_data*>(arg))
                                  : fail_With(EINVAL);
    case GPIOHANDLE_SET_LINE_VALUES_IOCTL:
        return entry.kind == HANDLE ? set_Values(entry, *static_cast<const gpiohandle_data*>(arg))
                                    : fail_With(EINVAL);
    default:
        fail("unexpected ioctl request 0x%lx on simulated descriptor %d", request, entry.fd);
    }
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = needs_Mode(flags) ? va_arg(args, mode_t) : 0;
    va_end(args);
    return open_Path(path, flags, [&] {
        static const auto next = NEXT(open);
        return next(path, flags, mode);
    });
}

int openat(int dir_fd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = needs_Mode(flags) ? va_arg(args, mode_t) : 0;
    va_end(args);
    return open_Path(path, flags, [&] {
        static const auto next = NEXT(openat);
        return next(dir_fd, path, flags, mode);
    });
}

// Large files need nothing different on a 64-bit libc.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));
int openat64(int dir_fd, const char* path, int flags, ...) __attribute__((alias("openat")));

int close(int fd)
{
    if (may_Be_Simulated(fd)) {
        const std::lock_guard<std::mutex> lock(table_mutex);
        if (Entry* entry = find_Entry(fd)) {
            // Released before the number can be reused by another thread.
            drop_Entry(*entry);
            return next_Close(fd);
        }
    }
    return next_Close(fd);
}

// A line event gives whole records and refuses a buffer too small for one;
// a line handle cannot be read.
ssize_t read(int fd, void* buffer, size_t count)
{
    if (may_Be_Simulated(fd)) {
        int kind = -1;
        {
            const std::lock_guard<std::mutex> lock(table_mutex);
            if (const Entry* entry = find_Entry(fd))
                kind = entry->kind;
        }
        // Read unlocked: a blocking read waits for the next edge.
        if (kind == HANDLE || (kind == EVENT && count < sizeof(gpioevent_data)))
            return fail_With(EINVAL);
        if (kind == EVENT)
            return next_Read(fd, buffer, count - count % sizeof(gpioevent_data));
    }
    return next_Read(fd, buffer, count);
}

// Nothing is written to the kernel's descriptors: line handles and events
// are read-only, and a chip has no write of its own.
ssize_t write(int fd, const void* buffer, size_t count)
{
    if (may_Be_Simulated(fd)) {
        const std::lock_guard<std::mutex> lock(table_mutex);
        if (const Entry* entry = find_Entry(fd))
            return fail_With(entry->kind == CHIP && entry->writable ? EINVAL : EBADF);
    }
    return next_Write(fd, buffer, count);
}

int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (may_Be_Simulated(fd)) {
        const std::lock_guard<std::mutex> lock(table_mutex);
        if (const Entry* entry = find_Entry(fd))
            return answer_Ioctl(*entry, request, arg);
    }
    return next_Ioctl(fd, request, arg);
}

} // extern "C"
