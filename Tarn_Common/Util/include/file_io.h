#pragma once

// Whole-file reading and atomic replacement, shared by the key/value editor,
// the network module and the boot-entry step. Nothing here logs; callers
// print their own lines.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

// A stdio stream closed with fclose when it goes out of scope.
struct File_Closer {
    void operator()(FILE* file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, File_Closer>;

// Appends what fd holds from its current offset to the end, or its first
// limit bytes. On a read error what came before it stays in text and the
// result is false.
bool read_All(int fd, std::string* text, size_t limit = SIZE_MAX);
// The whole file at path appended to text; false when it cannot be opened or
// read to its end.
bool read_File_Text(const char* path, std::string* text);

// Whether the replacement of an existing file keeps that file's mode or takes
// the one given.
enum FILE_MODE_RULE : uint8_t {
    KEEP_FILE_MODE = 0,
    SET_FILE_MODE = 1,
};

// Looks at the new content, staged at the path given, before it replaces
// the old file; false keeps the old file.
using Staged_File_Check = std::function<bool(const std::string& staged_path)>;

// Replaces the file at path by content so that at every moment the file is
// either the old or the new one whole, also across a crash or a full disk:
// the content goes to a temporary file in the same directory, which is
// synced, given the old file's owner and mode and renamed over it; then the
// directory is synced. With SET_FILE_MODE the old file's owner stays but its
// mode gives way to mode. A symbolic link at path is followed and its target
// replaced; the link stays. A new file gets exactly mode. Only a regular file
// is replaced. Hard links to the old file keep the old content. When check is
// given, it sees the temporary file, whole, with its owner and mode, before
// the rename.
// 0 done; 1 the path cannot be resolved or names something other than a
// regular file; 2 the temporary file cannot be created; 3 writing or syncing
// it failed (a full disk); 4 the owner or mode cannot be set; 5 the rename
// failed; 6 the file was replaced but the directory could not be synced;
// 7 check refused the content.
// On 1 to 5 and 7 the file is unchanged and no temporary file is left.
uint8_t set_File_Atomic(const std::string& path, const std::string& content, mode_t mode,
                        FILE_MODE_RULE rule = KEEP_FILE_MODE, const Staged_File_Check& check = nullptr);

// Syncs the directory at path, so that a rename or removal in it lasts
// across a crash; false when it cannot be opened or synced.
bool sync_Directory(const std::string& directory);

// Whether a result of set_File_Atomic means the file holds the new content:
// one whose directory could not be synced holds it all the same.
inline bool is_Replaced(uint8_t atomic_result) { return atomic_result == 0 || atomic_result == 6; }
