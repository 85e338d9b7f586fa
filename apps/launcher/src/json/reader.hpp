// A strict pull reader over one JSON text held in memory, with exact byte positions.
// The reader borrows the text (the caller keeps it alive) and owns only its cursor
// and a small bracket stack; one reader per document, one thread at a time.
//
// Positions: a fault's offset counts the bytes up to and including the byte at which
// the fault was found. A fault about a byte not yet taken (an unexpected character,
// a missing comma) includes that byte; a fault about a value already read (its type,
// its range) ends at the value's last byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace marrowfell::json {

inline constexpr std::size_t kUnplaced = static_cast<std::size_t>(-1);

// A fault found while reading. Record-level faults (missing or duplicate key, short
// array) are raised unplaced and placed by the record reader once it has finished
// with the brackets around them.
struct Fault {
    std::string message;
    std::size_t offset = kUnplaced;
};

template <class T>
using Read = std::expected<T, Fault>;

// A number as the text wrote it: whole numbers that fit stay exact.
struct Number {
    enum class Kind : std::uint8_t { unsigned_integer, negative_integer, floating };
    Kind kind = Kind::unsigned_integer;
    std::uint64_t unsigned_value = 0;
    std::int64_t negative_value = 0;
    double floating_value = 0.0;

    // "integer `1`", "integer `-1`", "floating point `1.5`".
    std::string describe() const;
};

// A found string as messages show it: quoted, with quotes, backslashes and control
// characters escaped so that the message stays one readable line.
std::string quote_for_message(std::string_view text);

// Shortest text that reads back as `value`: "1.5", "100.0", "1e100", "1.5e-7".
std::string format_floating(double value);

class Reader {
public:
    static constexpr int kEnd = -1;

    explicit Reader(std::string_view text) : text_(text) {}

    // Skips JSON whitespace and returns the next byte without taking it, or kEnd.
    int peek_non_space() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
                return static_cast<unsigned char>(c);
            }
            ++pos_;
        }
        return kEnd;
    }
    int peek() const {
        return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : kEnd;
    }
    void bump() { ++pos_; }
    std::size_t offset() const { return pos_; }

    // A fault at the last byte taken.
    Fault fault_here(std::string message) const { return Fault{std::move(message), pos_}; }
    // A fault at the next byte, not yet taken (capped at the end of the text).
    Fault fault_at_next(std::string message) const {
        return Fault{std::move(message), pos_ < text_.size() ? pos_ + 1 : text_.size()};
    }
    // Gives an unplaced fault the current position; placed faults pass unchanged.
    Fault place(Fault fault) const {
        if (fault.offset == kUnplaced) fault.offset = pos_;
        return fault;
    }

    // The rest of `null`, `true` or `false` after its first byte.
    Read<void> expect_literal(std::string_view rest);
    // A string whose opening quote has been taken; escapes decoded into `out`.
    Read<void> read_string(std::string& out);
    // A number; when `negative` the minus sign has been taken already.
    Read<Number> read_number(bool negative);
    // Any well-formed value, at any depth, without recursion.
    Read<void> skip_value();
    // Moves to the next member of a list or an object whose opening bracket has been
    // taken (`close`: ']' or '}'): true when one stands at the cursor (the comma before
    // it taken), false at the closing bracket (left for the caller). `first` holds
    // until the first member is found.
    Read<bool> next_member(char close, bool& first);
    // The value at the cursor is not what the caller takes: reads it far enough to
    // describe it ("invalid type: map, expected a string").
    Fault invalid_type(std::string_view expected);

    // "<message> at line L column C".
    Error to_error(const Fault& fault) const;

private:
    // One scan for reading a string (kKeep: decoded into `out`) and skipping it (`out`
    // untouched).
    template <bool kKeep>
    Read<void> scan_string(std::string& out);
    template <bool kKeep>
    Read<void> scan_escape(std::string& out);
    Read<void> skip_string();
    // One decision on commas and brackets for reading and skipping (kSkipping), which
    // differ only in what they say of a comma with nothing after it.
    template <bool kSkipping>
    Read<bool> step_member(char close, bool& first);
    Fault member_fault(bool list, bool at_end) const;
    Fault dangling_comma_fault(bool list, bool at_end, bool skipping) const;
    Read<std::uint32_t> read_hex4();
    // One grammar for reading a number (kKeep: its value) and skipping one.
    template <bool kKeep>
    Read<Number> scan_number(bool negative);
    template <bool kKeep>
    Read<Number> finish_number(bool negative, std::uint64_t significand, std::size_t start);
    template <bool kKeep>
    Read<Number> read_fraction(bool negative, std::size_t start);
    template <bool kKeep>
    Read<Number> read_exponent(bool negative, std::size_t start);
    Read<Number> floating_from_text(bool negative, std::size_t start);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string open_brackets_;  // the skip's own stack: '[' or '{' per open level
    std::string skipped_;        // never written: the skipping scan keeps nothing
};

}  // namespace marrowfell::json
