#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

// Reads and edits line-oriented files in which a setting is a key, a
// separator character and a value, and "#" starts a comment (ifupdown
// interface files). Text is handled as bytes; a line feed belongs to its line.
//
// The key is name followed by token. A line holds the key where its text first
// occurs in the line. A line is excluded when ignore_str is non-null and
// occurs in it. The key lies in a comment when the line's first "#" stands
// before it. Nothing is logged; every call reads the file afresh, and the
// editing calls replace it whole through set_File_Atomic.
class Config_File {
public:
    Config_File() = delete;

    // Copies the value of the first line that holds the key, is not excluded
    // and (unless ignore_comment_flag) whose key is not in a comment: the text
    // after name, past any spaces, tabs and tokens, up to the first carriage
    // return or line feed, cut to buffer_length - 1 bytes and terminated.
    // 0 found; 1 the file is not both readable and writable; 2 buffer is null;
    // 3 the file cannot be opened or no line matches (buffer untouched).
    static uint8_t get_Data(const char* file_name, const char* name, char* buffer, unsigned int buffer_length,
                            char token, const char* ignore_str, bool ignore_comment_flag);

    // Rewrites every line that holds the key, is not excluded and whose key is
    // not in a comment: its text before the key stays, the rest becomes
    // "name data\n" (space token) or "name<token> data\n". With no such line,
    // "\n" and the setting are appended. data is one line of text.
    // 0 at least one line rewritten; 2 the setting was appended, or the file
    // cannot be opened for reading and writing or cannot be replaced (then it
    // is unchanged).
    static uint8_t set_Data(const char* file_name, const char* name, const char* data, char token,
                            const char* ignore_str);

    // Comments out (a "#" placed directly before the key) or uncomments (that
    // one "#" removed) every line that holds the key and is not excluded.
    // Only a "#" directly before the key counts as its comment mark.
    // 0 at least one such line (changed or not); 1 no such line, or the file
    // cannot be opened for reading and writing or cannot be replaced (then it
    // is unchanged).
    static uint8_t set_Data_Comment(const char* file_name, const char* name, bool set_comment, char token,
                                    const char* ignore_str);
};

// Whether the replacement of an existing file keeps that file's mode or takes
// the one given.
enum FILE_MODE_RULE : uint8_t {
    KEEP_FILE_MODE = 0,
    SET_FILE_MODE = 1,
};

// Replaces the file at path by content so that at every moment the file is
// either the old or the new one whole, also across a crash or a full disk:
// the content goes to a temporary file in the same directory, which is
// synced, given the old file's owner and mode and renamed over it; then the
// directory is synced. With SET_FILE_MODE the old file's owner stays but its
// mode gives way to mode. A symbolic link at path is followed and its target
// replaced; the link stays. A new file gets exactly mode. Only a regular file
// is replaced. Hard links to the old file keep the old content.
// 0 done; 1 the path cannot be resolved or names something other than a
// regular file; 2 the temporary file cannot be created; 3 writing or syncing
// it failed (a full disk); 4 the owner or mode cannot be set; 5 the rename
// failed; 6 the file was replaced but the directory could not be synced.
// On 1 to 5 the file is unchanged and no temporary file is left.
uint8_t set_File_Atomic(const std::string& path, const std::string& content, mode_t mode,
                        FILE_MODE_RULE rule = KEEP_FILE_MODE);
