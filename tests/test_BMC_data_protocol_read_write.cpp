/*
 * Tests reading and writing BMC frames on file descriptors, with pipes and socket pairs standing
 * for the port. Byte_Source feeds a fixed stream to get_Packet_Read, Trickle feeds one with
 * pauses, and written_Bytes collects what set_Packet_Write emits; the round-trip test joins both
 * directions. A read gives 0 for a frame, 1 when not even a length byte came, 2 when the header is
 * short and 3 when the data is. A write gives 0, 1 when the header fails or 2 when the data does.
 */
#include "BMC_data_protocol_read_write.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace BMC;
using Bytes = std::vector<uint8_t>;

namespace {

enum class Delivery { WHOLE, BYTE_BY_BYTE };

const char* name_Of(Delivery delivery) { return delivery == Delivery::WHOLE ? "whole" : "byte by byte"; }

// A stream that yields the given bytes and then ends. WHOLE: a pipe holding
// everything, so one read takes a whole frame. BYTE_BY_BYTE: a datagram-framed
// socket fed one byte per message, so every read returns exactly one byte.
class Byte_Source {
public:
    Byte_Source(const Bytes& bytes, Delivery delivery)
    {
        int fds[2];
        // The stream is written before anyone reads, so it has to fit in the pipe's buffer or the
        // constructor would block. The longest one here is 263 bytes.
        if (delivery == Delivery::WHOLE) {
            EXPECT_EQ(pipe(fds), 0);
            EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            // With the write end closed, the reader sees the end of the stream after the last byte
            // instead of waiting.
            close(fds[1]);
        } else {
            // SOCK_SEQPACKET keeps message boundaries, so a read that asks for five bytes still
            // gets one and the reader has to loop.
            EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
            // The thread has its own copy of the bytes and closes the write end itself, which ends
            // the stream.
            writer = std::thread([bytes, fd = fds[1]] {
                // Once the reader's end is closed, send fails; MSG_NOSIGNAL makes that an error
                // instead of a fatal SIGPIPE, and the loop stops.
                for (uint8_t byte : bytes)
                    if (send(fd, &byte, 1, MSG_NOSIGNAL) != 1)
                        break;
                close(fd);
            });
        }
        fd = fds[0];
    }
    ~Byte_Source()
    {
        close(fd); // unblocks the writer if the reader stopped early
        // A WHOLE source starts no thread, and joining a thread that was never started throws.
        if (writer.joinable())
            writer.join();
    }

