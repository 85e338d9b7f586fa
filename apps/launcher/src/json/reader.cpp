/*
 * Moves a single cursor, pos_, forward over JSON text, either decoding strings and numbers or
 * passing over whole values, and words what went wrong. The scanners are templates, so reading and
 * skipping share one grammar while skipping stores nothing. Each starts at a fixed point: a string
 * just after its opening quote, an escape just after its backslash, a number just after any minus
 * sign. Failures come back as a Fault inside std::unexpected, and pos_ is not wound back. to_error
 * turns a Fault into line and column, using the current pos_ when the Fault has no offset of its
 * own, so it has to run before the cursor moves again.
 */
#include "json/reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

namespace marrowfell::json {
namespace {

// Takes an int because results of peek() are passed straight in. The digit loops stop at the end
// of the text only because the end marker lies outside '0' to '9'.
bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

// Bytes that end the plain stretch of a string: the closing quote, a backslash, or a
// control character (which JSON forbids unescaped).
constexpr std::array<bool, 256> kStringStop = [] {
    // Entries start as false, and those from 0x80 up stay so: multi-byte UTF-8 runs through the
    // plain stretch without its form being checked.
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = true;
    table['"'] = true;
    table['\\'] = true;
    return table;
}();

constexpr std::string_view kControlInString =
    "control character (\\u0000-\\u001F) found while parsing a string";

// Gives -1 for anything but a hex digit, which read_hex4 tests for before it shifts the value in.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// What a one-letter escape (\" \\ \/ \b \f \n \r \t) stands for; nothing for any
// other letter. A switch, not a search of the letters: skipped strings full of
// escapes are common in manifests (bench_json_reader).
std::optional<char> one_letter_escape(char letter) {
    switch (letter) {
        case '"':
        case '\\':
        case '/':
            return letter;
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return std::nullopt;
    }
}

// Writes one to four bytes, the lead byte carrying the top bits and each later byte six more.
// U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 2, 0x80 | 0x2C, giving E2 82 AC. Surrogates
// are not checked for here; scan_escape has already rejected or combined them.
void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Next code point of valid UTF-8 text and its length in bytes.
std::uint32_t next_code_point(std::string_view text, std::size_t at, std::size_t& length) {
    // Through a plain char, which may be signed, bytes from 0x80 up could turn negative and be
    // taken for ASCII in the comparisons below. `at` must lie inside the text.
    const auto lead = static_cast<unsigned char>(text[at]);
    length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A sequence cut off by the end of the text is treated as one single byte, so the loop below
    // never reads past the view.
    if (at + length > text.size()) length = 1;
    if (length == 1) return lead;
    // The mask drops the length marker from the lead byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. For C3 A9 that leaves 3, and (3 << 6) | 0x29 is 0xE9.
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    return code;
}

}  // namespace

// Walks by code point rather than by byte, so that a control character in the range U+0080 to
// U+009F is recognised although UTF-8 spells it in two bytes. Other text is copied byte for byte
// in its original encoding.
std::string quote_for_message(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        const std::uint32_t code = next_code_point(text, i, length);
        switch (code) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (code < 0x20 || (code >= 0x7F && code < 0xA0)) {
                    char hex[8];
                    const auto end = std::to_chars(hex, hex + sizeof hex, code, 16).ptr;
                    out += "\\u{";
                    out.append(hex, end);
                    out += '}';
                } else {
                    out.append(text.substr(i, length));
                }
        }
        i += length;
    }
    out += '"';
    return out;
}

namespace {

// Tells beforehand whether value * 10 + digit would wrap, without computing it. The maximum is
// 18446744073709551615, so with 1844674407370955161 read so far a 5 still fits and a 6 does not.
bool would_overflow_u64(std::uint64_t value, std::uint64_t digit) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    return value >= max / 10 && (value > max / 10 || digit > max % 10);
}

