/*
 * Checks what the launcher does after an update check, given the parsed manifest or its error and
 * the facts of the installation. The helpers build manifests as JSON and send them through the
 * real parser, and each decision is turned into a short string for comparison. One parameterised
 * test serves two tables, the first for the order of the choices and the second for staged
 * rollouts. The rollout arithmetic is then tested on its own, at its exact boundaries and over
 * many ids.
 */
#include "app/update_decision.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "app/rollout.hpp"

namespace marrowfell::app {
namespace {

// "download launcher URL", "download client URL", "wait: TEXT", "shortcut test",
// "installed client, shortcut step" / "installed client, launch", "error: TEXT".
std::string describe(const UpdateAction& action) {
    // One overload per kind of action: std::visit does not compile if one is missing, so a new
    // kind has to be given a text here.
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
    // An empty address leaves out the whole platform entry, which is how a version without a
    // download is expressed. manifest("1.4.2", "c") has the client entry
    // {"version":"1.4.2","linux-x64":{"url":"c"}}.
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

// `checked` holds the whole Result, so that a row can stand for a failed check as well as for a
// manifest.
struct Row {
    const char* name;
    Result<LatestVersions> checked;
    UpdateFacts facts;
    std::string expected;
};

UpdateFacts facts(bool installed, std::optional<std::string> update_from = std::nullopt,
                  bool must_update = false, bool shortcut_created = false) {
    // The running launcher is 0.0.66, so a manifest with 0.0.67 is newer and one with 0.0.66 is
    // not. The 30 is the number of seconds in the waiting texts below.
    return {installed, shortcut_created, std::move(update_from), must_update, "0.0.66", "linux-x64",
            30};
}

// "Your version" is the update_from of the row, here equal to the latest, so there is nothing
// newer to move to yet.
const std::string kWaitingFor142 =
    "wait: Waiting for update...\n\nYour version: 1.4.2\nLatest available: 1.4.2\n\n"
    "Checking again in 30 seconds...";
// These rows give no update_from, and the text then shows 0.0.0 as the installed version.
const std::string kRequired =
    "wait: Update required by server...\n\nInstalled: 0.0.0\nLatest available: 1.4.2\n\n"
    "Waiting for update to be published...\nChecking again in 30 seconds...";

class Decision : public ::testing::TestWithParam<Row> {};

// Runs for the rows of both tables below.
TEST_P(Decision, FollowsTheOrderLauncherClientWaitingShortcut) {
    EXPECT_EQ(describe(decide_after_check(GetParam().checked, GetParam().facts)),
              GetParam().expected);
}

// A failed check is an error only when no client is installed. A newer launcher goes before the
// client but is passed over without an address. Client 0.0.0 is not newer than an installed one,
// yet is fetched when none is there. Waiting applies when the client has no address: update_from
// 1.4.2 waits for something newer than 1.4.2, while 1.4.1 goes on. When update_from and
// must_update both ask to wait, the text of update_from is shown.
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
    [](const auto& test) { return std::string(test.param.name); });

// The client 1.4.2 at "c" and the launcher at "l", both under `rollout` (a JSON object)
// and, when `critical`, both marked so.
Result<LatestVersions> staged(const std::string& rollout, bool critical = false,
                              const std::string& launcher_version = "0.0.66") {
    // `rollout` is inserted unquoted, so it must be a complete JSON object. By default the
    // launcher is the version already running, which leaves the client alone to decide the
    // outcome.
    return parse_latest_versions(R"({"client":{"version":"1.4.2","rollout":)" + rollout +
                                 (critical ? R"(,"critical":true)" : "") +
                                 R"(,"linux-x64":{"url":"c"}},)" + R"("launcher":{"version":")" +
                                 launcher_version + R"(","rollout":)" + rollout +
                                 (critical ? R"(,"critical":true)" : "") +
                                 R"(,"linux-x64":{"url":"l"}},"updated":"today"})");
}

// An id of zeros: SHA-256(id ‖ "1.4.2") puts it at 0x735fb8dac056d521 / 2^64 ≈ 0.4507,
// and SHA-256(id ‖ "0.0.67") at ≈ 0.4372.
constexpr std::array<std::uint8_t, 16> kZeroId{};
// Both shares, 0.4507 for the client and 0.4372 for the launcher, lie between 43 % and 46 %. The
// table can therefore hold back or admit either with the same two percentages.
constexpr std::uint64_t kZeroIdBucket = 0x735fb8dac056d521;
constexpr std::uint64_t kStart = 1798761600;  // 2027-01-01T00:00:00Z

UpdateFacts rollout_facts(bool installed, std::optional<std::string> update_from = std::nullopt,
                          bool must_update = false, std::uint64_t now = kStart) {
    // Starts from the plain facts and adds the two that a rollout depends on, the id and the
    // clock.
    UpdateFacts f = facts(installed, std::move(update_from), must_update);
    f.install_id = kZeroId;
    f.now_unix = now;
    return f;
}

