/*
 * Checks conversion between RFC 3339 texts and Unix seconds in both directions. A table feeds
 * texts to the reader and compares either the exact second or a refusal. The writer is then
 * checked by reading its output back, and by fixed texts, which would also catch an error that
 * reader and writer share.
 */
#include "common/rfc3339.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace marrowfell {
namespace {

// An offset is subtracted to get UTC: 14:30 at +02:30 and 01:00 at -11:00 both come to 12:00.
// Fractions are cut, not rounded, so .999999 adds nothing. The leap second 23:59:60 counts as the
// first second of the next day.
TEST(Rfc3339, ReadsTimesAsUnixSeconds) {
    const struct {
        std::string text;
        // Empty means that the text must be refused.
        std::optional<std::uint64_t> seconds;
    } rows[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2023-11-14T22:13:20Z", 1'700'000'000},
        {"2027-01-31T12:00:00Z", 1'801'396'800},
        {"2027-01-31t12:00:00z", 1'801'396'800},
        {"2027-01-31T12:00:00.999999Z", 1'801'396'800},
        {"2027-01-31T14:30:00+02:30", 1'801'396'800},
        {"2027-01-31T01:00:00-11:00", 1'801'396'800},
        {"2024-02-29T00:00:00Z", 1'709'164'800},
        {"2016-12-31T23:59:60Z", 1'483'228'800},
        {"9999-12-31T23:59:59Z", 253'402'300'799},
        // Not this form.
        {"", std::nullopt},
        {"2027-01-31", std::nullopt},
        {"2027-01-31T12:00:00", std::nullopt},
        {"2027-01-31 12:00:00Z", std::nullopt},
        {"2027-01-31T12:00Z", std::nullopt},
        {"2027-1-31T12:00:00Z", std::nullopt},
        {"+2027-01-31T12:00:00Z", std::nullopt},
        {"2027-01-31T12:00:00.Z", std::nullopt},
        {"2027-01-31T12:00:00+0200", std::nullopt},
        {"2027-01-31T12:00:00+02", std::nullopt},
        {"2027-01-31T12:00:00ZZ", std::nullopt},
        {"2027-01-31T12:00:00Z ", std::nullopt},
        {"2027-01-31T12:00:00UTC", std::nullopt},
        // Out of range fields and impossible dates.
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2027-13-01T00:00:00Z", std::nullopt},
        {"2027-00-10T00:00:00Z", std::nullopt},
        {"2027-04-31T00:00:00Z", std::nullopt},
        {"2027-01-31T24:00:00Z", std::nullopt},
        {"2027-01-31T12:60:00Z", std::nullopt},
        {"2027-01-31T12:00:61Z", std::nullopt},
        {"2027-01-31T12:00:00+24:00", std::nullopt},
        {"2027-01-31T12:00:00+02:60", std::nullopt},
        // Before the epoch, also once the offset is taken off.
        {"1969-12-31T23:59:59Z", std::nullopt},
        {"1970-01-01T00:30:00+01:00", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(rfc3339_to_unix(row.text), row.seconds) << row.text;
}

TEST(Rfc3339, WritesUtcTextsThatReadBack) {
    for (const std::uint64_t seconds :
         {std::uint64_t{0}, std::uint64_t{951'782'400} /* 2000-02-29 */,
          std::uint64_t{1'801'396'800}, std::uint64_t{253'402'300'799}}) {
        const std::optional<std::string> text = unix_to_rfc3339(seconds);
        // Stops the test here on failure, since the next line dereferences the text.
        ASSERT_TRUE(text.has_value()) << seconds;
        EXPECT_EQ(rfc3339_to_unix(*text), seconds) << *text;
    }
    EXPECT_EQ(unix_to_rfc3339(1'801'396'800), "2027-01-31T12:00:00Z");
    // 86,399 seconds after midnight is the last second of the leap day.
    EXPECT_EQ(unix_to_rfc3339(951'782'400 + 86'399), "2000-02-29T23:59:59Z");
    // One second past the end of year 9999 would need a five-digit year, so there is no text for
    // it.
    EXPECT_EQ(unix_to_rfc3339(253'402'300'800), std::nullopt);
}

}  // namespace
}  // namespace marrowfell
