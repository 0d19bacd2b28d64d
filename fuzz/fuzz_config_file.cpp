// Runs the key/value editor on a file made from the input and checks what the
// editor promises: get_Data stays inside the caller's buffer and reads the
// first line that holds the key; set_Data and set_Data_Comment change only the
// lines of the key, each in the stated way, and keep every other byte; after
// set_Data the value reads back; commenting twice changes nothing more.
//
// Input: byte 0 the separator, byte 1 flags (bit 0 ignore_comment_flag, bit 1
// set_comment, bit 2 use ignore_str), byte 2 the buffer length, then the lines
// name, data and ignore_str, and the rest is the file.
#include "config_file_handling.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

// One directory for the whole run, on tmpfs when there is one: every edit
// syncs. A plain array still holds the name when the exit handler runs.
char work_directory[32];

std::string get_Work_Directory()
{
    if (work_directory[0] == '\0') {
        strcpy(work_directory, "/dev/shm/orvel-fuzz-XXXXXX");
        if (mkdtemp(work_directory) == nullptr) {
            strcpy(work_directory, "/tmp/orvel-fuzz-XXXXXX");
            check(mkdtemp(work_directory) != nullptr);
        }
        atexit([] { std::filesystem::remove_all(work_directory); });
    }
    return work_directory;
}

void write_Text(const std::string& path, const std::string& text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    check(fd >= 0);
    check(write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
    close(fd);
}

std::string read_Text(const std::string& path)
{
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    check(fd >= 0);
    char block[4096];
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) > 0)
        text.append(block, static_cast<size_t>(n));
    close(fd);
    return text;
}

std::vector<std::string> split_Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// Takes the next line of the input (without its line feed), up to any NUL:
// the editor sees C strings.
std::string take_Line(std::string& rest)
{
    const size_t end = rest.find('\n');
    std::string line = rest.substr(0, end);
    rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
    return line.substr(0, line.find('\0'));
}

struct Edit {
    std::string name;
    std::string data;
    char token;
    const char* ignore_str; // null or ignore.c_str()
    std::string key() const { return name + token; }
    bool excludes(const std::string& line) const
    {
        return ignore_str != nullptr && line.find(ignore_str) != std::string::npos;
    }
    std::string setting() const { return name + (token == ' ' ? "" : std::string(1, token)) + " " + data; }
};

bool key_In_Comment(const std::string& line, size_t key_at)
{
    const size_t hash = line.find('#');
    return hash != std::string::npos && hash < key_at;
}

void check_Get(const std::string& file, const std::string& text, const Edit& edit, unsigned int length,
               bool ignore_comment)
{
    // Exactly the caller's size, so that any byte beyond it is caught.
    std::unique_ptr<char[]> buffer(new char[length]);
    memset(buffer.get(), 0x5a, length);
    const uint8_t result = Config_File::get_Data(file.c_str(), edit.name.c_str(), buffer.get(), length,
                                                 edit.token, edit.ignore_str, ignore_comment);

    std::string expected;
    bool found = false;
    for (const std::string& line : split_Lines(text)) {
        const size_t at = line.find(edit.key());
        if (at == std::string::npos || edit.excludes(line) || (!ignore_comment && key_In_Comment(line, at)))
            continue;
        size_t start = at + edit.name.size();
        while (start < line.size() &&
               (line[start] == ' ' || line[start] == '\t' || line[start] == edit.token))
            ++start;
        size_t end = start;
        while (end < line.size() && line[end] != '\r' && line[end] != '\n')
            ++end;
        expected = line.substr(start, end - start);
        found = true;
        break;
    }

    if (!found) {
        check(result == 3);
        for (unsigned int i = 0; i < length; ++i)
            check(buffer[i] == 0x5a);
        return;
    }
    check(result == 0);
    if (length == 0)
        return;
    const size_t count = std::min<size_t>(expected.size(), length - 1);
    check(memcmp(buffer.get(), expected.data(), count) == 0);
    check(buffer[count] == '\0');
}

