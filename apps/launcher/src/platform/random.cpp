#include "platform/random.hpp"

#include <sys/random.h>  // getentropy, on Linux (glibc 2.25 on) and macOS alike

#include <algorithm>
#include <cerrno>

#include "platform/os_error.hpp"

namespace marrowfell::platform {

Status fill_random(std::span<std::uint8_t> out) {
    // getentropy gives at most 256 bytes a call, on Linux and macOS alike.
    constexpr std::size_t kMostPerCall = 256;
    while (!out.empty()) {
        const std::size_t length = std::min(out.size(), kMostPerCall);
        if (::getentropy(out.data(), length) != 0)
            return fail("No random bytes: " + os_message(errno));
        out = out.subspan(length);
    }
    return {};
}

}  // namespace marrowfell::platform
