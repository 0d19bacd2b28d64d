#pragma once

// The board's identity: its serial number from the EEPROM image in physical
// memory, the product name and the daemon's version.

// Writes the serial number, or "N/A" when it cannot be read, into buffer
// (cut to buffer_length - 1 characters and a NUL; nothing is written when
// buffer_length is 0). Returns the length of the text written.
int get_Config_Serial_Number(char* buffer, unsigned int buffer_length);

// Writes "Tessark ORVEL" and its NUL; returns its length.
int get_Config_Product_Name(char* buffer);

// Writes "v1.1.1" and its NUL (buffer holds at least 7 bytes); returns 6.
int get_Config_Version(char* buffer);
