/*
 * Converts between RFC 3339 times and whole Unix seconds. Reading takes the date and time from
 * fixed positions, skips a fraction if there is one, and then needs a zone that ends the text; a
 * failure at any step gives no value. Writing produces UTC with a Z and no fraction.
 */
#include "common/rfc3339.hpp"

#include <chrono>
#include <cstdio>

namespace marrowfell {
namespace {

constexpr std::uint64_t kLastWritable = 253'402'300'799;  // 9999-12-31T23:59:59Z

// `count` decimal digits at `at`, or nothing.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    // Positions past the end give nothing, so callers can probe a short text without checking its
    // length first.
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool is_at(std::string_view text, std::size_t at, char expected) {
    return at < text.size() && text[at] == expected;
}

bool is_any_at(std::string_view text, std::size_t at, char upper, char lower) {
    return is_at(text, at, upper) || is_at(text, at, lower);
}

// Seconds east of UTC for the zone at `at` (Z, +hh:mm or -hh:mm) ending the text.
std::optional<std::int64_t> zone_offset(std::string_view text, std::size_t at) {
    if (is_any_at(text, at, 'Z', 'z')) {
        if (at + 1 != text.size()) return std::nullopt;
        return 0;
    }
    const bool east = is_at(text, at, '+');
    if (!east && !is_at(text, at, '-')) return std::nullopt;
    const auto hours = digits(text, at + 1, 2);
    const auto minutes = digits(text, at + 4, 2);
    // The zone is exactly six characters, with the colon at the fourth; anything after it is
    // refused.
    if (!hours || !minutes || !is_at(text, at + 3, ':') || at + 6 != text.size()) {
        return std::nullopt;
    }
    if (*hours > 23 || *minutes > 59) return std::nullopt;
    const std::int64_t offset = *hours * 3600 + *minutes * 60;
    // +02:30 gives 9000 and -05:00 gives -18000.
    return east ? offset : -offset;
}

// Whole days from 1970-01-01 to the date, or nothing for an impossible date.
std::optional<std::int64_t> days_since_epoch(int year, int month, int day) {
    using namespace std::chrono;
    const year_month_day date{std::chrono::year{year}, std::chrono::month{unsigned(month)},
                              std::chrono::day{unsigned(day)}};
    // ok() knows month lengths and leap years: 2024-02-29 passes, 2023-02-29 does not. Dates
    // before 1970 pass too and give negative days.
    if (!date.ok()) return std::nullopt;
    return sys_days{date}.time_since_epoch().count();
}

}  // namespace

std::optional<std::uint64_t> rfc3339_to_unix(std::string_view text) {
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (!is_at(text, 4, '-') || !is_at(text, 7, '-') || !is_any_at(text, 10, 'T', 't') ||
        !is_at(text, 13, ':') || !is_at(text, 16, ':')) {
        return std::nullopt;
    }
    // Second 60 is let through for leap seconds and counts as the first second of the next minute.
    if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

    // The date and time fill the first 19 characters. Fraction digits are stepped over, not read,
    // so 12:00:00.9Z equals 12:00:00Z, but a dot with no digit after it is refused.
    std::size_t at = 19;
    if (is_at(text, at, '.')) {
        const std::size_t first_digit = ++at;
        while (digits(text, at, 1)) ++at;
        if (at == first_digit) return std::nullopt;
    }
    const auto offset = zone_offset(text, at);
    const auto days = days_since_epoch(*year, *month, *day);
    if (!offset || !days) return std::nullopt;

    // The text gives local time, so the offset east of UTC is taken away:
    // 1970-01-02T01:00:00+02:00 is 86400 + 3600 - 7200 = 82800.
    const std::int64_t seconds = *days * 86'400 + *hour * 3600 + *minute * 60 + *second - *offset;
    // The sign is tested after the offset is applied, so 1970-01-01T00:00:00+01:00, at -3600, has
    // no value.
    if (seconds < 0) return std::nullopt;
    return static_cast<std::uint64_t>(seconds);
}

std::optional<std::string> unix_to_rfc3339(std::uint64_t seconds) {
    using namespace std::chrono;
    // Later times need a five-digit year, which the format has no room for. The bound also makes
    // the signed cast below lossless.
    if (seconds > kLastWritable) return std::nullopt;
    const sys_seconds moment{std::chrono::seconds{static_cast<std::int64_t>(seconds)}};
    // Splits the time at midnight UTC: 90061 is one day and 3661 seconds, written as
    // 1970-01-02T01:01:01Z.
    const sys_days date_part = floor<std::chrono::days>(moment);
    const year_month_day date{date_part};
    const hh_mm_ss time{moment - date_part};
    char text[32];
    const int length = std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()));
    return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace marrowfell
