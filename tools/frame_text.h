#pragma once

// Text forms of frames and of their header values, both ways: the one-line
// rendering that orvel-bmc prints, and the names and numbers its commands
// accept.

#include <cstddef>
#include <cstdint>
#include <string>

#include "BMC_data_protocol.h"

// Header values as printed: the enumerator name, or the decimal number when
// the value has no name. Subaddresses are named only under DESCRIPTION, and
// without their SUBADDRESS_DESCRIPTION_ prefix.
std::string get_Node_Name(uint8_t node_id);
std::string get_Packet_Type_Name(uint8_t type);
std::string get_Data_Type_Name(uint8_t data_type);
std::string get_Address_Name(uint8_t address);
std::string get_Subaddress_Name(uint8_t address, uint8_t subaddress);

// Header values as accepted: names case-insensitive, numbers in decimal or
// 0x-prefixed hex. False, with the output untouched, for anything else.
bool get_Node_Value(const std::string& text, BMC::NODE_ID* node_id);     // BMC, PEC_n, 0-127
bool get_Data_Type_Value(const std::string& text, BMC::DATA_TYPE* type); // names only
bool get_Address_Value(const std::string& text, uint8_t* address);       // name or 0-255
// Names (with or without the SUBADDRESS_DESCRIPTION_ prefix) only under
// DESCRIPTION; a number under any address.
bool get_Subaddress_Value(uint8_t address, const std::string& text, uint8_t* subaddress);
bool get_Unsigned_Value(const std::string& text, uint64_t max, uint64_t* value);
bool get_Signed_Value(const std::string& text, int64_t min, int64_t max, int64_t* value);

// The frame as "len=L node=.. bc=0|1 type=.. rr=0|1 data_type=.. address=..
// subaddress=.. data=..", leaving out the fields that its length does not
// reach. data: STRING quoted with escapes, numbers little-endian and
// comma-separated, "<hex bytes>" when the frame is malformed.
std::string get_Frame_Text(const BMC::Packet& packet);

// A frame whose bytes stopped coming: the reader's result (2 header, 3 data)
// and the bytes it consumed.
std::string get_Cut_Frame_Text(uint8_t read_result, const uint8_t* bytes, size_t count);

// Bytes as "<0a ff>".
std::string get_Hex_Text(const uint8_t* bytes, size_t count);

// Bytes quoted: printable ASCII as is, \" \\ \0 \n \r \t, others \xHH.
std::string get_Quoted_Text(const uint8_t* bytes, size_t count);
