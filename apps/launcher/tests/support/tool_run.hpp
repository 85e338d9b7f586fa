// Running an outside program (a desktop tool, a proxy's helper) to its end and
// collecting what it printed. Test thread only.
#pragma once

#include <string>
#include <vector>

namespace marrowfell::testing {

struct ToolRun {
    int exit_status = -1;  // -1 when it could not start or a signal ended it
    // Standard output and error, interleaved as written; standard output alone with
    // ToolOptions::separate_error.
    std::string output;
    std::string error;  // standard error, with ToolOptions::separate_error
};

struct ToolOptions {
    // "NAME=VALUE" sets a variable of this process's environment for the program, a bare
    // "NAME" removes it.
    std::vector<std::string> environment{};
    std::string input{};          // its standard input, whole (then its end)
    bool separate_error = false;  // keep standard error apart from standard output
};

// Runs argv[0] (a bare name is looked up by program_path, which fails the test when
// the program is missing; a path is run as it is) and waits for it to end. Programs it
// starts in the background must not keep its output open.
ToolRun run_tool(const std::vector<std::string>& argv, const ToolOptions& options);
inline ToolRun run_tool(const std::vector<std::string>& argv,
                        const std::vector<std::string>& environment = {}) {
    return run_tool(argv, ToolOptions{environment, {}, false});
}

}  // namespace marrowfell::testing