// Power of ten of the leading significant digit of an unsigned JSON number:
// 1e400 -> 400, 0.05e-400 -> -402; zero when the number is zero.
long long decimal_magnitude(std::string_view number) {
    const std::size_t e = number.find_first_of("eE");
    const std::string_view mantissa = number.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view text = number.substr(e + 1);
        const bool minus = !text.empty() && text.front() == '-';
        // std::from_chars accepts no leading plus, so the sign is taken off here and a minus is
        // applied afterwards.
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
        std::from_chars(text.data(), text.data() + text.size(), exponent);
        if (minus) exponent = -exponent;
    }
    // Without a point, find gives npos and the minimum puts the point at the end of the mantissa,
    // where an integer has it.
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return 0;
    // Counts places from the point to the first non-zero digit. In 123.4 the point is at 3 and the
    // digit at 0, giving 2; in 0.05 they are at 1 and 3, giving -2.
    const long long place = first < point ? static_cast<long long>(point - first - 1)
                                          : -static_cast<long long>(first - point);
    return place + exponent;
}

}  // namespace

// Takes the shortest digits that read back to the same double and places the point itself: plain
// notation for middling sizes, an exponent beyond them, and ".0" on whole numbers so that they
// still look like floating point. Expects a finite value, which is what the number scanner yields.
std::string format_floating(double value) {
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
    char buffer[64];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    std::string out;
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    std::string digits;
    for (const char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int scientific_exponent = 0;
    std::string_view exponent_text = text.substr(e + 1);
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(),
                    scientific_exponent);

    // value = digits x 10^(point - length): `point` is where the decimal point falls.
    const int length = static_cast<int>(digits.size());
    // Scientific notation has one digit before the point, hence the 1. For 1234.5 the digits are
    // 12345 with exponent 3, so the point falls after the fourth digit.
    const int point = scientific_exponent + 1;
    // Whole numbers, filled up with zeros to the point: 1e15 has point 16 and is written out in
    // full, while 1e16 has point 17 and falls through to the exponent form.
    if (point >= length && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits.front();
        // A single digit gets no point, so the result is 1e300 rather than 1.e300.
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(point - 1);
    }
    return out;
}

// Just the field that belongs to `kind` is read; the other two carry no meaning for that number.
std::string Number::describe() const {
    switch (kind) {
        case Kind::unsigned_integer:
            return "integer `" + std::to_string(unsigned_value) + "`";
        case Kind::negative_integer:
            return "integer `" + std::to_string(negative_value) + "`";
        case Kind::floating:
            return "floating point `" + format_floating(floating_value) + "`";
    }
    return {};
}

// `rest` leaves out the first letter, which the caller has used to choose the literal and already
// taken. A wrong byte is consumed before it is reported, so the cursor then stands just behind it.
Read<void> Reader::expect_literal(std::string_view rest) {
    for (const char expected : rest) {
        if (pos_ >= text_.size()) return std::unexpected(fault_here("EOF while parsing a value"));
        if (text_[pos_++] != expected) return std::unexpected(fault_here("expected ident"));
    }
    return {};
}

Read<std::uint32_t> Reader::read_hex4() {
    // The subtraction is unsigned and relies on pos_ never being past the end. With fewer than
    // four bytes left the cursor goes to the end first, so that the fault is placed there and not
    // at the start of the digits.
    if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        return std::unexpected(fault_here("EOF while parsing a string"));
    }
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_value(text_[pos_++]);
        if (digit < 0) return std::unexpected(fault_here("invalid escape"));
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// Reading and skipping take one grammar; they differ only where the messages always
// have: a skipped string's \u escapes are checked for form, not for paired surrogates,
// and a control character in it is reported before it is taken, not after.
template <bool kKeep>
Read<void> Reader::scan_escape(std::string& out) {
    // The backslash is already taken. On success the cursor stands behind the whole escape, which
    // for a surrogate pair means behind both halves.
    if (pos_ >= text_.size()) return std::unexpected(fault_here("EOF while parsing a string"));
    const char letter = text_[pos_++];
    if (const std::optional<char> meaning = one_letter_escape(letter)) {
        if constexpr (kKeep) out += *meaning;
        return {};
    }
    if (letter != 'u') return std::unexpected(fault_here("invalid escape"));
    const auto first = read_hex4();
    if (!first) return std::unexpected(first.error());
    if constexpr (!kKeep) return {};
    // A trailing surrogate cannot open a pair, and alone it has no valid UTF-8 form.
    if (*first >= 0xDC00 && *first <= 0xDFFF) {
        return std::unexpected(fault_here("lone leading surrogate in hex escape"));
    }
    if (*first < 0xD800 || *first > 0xDBFF) {
        append_utf8(out, *first);
        return {};
    }
    // A leading surrogate must be followed at once by the escape of a trailing one.
    for (const char expected : std::string_view("\\u")) {
        if (pos_ >= text_.size()) return std::unexpected(fault_here("EOF while parsing a string"));
        if (text_[pos_++] != expected) {
            return std::unexpected(fault_here("unexpected end of hex escape"));
        }
    }
    const auto second = read_hex4();
    if (!second) return std::unexpected(second.error());
    if (*second < 0xDC00 || *second > 0xDFFF) {
        return std::unexpected(fault_here("lone leading surrogate in hex escape"));
    }
    append_utf8(out, 0x10000 + (((*first - 0xD800) << 10) | (*second - 0xDC00)));
    return {};
}

