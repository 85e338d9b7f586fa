// Running a step without root's powers, so that permission bits really stop it.
// Test thread only.
#pragma once

#include <functional>
#include <string>

namespace marrowfell::testing {

// Runs `step` in a forked child that, when this process is root, first drops to
// the user and group 65534 (nobody) with no supplementary groups. Returns the text
// the step returned, or a line saying how the child failed. Paths the step uses
// must be reachable by that user.
std::string run_unprivileged(const std::function<std::string()>& step);

}  // namespace marrowfell::testing
