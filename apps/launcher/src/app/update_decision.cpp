/*
 * Turns the outcome of an update check and the facts of this installation into one action. A
 * failed check depends only on whether a client is installed. A successful one runs through a
 * chain of tests in which the first to return wins, so their order is the priority. A release
 * without an address for this platform does not end the chain, and control falls to the next test.
 */
#include "app/update_decision.hpp"

#include "app/rollout.hpp"
#include "app/version.hpp"

namespace marrowfell::app {
namespace {

// A release without a rollout, or a critical one, is open to everyone and needs no bucket.
// Otherwise the bucket comes from the install id together with the version.
bool offered(const VersionInfo& component, const UpdateFacts& facts) {
    if (!component.rollout || component.critical) return true;
    return rollout_admits(*component.rollout, rollout_bucket(facts.install_id, component.version),
                          facts.now_unix);
}

UpdateAction decide_for_manifest(const LatestVersions& latest, const UpdateFacts& facts) {
    if (const auto& launcher = latest.launcher;
        launcher && is_newer_version(launcher->version, facts.own_version) &&
        offered(*launcher, facts)) {
        // A newer launcher without an address for this platform is passed over.
        if (auto url = download_url(*launcher, facts.platform_key))
            return action::Download{download::PayloadKind::Launcher, std::move(*url)};
    }
    const std::string& client_version = latest.client.version;
    const bool waiting_for_a_version = facts.update_from.has_value() || facts.must_update;
    // The reference is 0.0.0, so a manifest version such as 1.4.0 counts as newer even when a
    // client is installed, while 0.0.0 does not.
    const bool newer_client_offered = is_newer_version(client_version, kAssumedClientVersion) &&
                                      (waiting_for_a_version || offered(latest.client, facts));
    if (newer_client_offered || !facts.client_installed) {
        if (auto url = download_url(latest.client, facts.platform_key))
            return action::Download{download::PayloadKind::Client, std::move(*url)};
    }
    const std::string interval = std::to_string(facts.recheck_interval_secs);
    // With update_from set, control gets here when the client has no address for this platform, or
    // when a client is installed and the manifest's version does not read above 0.0.0. If the
    // manifest is newer than update_from, the tests below decide.
    if (facts.update_from && !is_newer_version(client_version, *facts.update_from)) {
        return action::Wait{"Waiting for update...\n\nYour version: " + *facts.update_from +
                            "\nLatest available: " + client_version + "\n\nChecking again in " +
                            interval + " seconds..."};
    }
    if (facts.must_update) {
        return action::Wait{
            "Update required by server...\n\nInstalled: " + std::string(kAssumedClientVersion) +
            "\nLatest available: " + client_version +
            "\n\nWaiting for update to be published...\nChecking again in " + interval +
            " seconds..."};
    }
    return action::GoToShortcutTest{};
}

}  // namespace

UpdateAction decide_after_check(const Result<LatestVersions>& checked, const UpdateFacts& facts) {
    if (checked) return decide_for_manifest(*checked, facts);
    if (facts.client_installed) return action::UseInstalledClient{facts.shortcut_created};
    return action::ShowError{"Cannot download client: " + checked.error().message +
                             "\n\nPlease check your internet connection."};
}

}  // namespace marrowfell::app
