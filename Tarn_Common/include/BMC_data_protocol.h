/*
 * Defines the packet exchanged with the BMC: its header layout, the values its fields take, and
 * the functions that build and inspect it. Two control bytes pack several fields each, split by
 * the masks below, while address and subaddress have a byte of their own. A Packet owns its data
 * block, and its length byte has to agree with that block, so changes belong in the builders
 * rather than in direct writes to the fields.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace BMC {

// Three bytes end after packet_control2, so a header this short has no address or subaddress.
constexpr uint8_t packet_ping_header_length = 3;
constexpr uint8_t packet_header_length = 5;
// 5 header bytes and 250 of data make 255, the most the one-byte packet_length can hold.
constexpr uint8_t max_packet_data_length = 250;

// The flag is the top bit and the node takes the lower seven: 131 is the broadcast flag plus node
// 3.
enum PACKET_CONTROL1 : uint8_t {
    PACKET_BROADCAST_FLAG = 128,
    PACKET_NODE_ID_MASK = 127,
};

// Bit 7 is the flag, bits 3 to 6 the data type and bits 0 to 2 the packet type. A data type fits
// its mask once shifted left by 3: STRING (10) becomes 80, and with READ_RESPONSE (4) the byte is
// 84, or 212 with the flag set.
enum PACKET_CONTROL2 : uint8_t {
    PACKET_RESPONSE_REQUIRE_FLAG = 128,
    PACKET_DATA_TYPE_MASK = 120,
    PACKET_TYPE_MASK = 7,
};

// PEC_n has the value n because the enumerators count up from BMC = 0. Inserting one in the middle
// would renumber all that follow it.
enum NODE_ID : uint8_t {
    BMC = 0,
    PEC_1,
    PEC_2,
    PEC_3,
    PEC_4,
    PEC_5,
    PEC_6,
    PEC_7,
    PEC_8,
    PEC_9,
    PEC_10,
    PEC_11,
    PEC_12,
    PEC_13,
    PEC_14,
    PEC_15,
    PEC_16,
    PEC_17,
    PEC_18,
    PEC_19,
    PEC_20,
    PEC_21,
    PEC_22,
    PEC_23,
    PEC_24,
    PEC_25,
    PEC_26,
    PEC_27,
    PEC_28,
    PEC_29,
    PEC_30,
    PEC_31,
    PEC_32,
};

enum ADDRESS : uint8_t {
    DESCRIPTION = 0,
    HOTSWAP = 1,
    POWER = 2,
    PSU = 3,
    FAN = 4,
    STATUS = 5,
    BRIDGE1 = 6,
    BRIDGE2 = 7,
    BRIDGE3 = 8,
    BRIDGE4 = 9,
    BRIDGE5 = 10,
    BRIDGE6 = 11,
    BRIDGE7 = 12,
    BRIDGE8 = 13,
    NETWORK = 14,
    BOOT = 15,
    DISPLAY = 16,
    USER_MANAGEMENT = 17,
};

// Limited to 0 to 7 by its three-bit mask, which leaves only 7 unused. Each response is its
// request plus 1.
enum PACKET_TYPE : uint8_t {
    ERROR = 0,
    PING = 1,
    PING_RESPONSE = 2,
    READ = 3,
    READ_RESPONSE = 4,
    WRITE = 5,
    WRITE_RESPONSE = 6,
};

// The four-bit field has room for 0 to 15, so a byte off the wire can carry 11 to 15, which have
// no enumerator here.
enum DATA_TYPE : uint8_t {
    UINT8 = 0,
    INT8 = 1,
    UINT16 = 2,
    INT16 = 3,
    UINT32 = 4,
    INT32 = 5,
    UINT64 = 6,
    INT64 = 7,
    FLOAT = 8,
    DOUBLE = 9,
    STRING = 10,
};

enum SUBADDRESS_DESCRIPTION : uint8_t {
    SUBADDRESS_DESCRIPTION_PROCUCT_NAME = 0,
    SUBADDRESS_DESCRIPTION_VERSION = 1,
    SUBADDRESS_DESCRIPTION_IP_ADDRESS = 2,
    SUBADDRESS_DESCRIPTION_SERIAL_NUMBER = 3,
    SUBADDRESS_DESCRIPTION_MANAGER_EMAIL_ADDRESS = 4,
    SUBADDRESS_DESCRIPTION_OS = 5,
    SUBADDRESS_DESCRIPTION_INFORMATION = 6,
    SUBADDRESS_DESCRIPTION_LOCATION = 7,
    SUBADDRESS_DESCRIPTION_MEMO = 8,
    SUBADDRESS_DESCRIPTION_DISK_COUNT = 9,
    SUBADDRESS_DESCRIPTION_DISK_NAME = 10,
    SUBADDRESS_DESCRIPTION_DISK_SIZE = 11,
    SUBADDRESS_DESCRIPTION_CPU_COUNT = 12,
    SUBADDRESS_DESCRIPTION_CPU_MENUFACTURER_NAME = 13,
    SUBADDRESS_DESCRIPTION_CPU_PRUDCUT_NAME = 14,
    SUBADDRESS_DESCRIPTION_CPU_SERIAL_NUMBER = 15,
    SUBADDRESS_DESCRIPTION_CPU_SPEED = 16,
    SUBADDRESS_DESCRIPTION_CPU_CORE_COUNT = 17,
    SUBADDRESS_DESCRIPTION_MEMORY_COUNT = 18,
    SUBADDRESS_DESCRIPTION_MEMORY_SIZE = 19,
    SUBADDRESS_DESCRIPTION_MEMORY_SLOT = 20,
    SUBADDRESS_DESCRIPTION_MEMORY_TYPE = 21,
    SUBADDRESS_DESCRIPTION_MEMORY_MENUFACTURER = 22,
    SUBADDRESS_DESCRIPTION_MEMORY_SPEED = 23,
    SUBADDRESS_DESCRIPTION_MEMORY_SERIAL_NUMBER = 24,
    SUBADDRESS_DESCRIPTION_MEMORY_PART_NUMBER = 25,
    SUBADDRESS_DESCRIPTION_HARDWARE_VERSION = 26,
};

enum _SUBADDRESS_NETWORK_MODE : uint8_t {
    SUBADDRESS_NETWORK_CONFIG_MODE_DHCP = 0,
    SUBADDRESS_NETWORK_CONFIG_MODE_STATIC = 1,
};

// One packet: the five header bytes in wire order, then an owned data block
// of exactly packet_length - 5 bytes when packet_length > 5, else none.
// Copies are made only with init_Packet(destination, source).
struct Packet {
    // Counts the header as well as the data: 9 means 5 header bytes and 4 data bytes.
    uint8_t packet_length = 0;
    uint8_t packet_control1 = 0;
    uint8_t packet_control2 = 0;
    ADDRESS address = DESCRIPTION;
    uint8_t subaddress = 0;
    // Released with delete[], so a block stored here must come from new[].
    uint8_t* data = nullptr;

    Packet() = default;
    ~Packet() { delete[] data; }
    // A memberwise copy would leave two packets deleting one block. Deleting the copy also leaves
    // the struct without a move.
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;
};

// Holds only while ADDRESS is one byte wide: a two-byte type would be aligned to offset 4 and fail
// the check.
static_assert(offsetof(Packet, packet_control1) == 1 && offsetof(Packet, packet_control2) == 2 &&
                  offsetof(Packet, address) == 3 && offsetof(Packet, subaddress) == 4,
              "the header fields must lie back to back in wire order");

// Builders. Result codes: 0 done; 1 null packet (init_Packet, init_Packet_Data)
// or a ping-type packet given data; 2 a data block that would be empty, longer
// than max_packet_data_length, or of a type without an element size.
uint8_t init_Packet(Packet* packet, NODE_ID node_id, bool broadcast, PACKET_TYPE type, bool response_require,
                    ADDRESS address, uint8_t subaddress, DATA_TYPE data_type, const void* data,
                    uint8_t data_count);
uint8_t init_Packet(Packet* packet, uint8_t packet_length);
uint8_t init_Packet(Packet* packet, const Packet& source_packet);
uint8_t init_Packet_Data(Packet* packet, uint8_t data_length);

void set_Packet_Node_ID_Broadcast(Packet* packet, NODE_ID node_id, bool broadcast);
void set_Packet_Address(Packet* packet, ADDRESS address);
void set_Packet_Subaddress(Packet* packet, uint8_t subaddress);
void set_Packet_Type(Packet* packet, PACKET_TYPE type, bool response_require);
// data_count is in elements, while the limit is in bytes: 62 four-byte values take 248 bytes and
// fit, 63 would take 252 and exceed max_packet_data_length.
uint8_t set_Packet_Data(Packet* packet, DATA_TYPE type, const void* data, uint8_t data_count);
uint8_t set_Packet_String(Packet* packet, const char* str);
void set_Packet_Data_Clear(Packet* packet);

// Inspectors.
uint8_t get_Packet_Header_Length(const Packet& packet);
uint8_t get_Packet_Data_Length(const Packet& packet);
uint8_t get_Packet_Data_Count(const Packet& packet);
NODE_ID get_Packet_Node_ID(const Packet& packet);
bool get_Packet_Broadcast(const Packet& packet);
ADDRESS get_Packet_Address(const Packet& packet);
uint8_t get_Packet_Subaddress(const Packet& packet);
PACKET_TYPE get_Packet_Type(const Packet& packet);
DATA_TYPE get_Packet_Data_Type(const Packet& packet);
bool get_Packet_Response_Require_Flag(const Packet& packet);
uint8_t get_Data_Type_Size(DATA_TYPE type);

} // namespace BMC
