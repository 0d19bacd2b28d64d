// Feeds the input to get_Packet_Read as a byte stream and reads frames until
// the stream ends. Every frame read must satisfy the record invariant, and
// writing it back must reproduce exactly the bytes it was read from. Each
// input is read twice, without and with the frame bound: with every byte
// already there, the bound must change nothing.
//
// The stream lives in memory: this target defines read(), write() and poll()
// itself, and they serve two descriptor numbers no process can have open (the
// input, and the frames written back) from buffers, with the semantics of a
// pipe whose writer has closed. Any other descriptor goes to the kernel as
// usual. No system call per byte or per input leaves room for many more
// executions a second than a pipe or a memory file allows.
#include "BMC_data_protocol_read_write.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// Above any RLIMIT_NOFILE, so never a real descriptor.
constexpr int stream_fd = 1 << 30;
constexpr int written_back_fd = stream_fd + 1;

struct Memory_Stream {
    const uint8_t* input = nullptr;
    size_t size = 0;
    size_t offset = 0;
    std::vector<uint8_t> written_back;
};

Memory_Stream memory;

void check(bool condition)
{
    if (!condition)
        abort();
}

// The frames of the stream, read from its start; the result that ended them.
uint8_t read_Frames(const uint8_t* input, size_t size, int frame_timeout_ms)
{
    memory.input = input;
    memory.size = size;
    memory.offset = 0;
    memory.written_back.clear();
    // The bytes of the frames read, in order: what writing back must give.
    std::vector<uint8_t> frames;
    frames.reserve(size);

    for (;;) {
        const size_t offset = memory.offset;
        BMC::Packet packet;
        const uint8_t result = get_Packet_Read(stream_fd, &packet, frame_timeout_ms);
        check(result <= 3);
        check((packet.data != nullptr) == (packet.packet_length > BMC::packet_header_length));
        if (result != 0) {
            // Only the end of the stream can stop a read here: before a
            // length byte (1) or inside the frame it announced (2, 3).
            if (result == 1)
                check(offset == size);
            else
                check(offset < size && offset + input[offset] > size && memory.offset == size);
            check(memory.written_back == frames);
            return result;
        }

        // Each frame writes back as exactly its own length, and is all the
        // reader took: a length byte of 0 is consumed but writes back as
        // nothing.
        check(memory.offset == offset + std::max<size_t>(packet.packet_length, 1));
        check(set_Packet_Write(written_back_fd, packet) == 0);
        frames.insert(frames.end(), input + offset, input + offset + packet.packet_length);
        check(memory.written_back.size() == frames.size());
    }
}

} // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count)
{
    if (fd != stream_fd)
        return syscall(SYS_read, fd, buffer, count);
    const size_t n = std::min(count, memory.size - memory.offset);
    if (n > 0)
        memcpy(buffer, memory.input + memory.offset, n);
    memory.offset += n;
    return static_cast<ssize_t>(n);
}

extern "C" ssize_t write(int fd, const void* buffer, size_t count)
{
    if (fd != written_back_fd)
        return syscall(SYS_write, fd, buffer, count);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    memory.written_back.insert(memory.written_back.end(), bytes, bytes + count);
    return static_cast<ssize_t>(count);
}

// The stream is ready while it holds a byte, or at its end (read gives 0
// there, as a pipe does). The bound never waits: every byte is already there.
extern "C" int poll(struct pollfd* fds, nfds_t count, int timeout_ms)
{
    if (count != 1 || fds[0].fd != stream_fd) {
        timespec timeout = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
        return static_cast<int>(
            syscall(SYS_ppoll, fds, count, timeout_ms < 0 ? nullptr : &timeout, nullptr, 0));
    }
    fds[0].revents = POLLIN;
    return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    const uint8_t unbounded = read_Frames(input, size, -1);
    check(read_Frames(input, size, 1500) == unbounded);
    return 0;
}
