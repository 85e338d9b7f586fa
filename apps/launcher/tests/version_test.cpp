#include "app/version.hpp"

#include <gtest/gtest.h>

#include <string>

namespace marrowfell::app {
namespace {

struct Row {
    std::string candidate;
    std::string reference;
    bool newer;
};

// The first block is the reference table of the comparison rules; the rest probe
// piece reading where a lenient parser would go wrong.
const Row kRows[] = {
    {"1.2.10", "1.2.9", true},
    {"1.10.0", "1.9.9", true},
    {"2", "1.99.99", true},
    {"1.2", "1.2.0", false},
    {"1.2.3", "1.2.3", false},
    {"1.2.3.9", "1.2.3", false},
    {"0.0.67", "0.0.66", true},
    {"0.0.66", "0.0.67", false},
    {"v1.2.3", "1.2.3", true},
    {"1.2.3-beta", "1.2.0", false},
    {"1..3", "1.2.9", true},
    {"+1.2.4", "1.2.3", true},
    {"-1.2.3", "0.0.0", true},
    {"01.002.3", "1.2.3", false},
    {"", "0.0.0", false},
    {"0.0.1", "", true},
    {"4294967296.0.1", "0.0.0", true},
    {"4294967295.0.0", "4294967294.9.9", true},
    {" 1.2.3", "1.2.3", true},

    {"++1.2.3", "1.2.3", true},                   // two signs: the piece is dropped, (2,3,0)
    {"+.1.0.0", "0.9.9", true},                   // a lone sign is no number: (1,0,0)
    {"1 .2.3", "1.2.3", true},                    // trailing space drops the piece: (2,3,0)
    {"1.2.3x", "1.2.2", false},                   // (1,2,0)
    {"\xd9\xa1.2.3", "1.2.3", true},              // only ASCII digits count: (2,3,0)
    {"00000000000000000001.0.0", "0.9.9", true},  // long run of leading zeros still fits
    {"99999999999999999999.2", "2.0.0", false},   // far beyond 32 bits: (2,0,0)
    {"1.2.3.", "1.2.3", false},
    {".1.2.3", "1.2.2", true},
    {"1.2.3", "1.2.3.4", false},
    {"...", "0.0.0", false},
};

TEST(IsNewerVersion, ReadsThreeNumbersAndComparesThemInOrder) {
    for (const Row& row : kRows) {
        EXPECT_EQ(is_newer_version(row.candidate, row.reference), row.newer)
            << '"' << row.candidate << "\" against \"" << row.reference << '"';
    }
}

TEST(IsNewerVersion, NewerInOneOrderIsNeverNewerInTheOther) {
    for (const Row& row : kRows) {
        if (row.newer) {
            EXPECT_FALSE(is_newer_version(row.reference, row.candidate))
                << '"' << row.reference << "\" against \"" << row.candidate << '"';
        }
    }
    EXPECT_FALSE(is_newer_version("1.2", "1.2.0"));
    EXPECT_FALSE(is_newer_version("1.2.0", "1.2"));
    EXPECT_FALSE(is_newer_version("1.2.3.1", "1.2.3.2"));
    EXPECT_FALSE(is_newer_version("1.2.3.2", "1.2.3.1"));
}

}  // namespace
}  // namespace marrowfell::app
