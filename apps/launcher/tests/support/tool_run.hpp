// Running an outside program (a desktop tool, a proxy's helper) to its end and
// collecting what it printed. Test thread only.
#pragma once

#include <string>
#include <vector>

namespace marrowfell::testing {

struct ToolRun {
    int exit_status = -1;  // -1 when it could not start or a signal ended it
    std::string output;    // standard output and error, interleaved as written
};

// Runs argv[0] (a bare name is looked up by program_path, which fails the test when
// the program is missing) with this process's environment changed by
// `environment`: "NAME=VALUE" sets a variable, a bare "NAME" removes it. Waits for
// it to end. Programs it starts in the background must not keep its output open.
ToolRun run_tool(const std::vector<std::string>& argv,
                 const std::vector<std::string>& environment = {});

}  // namespace marrowfell::testing
