/*
 * Builds, copies and takes apart BMC packets: a length byte, two control bytes of packed bit
 * fields, an address and a subaddress, then an optional data block. The packet owns that block, so
 * functions that replace it release the old one first and bring packet_length into line. The
 * reading functions derive lengths and item counts from packet_length and the data type bits and
 * change nothing. The packet type has to be in place before data is set, because it decides
 * whether data is accepted and how long a packet without data is.
 */
#include "BMC_data_protocol.h"

#include <cstring>

namespace BMC {

namespace {

bool is_Ping_Type(uint8_t type) { return type == PING || type == PING_RESPONSE; }

// Goes by the type bits already in packet_control2, so a new type must be stored before this is
// called.
uint8_t get_Header_Only_Length(const Packet& packet)
{
    return is_Ping_Type(get_Packet_Type(packet)) ? packet_ping_header_length : packet_header_length;
}

// data must be null or a block from new[]; the null left behind makes a repeated release harmless.
void release_Data(Packet* packet)
{
    delete[] packet->data;
    packet->data = nullptr;
}

} // namespace

uint8_t init_Packet(Packet* packet, NODE_ID node_id, bool broadcast, PACKET_TYPE type, bool response_require,
                    ADDRESS address, uint8_t subaddress, DATA_TYPE data_type, const void* data,
                    uint8_t data_count)
{
    if (packet == nullptr)
        return 1;

    set_Packet_Node_ID_Broadcast(packet, node_id, broadcast);
    // Comes before the data: set_Packet_Data turns ping types away by these bits, and
    // set_Packet_Type itself drops any data the packet holds.
    set_Packet_Type(packet, type, response_require);
    set_Packet_Address(packet, address);
    set_Packet_Subaddress(packet, subaddress);
    // A packet that takes no data (ping types, count 0) is still a valid
    // header-only packet, so the data result is not passed on.
    set_Packet_Data(packet, data_type, data, data_count);
    return 0;
}

// Prepares the packet for a frame of this total length, as get_Packet_Read does once the first
// byte is in. A length of 9 gives a block of 4 bytes, left uninitialised for the caller to fill; 5
// or less gives none.
uint8_t init_Packet(Packet* packet, uint8_t packet_length)
{
    if (packet == nullptr)
        return 1;

    packet->packet_length = packet_length;
    packet->packet_control1 = 0;
    packet->packet_control2 = 0;
    packet->address = DESCRIPTION;
    packet->subaddress = 0;
    release_Data(packet);
    if (packet_length > packet_header_length)
        packet->data = new uint8_t[packet_length - packet_header_length];
    return 0;
}

uint8_t init_Packet(Packet* packet, const Packet& source_packet)
{
    if (packet == nullptr)
        return 1;
    // Preparing the destination releases its block, which would be the source's.
    if (packet == &source_packet)
        return 0;

    // With a length of 3, both control bytes are copied, while address and subaddress keep the
    // defaults set by the call below.
    const uint8_t length = source_packet.packet_length;
    init_Packet(packet, length);
    // Only the bytes that are part of the frame are copied.
    if (length >= 2)
        packet->packet_control1 = source_packet.packet_control1;
    if (length >= 3)
        packet->packet_control2 = source_packet.packet_control2;
    if (length >= 4)
        packet->address = source_packet.address;
    if (length >= 5)
        packet->subaddress = source_packet.subaddress;
    if (length > packet_header_length)
        memcpy(packet->data, source_packet.data, length - packet_header_length);
    return 0;
}

// Reserves an uninitialised block for the caller to fill and leaves the data type bits alone. A
// refused length still drops the old block, so the packet ends up header-only.
uint8_t init_Packet_Data(Packet* packet, uint8_t data_length)
{
    if (packet == nullptr)
        return 1;

    release_Data(packet);
    if (data_length == 0 || data_length > max_packet_data_length) {
        packet->packet_length = get_Header_Only_Length(*packet);
        return 2;
    }
    packet->data = new uint8_t[data_length];
    packet->packet_length = data_length + packet_header_length;
    return 0;
}

void set_Packet_Node_ID_Broadcast(Packet* packet, NODE_ID node_id, bool broadcast)
{
    packet->packet_control1 = node_id | (broadcast ? PACKET_BROADCAST_FLAG : 0);
}

void set_Packet_Address(Packet* packet, ADDRESS address) { packet->address = address; }

void set_Packet_Subaddress(Packet* packet, uint8_t subaddress) { packet->subaddress = subaddress; }

void set_Packet_Type(Packet* packet, PACKET_TYPE type, bool response_require)
{
    // The data type bits survive a change of packet type; the previous type and response flag do
    // not.
    packet->packet_control2 = (packet->packet_control2 & PACKET_DATA_TYPE_MASK) | type |
                              (response_require ? PACKET_RESPONSE_REQUIRE_FLAG : 0);
    // Must follow the line above, since the header-only length depends on the new type.
    set_Packet_Data_Clear(packet);
}

// Returns 1 for a ping type, with the packet untouched, and 2 when there is nothing to copy, the
// type has no known size or the data is too long; the packet is then header-only.
uint8_t set_Packet_Data(Packet* packet, DATA_TYPE type, const void* data, uint8_t data_count)
{
    if (is_Ping_Type(get_Packet_Type(*packet)))
        return 1;

    // Held in more than 8 bits so that oversized requests are noticed: 200 items of 4 bytes make
    // 800, not the 32 that would remain after wrapping.
    unsigned int length = data_count * get_Data_Type_Size(type);
    // An empty string travels as its single terminating zero byte.
    if (length == 0 && type == STRING && data != nullptr)
        length = 1;

    // Releases the old block before the copy, so data must not point into this packet's own data.
    set_Packet_Data_Clear(packet);
    if (length == 0 || length > max_packet_data_length)
        return 2;

    packet->data = new uint8_t[length];
    // The cast keeps the value only while max_packet_data_length plus the header fits in 8 bits.
    packet->packet_length = static_cast<uint8_t>(length + packet_header_length);
    packet->packet_control2 =
        (packet->packet_control2 & ~PACKET_DATA_TYPE_MASK) | ((type << 3) & PACKET_DATA_TYPE_MASK);
    memcpy(packet->data, data, length);
    return 0;
}

// Sends the characters without the terminator: "abc" becomes 3 data bytes, "" a single zero byte.
// str must not be null.
uint8_t set_Packet_String(Packet* packet, const char* str)
{
    const size_t length = strlen(str);
    // The count is 8 bits wide: a longer string must fail, not wrap around.
    if (length > max_packet_data_length) {
        if (is_Ping_Type(get_Packet_Type(*packet)))
            return 1;
        set_Packet_Data_Clear(packet);
        return 2;
    }
    return set_Packet_Data(packet, STRING, str, static_cast<uint8_t>(length));
}

void set_Packet_Data_Clear(Packet* packet)
{
    release_Data(packet);
    packet->packet_length = get_Header_Only_Length(*packet);
}

uint8_t get_Packet_Header_Length(const Packet& packet)
{
    // A received length can be shorter than a full header; with 3, only the first 3 header bytes
    // belong to the frame.
    return packet.packet_length < packet_header_length ? packet.packet_length : packet_header_length;
}

uint8_t get_Packet_Data_Length(const Packet& packet)
{
    // Without the test, a length of 3 would wrap around to 254 data bytes.
    return packet.packet_length > packet_header_length ? packet.packet_length - packet_header_length : 0;
}

uint8_t get_Packet_Data_Count(const Packet& packet)
{
    const uint8_t size = get_Data_Type_Size(get_Packet_Data_Type(packet));
    const uint8_t length = get_Packet_Data_Length(packet);
    // A size of 0 means an unknown type and would divide by zero. Data that is no whole number of
    // items counts as none: for a 4-byte type, 8 bytes give 2 and 6 bytes give 0.
    if (length == 0 || size == 0 || length % size != 0)
        return 0;
    return length / size;
}

NODE_ID get_Packet_Node_ID(const Packet& packet)
{
    return static_cast<NODE_ID>(packet.packet_control1 & PACKET_NODE_ID_MASK);
}

bool get_Packet_Broadcast(const Packet& packet)
{
    return (packet.packet_control1 & PACKET_BROADCAST_FLAG) != 0;
}

ADDRESS get_Packet_Address(const Packet& packet) { return packet.address; }

uint8_t get_Packet_Subaddress(const Packet& packet) { return packet.subaddress; }

PACKET_TYPE get_Packet_Type(const Packet& packet)
{
    return static_cast<PACKET_TYPE>(packet.packet_control2 & PACKET_TYPE_MASK);
}

DATA_TYPE get_Packet_Data_Type(const Packet& packet)
{
    return static_cast<DATA_TYPE>((packet.packet_control2 & PACKET_DATA_TYPE_MASK) >> 3);
}

bool get_Packet_Response_Require_Flag(const Packet& packet)
{
    return (packet.packet_control2 & PACKET_RESPONSE_REQUIRE_FLAG) != 0;
}

uint8_t get_Data_Type_Size(DATA_TYPE type)
{
    // Indexed by the DATA_TYPE value, so a new type needs its size at the matching position.
    // Entries are one byte each, which makes sizeof their number; type bits beyond the table yield
    // 0.
    static const uint8_t sizes[] = {1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 1};
    return type < sizeof(sizes) ? sizes[type] : 0;
}

} // namespace BMC
