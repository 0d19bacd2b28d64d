#include "network_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

uint8_t get_Bit_Count(uint32_t data)
{
    uint8_t count = 0;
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
        part = dot != nullptr ? dot + 1 : "";
    }
    return count;
}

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

std::string get_Mode_Value(bool dhcp) { return std::string(1, dhcp ? '\0' : '\1'); }

bool get_Prefix_Mask(const std::string& digits, std::string* mask)
{
    if (digits.empty())
        return false;
    unsigned int prefix = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
        prefix = prefix * 10 + static_cast<unsigned int>(c - '0');
        if (prefix > 32)
            return false;
    }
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

} // namespace Network_Text