template <bool kKeep>
Read<void> Reader::scan_string(std::string& out) {
    // `out` is emptied first, so a caller can reuse one buffer for many strings. After a fault it
    // may hold the part decoded so far.
    if constexpr (kKeep) out.clear();
    // Marks the first byte not yet copied. Plain stretches are appended in one piece when a quote
    // or backslash ends them, instead of byte by byte.
    std::size_t start = pos_;
    while (true) {
        // The cast to unsigned char keeps bytes from 0x80 up from becoming negative indexes into
        // the table.
        while (pos_ < text_.size() && !kStringStop[static_cast<unsigned char>(text_[pos_])]) {
            ++pos_;
        }
        if (pos_ >= text_.size()) return std::unexpected(fault_here("EOF while parsing a string"));
        const char c = text_[pos_];
        if (c == '"') {
            if constexpr (kKeep) out.append(text_.substr(start, pos_ - start));
            ++pos_;
            return {};
        }
        if (c != '\\') {
            if constexpr (kKeep) ++pos_;
            return std::unexpected(fault_here(std::string(kControlInString)));
        }
        if constexpr (kKeep) out.append(text_.substr(start, pos_ - start));
        ++pos_;
        if (auto escaped = scan_escape<kKeep>(out); !escaped) return escaped;
        // The next stretch begins behind the escape; otherwise its raw spelling would be copied as
        // well as its meaning.
        start = pos_;
    }
}

Read<void> Reader::read_string(std::string& out) {
    return scan_string<true>(out);
}

Read<void> Reader::skip_string() {
    // skipped_ merely fills the parameter: with kKeep false nothing is written to it.
    return scan_string<false>(skipped_);
}

// Reading a number and skipping one take one grammar. Skipping only checks the form,
// and calls the end of the text inside a number "invalid number", where reading says
// "EOF while parsing a value", as the messages always had it.
template <bool kKeep>
constexpr const char* kEndInNumber = kKeep ? "EOF while parsing a value" : "invalid number";

template <bool kKeep>
Read<Number> Reader::scan_number(bool negative) {
    // `start` includes the minus sign, which the caller has already taken; floating_from_text
    // strips it again using the same flag.
    const std::size_t start = negative ? pos_ - 1 : pos_;
    if (pos_ >= text_.size()) return std::unexpected(fault_here(kEndInNumber<kKeep>));
    const char first = text_[pos_++];
    if (first == '0') {
        // JSON allows no digit after a leading zero, so 01 and -01 fail here. The digit has only
        // been peeked at, hence fault_at_next; checks made after a byte is taken use fault_here.
        if (is_digit(peek())) return std::unexpected(fault_at_next("invalid number"));
        return finish_number<kKeep>(negative, 0, start);
    }
    if (first < '1' || first > '9') return std::unexpected(fault_here("invalid number"));
    std::uint64_t significand = static_cast<std::uint64_t>(first - '0');
    while (is_digit(peek())) {
        // When skipping, digits are passed without being added up, so the significand handed on is
        // meaningless and finish_number ignores it.
        if constexpr (kKeep) {
            const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
            if (would_overflow_u64(significand, digit)) {
                // Too long for an integer: the rest is read as a floating-point number.
                while (is_digit(peek())) ++pos_;
                if (peek() == '.') return read_fraction<kKeep>(negative, start);
                if (peek() == 'e' || peek() == 'E') return read_exponent<kKeep>(negative, start);
                return floating_from_text(negative, start);
            }
            significand = significand * 10 + digit;
        }
        ++pos_;
    }
    return finish_number<kKeep>(negative, significand, start);
}

