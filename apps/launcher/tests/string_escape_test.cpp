/*
 * Pins down the exact bytes of JSON string quoting: a table of inputs and expected outputs goes
 * through quote_json_string, and a second test checks that append_json_string extends a buffer
 * rather than replacing it.
 */
#include "json/string_escape.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace marrowfell::json {
namespace {

using namespace std::string_literals;

TEST(JsonStringEscape, QuotesEscapesAndRepairsText) {
    // The s suffix matters for the input with \0: a plain literal would end at the null, leaving
    // only "nul". Each ef bf bd expected is U+FFFD, one per rejected byte, so the surrogate ed a0
    // 80 gives three.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", R"("")"},
        {"plain 1.4.2", R"("plain 1.4.2")"},
        {R"(say "hi" \ there)", R"("say \"hi\" \\ there")"},
        {"a/b", R"("a/b")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"\x01\x1f\x7f"s, "\"\\u0001\\u001f\x7f\""},
        {"nul\0inside"s, R"("nul\u0000inside")"},
        // Well-formed UTF-8 of every length is kept as it is.
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        // Ill-formed: stray byte, cut-short sequence, overlong form, surrogate, above U+10FFFF.
        {"a\xff", "\"a\xef\xbf\xbd\""},
        {"\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xed\xa0\x80!", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd!\""},
        {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (const auto& [text, quoted] : cases) EXPECT_EQ(quote_json_string(text), quoted) << text;
}

TEST(JsonStringEscape, AppendsAfterExistingText) {
    std::string out = "{\"k\": ";
    append_json_string(out, "v\"");
    EXPECT_EQ(out, R"({"k": "v\"")");
}

}  // namespace
}  // namespace marrowfell::json
