#pragma once

// The command language of orvel-bmc: one command per line (or per
// command-line argument), checked whole before anything of it is done.

#include <cstdint>
#include <string>
#include <vector>

#include "BMC_data_protocol.h"

struct Bmc_Command {
    enum KIND : uint8_t { PING, READ, WRITE, RESPOND, BMC_READY, WAIT, QUIT };

    KIND kind = QUIT;
    bool response_require = false;
    uint8_t address = 0;
    uint8_t subaddress = 0;
    BMC::DATA_TYPE data_type = BMC::UINT8;
    std::vector<uint8_t> data; // the elements, little-endian
    uint8_t data_count = 0;
    bool enable = false; // respond on, bmc-ready high
    long wait_ms = 0;
};

// Parses one line. 0 a command; 1 a blank or comment ('#') line, nothing to
// do; 2 a bad line, with the reason in *error. bmc-ready is accepted only
// when sim is true.
uint8_t get_Command(const std::string& line, bool sim, Bmc_Command* command, std::string* error);

// A PING, READ or WRITE command as the packet to send from node_id.
void init_Command_Packet(const Bmc_Command& command, BMC::NODE_ID node_id, BMC::Packet* packet);

// Seconds, fractions allowed, 0 to a day, as milliseconds.
bool get_Seconds_Value(const std::string& text, long* ms);
