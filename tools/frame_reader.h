#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "BMC_data_protocol.h"
#include "unique_fd.h"

// Cuts the bytes that come from the line into frames with the project's
// frame reader. The bytes go through a non-blocking pipe that holds nothing
// else, so a read past them fails at once instead of waiting: a frame that
// is not whole yet stays buffered until more bytes come or the caller
// declares it cut short.
class Frame_Reader {
public:
    bool init(); // false when the pipe cannot be made

    void add_Bytes(const uint8_t* bytes, size_t count);
    bool is_Empty() const { return buffer.empty(); }

    // Takes a whole frame off the front; false while the bytes end inside one.
    bool get_Frame(BMC::Packet* packet);

    // Takes the unfinished frame that get_Frame leaves, which is every byte
    // held: the reader's result (2 the header ended early, 3 the data did)
    // and the bytes.
    uint8_t get_Cut_Frame(std::vector<uint8_t>* bytes);

private:
    uint8_t read_Front(BMC::Packet* packet, size_t* consumed);

    std::vector<uint8_t> buffer;
    Unique_Fd pipe_read;
    Unique_Fd pipe_write;
};
