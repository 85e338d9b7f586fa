/*
 * Builds the system's text for an errno value with the number appended, and wraps it as an Error.
 */
#include "platform/os_error.hpp"

#include <system_error>

namespace marrowfell::platform {

std::string os_message(int errno_value) {
    return std::system_category().message(errno_value) + " (os error " +
           std::to_string(errno_value) + ")";
}

Error os_error(int errno_value) {
    return Error{os_message(errno_value)};
}

}  // namespace marrowfell::platform