    int fd = -1;

private:
    std::thread writer;
};

Bytes header_Of(const Packet& packet)
{
    const Bytes all = {packet.packet_length, packet.packet_control1, packet.packet_control2, packet.address,
                       packet.subaddress};
    // Cut to the fields that are in the frame, so a ping compares by three bytes and its address
    // does not matter.
    return Bytes(all.begin(), all.begin() + get_Packet_Header_Length(packet));
}

Bytes data_Of(const Packet& packet)
{
    return packet.data == nullptr ? Bytes{}
                                  : Bytes(packet.data, packet.data + get_Packet_Data_Length(packet));
}

// Everything written to a pipe by set_Packet_Write.
Bytes written_Bytes(const Packet& packet, uint8_t* result)
{
    // The frame is written in full before it is read back, which works because its 255 bytes at
    // most fit in the pipe's buffer.
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    *result = set_Packet_Write(fds[1], packet);
    // While a write end is open, the read loop below would wait for more instead of ending.
    close(fds[1]);
    Bytes bytes;
    uint8_t buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    close(fds[0]);
    return bytes;
}

TEST(Frame_Read, FramesAndResults)
{
    // Lengths 0 to 4 are accepted as frames too, and the fields they do not reach read 0. With
    // length 1 the 0x99 is left in the stream. Short frames keep the announced length and whatever
    // header bytes arrived.
    struct Case {
        const char* name;
        Bytes stream;
        uint8_t result;
        Bytes header; // fields as filled in, length byte first
        Bytes data;
    } cases[] = {
        {"ping", {0x03, 0x81, 0x01}, 0, {0x03, 0x81, 0x01, 0, 0}, {}},
        {"string write",
         {0x07, 0x00, 0x55, 0x00, 0x05, 0x41, 0x42},
         0,
         {0x07, 0x00, 0x55, 0x00, 0x05},
         {0x41, 0x42}},
        {"length 0", {0x00}, 0, {0, 0, 0, 0, 0}, {}},
        {"length 1", {0x01, 0x99}, 0, {1, 0, 0, 0, 0}, {}},
        {"length 2", {0x02, 0x99, 0x98}, 0, {2, 0x99, 0, 0, 0}, {}},
        {"length 4", {0x04, 0x01, 0x03, 0x0E, 0x77}, 0, {4, 1, 3, 14, 0}, {}},
        {"header only", {0x05, 0x00, 0x03, 0x00, 0x02}, 0, {5, 0, 3, 0, 2}, {}},
        {"short header", {0x05, 0x10, 0x20}, 2, {5, 0x10, 0x20, 0, 0}, {}},
        {"only a length", {0x09}, 2, {9, 0, 0, 0, 0}, {}},
        {"short data", {0x0A, 1, 2, 3, 4, 0xAA, 0xBB}, 3, {10, 1, 2, 3, 4}, {}},
    };
    for (Delivery delivery : {Delivery::WHOLE, Delivery::BYTE_BY_BYTE}) {
        for (const Case& c : cases) {
            const std::string name = std::string(c.name) + ", " + name_Of(delivery);
            Byte_Source source(c.stream, delivery);
            Packet packet;
            // The reused record has data and no zero header field, so each 0 expected below shows
            // that the reader reset it.
            init_Packet(&packet, PEC_9, true, WRITE, true, FAN, 3, UINT32, "olddata!", 2);
            EXPECT_EQ(get_Packet_Read(source.fd, &packet), c.result) << name;
            const Bytes header = {packet.packet_length, packet.packet_control1, packet.packet_control2,
                                  packet.address, packet.subaddress};
            EXPECT_EQ(header, c.header) << name;
            EXPECT_EQ(packet.data != nullptr, packet.packet_length > 5) << name;
            // After a failed read the block exists at its announced size but was not filled, so
            // its content is not compared.
            if (c.result == 0) {
                EXPECT_EQ(data_Of(packet), c.data) << name;
            }
        }
    }
}

TEST(Frame_Read, DecodesTheExampleFrames)
{
    // Two frames back to back: the first read must take exactly three bytes, or the second would
    // start in the wrong place.
    Byte_Source source({0x03, 0x81, 0x01, 0x07, 0x00, 0x55, 0x00, 0x05, 0x41, 0x42}, Delivery::WHOLE);
    Packet ping;
    ASSERT_EQ(get_Packet_Read(source.fd, &ping), 0);
    EXPECT_EQ(get_Packet_Node_ID(ping), PEC_1);
    EXPECT_TRUE(get_Packet_Broadcast(ping));
    EXPECT_EQ(get_Packet_Type(ping), PING);
    EXPECT_FALSE(get_Packet_Response_Require_Flag(ping));
    EXPECT_EQ(get_Packet_Data_Type(ping), UINT8);

    Packet write;
    ASSERT_EQ(get_Packet_Read(source.fd, &write), 0);
    EXPECT_EQ(get_Packet_Node_ID(write), BMC::BMC);
    EXPECT_EQ(get_Packet_Type(write), WRITE);
    EXPECT_EQ(get_Packet_Data_Type(write), STRING);
    EXPECT_EQ(get_Packet_Address(write), DESCRIPTION);
    EXPECT_EQ(get_Packet_Subaddress(write), SUBADDRESS_DESCRIPTION_OS);
    EXPECT_EQ(get_Packet_Data_Count(write), 2);
}

TEST(Frame_Read, EmptyStreamLeavesRecordUntouched)
{
    for (Delivery delivery : {Delivery::WHOLE, Delivery::BYTE_BY_BYTE}) {
        Byte_Source source({}, delivery);
        Packet packet;
        init_Packet(&packet, PEC_9, true, WRITE, true, FAN, 3, STRING, "kept", 4);
        // Kept to show that the block is the very same one, not a new block with equal content.
        uint8_t* const data = packet.data;
        EXPECT_EQ(get_Packet_Read(source.fd, &packet), 1) << name_Of(delivery);
        EXPECT_EQ(packet.packet_length, 9);
        EXPECT_EQ(packet.packet_control1, 0x89);
        EXPECT_EQ(packet.data, data);
        EXPECT_EQ(data_Of(packet), (Bytes{'k', 'e', 'p', 't'}));
    }
    Packet packet;
    EXPECT_EQ(get_Packet_Read(-1, &packet), 1) << "a failing read is no frame";
}

// A broken frame loses its bytes; the next read starts at the next byte.
TEST(Frame_Read, FramesFollowEachOther)
{
    // A ping that requires a response (0x81 is the flag plus PING), then the longest possible
    // frame, then a header-only READ.
    Bytes stream = {0x03, 0x00, 0x81};
    Bytes big = {255, 0x00, 0x05, 0x00, 0x08};
    for (int i = 0; i < 250; ++i)
        big.push_back(static_cast<uint8_t>(i));
    stream.insert(stream.end(), big.begin(), big.end());
    stream.insert(stream.end(), {0x05, 0x00, 0x03, 0x00, 0x02});

    for (Delivery delivery : {Delivery::WHOLE, Delivery::BYTE_BY_BYTE}) {
        Byte_Source source(stream, delivery);
        // One record takes all three frames, so it grows from 3 to 255 bytes and shrinks to 5.
        Packet packet;
        ASSERT_EQ(get_Packet_Read(source.fd, &packet), 0);
        EXPECT_EQ(get_Packet_Type(packet), PING);
        EXPECT_TRUE(get_Packet_Response_Require_Flag(packet));
        ASSERT_EQ(get_Packet_Read(source.fd, &packet), 0);
        EXPECT_EQ(packet.packet_length, 255);
        EXPECT_EQ(data_Of(packet), Bytes(big.begin() + 5, big.end()));
        ASSERT_EQ(get_Packet_Read(source.fd, &packet), 0);
        EXPECT_EQ(get_Packet_Type(packet), READ);
        EXPECT_EQ(get_Packet_Read(source.fd, &packet), 1) << "the stream has ended";
    }
}

// A pipe fed by a writer that sleeps before each chunk, as a noisy line or a
// stuttering peer would feed the port. The stream ends after the last chunk.
class Trickle {
public:
    struct Chunk {
        std::chrono::milliseconds delay;
        Bytes bytes;
    };

