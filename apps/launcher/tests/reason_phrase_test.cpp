/*
 * Checks the phrase given for an HTTP status code, and the text that joins the two, against a
 * table of known and unknown codes.
 */
#include "http/reason_phrase.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace marrowfell::http {
namespace {

// A code without a phrase gets a visible placeholder, never an empty text, even when it lies
// between known ones, as 306 does between 304 and 308.
TEST(ReasonPhrase, StandardPhrasesAndUnknownCodes) {
    const std::pair<long, std::string_view> rows[] = {
        {100, "Continue"},
        {200, "OK"},
        {203, "Non Authoritative Information"},
        {226, "IM Used"},
        {304, "Not Modified"},
        {308, "Permanent Redirect"},
        {404, "Not Found"},
        {418, "I'm a teapot"},
        {451, "Unavailable For Legal Reasons"},
        {503, "Service Unavailable"},
        {511, "Network Authentication Required"},
        {306, "<unknown status code>"},
        {419, "<unknown status code>"},
        {509, "<unknown status code>"},
        {599, "<unknown status code>"},
        {0, "<unknown status code>"},
    };
    for (const auto& [code, phrase] : rows) EXPECT_EQ(reason_phrase(code), phrase) << code;
    // The number stays in front even when the phrase is unknown, so the code is not lost.
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace marrowfell::http
