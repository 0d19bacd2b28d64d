#pragma once

#include "file_io.h"

#include <cstdint>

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
