#include "app/update_decision.hpp"

#include <gtest/gtest.h>

#include <string>

namespace marrowfell::app {
namespace {

// "download launcher URL", "download client URL", "wait: TEXT", "shortcut test",
// "installed client, shortcut step" / "installed client, launch", "error: TEXT".
std::string describe(const UpdateAction& action) {
    struct Describe {
        std::string operator()(const action::Download& d) const {
            return std::string(d.kind == download::PayloadKind::Launcher ? "download launcher "
                                                                         : "download client ") +
                   d.url;
        }
        std::string operator()(const action::Wait& w) const { return "wait: " + w.text; }
        std::string operator()(const action::GoToShortcutTest&) const { return "shortcut test"; }
        std::string operator()(const action::UseInstalledClient& u) const {
            return u.skip_shortcut_step ? "installed client, launch"
                                        : "installed client, shortcut step";
        }
        std::string operator()(const action::ShowError& e) const { return "error: " + e.text; }
    };
    return std::visit(Describe{}, action);
}

// A manifest with the client at `client_version` (with an address for linux-x64 unless
// `client_url` is empty) and, when given, the launcher at `launcher_version`.
Result<LatestVersions> manifest(const std::string& client_version, const std::string& client_url,
                                const std::string& launcher_version = "",
                                const std::string& launcher_url = "") {
    auto entry = [](const std::string& version, const std::string& url) {
        std::string text = R"({"version":")" + version + '"';
        if (!url.empty()) text += R"(,"linux-x64":{"url":")" + url + R"("})";
        return text + "}";
    };
    std::string text = R"({"client":)" + entry(client_version, client_url);
    if (!launcher_version.empty())
        text += R"(,"launcher":)" + entry(launcher_version, launcher_url);
    return parse_latest_versions(text + R"(,"updated":"today"})");
}

struct Row {
    const char* name;
    Result<LatestVersions> checked;
    UpdateFacts facts;
    std::string expected;
};

UpdateFacts facts(bool installed, std::optional<std::string> update_from = std::nullopt,
                  bool must_update = false, bool shortcut_created = false) {
    return {installed, shortcut_created, std::move(update_from), must_update, "0.0.66", "linux-x64",
            30};
}

const std::string kWaitingFor142 =
    "wait: Waiting for update...\n\nYour version: 1.4.2\nLatest available: 1.4.2\n\n"
    "Checking again in 30 seconds...";
const std::string kRequired =
    "wait: Update required by server...\n\nInstalled: 0.0.0\nLatest available: 1.4.2\n\n"
    "Waiting for update to be published...\nChecking again in 30 seconds...";

class Decision : public ::testing::TestWithParam<Row> {};

TEST_P(Decision, FollowsTheOrderLauncherClientWaitingShortcut) {
    EXPECT_EQ(describe(decide_after_check(GetParam().checked, GetParam().facts)),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, Decision,
    ::testing::Values(
        Row{"OfflineNothingInstalled", fail("error sending request for url (x)"), facts(false),
            "error: Cannot download client: error sending request for url (x)\n\n"
            "Please check your internet connection."},
        Row{"OfflineClientInstalled", fail("x"), facts(true), "installed client, shortcut step"},
        Row{"OfflineClientAndShortcut", fail("x"), facts(true, {}, false, true),
            "installed client, launch"},
        Row{"NewerLauncherFirst", manifest("1.4.2", "c", "0.0.67", "l"), facts(true),
            "download launcher l"},
        Row{"SameLauncherThenClient", manifest("1.4.2", "c", "0.0.66", "l"), facts(true),
            "download client c"},
        Row{"NewerLauncherWithoutAddressPassedOver", manifest("1.4.2", "c", "0.0.67"), facts(true),
            "download client c"},
        Row{"ClientAlwaysFetchedWhenNewerThanNothing", manifest("1.4.2", "c"),
            facts(true, "1.4.2", true), "download client c"},
        Row{"ZeroClientMissingIsFetched", manifest("0.0.0", "c"), facts(false),
            "download client c"},
        Row{"ZeroClientInstalled", manifest("0.0.0", "c"), facts(true), "shortcut test"},
        Row{"UpdateFromNotOlderWaits", manifest("1.4.2", ""), facts(true, "1.4.2"), kWaitingFor142},
        Row{"UpdateFromOlderGoesOn", manifest("1.4.2", ""), facts(true, "1.4.1"), "shortcut test"},
        Row{"MustUpdateWaits", manifest("1.4.2", ""), facts(true, std::nullopt, true), kRequired},
        Row{"UpdateFromBeforeMustUpdate", manifest("1.4.2", ""), facts(true, "1.4.2", true),
            kWaitingFor142},
        Row{"NothingToFetch", manifest("1.4.2", ""), facts(false), "shortcut test"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marrowfell::app
