/*
 * Turns a typed line into a Bmc_Command, and a command into a Packet. get_Command() splits the
 * line into tokens, takes the kind from the first one and checks the others against what that kind
 * needs. Failures travel up as false with the reason in *error. Parsing fills a local command that
 * is copied out only at the end, so a rejected line leaves the caller's command as it was.
 * init_Command_Packet() is a separate, later step that relies on the values already being checked.
 */
#include "bmc_command.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "frame_text.h"

using namespace BMC;

namespace {

constexpr double max_seconds = 10000000;

// quoted is kept because quotes change the meaning: a quoted word is never a keyword, a number or
// the start of a comment.
struct Token {
    std::string text;
    bool quoted = false;
};

// The carriage return is included so that a line ending in CR LF parses like one ending in LF.
bool is_Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool is_Word(const Token& token, const char* word)
{
    return !token.quoted && strcasecmp(token.text.c_str(), word) == 0;
}

// Paired with escape_bytes by position, so both need the same order and length.
const char escape_letters[] = "\"\\0nrt";
const char escape_bytes[] = {'"', '\\', '\0', '\n', '\r', '\t'};

// One escape after a backslash inside quotes; *i is at the backslash.
bool get_Escape(const std::string& line, size_t* i, std::string* text)
{
    const char c = *i + 1 < line.size() ? line[*i + 1] : '\0';
    // Zero marks a backslash at the end of the line and is kept from strchr(), which would find
    // the string's terminator and give an index past the end of escape_bytes.
    const char* const letter = c == '\0' ? nullptr : strchr(escape_letters, c);
    if (letter != nullptr) {
        *text += escape_bytes[letter - escape_letters];
        *i += 2;
        return true;
    }
    uint64_t byte = 0;
    // The form \xHH takes four characters counted from the backslash, and all of them must be in
    // the line. The "0x" in front makes the two digits read as hexadecimal: \x41 gives 65, the
    // letter A.
    if (c != 'x' || *i + 4 > line.size() || !get_Unsigned_Value("0x" + line.substr(*i + 2, 2), 255, &byte))
        return false;
    *text += static_cast<char>(byte);
    *i += 4;
    return true;
}

// A quoted token; *i is at the opening quote and ends past the closing one.
bool get_Quoted_Token(const std::string& line, size_t* i, Token* token, std::string* error)
{
    // Set even if nothing stands between the quotes, so "" is an empty value and not a missing
    // one.
    token->quoted = true;
    ++*i;
    while (*i < line.size() && line[*i] != '"') {
        if (line[*i] != '\\') {
            token->text += line[(*i)++];
        } else if (!get_Escape(line, i, &token->text)) {
            *error = "bad escape in a quoted value (use \\\" \\\\ \\0 \\n \\r \\t \\xHH)";
            return false;
        }
    }
    // The loop stops at a closing quote or at the end of the line, and the end means the quote
    // never came.
    if (*i == line.size()) {
        *error = "unterminated quote";
        return false;
    }
    ++*i;
    // Refuses "ab"cd instead of splitting it silently into two values.
    if (*i < line.size() && !is_Blank(line[*i])) {
        *error = "a closing quote must end its value";
        return false;
    }
    return true;
}

// Blank-separated words; a word starting with a double quote runs to the
// closing quote.
bool get_Tokens(const std::string& line, std::vector<Token>* tokens, std::string* error)
{
    size_t i = 0;
    while (true) {
        while (i < line.size() && is_Blank(line[i]))
            ++i;
        // Checked after the blanks are skipped, so trailing blanks add no empty token and a blank
        // line gives an empty list.
        if (i == line.size())
            return true;
        Token token;
        if (line[i] == '"') {
            if (!get_Quoted_Token(line, &i, &token, error))
                return false;
        } else {
            // A quote in the middle of a word is an ordinary character here: a"b is one unquoted
            // token.
            while (i < line.size() && !is_Blank(line[i]))
                token.text += line[i++];
        }
        tokens->push_back(token);
    }
}

bool is_Signed_Type(DATA_TYPE type)
{
    return type == INT8 || type == INT16 || type == INT32 || type == INT64;
}

template <typename Float, typename Bits>
bool get_Float_Bits(const std::string& text, uint64_t* bits)
{
    Float value = 0;
    const char* const last = text.c_str() + text.size();
    const auto [end, error] = std::from_chars(text.c_str(), last, value);
    // The whole text must be used up, so "1.5x" is refused, as is a number outside the type's
    // range.
    if (text.empty() || end != last || error != std::errc())
        return false;
    // Bits must be as wide as Float. The bytes are copied, not converted: 1.0 as a float gives
    // 0x3F800000, not 1.
    Bits pattern = 0;
    memcpy(&pattern, &value, sizeof pattern);
    *bits = pattern;
    return true;
}

// One value of a numeric type as its bit pattern.
bool get_Element_Bits(DATA_TYPE type, const std::string& text, uint64_t* bits)
{
    if (type == FLOAT)
        return get_Float_Bits<float, uint32_t>(text, bits);
    if (type == DOUBLE)
        return get_Float_Bits<double, uint64_t>(text, bits);
    const unsigned int width = 8 * get_Data_Type_Size(type);
    // Width 64 is handled apart because shifting a 64-bit value by 64 is undefined. For width 8
    // the limit is 256 - 1 = 255.
    if (!is_Signed_Type(type))
        return get_Unsigned_Value(text, width == 64 ? UINT64_MAX : (uint64_t{1} << width) - 1, bits);
    // For width 8 this is 127, and the lower limit -max - 1 is -128. Written this way, the
    // smallest 64-bit value is reached without overflow.
    const int64_t max = static_cast<int64_t>((uint64_t{1} << (width - 1)) - 1);
    int64_t value = 0;
    if (!get_Signed_Value(text, -max - 1, max, &value))
        return false;
    *bits = static_cast<uint64_t>(value);
    return true;
}

bool get_String_Data(const std::vector<Token>& values, Bmc_Command* command, std::string* error)
{
    std::string text;
    // Words are joined by one blank each, however many separated them in the line. Quoting the
    // text keeps its blanks.
    for (size_t i = 0; i < values.size(); ++i)
        text += (i > 0 ? " " : "") + values[i].text;
    // The terminating zero byte travels with the text, as the host sends it.
    if (text.size() + 1 > max_packet_data_length) {
        *error = "text longer than " + std::to_string(max_packet_data_length - 1) + " bytes";
        return false;
    }
    // data_count includes the zero byte: "hi" is sent with a count of 3.
    command->data.assign(text.begin(), text.end());
    command->data.push_back(0);
    command->data_count = static_cast<uint8_t>(command->data.size());
    return true;
}

bool get_Write_Data(const std::vector<Token>& values, Bmc_Command* command, std::string* error)
{
    if (command->data_type == STRING)
        return get_String_Data(values, command, error);
    const uint8_t size = get_Data_Type_Size(command->data_type);
    // The limit is in bytes, so the number of values allowed shrinks as the type gets wider.
    if (values.size() * size > max_packet_data_length) {
        *error = "more than " + std::to_string(max_packet_data_length / size) + " values of " +
                 get_Data_Type_Name(command->data_type);
        return false;
    }
    for (const Token& value : values) {
        uint64_t bits = 0;
        if (value.quoted || !get_Element_Bits(command->data_type, value.text, &bits)) {
            *error = "\"" + value.text + "\" is not a " + get_Data_Type_Name(command->data_type) + " value";
            return false;
        }
        // Least significant byte first: 0x1234 as a 16-bit value becomes 0x34, 0x12. For a
        // negative number the extra sign bits above the type's width are simply not sent.
        for (uint8_t i = 0; i < size; ++i)
            command->data.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
    // Counts values, not bytes: three 16-bit values give a count of 3 with six bytes of data.
    command->data_count = static_cast<uint8_t>(values.size());
    return true;
}

// Needs at least two arguments, which the callers check first. The address is resolved before the
// subaddress because the names valid for the second depend on it.
bool get_Target(const std::vector<Token>& args, Bmc_Command* command, std::string* error)
{
    if (!get_Address_Value(args[0].text, &command->address)) {
        *error = "unknown address \"" + args[0].text + "\"";
        return false;
    }
    if (!get_Subaddress_Value(command->address, args[1].text, &command->subaddress)) {
        *error = "unknown subaddress \"" + args[1].text + "\"" +
                 (command->address == DESCRIPTION ? "" : " (named subaddresses belong to DESCRIPTION)");
        return false;
    }
    return true;
}

// *enable is true for the first word, so "high" and "on" both set it. It isn't touched when
// neither word matches.
bool get_Switch(const Token& arg, const char* on, const char* off, bool* enable, std::string* error)
{
    if (is_Word(arg, on) || is_Word(arg, off)) {
        *enable = is_Word(arg, on);
        return true;
    }
    *error = std::string("expected ") + on + " or " + off;
    return false;
}

bool get_Arguments(const std::vector<Token>& args, size_t count, const char* usage, std::string* error)
{
    if (args.size() == count)
        return true;
    *error = std::string("usage: ") + usage;
    return false;
}

// Takes its own copy of the arguments because a trailing rr is removed before they are counted.
bool get_Packet_Command(std::vector<Token> args, Bmc_Command* command, std::string* error)
{
    // A last word rr is taken as the option even behind a text value. To send it as text, quote
    // it: "rr" is not a keyword.
    if (!args.empty() && is_Word(args.back(), "rr")) {
        command->response_require = true;
        args.pop_back();
    }
    switch (command->kind) {
    case Bmc_Command::PING:
        return get_Arguments(args, 0, "ping [rr]", error);
    case Bmc_Command::READ:
        return get_Arguments(args, 2, "read ADDRESS SUBADDRESS [rr]", error) &&
               get_Target(args, command, error);
    // Reached for WRITE, since get_Parsed_Command() deals with the other kinds itself.
    default:
        if (args.size() < 4) {
            *error = "usage: write ADDRESS SUBADDRESS TYPE VALUE... [rr]";
            return false;
        }
        // The type has to be known before get_Write_Data() runs, as it decides how the values are
        // read.
        if (!get_Data_Type_Value(args[2].text, &command->data_type)) {
            *error = "unknown data type \"" + args[2].text + "\"";
            return false;
        }
        return get_Target(args, command, error) &&
               get_Write_Data(std::vector<Token>(args.begin() + 3, args.end()), command, error);
    }
}

bool get_Kind(const Token& word, Bmc_Command::KIND* kind)
{
    static const struct {
        const char* word;
        Bmc_Command::KIND kind;
    } kinds[] = {{"ping", Bmc_Command::PING},
                 {"read", Bmc_Command::READ},
                 {"write", Bmc_Command::WRITE},
                 {"respond", Bmc_Command::RESPOND},
                 {"bmc-ready", Bmc_Command::BMC_READY},
                 {"wait", Bmc_Command::WAIT},
                 {"quit", Bmc_Command::QUIT}};
    for (const auto& entry : kinds) {
        if (is_Word(word, entry.word)) {
            *kind = entry.kind;
            return true;
        }
    }
    return false;
}

// tokens must not be empty; get_Command() returns before this for a blank line.
bool get_Parsed_Command(const std::vector<Token>& tokens, bool sim, Bmc_Command* command, std::string* error)
{
    if (!get_Kind(tokens[0], &command->kind)) {
        *error = "unknown command \"" + tokens[0].text + "\"";
        return false;
    }
    const std::vector<Token> args(tokens.begin() + 1, tokens.end());
    switch (command->kind) {
    case Bmc_Command::RESPOND:
        return get_Arguments(args, 1, "respond on|off", error) &&
               get_Switch(args[0], "on", "off", &command->enable, error);
    case Bmc_Command::BMC_READY:
        if (!sim) {
            *error = "bmc-ready drives a simulated line and needs --sim";
            return false;
        }
        return get_Arguments(args, 1, "bmc-ready high|low", error) &&
               get_Switch(args[0], "high", "low", &command->enable, error);
    case Bmc_Command::WAIT:
        if (!get_Arguments(args, 1, "wait SECONDS", error))
            return false;
        if (args[0].quoted || !get_Seconds_Value(args[0].text, &command->wait_ms)) {
            *error = "\"" + args[0].text + "\" is not a number of seconds";
            return false;
        }
        return true;
    case Bmc_Command::QUIT:
        return get_Arguments(args, 0, "quit", error);
    default:
        return get_Packet_Command(args, command, error);
    }
}

} // namespace

// Returns 0 with *command filled in, 1 for a line with nothing to do (blank or a comment), and 2
// with the reason in *error.
uint8_t get_Command(const std::string& line, bool sim, Bmc_Command* command, std::string* error)
{
    std::vector<Token> tokens;
    if (!get_Tokens(line, &tokens, error))
        return 2;
    // An unquoted token has at least one character, so text[0] exists. A # starts a comment only
    // at the beginning of the first word.
    if (tokens.empty() || (!tokens[0].quoted && tokens[0].text[0] == '#'))
        return 1;
    Bmc_Command parsed;
    if (!get_Parsed_Command(tokens, sim, &parsed, error))
        return 2;
    *command = parsed;
    return 0;
}

void init_Command_Packet(const Bmc_Command& command, NODE_ID node_id, Packet* packet)
{
    const ADDRESS address = static_cast<ADDRESS>(command.address);
    switch (command.kind) {
    case Bmc_Command::READ:
        init_Packet(packet, node_id, false, READ, command.response_require, address, command.subaddress,
                    UINT8, nullptr, 0);
        break;
    case Bmc_Command::WRITE:
        init_Packet(packet, node_id, false, WRITE, command.response_require, address, command.subaddress,
                    command.data_type, command.data.data(), command.data_count);
        break;
    // PING carries neither a target nor data, so fixed values fill those places.
    default:
        init_Packet(packet, node_id, false, PING, command.response_require, DESCRIPTION, 0, UINT8, nullptr,
                    0);
    }
}

bool get_Seconds_Value(const std::string& text, long* ms)
{
    double seconds = 0;
    const char* const last = text.c_str() + text.size();
    const auto [end, error] = std::from_chars(text.c_str(), last, seconds, std::chars_format::fixed);
    // The fixed format stops at an exponent, so "1e3" leaves text over and is refused. The range
    // test is written so that a NaN fails it too.
    if (text.empty() || end != last || error != std::errc() || !(seconds >= 0 && seconds <= max_seconds))
        return false;
    *ms = std::lround(seconds * 1000);
    return true;
}
