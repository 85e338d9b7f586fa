// Running a test step in a forked child: to take away root's powers, so that
// permission bits really stop it, or to set limits that must not touch the test
// process. Test thread only.
#pragma once

#include <functional>
#include <string>

namespace marrowfell::testing {

// Runs `step` in a forked child and returns the text it returned, or a line saying
// how the child failed.
std::string run_forked(const std::function<std::string()>& step);

// The same, but the child first drops to the user and group 65534 (nobody) with no
// supplementary groups when this process is root. Paths the step uses must be
// reachable by that user.
std::string run_unprivileged(const std::function<std::string()>& step);

// Runs `step` in a child whose file size limit is `max_bytes`: a write past it fails
// with EFBIG ("File too large") instead of raising SIGXFSZ.
std::string run_with_file_size_limit(std::size_t max_bytes,
                                     const std::function<std::string()>& step);

}  // namespace marrowfell::testing
