/*
 * Turns frames into one line of text and command words into header values. Both directions search
 * the same name tables, so a printed name is also an accepted one. Frame rendering works outward
 * from the packet length: it decides which header fields appear, and the data is then shown as
 * quoted text, numbers or raw hex depending on type and element count. The parsers write their
 * output only on success, which lets a name lookup fall through to a number.
 */
#include "frame_text.h"

#include <charconv>
#include <cstring>
#include <strings.h>

using namespace BMC;

namespace {

// Each name comes from its enumerator, so the two cannot drift apart.
struct Value_Name {
    uint8_t value;
    const char* name;
};
// The # operator takes the argument's spelling, so VALUE_NAME(PING) becomes Value_Name { PING,
// "PING" }. Renaming an enumerator therefore changes both the output and the accepted command
// word.
#define VALUE_NAME(enumerator)                                                                               \
    Value_Name { enumerator, #enumerator }

const Value_Name packet_type_names[] = {
    VALUE_NAME(ERROR),         VALUE_NAME(PING),  VALUE_NAME(PING_RESPONSE),  VALUE_NAME(READ),
    VALUE_NAME(READ_RESPONSE), VALUE_NAME(WRITE), VALUE_NAME(WRITE_RESPONSE),
};

const Value_Name data_type_names[] = {
    VALUE_NAME(UINT8),  VALUE_NAME(INT8),   VALUE_NAME(UINT16), VALUE_NAME(INT16),
    VALUE_NAME(UINT32), VALUE_NAME(INT32),  VALUE_NAME(UINT64), VALUE_NAME(INT64),
    VALUE_NAME(FLOAT),  VALUE_NAME(DOUBLE), VALUE_NAME(STRING),
};

const Value_Name address_names[] = {
    VALUE_NAME(DESCRIPTION), VALUE_NAME(HOTSWAP),         VALUE_NAME(POWER),   VALUE_NAME(PSU),
    VALUE_NAME(FAN),         VALUE_NAME(STATUS),          VALUE_NAME(BRIDGE1), VALUE_NAME(BRIDGE2),
    VALUE_NAME(BRIDGE3),     VALUE_NAME(BRIDGE4),         VALUE_NAME(BRIDGE5), VALUE_NAME(BRIDGE6),
    VALUE_NAME(BRIDGE7),     VALUE_NAME(BRIDGE8),         VALUE_NAME(NETWORK), VALUE_NAME(BOOT),
    VALUE_NAME(DISPLAY),     VALUE_NAME(USER_MANAGEMENT),
};

// Printed without this prefix; accepted with or without it.
const char* const subaddress_prefix = "SUBADDRESS_DESCRIPTION_";
const Value_Name subaddress_names[] = {
    VALUE_NAME(SUBADDRESS_DESCRIPTION_PROCUCT_NAME),
    VALUE_NAME(SUBADDRESS_DESCRIPTION_VERSION),
    VALUE_NAME(SUBADDRESS_DESCRIPTION_IP_ADDRESS),
    VALUE_NAME(SUBADDRESS_DESCRIPTION_SERIAL_NUMBER),
    VALUE_NAME(SUBADDRESS_DESCRIPTION_MANAGER_EMAIL_ADDRESS),
    VALUE_NAME(SUBADDRESS_DESCRIPTION_OS),
    VALUE_NAME(SUBADDRESS_DESCRIPTION_INFORMATION),
    VALUE_NAME(SUBADDRESS_DESCRIPTION_LOCATION),
    VALUE_NAME(SUBADDRESS_DESCRIPTION_MEMO),
    VALUE_NAME(SUBADDRESS_DESCRIPTION_DISK_COUNT),
    VALUE_NAME(SUBADDRESS_DESCRIPTION_DISK_NAME),
    VALUE_NAME(SUBADDRESS_DESCRIPTION_DISK_SIZE),
    VALUE_NAME(SUBADDRESS_DESCRIPTION_CPU_COUNT),
    VALUE_NAME(SUBADDRESS_DESCRIPTION_CPU_MENUFACTURER_NAME),
    VALUE_NAME(SUBADDRESS_DESCRIPTION_CPU_PRUDCUT_NAME),
    VALUE_NAME(SUBADDRESS_DESCRIPTION_CPU_SERIAL_NUMBER),
    VALUE_NAME(SUBADDRESS_DESCRIPTION_CPU_SPEED),
    VALUE_NAME(SUBADDRESS_DESCRIPTION_CPU_CORE_COUNT),
    VALUE_NAME(SUBADDRESS_DESCRIPTION_MEMORY_COUNT),
    VALUE_NAME(SUBADDRESS_DESCRIPTION_MEMORY_SIZE),
    VALUE_NAME(SUBADDRESS_DESCRIPTION_MEMORY_SLOT),
    VALUE_NAME(SUBADDRESS_DESCRIPTION_MEMORY_TYPE),
    VALUE_NAME(SUBADDRESS_DESCRIPTION_MEMORY_MENUFACTURER),
    VALUE_NAME(SUBADDRESS_DESCRIPTION_MEMORY_SPEED),
    VALUE_NAME(SUBADDRESS_DESCRIPTION_MEMORY_SERIAL_NUMBER),
    VALUE_NAME(SUBADDRESS_DESCRIPTION_MEMORY_PART_NUMBER),
    VALUE_NAME(SUBADDRESS_DESCRIPTION_HARDWARE_VERSION),
};

#undef VALUE_NAME

// The upper limit for a node given as a plain number.
constexpr uint8_t node_max = PACKET_NODE_ID_MASK;
const char* const node_prefix = "PEC_";

// The name of a value, or null when it has none.
template <size_t N>
const char* find_Name(const Value_Name (&names)[N], uint8_t value)
{
    for (const Value_Name& entry : names)
        if (entry.value == value)
            return entry.name;
    return nullptr;
}

// Only a found name loses its first skip characters, so each name in the table must be at least
// that long; a number is returned whole. With the 23-character subaddress prefix skipped,
// SUBADDRESS_DESCRIPTION_OS becomes OS.
template <size_t N>
std::string get_Table_Name(const Value_Name (&names)[N], uint8_t value, size_t skip = 0)
{
    const char* const name = find_Name(names, value);
    return name == nullptr ? std::to_string(value) : name + skip;
}

// Matches the whole name, ignoring case, and leaves *value alone when nothing matches, so callers
// can try a number next.
template <size_t N>
bool get_Table_Value(const Value_Name (&names)[N], const std::string& text, uint8_t* value)
{
    for (const Value_Name& entry : names) {
        if (strcasecmp(entry.name, text.c_str()) == 0) {
            *value = entry.value;
            return true;
        }
    }
    return false;
}

// Parsed wide and limited to 255 first, so 256 is refused instead of wrapping to 0.
bool get_Byte_Number(const std::string& text, uint8_t* value)
{
    uint64_t number = 0;
    if (!get_Unsigned_Value(text, 255, &number))
        return false;
    *value = static_cast<uint8_t>(number);
    return true;
}

bool has_Prefix(const std::string& text, const char* prefix)
{
    return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

// Little-endian, the byte order of the host's frames.
uint64_t get_Little_Endian(const uint8_t* bytes, uint8_t size)
{
    // The bytes 34 12 with size 2 give 0x1234, or 4660. Bytes above size stay zero. The cast comes
    // before the shift because a plain byte would be promoted to int, too narrow for the upper
    // half of a 64-bit value.
    uint64_t value = 0;
    for (uint8_t i = 0; i < size; ++i)
        value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return value;
}

// Bits must be as wide as Float, since the copy takes sizeof value bytes from it; that is why the
// FLOAT case narrows to 32 bits first. The bits 0x41480000 print as 12.5.
template <typename Float, typename Bits>
std::string get_Float_Text(Bits bits)
{
    Float value;
    memcpy(&value, &bits, sizeof value);
    char text[64];
    // to_chars writes the shortest text that reads back as the same value and adds no terminating
    // zero, so the string is bounded by the returned pointer. 64 characters are more than a double
    // needs in this form.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// The bits arrive zero-extended, so a signed type is first narrowed to its own width to get its
// sign back: 0xFE as INT8 gives -2. Unsigned types need no cast and take the default branch.
std::string get_Element_Text(DATA_TYPE type, uint64_t bits)
{
    switch (type) {
    case INT8:
        return std::to_string(static_cast<int8_t>(bits));
    case INT16:
        return std::to_string(static_cast<int16_t>(bits));
    case INT32:
        return std::to_string(static_cast<int32_t>(bits));
    case INT64:
        return std::to_string(static_cast<int64_t>(bits));
    case FLOAT:
        return get_Float_Text<float>(static_cast<uint32_t>(bits));
    case DOUBLE:
        return get_Float_Text<double>(bits);
    default:
        return std::to_string(bits);
    }
}

// Expects a whole number of elements, which get_Data_Text checks first. UINT16 data 01 00 02 01
// prints as 1,258.
std::string get_Numbers_Text(const Packet& packet)
{
    const DATA_TYPE type = get_Packet_Data_Type(packet);
    const uint8_t size = get_Data_Type_Size(type);
    std::string text;
    for (uint8_t i = 0; i < get_Packet_Data_Count(packet); ++i) {
        if (i > 0)
            text += ',';
        text += get_Element_Text(type, get_Little_Endian(packet.data + i * size, size));
    }
    return text;
}

std::string get_Data_Text(const Packet& packet)
{
    const uint8_t length = get_Packet_Data_Length(packet);
    // A data count of 0 means a type without an element size, or a length
    // that is not a whole number of elements.
    if (get_Packet_Type(packet) > WRITE_RESPONSE || get_Packet_Data_Count(packet) == 0)
        return get_Hex_Text(packet.data, length);
    // The full length is quoted, so a terminating zero byte shows up as a trailing \0.
    if (get_Packet_Data_Type(packet) == STRING)
        return get_Quoted_Text(packet.data, length);
    return get_Numbers_Text(packet);
}

const char* get_Flag_Text(bool flag) { return flag ? "1" : "0"; }

void append_Hex_Byte(std::string* text, uint8_t byte)
{
    static const char digits[] = "0123456789abcdef";
    *text += digits[byte >> 4];
    *text += digits[byte & 0x0F];
}

} // namespace

// BMC is tested first because its id, 0, would also pass the PEC_32 comparison. Ids 1 to 32 become
// PEC_1 to PEC_32, and 33 prints as a bare number.
std::string get_Node_Name(uint8_t node_id)
{
    if (node_id == BMC::BMC)
        return "BMC";
    if (node_id <= PEC_32)
        return node_prefix + std::to_string(node_id);
    return std::to_string(node_id);
}

std::string get_Packet_Type_Name(uint8_t type) { return get_Table_Name(packet_type_names, type); }
std::string get_Data_Type_Name(uint8_t data_type) { return get_Table_Name(data_type_names, data_type); }
std::string get_Address_Name(uint8_t address) { return get_Table_Name(address_names, address); }

std::string get_Subaddress_Name(uint8_t address, uint8_t subaddress)
{
    if (address != DESCRIPTION)
        return std::to_string(subaddress);
    return get_Table_Name(subaddress_names, subaddress, strlen(subaddress_prefix));
}

// Text that starts with PEC_ must hold a number from 1 to 32 and is not retried as a plain number,
// so PEC_0 and PEC_33 are refused while 0 and 33 are accepted.
bool get_Node_Value(const std::string& text, NODE_ID* node_id)
{
    uint64_t number = 0;
    if (strcasecmp(text.c_str(), "BMC") == 0) {
        number = BMC::BMC;
    } else if (has_Prefix(text, node_prefix)) {
        if (!get_Unsigned_Value(text.substr(strlen(node_prefix)), PEC_32, &number) || number < PEC_1)
            return false;
    } else if (!get_Unsigned_Value(text, node_max, &number)) {
        return false;
    }
    *node_id = static_cast<NODE_ID>(number);
    return true;
}

bool get_Data_Type_Value(const std::string& text, DATA_TYPE* type)
{
    uint8_t value = 0;
    if (!get_Table_Value(data_type_names, text, &value))
        return false;
    *type = static_cast<DATA_TYPE>(value);
    return true;
}

bool get_Address_Value(const std::string& text, uint8_t* address)
{
    return get_Table_Value(address_names, text, address) || get_Byte_Number(text, address);
}

// Under DESCRIPTION the name is tried first, with the prefix added when it is absent. For the text
// 3 the lookup of SUBADDRESS_DESCRIPTION_3 finds nothing, and the original text is then read as a
// number.
bool get_Subaddress_Value(uint8_t address, const std::string& text, uint8_t* subaddress)
{
    if (address != DESCRIPTION)
        return get_Byte_Number(text, subaddress);
    const std::string name = has_Prefix(text, subaddress_prefix) ? text : subaddress_prefix + text;
    return get_Table_Value(subaddress_names, name, subaddress) || get_Byte_Number(text, subaddress);
}

// The whole text must be digits: from_chars takes no leading space or plus sign, and no minus sign
// for an unsigned type, while the end check refuses trailing characters as in 12a. A bare 0x is
// too short to count as hex and fails at the x. A number beyond 64 bits comes back as an error, so
// it cannot wrap below max.
bool get_Unsigned_Value(const std::string& text, uint64_t max, uint64_t* value)
{
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* const first = text.c_str() + (hex ? 2 : 0);
    const char* const last = text.c_str() + text.size();
    uint64_t number = 0;
    const auto [end, error] = std::from_chars(first, last, number, hex ? 16 : 10);
    if (first == last || end != last || error != std::errc() || number > max)
        return false;
    *value = number;
    return true;
}

// Text without a minus sign goes through the unsigned parser and may be hex; negative numbers are
// decimal only, so -0x10 stops at the x and fails. A negative number is checked against min alone,
// which requires max to be zero or more. With min -128, -128 passes and -129 does not.
bool get_Signed_Value(const std::string& text, int64_t min, int64_t max, int64_t* value)
{
    if (text.empty() || text[0] != '-') {
        uint64_t number = 0;
        if (!get_Unsigned_Value(text, static_cast<uint64_t>(max), &number))
            return false;
        *value = static_cast<int64_t>(number);
        return true;
    }
    int64_t number = 0;
    const char* const last = text.c_str() + text.size();
    const auto [end, error] = std::from_chars(text.c_str(), last, number, 10);
    if (end != last || error != std::errc() || number < min)
        return false;
    *value = number;
    return true;
}

// The length counts every byte of the frame, its own included, so each header byte has its own
// threshold: a length of 3 prints the node and type fields but no address. Printing past it would
// show values that the frame does not carry.
std::string get_Frame_Text(const Packet& packet)
{
    const uint8_t length = packet.packet_length;
    std::string text = "len=" + std::to_string(length);
    if (length >= 2) {
        text += " node=" + get_Node_Name(get_Packet_Node_ID(packet));
        text += " bc=" + std::string(get_Flag_Text(get_Packet_Broadcast(packet)));
    }
    if (length >= 3) {
        text += " type=" + get_Packet_Type_Name(get_Packet_Type(packet));
        text += " rr=" + std::string(get_Flag_Text(get_Packet_Response_Require_Flag(packet)));
        text += " data_type=" + get_Data_Type_Name(get_Packet_Data_Type(packet));
    }
    if (length >= 4)
        text += " address=" + get_Address_Name(get_Packet_Address(packet));
    if (length >= 5)
        text +=
            " subaddress=" + get_Subaddress_Name(get_Packet_Address(packet), get_Packet_Subaddress(packet));
    if (length > packet_header_length)
        text += " data=" + get_Data_Text(packet);
    return text;
}

// Any result other than 2 is worded as missing data, so this is meant only for frames that failed
// to read.
std::string get_Cut_Frame_Text(uint8_t read_result, const uint8_t* bytes, size_t count)
{
    const char* const reason = read_result == 2 ? "header ended early" : "data ended early";
    return std::string("cut short (") + reason + "): " + std::to_string(count) + " bytes " +
           get_Hex_Text(bytes, count);
}

// No bytes give <>.
std::string get_Hex_Text(const uint8_t* bytes, size_t count)
{
    std::string text = "<";
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += ' ';
        append_Hex_Byte(&text, bytes[i]);
    }
    return text + ">";
}

// The quote and the backslash are escaped too, so neither can be mistaken for the closing quote or
// the start of an escape.
std::string get_Quoted_Text(const uint8_t* bytes, size_t count)
{
    std::string text = "\"";
    for (size_t i = 0; i < count; ++i) {
        const uint8_t byte = bytes[i];
        switch (byte) {
        case '"':
            text += "\\\"";
            break;
        case '\\':
            text += "\\\\";
            break;
        case '\0':
            text += "\\0";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\r':
            text += "\\r";
            break;
        case '\t':
            text += "\\t";
            break;
        default:
            // Printable ASCII runs from 0x20 to 0x7E; 0x7F and everything above it is written in
            // hex, for example \x80.
            if (byte >= 0x20 && byte < 0x7F) {
                text += static_cast<char>(byte);
            } else {
                text += "\\x";
                append_Hex_Byte(&text, byte);
            }
        }
    }
    return text + "\"";
}