Read<Number> Reader::read_number(bool negative) {
    return scan_number<true>(negative);
}

template <bool kKeep>
Read<Number> Reader::finish_number(bool negative, std::uint64_t significand, std::size_t start) {
    // A fraction or exponent makes the number floating point even when its value is whole. The
    // significand is then dropped and the conversion starts over from the text at `start`.
    if (peek() == '.') return read_fraction<kKeep>(negative, start);
    if (peek() == 'e' || peek() == 'E') return read_exponent<kKeep>(negative, start);
    Number number;
    if constexpr (!kKeep) return number;
    if (!negative) {
        // `kind` is not set on this path, so its initial value has to be unsigned_integer.
        number.unsigned_value = significand;
        return number;
    }
    // The limit is 2^63, or 9223372036854775808: one more than the largest positive i64, because
    // the negative range reaches one further.
    constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    if (significand == 0 || significand > limit) {
        // -0 and integers below the i64 range are only representable as floating point.
        number.kind = Number::Kind::floating;
        number.floating_value = -static_cast<double>(significand);
        return number;
    }
    number.kind = Number::Kind::negative_integer;
    // The subtraction is done unsigned, where wrapping is defined. For 2^63 it yields 2^63 again,
    // which converts to the lowest i64; negating a signed value could not reach it without
    // overflow.
    number.negative_value = static_cast<std::int64_t>(0 - significand);
    return number;
}

template <bool kKeep>
Read<Number> Reader::read_fraction(bool negative, std::size_t start) {
    ++pos_;  // the '.'
    // At least one digit must follow the point, so 1. and 1.e5 are rejected. The text ending here
    // and a wrong byte standing here get different messages when reading.
    if (!is_digit(peek())) {
        return std::unexpected(
            fault_at_next(pos_ < text_.size() ? "invalid number" : kEndInNumber<kKeep>));
    }
    while (is_digit(peek())) ++pos_;
    if (peek() == 'e' || peek() == 'E') return read_exponent<kKeep>(negative, start);
    if constexpr (!kKeep) return Number{};
    return floating_from_text(negative, start);
}

template <bool kKeep>
Read<Number> Reader::read_exponent(bool negative, std::size_t start) {
    // Remembered so that the mantissa alone can be searched for a non-zero digit if the exponent
    // proves too large.
    const std::size_t mantissa_end = pos_;
    ++pos_;  // the 'e'
    bool positive_exponent = true;
    if (peek() == '+' || peek() == '-') positive_exponent = text_[pos_++] == '+';
    if (pos_ >= text_.size()) return std::unexpected(fault_here(kEndInNumber<kKeep>));
    const char first = text_[pos_++];
    if (!is_digit(first)) return std::unexpected(fault_here("invalid number"));
    if constexpr (!kKeep) {
        while (is_digit(peek())) ++pos_;
        return Number{};
    }
    std::int64_t exponent = first - '0';
    while (is_digit(peek())) {
        exponent = exponent * 10 + (text_[pos_++] - '0');
        // Checked after each digit, so the i64 holds at most about ten times the i32 limit and
        // cannot overflow. It also keeps the exponents that decimal_magnitude later parses within
        // range.
        if (exponent > std::numeric_limits<std::int32_t>::max()) {
            // Beyond any double: a huge positive power overflows, anything else is zero.
            const std::string_view mantissa = text_.substr(start, mantissa_end - start);
            const bool zero = mantissa.find_first_of("123456789") == std::string_view::npos;
            // 1e99999999999 is a fault, while 0e99999999999 and 1e-99999999999 both give zero,
            // keeping the minus sign if there was one.
            if (!zero && positive_exponent) {
                return std::unexpected(fault_here("number out of range"));
            }
            while (is_digit(peek())) ++pos_;
            Number number;
            number.kind = Number::Kind::floating;
            number.floating_value = negative ? -0.0 : 0.0;
            return number;
        }
    }
    return floating_from_text(negative, start);
}

