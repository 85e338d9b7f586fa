/*
 * Checks how parse_command_line reads the two update options from a list of arguments, and that it
 * keeps that list whole, unknown entries included.
 */
#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace marrowfell::app {
namespace {

TEST(CommandLine, OptionsAreWholeArgumentsAndTheLastUpdateFromWins) {
    struct Row {
        std::vector<std::string> args;
        std::optional<std::string> update_from;
        bool must_update;
    };
    // An empty value after the equals sign is a present, empty string, unlike nullopt for no
    // value. Matching is case-sensitive, and a value after --must-update stops it from matching.
    const Row rows[] = {
        {{}, std::nullopt, false},
        {{"--update-from=1.0", "--update-from=2.0"}, "2.0", false},
        {{"--update-from="}, "", false},
        {{"--update-from"}, std::nullopt, false},
        {{"--must-update=yes", "--Must-Update", "x"}, std::nullopt, false},
        {{"--must-update", "--must-update"}, std::nullopt, true},
    };
    for (const Row& row : rows) {
        const CommandLine line = parse_command_line(row.args);
        EXPECT_EQ(line.update_from, row.update_from);
        EXPECT_EQ(line.must_update, row.must_update);
        EXPECT_EQ(line.arguments, row.args) << "arguments are handed on unchanged";
    }
}

}  // namespace
}  // namespace marrowfell::app
