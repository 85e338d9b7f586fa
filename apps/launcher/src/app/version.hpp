// Comparison of version texts as (major, minor, patch). The texts come unchecked
// from the manifest, the command line and build constants, so every text is
// accepted and the comparison never fails. Pure; any thread.
#pragma once

#include <string_view>

namespace marrowfell::app {

// True exactly when candidate's triple is greater than reference's.
//
// Each text is split at '.'; a piece counts only when it is an optional single '+'
// followed by ASCII digits with a value that fits 32 bits unsigned. Other pieces
// are dropped (later numbers move up into their place rather than the piece
// counting as 0). The first three numbers read are major, minor and patch; a
// missing one is 0 and any further ones are ignored.
bool is_newer_version(std::string_view candidate, std::string_view reference);

}  // namespace marrowfell::app
