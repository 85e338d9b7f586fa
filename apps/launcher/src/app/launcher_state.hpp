// The launcher's phase. Exactly one value at a time; the three phases that carry
// a text own it. Owned by LauncherApp, window thread only.
#pragma once

#include <string>
#include <variant>

namespace marrowfell::app {

namespace state {
struct Eula {};
struct CheckingForUpdates {};
struct Waiting {
    std::string text;
};
struct Downloading {};
struct Installing {
    std::string text;
};
struct CreatingShortcut {};
struct Launching {};
struct Error {
    std::string text;
};
}  // namespace state

using LauncherState =
    std::variant<state::Eula, state::CheckingForUpdates, state::Waiting, state::Downloading,
                 state::Installing, state::CreatingShortcut, state::Launching, state::Error>;

template <class S>
bool holds(const LauncherState& s) {
    return std::holds_alternative<S>(s);
}

}  // namespace marrowfell::app
