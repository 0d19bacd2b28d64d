#include "BMC_data_protocol_read_write.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <poll.h>
#include <unistd.h>

using namespace BMC;

namespace {

using Frame_Clock = std::chrono::steady_clock;

// Moves count bytes with read() or write(), continuing after partial
// transfers. False as soon as a call returns 0 or less; no retry, so the
// caller's serial time-out and signals end a stuck frame.
template <typename Byte, typename Transfer>
bool transfer_All(Transfer transfer, int fd, Byte* buffer, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t n = transfer(fd, buffer + done, count - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Waits until fd has a byte or the deadline has passed; bytes already waiting
// are taken even after it. A failed wait counts as no byte.
bool wait_Byte(int fd, Frame_Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Frame_Clock::now());
    pollfd ready = {fd, POLLIN, 0};
    return poll(&ready, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0))) > 0;
}

} // namespace

uint8_t get_Packet_Read(int fd, Packet* packet, int frame_timeout_ms)
{
    uint8_t header[packet_header_length] = {};
    if (!transfer_All(read, fd, header, 1))
        return 1;

    // Once the bound is over, a byte that is not already waiting ends the
    // frame as a failed read does.
    const Frame_Clock::time_point deadline = Frame_Clock::now() + std::chrono::milliseconds(frame_timeout_ms);
    auto read_In_Time = [frame_timeout_ms, deadline](int stream, uint8_t* buffer, size_t count) -> ssize_t {
        if (frame_timeout_ms >= 0 && !wait_Byte(stream, deadline))
            return 0;
        return read(stream, buffer, count);
    };

    init_Packet(packet, header[0]);
    const uint8_t header_length = get_Packet_Header_Length(*packet);
    const bool header_complete =
        header_length <= 1 || transfer_All(read_In_Time, fd, header + 1, header_length - 1);
    packet->packet_control1 = header[1];
    packet->packet_control2 = header[2];
    packet->address = static_cast<ADDRESS>(header[3]);
    packet->subaddress = header[4];
    if (!header_complete)
        return 2;

    if (!transfer_All(read_In_Time, fd, packet->data, get_Packet_Data_Length(*packet)))
        return 3;
    return 0;
}

uint8_t set_Packet_Write(int fd, const Packet& packet)
{
    const uint8_t header[packet_header_length] = {packet.packet_length, packet.packet_control1,
                                                  packet.packet_control2, packet.address, packet.subaddress};
    if (!transfer_All(write, fd, header, get_Packet_Header_Length(packet)))
        return 1;
    if (!transfer_All(write, fd, packet.data, get_Packet_Data_Length(packet)))
        return 2;
    return 0;
}
