/*
 * Tests the in-memory BMC packet record with no I/O: building it, filling it, changing its type,
 * copying it and decoding its header. A frame is a length byte, two control bytes, an address and
 * a subaddress, then up to 250 data bytes; the length counts all of it, so 255 is the ceiling.
 * Most tests push a table of cases through one or two calls, then check the length and control
 * bits, and expect_Invariant checks that the data block and the length still agree. The tests
 * never free a block themselves, as the record owns it.
 */
#include "BMC_data_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace BMC;

namespace {

// A data block exists exactly when packet_length > 5.
void expect_Invariant(const Packet& packet, const std::string& where)
{
    // Compares both ways, so a stale block left on a short packet fails just like a missing block
    // on a long one.
    EXPECT_EQ(packet.data != nullptr, packet.packet_length > packet_header_length) << where;
}

std::vector<uint8_t> data_Of(const Packet& packet)
{
    // A packet without a block gives an empty vector, so callers need no null check before
    // comparing.
    if (packet.data == nullptr)
        return {};
    return std::vector<uint8_t>(packet.data, packet.data + get_Packet_Data_Length(packet));
}

// Since 7 is odd, i * 7 + 1 takes 256 different values before it repeats (1, 8, 15, ...), so a
// byte copied from the wrong offset shows up where a constant fill would hide it. Callers that try
// large counts ask for 2040 bytes, which is 255 elements of 8 bytes, so even the largest count in
// the tables describes memory that exists.
std::vector<uint8_t> counting_Bytes(size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

TEST(Packet, DefaultRecordIsEmpty)
{
    Packet packet;
    EXPECT_EQ(packet.packet_length, 0);
    EXPECT_EQ(packet.data, nullptr);
    EXPECT_EQ(get_Packet_Header_Length(packet), 0);
    EXPECT_EQ(get_Packet_Data_Length(packet), 0);
    EXPECT_EQ(get_Packet_Data_Count(packet), 0);
    // From here on, these are the values that zeroed control and address bytes decode to.
    EXPECT_EQ(get_Packet_Type(packet), ERROR);
    EXPECT_EQ(get_Packet_Node_ID(packet), BMC::BMC);
    EXPECT_EQ(get_Packet_Address(packet), DESCRIPTION);
    EXPECT_EQ(get_Packet_Data_Type(packet), UINT8);
    EXPECT_FALSE(get_Packet_Broadcast(packet));
    EXPECT_FALSE(get_Packet_Response_Require_Flag(packet));
}

TEST(Packet, GeneralBuilder)
{
    const std::vector<uint8_t> bytes = counting_Bytes(2040);
    const char abc[] = "abc";
    // Length is 5 plus count times element size: 31 doubles give 5 + 248 = 253. 63 uint32 need 5 +
    // 252 = 257, and 64 need 256 bytes of data alone, which is 0 in 8 bits, so a size kept in a
    // uint8_t would let both through. An empty string counts as one byte, its terminator.
    struct Case {
        const char* name;
        PACKET_TYPE type;
        bool response_require;
        bool broadcast;
        DATA_TYPE data_type;
        const void* data;
        uint8_t count;
        uint8_t length;
        // Type in bits 0-2, data type in bits 3-6, response flag in bit 7. The string row is WRITE
        // (5) plus STRING (10 << 3 = 0x50), so 0x55. Where no data is stored the data type bits
        // stay 0, as in the pings and the 0x05 rows.
        uint8_t control2;
    } cases[] = {
        {"ping ignores data", PING, true, true, STRING, abc, 3, 3, 0x81},
        {"ping response", PING_RESPONSE, false, false, UINT8, bytes.data(), 4, 3, 0x02},
        {"count 0 is header-only", WRITE, false, false, UINT32, bytes.data(), 0, 5, 0x05},
        {"string", WRITE, false, false, STRING, abc, 4, 9, 0x55},
        {"empty string sends one byte", READ_RESPONSE, false, false, STRING, "", 0, 6, 0x54},
        {"null string stays header-only", WRITE, false, false, STRING, nullptr, 0, 5, 0x05},
        {"250 bytes fill the frame", WRITE, true, false, UINT8, bytes.data(), 250, 255, 0x85},
        {"251 bytes do not fit", WRITE, false, false, UINT8, bytes.data(), 251, 5, 0x05},
        {"63 uint32 do not fit", WRITE, false, false, UINT32, bytes.data(), 63, 5, 0x05},
        {"64 uint32 do not fit", WRITE, false, false, UINT32, bytes.data(), 64, 5, 0x05},
        {"31 doubles fit", WRITE, false, false, DOUBLE, bytes.data(), 31, 253, 0x4D},
        {"62 uint32 fit", READ, false, false, UINT32, bytes.data(), 62, 253, 0x23},
        {"int16", WRITE_RESPONSE, false, true, INT16, bytes.data(), 3, 11, 0x1E},
        {"type without size", WRITE, false, false, static_cast<DATA_TYPE>(11), bytes.data(), 5, 5, 0x05},
        {"unnamed packet type 7", static_cast<PACKET_TYPE>(7), false, false, UINT8, bytes.data(), 1, 6, 0x07},
    };
    for (const Case& c : cases) {
        Packet packet;
        // The result is 0 even for rows whose data is refused: the builder then leaves a valid
        // header-only packet, and the length is what tells the caller that the data did not go in.
        EXPECT_EQ(init_Packet(&packet, PEC_3, c.broadcast, c.type, c.response_require, STATUS,
                              SUBADDRESS_DESCRIPTION_DISK_SIZE, c.data_type, c.data, c.count),
                  0)
            << c.name;
        expect_Invariant(packet, c.name);
        EXPECT_EQ(packet.packet_length, c.length) << c.name;
        // PEC_3 is node 3 in the low seven bits, and broadcast is bit 7, so the byte is 0x83 or
        // 0x03.
        EXPECT_EQ(packet.packet_control1, 3 | (c.broadcast ? 0x80 : 0)) << c.name;
        EXPECT_EQ(packet.packet_control2, c.control2) << c.name;
        EXPECT_EQ(packet.address, STATUS) << c.name;
        EXPECT_EQ(packet.subaddress, SUBADDRESS_DESCRIPTION_DISK_SIZE) << c.name;
        // Header-only rows have no block to compare, and the null string row has no source either.
        if (packet.packet_length > 5) {
            EXPECT_EQ(memcmp(packet.data, c.data, packet.packet_length - 5u), 0) << c.name;
        }
    }
    EXPECT_EQ(init_Packet(nullptr, BMC::BMC, false, PING, false, DESCRIPTION, 0, UINT8, nullptr, 0), 1);
}

// Each row starts from a WRITE packet that already holds two UINT16 elements.
TEST(Packet, SetDataResultsLengthsAndDataType)
{
    const std::vector<uint8_t> bytes = counting_Bytes(2040);
    // Result 0 means the data was stored, 2 that it was unusable: too long, empty, null or of a
    // type without a size. A refused call still drops the two old elements, so the length falls
    // from 9 to 5, but the data type stays UINT16. The 255 doubles are 2040 bytes, which is 248 in
    // 8 bits and would look like a fitting size if the product were cut before the check.
    struct Case {
        const char* name;
        PACKET_TYPE start_type;
        DATA_TYPE type;
        const void* data;
        uint8_t count;
        uint8_t result;
        uint8_t length;
        DATA_TYPE data_type_after;
        uint8_t data_count;
    } cases[] = {
        {"250 uint8", WRITE, UINT8, bytes.data(), 250, 0, 255, UINT8, 250},
        {"251 uint8", WRITE, UINT8, bytes.data(), 251, 2, 5, UINT16, 0},
        {"63 uint32", WRITE, UINT32, bytes.data(), 63, 2, 5, UINT16, 0},
        {"64 uint32", WRITE, UINT32, bytes.data(), 64, 2, 5, UINT16, 0},
        {"255 doubles", WRITE, DOUBLE, bytes.data(), 255, 2, 5, UINT16, 0},
        {"31 doubles", WRITE, DOUBLE, bytes.data(), 31, 0, 253, DOUBLE, 31},
        {"one float", READ, FLOAT, bytes.data(), 1, 0, 9, FLOAT, 1},
        {"count 0", WRITE, INT64, bytes.data(), 0, 2, 5, UINT16, 0},
        {"data type 11", WRITE, static_cast<DATA_TYPE>(11), bytes.data(), 5, 2, 5, UINT16, 0},
        {"data type 15", WRITE, static_cast<DATA_TYPE>(15), bytes.data(), 5, 2, 5, UINT16, 0},
        {"empty string", WRITE, STRING, "", 0, 0, 6, STRING, 1},
        {"null string", WRITE, STRING, nullptr, 0, 2, 5, UINT16, 0},
    };
    for (const Case& c : cases) {
        Packet packet;
        const uint16_t old_data[] = {0x1234, 0x5678};
        init_Packet(&packet, PEC_1, false, c.start_type, false, POWER, 1, UINT16, old_data, 2);
        // Two UINT16 elements make 5 + 4 = 9. If the row did not start with data, a length of 5
        // afterwards would not show that the old block was dropped.
        ASSERT_EQ(packet.packet_length, 9) << c.name;

        EXPECT_EQ(set_Packet_Data(&packet, c.type, c.data, c.count), c.result) << c.name;
        expect_Invariant(packet, c.name);
        EXPECT_EQ(packet.packet_length, c.length) << c.name;
        EXPECT_EQ(get_Packet_Data_Type(packet), c.data_type_after) << c.name;
        EXPECT_EQ(get_Packet_Data_Count(packet), c.data_count) << c.name;
        EXPECT_EQ(get_Packet_Type(packet), c.start_type) << c.name;
        // After a refusal the block is null, so there is nothing to compare.
        if (c.result == 0) {
            EXPECT_EQ(memcmp(packet.data, c.data, c.length - 5u), 0) << c.name;
        }
    }
}

// The packet type is judged before the data: the 300-character text, which gives 2 on a WRITE
// packet, gives 1 here. Nothing changes on refusal, neither the three-byte length nor the data
// type and response bits.
TEST(Packet, PingTypesRefuseData)
{
    for (PACKET_TYPE type : {PING, PING_RESPONSE}) {
        Packet packet;
        init_Packet(&packet, BMC::BMC, false, type, true, DESCRIPTION, 0, UINT8, nullptr, 0);
        const uint8_t control2 = packet.packet_control2;
        const std::string long_text(300, 'a');
        EXPECT_EQ(set_Packet_Data(&packet, UINT8, "xy", 2), 1);
        EXPECT_EQ(set_Packet_String(&packet, "xy"), 1);
        EXPECT_EQ(set_Packet_String(&packet, long_text.c_str()), 1);
        EXPECT_EQ(packet.packet_length, 3);
        EXPECT_EQ(packet.packet_control2, control2);
        expect_Invariant(packet, "ping");
    }
}

TEST(Packet, SetString)
{
    // 250 characters fill the frame; 251 would need 256 bytes. Lengths 0 and 1 both give 6,
    // because an empty string is sent as its one terminator byte.
    struct Case {
        size_t length;
        uint8_t result;
        uint8_t packet_length;
    } cases[] = {{0, 0, 6},     {1, 0, 6},   {3, 0, 8},   {249, 0, 254},
                 {250, 0, 255}, {251, 2, 5}, {300, 2, 5}, {261, 2, 5} /* 261 wraps to 5 in 8 bits */};
    for (const Case& c : cases) {
        const std::string text(c.length, 'q');
        Packet packet;
        // Starts with one UINT32 in place, so every row has an old block to replace or drop, and a
        // data type that a failed call must keep.
        init_Packet(&packet, BMC::BMC, false, WRITE, false, DESCRIPTION, 0, UINT32, "abcd", 1);
        EXPECT_EQ(set_Packet_String(&packet, text.c_str()), c.result) << c.length;
        EXPECT_EQ(packet.packet_length, c.packet_length) << c.length;
        expect_Invariant(packet, std::to_string(c.length));
        if (c.result == 0) {
            EXPECT_EQ(get_Packet_Data_Type(packet), STRING);
            // No terminator is sent, except as the whole of an empty string.
            const std::string sent(reinterpret_cast<const char*>(packet.data), packet.packet_length - 5u);
            EXPECT_EQ(sent, c.length == 0 ? std::string(1, '\0') : text);
        } else {
            EXPECT_EQ(get_Packet_Data_Type(packet), UINT32) << "data type kept on failure";
        }
    }
}

// A new type always costs the packet its data, since the header size depends on the type: the 5 +
// 8 = 13 byte packet shrinks to 3 for the pings and to 5 for the others. Node, broadcast bit and
// data type survive, so a caller must set the type first and the data after it.
TEST(Packet, SetTypeKeepsDataTypeAndDropsData)
{
    struct Case {
        PACKET_TYPE type;
        bool response_require;
        uint8_t length;
    } cases[] = {{PING, false, 3},
                 {PING_RESPONSE, true, 3},
                 {READ, true, 5},
                 {ERROR, false, 5},
                 {WRITE_RESPONSE, false, 5}};
    for (const Case& c : cases) {
        Packet packet;
        init_Packet(&packet, PEC_32, true, WRITE, false, FAN, 9, INT32, "abcdefgh", 2);
        set_Packet_Type(&packet, c.type, c.response_require);
        expect_Invariant(packet, "set type");
        EXPECT_EQ(packet.packet_length, c.length);
        EXPECT_EQ(get_Packet_Type(packet), c.type);
        EXPECT_EQ(get_Packet_Data_Type(packet), INT32);
        EXPECT_EQ(get_Packet_Response_Require_Flag(packet), c.response_require);
        EXPECT_EQ(get_Packet_Node_ID(packet), PEC_32);
        EXPECT_TRUE(get_Packet_Broadcast(packet));
    }
}

// init_Packet_Data reserves a block of a given size without looking at the packet type, unlike
// set_Packet_Data. A ping given 10 bytes therefore becomes 5 + 10 = 15 long, as data follows a
// full five-byte header. Sizes 0 and above 250 give 2 and leave the bare header.
TEST(Packet, ClearAndInitData)
{
    struct Case {
        const char* name;
        PACKET_TYPE type;
        uint8_t data_length;
        uint8_t result;
        uint8_t length;
    } cases[] = {
        {"one byte", WRITE, 1, 0, 6},
        {"full", READ_RESPONSE, 250, 0, 255},
        {"none", WRITE, 0, 2, 5},
        {"too long", WRITE, 251, 2, 5},
        {"ping none", PING, 0, 2, 3},
        {"ping too long", PING_RESPONSE, 255, 2, 3},
        {"ping given data", PING, 10, 0, 15},
    };
    for (const Case& c : cases) {
        Packet packet;
        init_Packet(&packet, PEC_2, false, c.type, false, BOOT, 0, INT8, nullptr, 0);
        // The packet was built without data, so its data type bits are 0 and the OR sets exactly
        // FLOAT. The checks below show that neither reserving nor clearing touches them.
        packet.packet_control2 |= FLOAT << 3;
        EXPECT_EQ(init_Packet_Data(&packet, c.data_length), c.result) << c.name;
        EXPECT_EQ(packet.packet_length, c.length) << c.name;
        EXPECT_EQ(get_Packet_Data_Type(packet), FLOAT) << c.name;
        expect_Invariant(packet, c.name);

        set_Packet_Data_Clear(&packet);
        // Clearing goes back to the header size of the type, so the 15-byte ping returns to 3, not
        // 5.
        EXPECT_EQ(packet.packet_length, c.type == WRITE || c.type == READ_RESPONSE ? 5 : 3) << c.name;
        EXPECT_EQ(get_Packet_Data_Type(packet), FLOAT) << c.name;
        expect_Invariant(packet, c.name);
    }
    EXPECT_EQ(init_Packet_Data(nullptr, 4), 1);
}

TEST(Packet, PrepareForLength)
{
    // 0 to 5 must give no block, 6 is the smallest length with one (a single byte), and 255 the
    // largest.
    for (int length : {0, 1, 2, 3, 4, 5, 6, 100, 255}) {
        Packet packet;
        // Every header field starts out nonzero, so the zeros expected below can only come from
        // the second call.
        init_Packet(&packet, PEC_7, true, WRITE, true, USER_MANAGEMENT, 26, UINT8, "abc", 3);
        EXPECT_EQ(init_Packet(&packet, static_cast<uint8_t>(length)), 0);
        EXPECT_EQ(packet.packet_length, length);
        EXPECT_EQ(packet.packet_control1, 0);
        EXPECT_EQ(packet.packet_control2, 0);
        EXPECT_EQ(packet.address, DESCRIPTION);
        EXPECT_EQ(packet.subaddress, 0);
        expect_Invariant(packet, std::to_string(length));
        if (packet.data != nullptr)
            memset(packet.data, 0xAB, length - 5u); // the whole block is writable
    }
    EXPECT_EQ(init_Packet(nullptr, 5), 1);
}

TEST(Packet, DeepCopy)
{
    // A 255-byte packet: both copies own their own block.
    const std::vector<uint8_t> bytes = counting_Bytes(250);
    // On the heap so that it can be destroyed while the copy lives on.
    auto* source = new Packet;
    init_Packet(source, PEC_5, true, WRITE, true, NETWORK, 1, UINT8, bytes.data(), 250);
    Packet copy;
    // The target already holds a block, which the copy has to replace.
    init_Packet(&copy, BMC::BMC, false, READ, false, DESCRIPTION, 0, STRING, "old", 4);
    EXPECT_EQ(init_Packet(&copy, *source), 0);
    EXPECT_NE(copy.data, source->data);
    EXPECT_EQ(copy.packet_length, 255);
    EXPECT_EQ(copy.packet_control1, source->packet_control1);
    EXPECT_EQ(copy.packet_control2, source->packet_control2);
    EXPECT_EQ(copy.address, NETWORK);
    EXPECT_EQ(copy.subaddress, 1);
    delete source;
    // The source is gone by now; a copy that shared its block would be reading freed memory.
    EXPECT_EQ(data_Of(copy), bytes);

    // A copy is itself again, not a release of its own block.
    EXPECT_EQ(init_Packet(&copy, copy), 0);
    // Source and target are the same record here, so freeing the target's block before reading the
    // source would lose these bytes.
    EXPECT_EQ(data_Of(copy), bytes);

    EXPECT_EQ(init_Packet(nullptr, copy), 1);
}

TEST(Packet, CopyTakesOnlyTheFrameBytes)
{
    // Fields set in memory beyond the frame's length are not part of it.
    struct Case {
        // A field counts once the length reaches its position: control1 from 2, control2 from 3,
        // address from 4, subaddress from 5. With length 3 the copy keeps 0x85 and 0x81 but gets 0
        // for the address, although the source holds 9.
        uint8_t length;
        uint8_t control1, control2, address, subaddress;
    } cases[] = {
        {0, 0, 0, 0, 0},       {1, 0, 0, 0, 0},       {2, 0x85, 0, 0, 0},
        {3, 0x85, 0x81, 0, 0}, {4, 0x85, 0x81, 9, 0}, {5, 0x85, 0x81, 9, 12},
    };
    for (const Case& c : cases) {
        Packet source;
        source.packet_length = c.length;
        source.packet_control1 = 0x85;
        source.packet_control2 = 0x81;
        source.address = BRIDGE4;
        source.subaddress = 12;
        Packet copy;
        init_Packet(&copy, source);
        EXPECT_EQ(copy.packet_length, c.length);
        EXPECT_EQ(copy.packet_control1, c.control1) << int(c.length);
        EXPECT_EQ(copy.packet_control2, c.control2) << int(c.length);
        EXPECT_EQ(copy.address, c.address) << int(c.length);
        EXPECT_EQ(copy.subaddress, c.subaddress) << int(c.length);
        EXPECT_EQ(copy.data, nullptr);
    }

    Packet ping;
    init_Packet(&ping, PEC_1, false, PING, true, DESCRIPTION, 0, UINT8, nullptr, 0);
    // A ping ends after control2, so an address set on it is not part of the frame and the copy
    // reads 0.
    ping.address = HOTSWAP;
    ping.subaddress = 4;
    Packet copy;
    init_Packet(&copy, ping);
    EXPECT_EQ(copy.packet_length, 3);
    EXPECT_EQ(copy.address, DESCRIPTION);
    EXPECT_EQ(copy.subaddress, 0);
    EXPECT_TRUE(get_Packet_Response_Require_Flag(copy));
}

TEST(Packet, HeaderInspectors)
{
    // 0xE4 splits into the response flag (0x80), data type 12 (0x60) and type 4, READ_RESPONSE.
    // Values without a name, such as node 127 or type 7, come back as they are, so callers must be
    // ready for them.
    struct Case {
        uint8_t control1, control2;
        NODE_ID node;
        bool broadcast;
        PACKET_TYPE type;
        DATA_TYPE data_type;
        bool response_require;
    } cases[] = {
        {0x81, 0x01, PEC_1, true, PING, UINT8, false},
        {0x00, 0x55, BMC::BMC, false, WRITE, STRING, false},
        {0x7F, 0xFF, static_cast<NODE_ID>(127), false, static_cast<PACKET_TYPE>(7),
         static_cast<DATA_TYPE>(15), true},
        {0xA0, 0xE4, PEC_32, true, READ_RESPONSE, static_cast<DATA_TYPE>(12), true},
    };
    for (const Case& c : cases) {
        Packet packet;
        // The bytes are set directly, so these decoders are checked without the builders.
        packet.packet_control1 = c.control1;
        packet.packet_control2 = c.control2;
        EXPECT_EQ(get_Packet_Node_ID(packet), c.node);
        EXPECT_EQ(get_Packet_Broadcast(packet), c.broadcast);
        EXPECT_EQ(get_Packet_Type(packet), c.type);
        EXPECT_EQ(get_Packet_Data_Type(packet), c.data_type);
        EXPECT_EQ(get_Packet_Response_Require_Flag(packet), c.response_require);
    }
}

TEST(Packet, LengthsAndDataCount)
{
    // The header length is the smaller of the length and 5. The count is 0 unless the data divides
    // evenly into elements: 7 bytes of UINT16 give 0, not 3, and 250 bytes of UINT32 give 0 as
    // well. Type 12 has size 0 and must not be divided by.
    struct Case {
        uint8_t length;
        DATA_TYPE data_type;
        uint8_t header_length, data_length, data_count;
    } cases[] = {
        {0, UINT8, 0, 0, 0},
        {3, UINT8, 3, 0, 0},
        {5, UINT8, 5, 0, 0},
        {6, UINT8, 5, 1, 1},
        {12, UINT16, 5, 7, 0},
        {13, UINT16, 5, 8, 4},
        {13, INT64, 5, 8, 1},
        {255, UINT8, 5, 250, 250},
        {255, UINT32, 5, 250, 0},
        {253, DOUBLE, 5, 248, 31},
        {17, static_cast<DATA_TYPE>(12), 5, 12, 0},
    };
    for (const Case& c : cases) {
        Packet packet;
        init_Packet(&packet, c.length);
        packet.packet_control2 = static_cast<uint8_t>(c.data_type << 3);
        EXPECT_EQ(get_Packet_Header_Length(packet), c.header_length) << int(c.length);
        EXPECT_EQ(get_Packet_Data_Length(packet), c.data_length) << int(c.length);
        EXPECT_EQ(get_Packet_Data_Count(packet), c.data_count) << int(c.length);
    }
}

TEST(Packet, DataTypeSizes)
{
    // Indexed by the four-bit data type, so the table covers every value a header can carry; 11 to
    // 15 have no size.
    const uint8_t sizes[16] = {1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 1, 0, 0, 0, 0, 0};
    for (int type = 0; type < 16; ++type)
        EXPECT_EQ(get_Data_Type_Size(static_cast<DATA_TYPE>(type)), sizes[type]) << type;
    // Beyond four bits, so a lookup by plain index would run off a 16-entry table.
    EXPECT_EQ(get_Data_Type_Size(static_cast<DATA_TYPE>(255)), 0);
}

TEST(Packet, PlainSetters)
{
    Packet packet;
    set_Packet_Node_ID_Broadcast(&packet, PEC_17, true);
    // 0x80 for broadcast plus 17 (0x11). The second call must clear bit 7 again, which merely
    // OR-ing the new value in would not do.
    EXPECT_EQ(packet.packet_control1, 0x91);
    set_Packet_Node_ID_Broadcast(&packet, PEC_17, false);
    EXPECT_EQ(packet.packet_control1, 0x11);
    set_Packet_Address(&packet, DISPLAY);
    EXPECT_EQ(get_Packet_Address(packet), DISPLAY);
    set_Packet_Subaddress(&packet, 200);
    EXPECT_EQ(get_Packet_Subaddress(packet), 200);
}

} // namespace
