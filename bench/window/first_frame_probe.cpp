// Loaded with LD_PRELOAD into a program the window benchmark starts: reports
// when the program's first frame has been handed to the X server, then ends it.
//
// The benchmark passes a pipe's write end as the descriptor named by
// MARROWFELL_BENCH_FIRST_FRAME_FD. On the first glfwSwapBuffers the probe lets
// the real call finish, writes the CLOCK_MONOTONIC instant in nanoseconds as
// eight bytes to that descriptor and exits at once, so that the next run does
// not share the processor with a window nobody measures any more. Without the
// variable the probe only forwards the call. Window thread of the probed program.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

struct GLFWwindow;

namespace {

using SwapBuffers = void (*)(GLFWwindow*);

SwapBuffers real_swap_buffers() {
    static const auto real = reinterpret_cast<SwapBuffers>(dlsym(RTLD_NEXT, "glfwSwapBuffers"));
    return real;
}

std::int64_t monotonic_nanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void glfwSwapBuffers(GLFWwindow* window) {
    real_swap_buffers()(window);
    const char* fd_text = std::getenv("MARROWFELL_BENCH_FIRST_FRAME_FD");
    if (fd_text == nullptr) return;
    const std::int64_t now = monotonic_nanoseconds();
    const int fd = std::atoi(fd_text);
    if (write(fd, &now, sizeof now) != static_cast<ssize_t>(sizeof now)) _exit(3);
    _exit(0);
}
