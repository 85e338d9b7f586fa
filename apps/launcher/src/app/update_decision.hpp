// What the launcher does with the outcome of an update check: a pure function, so
// that every road (self-update, client download, waiting, launch, error) is one row
// of a table in the tests. No state, no I/O; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "app/manifest.hpp"
#include "common/error.hpp"
#include "download/download_types.hpp"

namespace marrowfell::app {

// The installed client's version is not recorded: every client counts as this one.
inline constexpr std::string_view kAssumedClientVersion = "0.0.0";

struct UpdateFacts {
    bool client_installed = false;
    bool shortcut_created = false;
    std::optional<std::string> update_from;  // --update-from=VERSION
    bool must_update = false;                // --must-update
    std::string_view own_version;            // this launcher's
    std::string_view platform_key;           // which manifest entry this build takes
    std::uint64_t recheck_interval_secs = 30;
    // Where this installation stands in staged rollouts (app/rollout.hpp).
    std::span<const std::uint8_t> install_id{};
    std::uint64_t now_unix = 0;
};

namespace action {
// Fetch this payload (its kind says where it goes once downloaded).
struct Download {
    download::PayloadKind kind;
    std::string url;
};
// Wait, showing `text`, and check again after the interval.
struct Wait {
    std::string text;
};
// Nothing to fetch: on to the shortcut test, then the launch.
struct GoToShortcutTest {};
// The check failed but a client is installed: start it as it is, through the
// shortcut step unless that was done before.
struct UseInstalledClient {
    bool skip_shortcut_step;
};
// The check failed and there is nothing to start.
struct ShowError {
    std::string text;
};
}  // namespace action

using UpdateAction = std::variant<action::Download, action::Wait, action::GoToShortcutTest,
                                  action::UseInstalledClient, action::ShowError>;

// Launcher first, then the client, then waiting (--update-from, then --must-update),
// then the shortcut test. A failed check starts an installed client without a word.
// A release under a staged rollout that does not admit this installation yet is passed
// over as if it were not published, except a critical one, the client's first install,
// and the client of a user waiting for a version (--update-from, --must-update).
UpdateAction decide_after_check(const Result<LatestVersions>& checked, const UpdateFacts& facts);

}  // namespace marrowfell::app
