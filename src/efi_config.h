#pragma once

// Makes sure the firmware's boot manager holds the HTTP OS-recovery boot entry
// bound to eth0's MAC address, building it from the stored overlay image when
// it is missing. True only when a new entry was written in this call; false
// when a good entry already existed and on every failure.
bool update_OS_Recovery_EFI_Entry();
