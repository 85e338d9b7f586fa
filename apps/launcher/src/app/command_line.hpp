// The launcher's command line. Parsed once on the main thread; a plain value after that.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace marrowfell::app {

struct CommandLine {
    // "--update-from=VERSION": the client version to wait beyond (may be empty).
    std::optional<std::string> update_from;
    // "--must-update": wait for a newer client instead of starting the installed one.
    bool must_update = false;
    // Every argument but the program path, unchanged, for handing on to a
    // replacement launcher after a self-update.
    std::vector<std::string> arguments;
};

// Unknown arguments are ignored without a message; a later "--update-from=" wins.
CommandLine parse_command_line(std::vector<std::string> arguments);
CommandLine parse_command_line(int argc, const char* const* argv);

}  // namespace marrowfell::app
