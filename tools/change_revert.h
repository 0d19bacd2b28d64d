#pragma once

// The revert of a change tried with "orvel-netcfg --try": its files put back
// and the old settings brought up again by the manager it was made under.

#include "pending_change.h"

#include <string>
#include <vector>

namespace Change_Revert {

enum Moment {
    // The managers run: each applies the old settings again.
    NOW,
    // Early in a boot, before the managers start: they read the old files
    // as they start (netplan's generated configuration is made again). A
    // manager whose service already runs (the boot's unit started again
    // later) applies them as NOW.
    AT_BOOT,
    // The change was refused before the manager applied anything: the files
    // alone go back.
    UNAPPLIED,
};

// Reverts the pending change of record; the paths put back or removed go to
// changed. The change is forgotten once every file is back and the manager
// has applied them; a file that cannot be put back, or a manager's step
// that fails, keeps the change pending, for the next revert. False, with
// the reason, on either failure.
bool revert(const Pending_Change::Record& record, Moment moment, std::vector<std::string>* changed,
            std::string* error);

} // namespace Change_Revert
