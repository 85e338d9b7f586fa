// Opens a web address in the user's default handler: /usr/bin/open on macOS,
// xdg-open on Linux. Runs on the calling (window) thread and returns when the
// opener command has finished.
#pragma once

#include <string_view>

namespace marrowfell::platform {

// The address goes to the opener as its only argument, with no shell in
// between. Whether the opener could be started, or how it ended, is ignored:
// a link that does not open changes nothing else.
void open_url(std::string_view url);

}  // namespace marrowfell::platform
