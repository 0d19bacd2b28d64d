#pragma once

// The network module's settings as text, shared by its units. Private to the
// module; touches no file and logs nothing.

#include "network.h"

#include <cstdint>
#include <optional>
#include <string>

// The run of leading one bits of the low octet of data.
uint8_t get_Bit_Count(uint32_t data);
// The prefix length of a dotted mask: the sum of each octet's leading ones.
uint8_t get_Subnetmask_Bit_Count(const char* str);

namespace Network_Text {

// A setting as a manager's branch finds it; nothing for one found without a
// value, which leaves the caller's buffer as it was.
using Value = std::optional<std::string>;

// Cut to the buffer and terminated; nothing fits in no buffer.
void copy_Text(const std::string& text, char* buffer, unsigned int buffer_length);
// MODE writes its one byte, the other settings their text (cut, terminated).
void put_Value(Network::CONFIG_TYPE type, const Value& value, char* buffer, unsigned int buffer_length);

std::string get_Dotted_Text(const uint8_t (&octets)[4]);
// MODE travels as its one byte: 0 DHCP, 1 static.
std::string get_Mode_Value(bool dhcp);
// The byte of the mode a read found.
std::string get_Mode_Value(Network::MODE_VALUE mode);
// The mask of a prefix length written as decimal digits; false unless the
// digits give 0 to 32.
bool get_Prefix_Mask(const std::string& digits, std::string* mask);
// "address/prefix" of the staged static settings, as NetworkManager and
// netplan take it.
std::string get_Address_Entry(const Network::Config& record);

// The kernel's rule for an interface name: 1 to 15 bytes, not "." or "..",
// no "/", ":" or white space; and no "-" first, since ifquery, ifup, nmcli
// and the other tools the name is handed to would take it for an option.
bool is_Interface_Name(const char* name);
// Whether str may be staged as the setting: any MODE; dotted-decimal IPv4
// text for the addresses, which the name servers may also leave empty, and
// for the mask a prefix mask.
bool is_Valid_Value(Network::CONFIG_TYPE type, const char* str);
// Why str may not be staged as the setting: "invalid value", with the rule
// for a dotted mask that is no prefix; empty when it may.
std::string get_Value_Error(Network::CONFIG_TYPE type, const char* str);
// Whether text is a dotted-decimal mask whose one bits come first.
bool is_Prefix_Mask(const char* text);
// Stages text as the record's setting: for MODE an empty text is DHCP.
void set_Member(Network::Config& record, Network::CONFIG_TYPE type, const char* text);

} // namespace Network_Text
