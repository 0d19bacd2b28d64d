#pragma once

#include <cstdint>

#include "BMC_data_protocol.h"

// The link's received-packet callback: answers the BMC's pings and its reads
// of the host's IPv4 address and OS name. Status: 0 accepted; 1 header too
// short; 2 packet type not handled; 3 no valid data; 4 a DESCRIPTION request
// this host does not serve.
int BMC_Host_Received_Packet_Handler(const BMC::Packet& packet);

// The link's receive-error callback: logs and turns response_packet into an
// empty ERROR packet. Always 0.
int BMC_Packet_Receive_Error_Handler(BMC::Packet* response_packet, uint8_t error_code);

// Called once per main-loop cycle: the full host description when forced,
// on every 60th cycle or after the default IPv4 settings changed; otherwise
// a keep-alive PING on every 11th quiet cycle.
void update_Broadcast_Packet(bool product_info_send);

// Between cycles, once the kernel announced a change: the full host
// description if the default IPv4 settings changed since the flag was last
// read, exactly as a cycle sends it, the 60 cycles to the next one counted
// from here. Counts no cycle: the keep-alive's count stays as it was.
void update_Changed_Broadcast_Packet();
