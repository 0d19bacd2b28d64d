#pragma once

// The one lock of orvel-netcfg's runs: two runs never read or change the
// network settings, or start or end a tried change, at the same time.

#include "unique_fd.h"

#include <climits>
#include <string>

class Change_Lock {
public:
    // A wait that ends only when the holder lets the lock go.
    static constexpr unsigned int forever = UINT_MAX;

    // Takes the lock on the file at path (made, 0600, when missing), waiting
    // for a holder up to wait_ms milliseconds, or for ever. False, with a
    // message that names the holder's process when known, when it cannot be
    // had.
    bool take(const std::string& path, unsigned int wait_ms, std::string* error);

private:
    Unique_Fd fd;
};
