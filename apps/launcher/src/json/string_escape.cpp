/*
 * Scans the text once from front to back and appends its JSON form to the caller's string between
 * two quotes. Each step handles either a single byte (escaped or replaced) or one whole UTF-8
 * sequence, then moves on by exactly what it consumed. The quoting function that returns a new
 * string runs the same scan on an empty one.
 */
#include "json/string_escape.hpp"

#include <array>
#include <cstddef>

#include "common/utf8.hpp"

namespace marrowfell::json {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

void append_control_character(std::string& out, unsigned char c) {
    switch (c) {
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        default:
            break;
    }
    constexpr std::array<char, 16> hex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                          '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    out += "\\u00";
    out += hex[c >> 4];
    out += hex[c & 0xF];
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    // Exact when nothing needs escaping; escapes make the string grow further by itself.
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    std::size_t at = 0;
    while (at < text.size()) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the control
        // character test below.
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++at;
        } else if (c < 0x20) {
            append_control_character(out, c);
            ++at;
        } else if (const std::size_t length = utf8_sequence_length(text.substr(at)); length > 0) {
            out.append(text.substr(at, length));
            at += length;
        } else {
            // One replacement per ill-formed byte keeps the rule simple and the
            // output valid; the bytes were not text to begin with.
            out += replacement_character;
            ++at;
        }
    }
    out += '"';
}

std::string quote_json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

}  // namespace marrowfell::json
