/*
 * Aborts the process when a property fails, and checks UTF-8 by finding the table row for each
 * sequence's first byte, testing the bytes after it against that row, then stepping on by its
 * length.
 */
#include "support/check.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace marrowfell::fuzz {
namespace {

// One row per range of first bytes: how long the sequence is and which values its
// second byte may take; every later byte is 80..BF.
struct FirstByteRule {
    std::uint8_t first_low;
    std::uint8_t first_high;
    int length;
    std::uint8_t second_low;
    std::uint8_t second_high;
};

// First bytes 80..C1 and F5..FF have no row and are refused. The narrower second-byte ranges shut
// out overlong forms (E0 80), surrogates (ED A0) and values above 10FFFF (F4 90).
constexpr FirstByteRule kWellFormed[] = {
    {0x00, 0x7F, 1, 0x00, 0x00},  //
    {0xC2, 0xDF, 2, 0x80, 0xBF},  //
    {0xE0, 0xE0, 3, 0xA0, 0xBF},  //
    {0xE1, 0xEC, 3, 0x80, 0xBF},  //
    {0xED, 0xED, 3, 0x80, 0x9F},  //
    {0xEE, 0xEF, 3, 0x80, 0xBF},  //
    {0xF0, 0xF0, 4, 0x90, 0xBF},  //
    {0xF1, 0xF3, 4, 0x80, 0xBF},  //
    {0xF4, 0xF4, 4, 0x80, 0x8F},  //
};

const FirstByteRule* rule_for(std::uint8_t first) {
    for (const FirstByteRule& rule : kWellFormed) {
        if (first >= rule.first_low && first <= rule.first_high) return &rule;
    }
    return nullptr;
}

}  // namespace

void require(bool holds, std::string_view property, std::source_location where) {
    if (holds) return;
    // A string_view need not end in a null, so its length is passed as the precision.
    std::fprintf(stderr, "property broken: %.*s (%s:%u)\n", static_cast<int>(property.size()),
                 property.data(), where.file_name(), static_cast<unsigned>(where.line()));
    std::abort();
}

bool is_well_formed_utf8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const FirstByteRule* rule = rule_for(static_cast<std::uint8_t>(text[at]));
        if (rule == nullptr) return false;
        const auto length = static_cast<std::size_t>(rule->length);
        // Cannot wrap, as `at` is below the size here; a cut-off E2 82 (length 3, 2 left) fails
        // before anything past the end is read.
        if (text.size() - at < length) return false;
        for (std::size_t i = 1; i < length; ++i) {
            const auto byte = static_cast<std::uint8_t>(text[at + i]);
            const std::uint8_t low = i == 1 ? rule->second_low : 0x80;
            const std::uint8_t high = i == 1 ? rule->second_high : 0xBF;
            if (byte < low || byte > high) return false;
        }
        at += length;
    }
    return true;
}

}  // namespace marrowfell::fuzz
