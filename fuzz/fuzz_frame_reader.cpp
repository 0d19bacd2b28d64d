// Feeds the input to get_Packet_Read as a byte stream and reads frames until
// the stream ends. Every frame read must satisfy the record invariant, and
// writing it back must reproduce exactly the bytes it was read from.
//
// The stream is a memory file made once and refilled for each input: read()
// on it ends with 0 at the input's end, as on a pipe whose writer closed, for
// three calls per input instead of a pipe's six. The frames written back go
// to a second memory file, one after the other.
#include "BMC_data_protocol_read_write.h"
#include "unique_fd.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

Unique_Fd make_Memory_File(const char* name)
{
    Unique_Fd file(memfd_create(name, MFD_CLOEXEC));
    check(file.is_Valid());
    return file;
}

// The stream holds exactly the input, read from its start.
int get_Stream(const uint8_t* input, size_t size)
{
    static const Unique_Fd stream = make_Memory_File("fuzz-frames-in");
    const int fd = stream.get();
    check(pwrite(fd, input, size, 0) == static_cast<ssize_t>(size));
    check(ftruncate(fd, static_cast<off_t>(size)) == 0);
    check(lseek(fd, 0, SEEK_SET) == 0);
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    const int in = get_Stream(input, size);
    static const Unique_Fd written_back = make_Memory_File("fuzz-frames-out");
    const int out = written_back.get();
    check(lseek(out, 0, SEEK_SET) == 0);
    // The bytes of the frames read, in order: what writing back must give.
    std::vector<uint8_t> frames;
    frames.reserve(size);

    size_t offset = 0;
    for (;;) {
        BMC::Packet packet;
        const uint8_t result = get_Packet_Read(in, &packet);
        check(result <= 3);
        check((packet.data != nullptr) == (packet.packet_length > BMC::packet_header_length));
        if (result != 0) {
            // Only the end of the stream can stop a read here: before a
            // length byte (1) or inside the frame it announced (2, 3).
            if (result == 1)
                check(offset == size);
            else
                check(offset < size && offset + input[offset] > size);
            break;
        }

        // Each frame writes back as exactly its own length; the bytes are
        // compared once, at the end.
        check(offset + packet.packet_length <= size);
        check(set_Packet_Write(out, packet) == 0);
        frames.insert(frames.end(), input + offset, input + offset + packet.packet_length);
        check(lseek(out, 0, SEEK_CUR) == static_cast<off_t>(frames.size()));
        // A length byte of 0 is consumed but writes back as nothing.
        offset += packet.packet_length == 0 ? 1 : packet.packet_length;
    }

    std::vector<uint8_t> written(frames.size());
    check(pread(out, written.data(), written.size(), 0) == static_cast<ssize_t>(written.size()));
    check(written == frames);
    return 0;
}
