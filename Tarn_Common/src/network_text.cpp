#include "network_text.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>

uint8_t get_Bit_Count(uint32_t data)
{
    uint8_t count = 0;
    // Stops at the first zero bit: 240 (11110000) gives 4, but 160 (10100000) gives only 1. For
    // 255, bit is shifted out to zero after 8 rounds.
    for (uint32_t bit = 0x80; bit != 0 && (data & bit) != 0; bit >>= 1)
        ++count;
    return count;
}

uint8_t get_Subnetmask_Bit_Count(const char* str)
{
    char work[100] = {};
    strncpy(work, str, sizeof work - 1);
    uint8_t count = 0;
    const char* part = work;
    for (int i = 0; i < 4; ++i) {
        count += get_Bit_Count(static_cast<uint32_t>(strtol(part, nullptr, 10)));
        const char* dot = strchr(part, '.');
        // Once the octets run out, the empty text reads as 0 and adds nothing, so "255.255" gives
        // 16.
        part = dot != nullptr ? dot + 1 : "";
    }
    return count;
}

namespace {

// Four decimal numbers from 0 to 255 joined by "." and nothing else; no
// leading zeros, which some readers take for octal and netplan refuses.
bool is_Dotted_IPv4(const char* text)
{
    in_addr address{};
    return inet_pton(AF_INET, text, &address) == 1;
}

} // namespace

namespace Network_Text {

void copy_Text(const std::string& text, char* buffer, unsigned int buffer_length)
{
    if (buffer == nullptr || buffer_length == 0)
        return;
    const size_t count = text.copy(buffer, buffer_length - 1);
    buffer[count] = '\0';
}

void put_Value(Network::CONFIG_TYPE type, const Value& value, char* buffer, unsigned int buffer_length)
{
    if (!value)
        return;
    // MODE must not go through copy_Text: in a buffer of one byte only the terminator would fit,
    // and static would read as DHCP.
    if (type != Network::MODE)
        copy_Text(*value, buffer, buffer_length);
    else if (buffer != nullptr && buffer_length != 0)
        buffer[0] = (*value)[0];
}

std::string get_Dotted_Text(const uint8_t (&octets)[4])
{
    char text[16];
    snprintf(text, sizeof text, "%d.%d.%d.%d", octets[0], octets[1], octets[2], octets[3]);
    return text;
}

std::string get_Mode_Value(bool dhcp) { return get_Mode_Value(dhcp ? Network::DHCP : Network::STATIC); }

std::string get_Mode_Value(Network::MODE_VALUE mode) { return std::string(1, static_cast<char>(mode)); }

bool get_Prefix_Mask(const std::string& digits, std::string* mask)
{
    if (digits.empty())
        return false;
    unsigned int prefix = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
        prefix = prefix * 10 + static_cast<unsigned int>(c - '0');
        // Tested after every digit, so prefix never passes 329 and a long run of digits cannot
        // overflow it.
        if (prefix > 32)
            return false;
    }
    // Shifting a 32-bit value by 32 is undefined, so prefix 0 is handled apart. Prefix 20 shifts
    // by 12, giving FFFFF000, or 255.255.240.0.
    const uint32_t bits = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
    const uint8_t octets[4] = {static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16),
                               static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    *mask = get_Dotted_Text(octets);
    return true;
}

std::string get_Address_Entry(const Network::Config& record)
{
    return record.ip4_address + "/" + std::to_string(get_Subnetmask_Bit_Count(record.ip4_subnetmask.c_str()));
}

bool is_Interface_Name(const char* name)
{
    if (name == nullptr)
        return false;
    const size_t length = strnlen(name, IFNAMSIZ);
    if (length == 0 || length == IFNAMSIZ || name[0] == '-' || strcmp(name, ".") == 0 ||
        strcmp(name, "..") == 0)
        return false;
    // The kernel's isspace also counts the Latin-1 no-break space.
    return std::none_of(name, name + length, [](char c) {
        const unsigned char byte = static_cast<unsigned char>(c);
        return byte == '/' || byte == ':' || byte == ' ' || (byte >= '\t' && byte <= '\r') || byte == 0xA0;
    });
}

bool is_Valid_Value(Network::CONFIG_TYPE type, const char* str)
{
    if (str == nullptr)
        return false;
    switch (type) {
    case Network::MODE:
        return true;
    case Network::DNS1:
    case Network::DNS2:
        return str[0] == '\0' || is_Dotted_IPv4(str);
    case Network::IP_ADDRESS:
    case Network::GATEWAY:
        return is_Dotted_IPv4(str);
    case Network::SUBNETMASK:
        return is_Prefix_Mask(str);
    }
    return false;
}

std::string get_Value_Error(Network::CONFIG_TYPE type, const char* str)
{
    if (is_Valid_Value(type, str))
        return "";
    if (type == Network::SUBNETMASK && is_Dotted_IPv4(str))
        return std::string("invalid value: the netmask ") + str +
               " is not a prefix length: the one bits must come first, as in 255.255.255.0";
    return "invalid value";
}

bool is_Prefix_Mask(const char* text)
{
    in_addr mask{};
    if (text == nullptr || inet_pton(AF_INET, text, &mask) != 1)
        return false;
    const uint32_t host_bits = ~ntohl(mask.s_addr);
    return (host_bits & (host_bits + 1)) == 0;
}

void set_Member(Network::Config& record, Network::CONFIG_TYPE type, const char* text)
{
    switch (type) {
    case Network::MODE:
        // Any first byte other than zero counts as static, not just 1.
        record.ip4_dhcp = text[0] == 0;
        break;
    case Network::IP_ADDRESS:
        record.ip4_address = text;
        break;
    case Network::GATEWAY:
        record.ip4_gateway = text;
        break;
    case Network::SUBNETMASK:
        record.ip4_subnetmask = text;
        break;
    case Network::DNS1:
        record.dns1 = text;
        break;
    // Takes DNS2 and also any type outside the enumeration.
    default:
        record.dns2 = text;
        break;
    }
}

} // namespace Network_Text