// The rows at 0 % would be held back by their share, so they show what overrides it: a critical
// release, a first install, must_update and update_from. In the phased rows the share grows by 1 %
// an hour: after 45 hours 0.45 is still below 0.4507, after 46 hours it is past it.
INSTANTIATE_TEST_SUITE_P(
    Rollout, Decision,
    ::testing::Values(
        Row{"HeldBackStartsTheInstalledClient", staged(R"({"percent":43})"), rollout_facts(true),
            "shortcut test"},
        Row{"AdmittedUpdates", staged(R"({"percent":46})"), rollout_facts(true),
            "download client c"},
        Row{"HeldBackNewerLauncherIsPassedOver", staged(R"({"percent":43})", false, "0.0.67"),
            rollout_facts(true), "shortcut test"},
        Row{"AdmittedNewerLauncherFirst", staged(R"({"percent":46})", false, "0.0.67"),
            rollout_facts(true), "download launcher l"},
        Row{"CriticalIsNeverHeldBack", staged(R"({"percent":0})", true, "0.0.67"),
            rollout_facts(true), "download launcher l"},
        Row{"FirstInstallIsNeverHeldBack", staged(R"({"percent":0})"), rollout_facts(false),
            "download client c"},
        Row{"MustUpdateIsNeverHeldBack", staged(R"({"percent":0})"),
            rollout_facts(true, std::nullopt, true), "download client c"},
        Row{"UpdateFromIsNeverHeldBack", staged(R"({"percent":0})"), rollout_facts(true, "1.4.1"),
            "download client c"},
        Row{"PhasedBeforeItsShareOpens",
            staged(R"({"percent":100,"start":"2027-01-01T00:00:00Z","hours":100})"),
            rollout_facts(true, std::nullopt, false, kStart + 45 * 3600), "shortcut test"},
        Row{"PhasedOnceItsShareOpened",
            staged(R"({"percent":100,"start":"2027-01-01T00:00:00Z","hours":100})"),
            rollout_facts(true, std::nullopt, false, kStart + 46 * 3600), "download client c"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Rollout, AdmitsBelowTheShareAndAfterItsOpening) {
    // 2^64 / 10 is 1844674407370955161.6, so this bucket is the last one inside 10 % and the next
    // is the first outside.
    const std::uint64_t tenth = 1844674407370955161;  // floor(2^64 / 10)
    // Bucket 2^63 is half of the range, so in a two-hour phase it opens after one hour: 3599
    // seconds are too few, 3600 enough. A late clock does not help a bucket outside the
    // percentage. In the last row the hours, turned into seconds, no longer fit 64 bits, and the
    // bucket must still be admitted.
    const struct {
        const char* name;
        Rollout rollout;
        std::uint64_t bucket;
        std::uint64_t now;
        bool admitted;
    } rows[] = {
        {"none at 0 %", {0, {}, {}}, 0, kStart, false},
        {"all at 100 %", {100, {}, {}}, UINT64_MAX, kStart, true},
        {"just inside 10 %", {10, {}, {}}, tenth, kStart, true},
        {"just outside 10 %", {10, {}, {}}, tenth + 1, kStart, false},
        {"start alone: before", {100, "2027-01-01T00:00:00Z", {}}, 0, kStart - 1, false},
        {"start alone: at it", {100, "2027-01-01T00:00:00Z", {}}, UINT64_MAX, kStart, true},
        {"half-way share, a second early",
         {100, "2027-01-01T00:00:00Z", 2},
         std::uint64_t{1} << 63,
         kStart + 3599,
         false},
        {"half-way share, on time",
         {100, "2027-01-01T00:00:00Z", 2},
         std::uint64_t{1} << 63,
         kStart + 3600,
         true},
        {"phased but outside the share",
         {10, "2027-01-01T00:00:00Z", 1},
         tenth + 1,
         UINT64_MAX,
         false},
        {"hours beyond reason", {100, "2027-01-01T00:00:00Z", UINT64_MAX}, 1, UINT64_MAX, true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(rollout_admits(row.rollout, row.bucket, row.now), row.admitted) << row.name;
}

TEST(Rollout, BucketsAreFixedPerIdAndVersionAndSpreadEvenly) {
    EXPECT_EQ(rollout_bucket(kZeroId, "1.4.2"), kZeroIdBucket);
    // The version is part of the hash, so an id held back in one release is not held back in every
    // other.
    EXPECT_NE(rollout_bucket(kZeroId, "1.4.3"), kZeroIdBucket);

    // 4000 ids in a 10 % rollout: the admitted count stays within five standard deviations
    // (sqrt(4000 x 0.1 x 0.9) = 19) of 400.
    const Rollout tenth{10, {}, {}};
    int admitted = 0;
    std::array<std::uint8_t, 16> id{};
    for (int n = 0; n < 4000; ++n) {
        // Two bytes hold numbers up to 65535, so the 4000 ids are all different.
        id[0] = static_cast<std::uint8_t>(n);
        id[1] = static_cast<std::uint8_t>(n >> 8);
        admitted += rollout_admits(tenth, rollout_bucket(id, "2.0.0"), 0) ? 1 : 0;
    }
    // The allowed range is 305 to 495. Ids and version are fixed, so the count is the same on
    // every run.
    EXPECT_NEAR(admitted, 400, 95);
}

}  // namespace
}  // namespace marrowfell::app
