// The operating system's own message for an errno value, as the user sees it inside
// texts such as "Failed to install client: <message>". Any thread.
#pragma once

#include <string>

#include "common/error.hpp"

namespace marrowfell::platform {

// "Permission denied (os error 13)": the system's wording plus the number, so the
// text is both readable and searchable.
std::string os_message(int errno_value);
Error os_error(int errno_value);

}  // namespace marrowfell::platform
