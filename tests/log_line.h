#pragma once

// The log lines a test expects, built the way the logging module writes them
// ("[LEVEL]\t[tag] function: message", ERROR in red and DEBUG in green), so
// that the layout and the colour codes are spelled out in one place.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

enum class Log_Level { INFO, ERROR, DEBUG };

// One whole line with its line feed.
inline std::string get_Log_Line(Log_Level level, const std::string& tag, const std::string& function,
                                const std::string& message)
{
    const std::string text = "[" + tag + "] " + function + ": " + message;
    switch (level) {
    case Log_Level::ERROR:
        return "\x1b[31m[ERROR]\t" + text + "\x1b[0m\n";
    case Log_Level::DEBUG:
        return "\x1b[32m[DEBUG]\t" + text + "\x1b[0m\n";
    default:
        return "[INFO]\t" + text + "\n";
    }
}

// The lines of one module, by its log tag.
class Log_Lines {
public:
    explicit Log_Lines(std::string tag) : tag(std::move(tag)) {}

    std::string info(const std::string& function, const std::string& message) const
    {
        return get_Log_Line(Log_Level::INFO, tag, function, message);
    }
    std::string error(const std::string& function, const std::string& message) const
    {
        return get_Log_Line(Log_Level::ERROR, tag, function, message);
    }
    std::string debug(const std::string& function, const std::string& message) const
    {
        return get_Log_Line(Log_Level::DEBUG, tag, function, message);
    }

private:
    std::string tag;
};

// The text with its escape bytes written out, one line a row, for failure
// messages.
inline std::string get_Visible_Log(const std::string& text)
{
    std::string shown;
    for (const char c : text) {
        if (c == '\x1b')
            shown += "\\e";
        else if (c == '\t')
            shown += "\\t";
        else
            shown += c;
    }
    return shown;
}

// Whether text is exactly these lines, in order, and nothing else.
//     EXPECT_TRUE(is_Log(capture.out, {network_log.info("get_Config", "...")}));
inline ::testing::AssertionResult is_Log(const std::string& text, std::initializer_list<std::string> lines)
{
    std::string expected;
    for (const std::string& line : lines)
        expected += line;
    if (text == expected)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the log\n"
                                         << get_Visible_Log(text) << "(end)\nis not\n"
                                         << get_Visible_Log(expected) << "(end)";
}
