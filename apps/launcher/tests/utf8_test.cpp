/*
 * Table-driven checks that lossy decoding, validation and first-character length agree on which
 * byte sequences are well-formed UTF-8.
 */
#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace marrowfell {
namespace {

TEST(Utf8, ReplacesEachMaximalInvalidSubsequenceOnce) {
    const std::string fffd = "\xEF\xBF\xBD";
    // A truncated but possible prefix counts as one error: E2 82 gives one U+FFFD. After E0 the
    // byte 80 is not allowed, so E0 80 80 gives three. Literals are split before A and abcdefgh
    // because a hex escape would swallow those letters as digits.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
        {"\xFF", fffd},
        {"a\xC3", "a" + fffd},
        {"\xE2\x82", fffd},
        {"\xE2\x82x", fffd + "x"},
        {"\xF0\x9F\x98"
         "A",
         fffd + "A"},
        {"\xC0\xAF", fffd + fffd},                        // overlong lead, stray continuation
        {"\xE0\x80\x80", fffd + fffd + fffd},             // overlong three-byte form
        {"\xED\xA0\x80", fffd + fffd + fffd},             // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\x80\x80", fffd + fffd},
        {"0123456789\xFF"
         "abcdefgh",
         "0123456789" + fffd + "abcdefgh"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(decode_utf8_lossy(bytes), text) << testing::PrintToString(bytes);
        // Input is valid exactly when decoding leaves it unchanged, so the expected text also
        // supplies the validity answer.
        EXPECT_EQ(is_valid_utf8(bytes), bytes == text) << testing::PrintToString(bytes);
    }
}

TEST(Utf8, SequenceLengthOfTheFirstCharacter) {
    // Zero means no complete, valid character at the start, empty input included. Later bytes do
    // not matter: a before FF still gives 1.
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"a\xFF", 1},
        {"\x7F", 1},
        {"\xC3\xA9x", 2},
        {"\xE2\x82\xAC", 3},
        {"\xF0\x9F\x98\x80", 4},
        {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF, the last
        {"\xC3", 0},              // cut short
        {"\xC1\xBF", 0},          // overlong
        {"\xE0\x9F\xBF", 0},      // overlong
        {"\xED\xA0\x80", 0},      // surrogate
        {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
        {"\x80", 0},
    };
    for (const auto& [bytes, length] : cases) {
        EXPECT_EQ(utf8_sequence_length(bytes), length) << testing::PrintToString(bytes);
    }
}

}  // namespace
}  // namespace marrowfell