Read<Number> Reader::floating_from_text(bool negative, std::size_t start) {
    // The sign is left out because decimal_magnitude expects an unsigned number; it is put back at
    // the end, so that -1e-400 becomes -0.0.
    const std::string_view digits =
        text_.substr(start + (negative ? 1 : 0), pos_ - start - (negative ? 1 : 0));
    double value = 0.0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc::result_out_of_range) {
        // The value is left alone when out of range; only a large magnitude is a fault,
        // a tiny one is zero.
        if (decimal_magnitude(digits) > 0) {
            return std::unexpected(fault_here("number out of range"));
        }
        value = 0.0;
    }
    Number number;
    number.kind = Number::Kind::floating;
    number.floating_value = negative ? -value : value;
    return number;
}

// The faults are kept out of line so that the step itself stays small enough to be
// inlined into the skip's loop (bench_json_reader: the unknown keys are most of a
// manifest's bytes).
[[gnu::cold]] Fault Reader::member_fault(bool list, bool at_end) const {
    if (at_end)
        return fault_at_next(list ? "EOF while parsing a list" : "EOF while parsing an object");
    return fault_at_next(list ? "expected `,` or `]`" : "expected `,` or `}`");
}

// A comma with nothing after it: reading names it; skipping goes on to the member and
// finds no value (or no key) there, as the messages always had it.
[[gnu::cold]] Fault Reader::dangling_comma_fault(bool list, bool at_end, bool skipping) const {
    if (!skipping) return fault_at_next(at_end ? "EOF while parsing a value" : "trailing comma");
    if (at_end)
        return fault_at_next(list ? "EOF while parsing a value" : "EOF while parsing an object");
    return fault_at_next(list ? "expected value" : "key must be a string");
}

template <bool kSkipping>
Read<bool> Reader::step_member(char close, bool& first) {
    // Decides whether another member follows in the open container. True leaves the cursor on the
    // member's first byte; false leaves it on the closing bracket, which the caller still has to
    // take. `first` starts as true for a newly opened container and is cleared here.
    int c = peek_non_space();
    if (c == close) return false;
    if (c == ',' && !first) {
        ++pos_;
        c = peek_non_space();
        if (c == close || c == kEnd) {
            return std::unexpected(dangling_comma_fault(close == ']', c == kEnd, kSkipping));
        }
        return true;
    }
    // Without a comma only the first member may begin, so [1 2] fails here. A comma in front of
    // the first member is not consumed: for [,1] this returns true, and whatever reads the member
    // then rejects the comma.
    if (c == kEnd || !first) return std::unexpected(member_fault(close == ']', c == kEnd));
    first = false;
    return true;
}

Read<bool> Reader::next_member(char close, bool& first) {
    // The reading form, which differs from the skipping one solely in how a dangling comma is
    // reported.
    return step_member<false>(close, first);
}

