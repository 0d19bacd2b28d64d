// Feeds the input to get_Packet_Read as a byte stream and reads frames until
// the stream ends. Every frame read must satisfy the record invariant, and
// writing it back must reproduce exactly the bytes it was read from.
#include "BMC_data_protocol_read_write.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A pipe holds 64 KiB; larger inputs teach nothing more.
constexpr size_t max_input = 60000;

void check(bool condition)
{
    if (!condition)
        abort();
}

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { check(pipe2(fds, O_CLOEXEC) == 0); }
    ~Pipe()
    {
        close_End(0);
        close_End(1);
    }
    void close_End(int end)
    {
        if (fds[end] >= 0)
            close(fds[end]);
        fds[end] = -1;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    if (size > max_input)
        return 0;

    Pipe in;
    check(write(in.fds[1], input, size) == static_cast<ssize_t>(size));
    in.close_End(1);

    size_t offset = 0;
    for (;;) {
        BMC::Packet packet;
        const uint8_t result = get_Packet_Read(in.fds[0], &packet);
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

        // A length byte of 0 is consumed but writes back as nothing.
        const size_t consumed = packet.packet_length == 0 ? 1 : packet.packet_length;
        Pipe out;
        check(set_Packet_Write(out.fds[1], packet) == 0);
        out.close_End(1);
        uint8_t written[256];
        const ssize_t n = read(out.fds[0], written, sizeof written);
        check(n == packet.packet_length);
        check(memcmp(written, input + offset, packet.packet_length) == 0);
        offset += consumed;
    }
    return 0;
}
