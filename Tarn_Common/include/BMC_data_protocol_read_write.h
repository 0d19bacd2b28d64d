#pragma once

#include <cstdint>

#include "BMC_data_protocol.h"

// Reads one frame from a blocking byte stream into packet, replacing its
// contents. 0 a whole frame; 1 no length byte (packet untouched); 2 the header
// ended early; 3 the data block ended early. A read returning 0 or less ends
// the frame; partial reads are continued. Nothing is validated.
// frame_timeout_ms >= 0 bounds the whole frame, counted on the monotonic clock
// from its length byte: a later byte that has not come by then ends the frame
// as a failed read would (2 or 3), so that a trickle of bytes cannot hold one
// read for long. Negative: no bound beyond the stream's own.
uint8_t get_Packet_Read(int fd, BMC::Packet* packet, int frame_timeout_ms = -1);

// Writes packet as one frame. 0 all written; 1 a header write failed; 2 a data
// write failed. A write returning 0 or less fails; partial writes are continued.
uint8_t set_Packet_Write(int fd, const BMC::Packet& packet);