Read<void> Reader::skip_value() {
    // Mirrors the reading of a value, with an explicit stack of open brackets so that
    // no depth of nesting can exhaust the call stack.
    open_brackets_.clear();
    while (true) {
        // One value, or the opening of a container.
        const int c = peek_non_space();
        bool opened = false;
        switch (c) {
            case kEnd:
                return std::unexpected(fault_at_next("EOF while parsing a value"));
            case 'n':
                ++pos_;
                if (auto r = expect_literal("ull"); !r) return r;
                break;
            case 't':
                ++pos_;
                if (auto r = expect_literal("rue"); !r) return r;
                break;
            case 'f':
                ++pos_;
                if (auto r = expect_literal("alse"); !r) return r;
                break;
            case '"':
                ++pos_;
                if (auto r = skip_string(); !r) return r;
                break;
            case '-':
                ++pos_;
                if (auto r = scan_number<false>(true); !r) return std::unexpected(r.error());
                break;
            case '[':
            case '{':
                ++pos_;
                open_brackets_.push_back(static_cast<char>(c));
                opened = true;
                break;
            default:
                if (!is_digit(c)) return std::unexpected(fault_at_next("expected value"));
                // The first digit has only been peeked at, and scan_number takes it itself.
                if (auto r = scan_number<false>(false); !r) return std::unexpected(r.error());
        }
        // A bracket opened just now is already on the stack, so an empty stack means that a plain
        // value stood at the top level and is finished.
        if (open_brackets_.empty()) return {};

        // Close finished containers until one wants another member.
        bool first = opened;
        while (true) {
            // The innermost open bracket decides which closing one is accepted, so a mismatch such
            // as [} is a fault.
            const char close = open_brackets_.back() == '[' ? ']' : '}';
            const auto present = step_member<true>(close, first);
            if (!present) return std::unexpected(present.error());
            if (*present) break;
            ++pos_;
            open_brackets_.pop_back();
            if (open_brackets_.empty()) return {};
            // The container just closed was itself a member of the one around it, which now needs
            // a comma or its own bracket. In [{},1] this makes the comma after {} count as a
            // separator.
            first = false;
        }

        // An object's key and colon are passed here, so the outer loop can treat what follows as a
        // bare value, just as in a list.
        if (open_brackets_.back() == '{') {
            // step_member has seen a byte here, so the end of the text is not.
            if (peek_non_space() != '"')
                return std::unexpected(fault_at_next("key must be a string"));
            ++pos_;
            if (auto r = skip_string(); !r) return r;
            const int colon = peek_non_space();
            if (colon == kEnd) return std::unexpected(fault_at_next("EOF while parsing an object"));
            if (colon != ':') return std::unexpected(fault_at_next("expected `:`"));
            ++pos_;
        }
    }
}

// Names the value found where another type was wanted, as in "invalid type: integer `42`, expected
// a string". Plain values are consumed first, which places the fault behind them, and if one is
// itself malformed that fault is returned instead. Lists and objects are only named, with the
// cursor left on their bracket. No space is skipped, so the cursor must already be on the value.
Fault Reader::invalid_type(std::string_view expected) {
    std::string found;
    const int c = peek();
    switch (c) {
        case 'n':
            ++pos_;
            if (auto r = expect_literal("ull"); !r) return r.error();
            found = "null";
            break;
        case 't':
            ++pos_;
            if (auto r = expect_literal("rue"); !r) return r.error();
            found = "boolean `true`";
            break;
        case 'f':
            ++pos_;
            if (auto r = expect_literal("alse"); !r) return r.error();
            found = "boolean `false`";
            break;
        case '"': {
            ++pos_;
            std::string text;
            if (auto r = read_string(text); !r) return r.error();
            found = "string " + quote_for_message(text);
            break;
        }
        case '[':
            found = "sequence";
            break;
        case '{':
            found = "map";
            break;
        default: {
            const bool negative = c == '-';
            // Reached for any byte that cannot begin a value, so there is no type to name.
            if (!negative && !is_digit(c)) return fault_at_next("expected value");
            if (negative) ++pos_;
            const auto number = read_number(negative);
            if (!number) return number.error();
            found = number->describe();
        }
    }
    std::string message = "invalid type: ";
    message += found;
    message += ", expected ";
    message += expected;
    return fault_here(std::move(message));
}

Error Reader::to_error(const Fault& fault) const {
    const std::size_t offset = fault.offset == kUnplaced ? pos_ : fault.offset;
    std::size_t line = 1;
    std::size_t line_start = 0;
    // Lines are counted only once a fault is reported, so the scanners need not keep track of
    // them. The second bound covers an offset beyond the end of the text.
    for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return Error{fault.message + " at line " + std::to_string(line) + " column " +
                 std::to_string(offset - line_start)};
}

}  // namespace marrowfell::json
