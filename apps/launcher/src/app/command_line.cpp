/*
 * Turns the program's arguments into a CommandLine: the argc/argv form builds a list and hands it
 * to the other overload, which scans it once for two options.
 */
#include "app/command_line.hpp"

#include <string_view>

namespace marrowfell::app {

CommandLine parse_command_line(std::vector<std::string> arguments) {
    constexpr std::string_view kMustUpdate = "--must-update";
    constexpr std::string_view kUpdateFrom = "--update-from=";

    CommandLine line;
    for (const std::string& argument : arguments) {
        if (argument == kMustUpdate) {
            line.must_update = true;
        } else if (argument.starts_with(kUpdateFrom)) {
            // "--update-from=" alone stores an empty string, which still counts as given, unlike
            // an absent option.
            line.update_from = argument.substr(kUpdateFrom.size());
        }
    }
    // Moved only after the loop, which reads these strings in place.
    line.arguments = std::move(arguments);
    return line;
}

CommandLine parse_command_line(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    // Starts at 1 to leave out the program path; an argc of 0 gives an empty list.
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return parse_command_line(std::move(arguments));
}

}  // namespace marrowfell::app
