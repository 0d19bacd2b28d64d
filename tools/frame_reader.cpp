#include "frame_reader.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "BMC_data_protocol_read_write.h"

using namespace BMC;

namespace {

// No frame is longer, and an empty pipe takes this much in one write.
constexpr size_t max_frame_length = 255;

} // namespace

bool Frame_Reader::init()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    pipe_read.reset(fds[0]);
    pipe_write.reset(fds[1]);
    return true;
}

void Frame_Reader::add_Bytes(const uint8_t* bytes, size_t count)
{
    buffer.insert(buffer.end(), bytes, bytes + count);
}

bool Frame_Reader::get_Frame(Packet* packet)
{
    size_t consumed = 0;
    if (buffer.empty() || read_Front(packet, &consumed) != 0)
        return false;
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(consumed));
    return true;
}

uint8_t Frame_Reader::get_Cut_Frame(std::vector<uint8_t>* bytes)
{
    Packet packet;
    size_t consumed = 0;
    const uint8_t result = read_Front(&packet, &consumed);
    bytes->swap(buffer);
    buffer.clear();
    return result;
}

// Reads the frame at the front of the buffer; *consumed is how many bytes
// the reader took. The pipe is empty again afterwards.
uint8_t Frame_Reader::read_Front(Packet* packet, size_t* consumed)
{
    const size_t offered = std::min(buffer.size(), max_frame_length);
    if (write(pipe_write.get(), buffer.data(), offered) != static_cast<ssize_t>(offered))
        return 1;
    const uint8_t result = get_Packet_Read(pipe_read.get(), packet);
    int left = 0;
    ioctl(pipe_read.get(), FIONREAD, &left);
    uint8_t rest[max_frame_length];
    const ssize_t drained = left > 0 ? read(pipe_read.get(), rest, static_cast<size_t>(left)) : 0;
    *consumed = offered - static_cast<size_t>(std::max<ssize_t>(drained, 0));
    return result;
}
