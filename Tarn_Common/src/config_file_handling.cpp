/*
 * Reads and edits settings in line-based text files, where a setting is a name followed directly
 * by a token character. Each operation loads the whole file, splits it into lines and looks for
 * that key anywhere in a line. The two editing operations build the complete new text in memory
 * and hand it over in one piece with the old permission bits, so lines that don't match come
 * through byte for byte. Nothing is kept between calls.
 */
#include "config_file_handling.h"

#include "unique_fd.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The line feed, when present, stays with its line.
std::vector<std::string> split_Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // The pieces joined together give the input again: "a\nb" splits into "a\n" and "b", and a
        // final line feed adds no empty line.
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, next - start));
        start = next;
    }
    return lines;
}

// The token must follow the name without a gap: "speed:" is not found in "speed : 1", but it is
// found inside "maxspeed: 1".
std::string make_Key(const char* name, char token) { return std::string(name) + token; }

bool is_Excluded(const std::string& line, const char* ignore_str)
{
    return ignore_str != nullptr && line.find(ignore_str) != std::string::npos;
}

// A '#' anywhere before the key counts, even after other text; one behind the key does not.
bool is_In_Comment(const std::string& line, size_t key_position)
{
    const size_t hash = line.find('#');
    return hash != std::string::npos && hash < key_position;
}

// Stricter than is_In_Comment: only a '#' touching the key counts, so "#speed:" is marked and "#
// speed:" is not.
bool has_Comment_Mark(const std::string& line, size_t key_position)
{
    return key_position > 0 && line[key_position - 1] == '#';
}

// The whole content of a regular file that may be read and written, and its
// permission bits. A file cut short by a read error is never written back.
bool read_For_Update(const char* file_name, std::string* text, mode_t* mode)
{
    const Unique_Fd file(open(file_name, O_RDWR | O_CLOEXEC));
    struct stat info {};
    if (!file.is_Valid() || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    *mode = info.st_mode & 07777;
    return read_All(file.get(), text);
}

} // namespace

// Takes the first matching line. Returns 1 when the file is missing or not both readable and
// writable, 2 for a null buffer and 3 when it can't be opened or has no match. With
// ignore_comment_flag set, commented lines match too.
uint8_t Config_File::get_Data(const char* file_name, const char* name, char* buffer,
                              unsigned int buffer_length, char token, const char* ignore_str,
                              bool ignore_comment_flag)
{
    if (access(file_name, R_OK | W_OK) != 0)
        return 1;
    if (buffer == nullptr)
        return 2;
    const Unique_Fd file(open(file_name, O_RDONLY | O_CLOEXEC));
    if (!file.is_Valid())
        return 3;
    // A read error ends the file where it stopped.
    std::string text;
    read_All(file.get(), &text);

    const std::string key = make_Key(name, token);
    const std::string skipped = std::string(" \t") + token;
    for (const std::string& line : split_Lines(text)) {
        const size_t position = line.find(key);
        if (position == std::string::npos || is_Excluded(line, ignore_str) ||
            (!ignore_comment_flag && is_In_Comment(line, position)))
            continue;
        // Skips blanks and tokens after the name, then stops at the line end: "speed: 100\r\n"
        // yields "100". Trailing blanks or remarks stay in the value. The min calls turn "not
        // found" into the end of the line, so a missing value becomes an empty string.
        const size_t start = std::min(line.find_first_not_of(skipped, position + strlen(name)), line.size());
        const size_t end = std::min(line.find_first_of("\r\n", start), line.size());
        if (buffer_length > 0) {
            const size_t count = std::min<size_t>(end - start, buffer_length - 1);
            memcpy(buffer, line.data() + start, count);
            buffer[count] = '\0';
        }
        return 0;
    }
    return 3;
}

uint8_t Config_File::set_Data(const char* file_name, const char* name, const char* data, char token,
                              const char* ignore_str)
{
    std::string text;
    mode_t mode = 0;
    if (!read_For_Update(file_name, &text, &mode))
        return 2;

    const std::string key = make_Key(name, token);
    // A blank token is not doubled: "speed 100", but "speed: 100" for ':'.
    const std::string setting =
        token == ' ' ? std::string(name) + " " + data : std::string(name) + token + " " + data;
    std::string output;
    bool rewritten = false;
    for (const std::string& line : split_Lines(text)) {
        const size_t position = line.find(key);
        if (position == std::string::npos || is_Excluded(line, ignore_str) || is_In_Comment(line, position)) {
            output += line;
            continue;
        }
        // Keeps what precedes the key and replaces everything after it: "  speed: 10 # slow"
        // becomes "  speed: 100". This happens on every matching line, not just the first.
        output += line.substr(0, position) + setting + "\n";
        rewritten = true;
    }
    // A setting present only in comments is appended as well. The leading line feed keeps it off
    // an unfinished last line.
    if (!rewritten)
        output += "\n" + setting;

    if (!is_Replaced(set_File_Atomic(file_name, output, mode)))
        return 2;
    // 2 also covers a setting that was appended successfully, so it does not by itself mean that
    // the file is unchanged.
    return rewritten ? 0 : 2;
}

uint8_t Config_File::set_Data_Comment(const char* file_name, const char* name, bool set_comment, char token,
                                      const char* ignore_str)
{
    std::string text;
    mode_t mode = 0;
    if (!read_For_Update(file_name, &text, &mode))
        return 1;

    const std::string key = make_Key(name, token);
    std::string output;
    bool found = false;
    for (const std::string& line : split_Lines(text)) {
        const size_t position = line.find(key);
        if (position == std::string::npos || is_Excluded(line, ignore_str)) {
            output += line;
            continue;
        }
        // Set even if the line already has the wanted state, so asking for the same state twice
        // still returns 0.
        found = true;
        const bool commented = has_Comment_Mark(line, position);
        // The mark goes directly before the key, behind any indentation: "  speed: 1" becomes "
        // #speed: 1", and clearing it restores the line.
        if (set_comment && !commented)
            output += line.substr(0, position) + "#" + line.substr(position);
        else if (!set_comment && commented)
            output += line.substr(0, position - 1) + line.substr(position);
        else
            output += line;
    }

    if (!is_Replaced(set_File_Atomic(file_name, output, mode)))
        return 1;
    return found ? 0 : 1;
}