// The file holds text still: get_Data only reads, and were it to write, the
// comparison below would show it.
void check_Set(const std::string& file, const std::string& text, const Edit& edit)
{
    const uint8_t result = Config_File::set_Data(file.c_str(), edit.name.c_str(), edit.data.c_str(),
                                                 edit.token, edit.ignore_str);
    const std::string after = read_Text(file);

    std::string expected;
    bool rewritten = false;
    for (const std::string& line : split_Lines(text)) {
        const size_t at = line.find(edit.key());
        if (at == std::string::npos || edit.excludes(line) || key_In_Comment(line, at)) {
            expected += line;
        } else {
            expected += line.substr(0, at) + edit.setting() + "\n";
            rewritten = true;
        }
    }
    if (!rewritten)
        expected += "\n" + edit.setting();
    check(after == expected);
    check(result == (rewritten ? 0 : 2));

    // The value reads back whenever it is one line that get_Data cannot
    // mistake for separators, and no line of the file is excluded.
    const bool readable =
        edit.data.find_first_of("\r\n") == std::string::npos &&
        (edit.data.empty() || (edit.data[0] != ' ' && edit.data[0] != '\t' && edit.data[0] != edit.token)) &&
        edit.token != '\n' && edit.token != '\r';
    if (!readable || (edit.ignore_str != nullptr && after.find(edit.ignore_str) != std::string::npos))
        return;
    std::vector<char> buffer(edit.data.size() + 1, 'x');
    check(Config_File::get_Data(file.c_str(), edit.name.c_str(), buffer.data(),
                                static_cast<unsigned int>(buffer.size()), edit.token, edit.ignore_str,
                                false) == 0);
    check(edit.data == buffer.data());
}

std::string comment_Model(const std::string& text, const Edit& edit, bool set_comment, bool* found)
{
    std::string expected;
    *found = false;
    for (const std::string& line : split_Lines(text)) {
        const size_t at = line.find(edit.key());
        if (at == std::string::npos || edit.excludes(line)) {
            expected += line;
            continue;
        }
        *found = true;
        const bool marked = at > 0 && line[at - 1] == '#';
        if (set_comment && !marked)
            expected += line.substr(0, at) + "#" + line.substr(at);
        else if (!set_comment && marked)
            expected += line.substr(0, at - 1) + line.substr(at);
        else
            expected += line;
    }
    return expected;
}

void check_Comment(const std::string& file, const std::string& text, const Edit& edit, bool set_comment)
{
    write_Text(file, text);
    const uint8_t result = Config_File::set_Data_Comment(file.c_str(), edit.name.c_str(), set_comment,
                                                         edit.token, edit.ignore_str);
    bool found = false;
    const std::string after = read_Text(file);
    check(after == comment_Model(text, edit, set_comment, &found));
    check(result == (found ? 0 : 1));

    // A key with a "#" of its own can meet a new occurrence of itself, and
    // the added "#" can make a line excluded.
    if (!set_comment || edit.key().find('#') != std::string::npos)
        return;
    const uint8_t again =
        Config_File::set_Data_Comment(file.c_str(), edit.name.c_str(), true, edit.token, edit.ignore_str);
    check(read_Text(file) == after);
    check(edit.ignore_str != nullptr || again == result);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    if (size < 3)
        return 0;
    std::string rest(reinterpret_cast<const char*>(input) + 3, size - 3);
    Edit edit;
    edit.token = static_cast<char>(input[0]);
    const bool ignore_comment = (input[1] & 1) != 0;
    const bool set_comment = (input[1] & 2) != 0;
    const unsigned int length = input[2];
    edit.name = take_Line(rest);
    edit.data = take_Line(rest);
    const std::string ignore = take_Line(rest);
    edit.ignore_str = (input[1] & 4) != 0 ? ignore.c_str() : nullptr;
    const std::string& text = rest;

    static const std::string file = get_Work_Directory() + "/interfaces";
    write_Text(file, text);
    check_Get(file, text, edit, length, ignore_comment);
    check_Set(file, text, edit);
    check_Comment(file, text, edit, set_comment);
    return 0;
}