    explicit Trickle(std::vector<Chunk> chunks)
    {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        fd = fds[0];
        writer = std::thread([chunks = std::move(chunks), write_fd = fds[1]] {
            for (const Chunk& chunk : chunks) {
                std::this_thread::sleep_for(chunk.delay);
                EXPECT_EQ(write(write_fd, chunk.bytes.data(), chunk.bytes.size()),
                          static_cast<ssize_t>(chunk.bytes.size()));
            }
            close(write_fd);
        });
    }
    ~Trickle()
    {
        // Closing first, as Byte_Source does, would make a late write raise SIGPIPE, since plain
        // write has no flag to prevent it.
        writer.join(); // the read end stays open until every chunk is written
        close(fd);
    }

    int fd = -1;

private:
    std::thread writer;
};

// One byte per gap.
std::vector<Trickle::Chunk> byte_By_Byte(const Bytes& bytes, std::chrono::milliseconds gap)
{
    // The first byte waits for the gap as well; callers that want another start change the front
    // delay.
    std::vector<Trickle::Chunk> chunks;
    for (uint8_t byte : bytes)
        chunks.push_back({gap, {byte}});
    return chunks;
}

// A frame still short 1.5 s after its length byte is cut then, whenever its
// bytes came; the next frame, slow but complete in time, is read whole.
TEST(Frame_Read, BoundCutsAFrameThatTricklesIn)
{
    using namespace std::chrono_literals;
    const Bytes next = {0x07, 0x00, 0x55, 0x00, 0x05, 0x41, 0x42};
    // In the first row four of five header bytes are there by 1.2 s, in the second the header and
    // three of five data bytes. No pause exceeds 400 ms, so a timeout that restarted with every
    // byte would not fire at 1.5 s.
    struct Case {
        const char* name;
        std::vector<Trickle::Chunk> cut;
        uint8_t result;
    } cases[] = {
        // 255 announced, a header byte every 400 ms: one short at 1.5 s.
        {"in the header", byte_By_Byte({0xFF, 0x01, 0x02, 0x03}, 400ms), 2},
        // The header at once, then a data byte every 400 ms: two short at 1.5 s.
        {"in the data",
         {{0ms, {0x0A, 0x01, 0x02, 0x03, 0x04}}, {400ms, {0xA1}}, {400ms, {0xA2}}, {400ms, {0xA3}}},
         3},
    };
    for (const Case& c : cases) {
        // 1.5 s after the cut frame's last byte, a frame that stutters in
        // within the bound.
        std::vector<Trickle::Chunk> chunks = c.cut;
        // The length byte comes at once, so the bound starts at about the same time as the clock
        // below.
        chunks.front().delay = 0ms;
        std::vector<Trickle::Chunk> tail = byte_By_Byte(next, 150ms);
        // The last cut byte comes at 1.2 s, so the next frame starts at 2.7 s, well after the cut.
        // Its other six bytes take 6 x 150 = 900 ms, which is inside the bound.
        tail.front().delay = 1500ms;
        chunks.insert(chunks.end(), tail.begin(), tail.end());

        const auto start = std::chrono::steady_clock::now();
        Trickle trickle(chunks);
        Packet packet;
        EXPECT_EQ(get_Packet_Read(trickle.fd, &packet, 1500), c.result) << c.name;
        const auto took_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        // The 50 ms below the bound allow for rounding. The upper limit lies before 2.7 s, when a
        // timer restarted by the last byte would fire.
        EXPECT_GE(took_ms, 1450) << c.name << ": cut no earlier than the bound";
        EXPECT_LT(took_ms, 2600) << c.name << ": cut at the bound, before the next frame comes";

        ASSERT_EQ(get_Packet_Read(trickle.fd, &packet, 1500), 0) << c.name << ": the next frame";
        EXPECT_EQ(header_Of(packet), Bytes(next.begin(), next.begin() + 5)) << c.name;
        EXPECT_EQ(data_Of(packet), Bytes(next.begin() + 5, next.end())) << c.name;
        EXPECT_EQ(get_Packet_Read(trickle.fd, &packet, 1500), 1) << c.name << ": the stream has ended";
    }
}

TEST(Frame_Write, EmitsExactlyTheFrame)
{
    Packet ping;
    init_Packet(&ping, PEC_2, true, PING_RESPONSE, false, DESCRIPTION, 0, UINT8, nullptr, 0);
    Packet full;
    Bytes block(250);
    // Falling values, so that dropped or shifted bytes do not go unnoticed.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(255 - i);
    init_Packet(&full, BMC::BMC, false, WRITE, true, DESCRIPTION, 6, UINT8, block.data(), 250);
    Packet empty;

    struct Case {
        const char* name;
        // A reference, so the packets above must outlive the table.
        const Packet& packet;
        Bytes expected;
    } cases[] = {
        {"ping", ping, {0x03, 0x82, 0x02}},
        {"default record", empty, {}},
    };
    for (const Case& c : cases) {
        uint8_t result = 9;
        EXPECT_EQ(written_Bytes(c.packet, &result), c.expected) << c.name;
        EXPECT_EQ(result, 0) << c.name;
    }

    uint8_t result = 9;
    const Bytes bytes = written_Bytes(full, &result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(bytes.size(), 255u);
    // 0x85 is WRITE (5) plus the response flag; UINT8 adds nothing, as its value is 0.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 5), (Bytes{255, 0x00, 0x85, 0x00, 0x06}));
    EXPECT_EQ(Bytes(bytes.begin() + 5, bytes.end()), block);
}

TEST(Frame_Write, RoundTrips)
{
    Bytes block(250);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i);
    const double doubles[] = {1.5, -2.25, 1e300};
    // The string count of 9 is eight characters plus the terminator, which travels as data because
    // the caller counted it.
    struct Case {
        PACKET_TYPE type;
        DATA_TYPE data_type;
        const void* data;
        uint8_t count;
    } cases[] = {
        {PING, UINT8, nullptr, 0},
        {PING_RESPONSE, UINT8, nullptr, 0},
        {READ, UINT8, nullptr, 0},
        {WRITE, UINT8, block.data(), 250},
        {READ_RESPONSE, STRING, "10.0.0.2", 9},
        {WRITE, DOUBLE, doubles, 3},
        {WRITE_RESPONSE, INT16, block.data(), 1},
    };
    for (Delivery delivery : {Delivery::WHOLE, Delivery::BYTE_BY_BYTE}) {
        for (const Case& c : cases) {
            Packet sent;
            init_Packet(&sent, PEC_4, true, c.type, true, NETWORK, 2, c.data_type, c.data, c.count);
            uint8_t result = 9;
            const Bytes frame = written_Bytes(sent, &result);
            ASSERT_EQ(result, 0);
            Byte_Source source(frame, delivery);
            Packet received;
            ASSERT_EQ(get_Packet_Read(source.fd, &received), 0);
            // The pings are built with NETWORK and 2, which never reach the wire; header_Of leaves
            // them out on both sides.
            EXPECT_EQ(header_Of(received), header_Of(sent));
            EXPECT_EQ(data_Of(received), data_Of(sent));
        }
    }
}

TEST(Frame_Write, FailedWrites)
{
    // By default, writing to a pipe without a reader kills the process before any result comes
    // back. The setting lasts for the rest of the test program.
    signal(SIGPIPE, SIG_IGN);
    Packet packet;
    Bytes block(250, 0x5A);
    init_Packet(&packet, BMC::BMC, false, WRITE, false, DESCRIPTION, 0, UINT8, block.data(), 250);

    // Nobody reads: the header write fails.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    EXPECT_EQ(set_Packet_Write(fds[1], packet), 1);
    close(fds[1]);
    EXPECT_EQ(set_Packet_Write(-1, packet), 1);

    // Room for the header only: the data write fails.
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    // The kernel rounds the size up to whole pages and returns what it set, so the check stops the
    // test where 4096 is not possible.
    ASSERT_EQ(fcntl(fds[1], F_SETPIPE_SZ, 4096), 4096);
    // Leaves exactly five bytes free: the header fits, and the 250 data bytes find no room. The
    // pipe is non-blocking, so that write fails at once instead of waiting for a reader that never
    // comes.
    const Bytes filler(4096 - 5, 0);
    ASSERT_EQ(write(fds[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
    EXPECT_EQ(set_Packet_Write(fds[1], packet), 2);
    close(fds[0]);
    close(fds[1]);
}

} // namespace
