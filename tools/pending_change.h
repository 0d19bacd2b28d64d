#pragma once

// A change tried with "orvel-netcfg --try": what is needed to revert it,
// kept on disk so that the revert outlives the run that started it and a
// reboot. The record holds the change's facts; beside it lies a copy of
// every file the managers read their settings from, as it was before the
// change.

#include <string>
#include <vector>

namespace Pending_Change {

// The tool's own state: its lock and the pending change. Root's alone, as
// the copies may hold a profile's secrets.
constexpr const char* state_directory = "/var/lib/orvel-netcfg";
constexpr const char* lock_path = "/var/lib/orvel-netcfg/lock";
// Exists while a change is pending; the boot's revert looks for it.
constexpr const char* pending_path = "/var/lib/orvel-netcfg/pending";

struct Record {
    std::string interface_name;
    // The manager in charge when the change was made, as the module names
    // it ("netplan", "ifupdown", "network manager").
    std::string manager;
    // Under NetworkManager, the profile changed.
    std::string profile_uuid;
    // Seconds since the epoch.
    long long started = 0;
    long long deadline = 0;
    // The transient unit that reverts the change at the deadline.
    std::string unit;
};

// Whether a change is pending, with its record; false with error empty when
// none is, with the reason when the record cannot be read or says what no
// tried change can (a path outside the managers' configuration directories,
// a unit not of the revert's own name, a manager or UUID of another shape):
// such a record is never obeyed.
bool find(Record* record, std::string* error);

// Records a change about to be made: the record and a copy of every file of
// the managers' configuration directories, and of each of extra_files
// (which may be missing), durably, in one step: a crash leaves either no
// pending change or the whole record. A symbolic link is kept as a link,
// and the file it leads to, wherever that lies, is saved beside it. False,
// with the reason, when it cannot be saved (nothing is then pending), among
// them an extra file outside the managers' directories, which a revert
// would not be allowed to write.
// The files of made_files were made by the run that tries the change (a
// default configuration for the interface): they are saved as absent, so
// that the revert removes them too.
bool save(const Record& record, const std::vector<std::string>& extra_files,
          const std::vector<std::string>& made_files, std::string* error);

// The files and links that stand in the watched directories now, and the
// watched files that exist.
std::vector<std::string> get_Watched_Files();

// Whether any saved file differs now (its content, mode, owner, kind or
// link), is gone, or a new file lies in the watched directories; false,
// with the reason, when the record cannot be read.
bool has_Changes(bool* changes, std::string* error);

// Notes the files as the tried change left them, once it was applied, so
// that a revert undoes that change alone and not what others did since.
bool note_Tried(std::string* error);

// Puts the saved files back: each one that differs, or is gone, is written
// back byte for byte with its mode and owner, a link as the link it was
// with the file it leads to, and each file that is new in those
// directories is removed. Once the tried files were noted, only what the
// change did goes back: a file others changed since keeps their changes
// and loses the change's lines (left as it is, and said, when the two
// cannot be told apart), a file others made is left. The paths put back or
// removed go to changed. False, with the reason, when one cannot be (the
// others are still done).
bool restore_Files(std::vector<std::string>* changed, std::string* error);

// Whether restore_Files can put every file back as far as the files tell
// (the disk may still fail it): false, with the same reason, where others
// changed the tried lines themselves, which no retry mends.
bool check_Restorable(std::string* error);

// Forgets the pending change.
bool discard(std::string* error);

} // namespace Pending_Change
