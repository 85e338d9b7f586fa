// The `release` tool: publishes a client (and optionally a launcher) build, with
// patches to the client from earlier client builds, for the launcher to find. Single-threaded apart
// from the compression workers.
#include <ctime>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "minisign_signer.hpp"
#include "platform/paths.hpp"
#include "release.hpp"

namespace {

// ISO 8601 in UTC, e.g. 2024-05-01T12:00:00Z: readable, sortable, and the launcher
// only carries it along.
std::string current_utc_time() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    // The text takes 20 characters, which fit in 32. strftime returns that length without the
    // terminator, so it sizes the string directly.
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text, length);
}

}  // namespace

int main(int argc, char** argv) {
    namespace release = marrowfell::release;
    // Skips the program name. The views point into argv, which lasts as long as main does.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    // Help is looked for before parsing, so it wins over mistakes elsewhere in the line, and even
    // where --help stands in the place of an option's value.
    for (const std::string_view arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::cout << release::usage_text();
            return 0;
        }
    }

    auto options = release::parse_arguments(args);
    if (!options) {
        std::cerr << "release: " << options.error().message << "\n\n" << release::usage_text();
        return 2;
    }
    // Empty stands for not given. The time is fixed once here, before publish, because the expiry,
    // the rollout start and the manifest's "updated" are all taken from this one text.
    if (options->updated.empty()) options->updated = current_utc_time();
    // The default key is worked out only when signing, so an unsigned release does not need a home
    // folder.
    if (options->sign && options->sign_key.empty()) {
        const auto home = marrowfell::platform::home_dir();
        if (!home) {
            std::cerr << "release: no home folder for the default signing key; give --sign-key\n";
            return 2;
        }
        options->sign_key = release::default_secret_key(*home);
    }

    const auto published = release::publish(*options);
    if (!published) {
        std::cerr << "release: " << published.error().message << '\n';
        // From here a failure is 1, bad input or a failed write; 2 is kept for a command line that
        // cannot be used.
        return 1;
    }
    const release::PublishedComponent& client = published->client;
    std::cout << "client " << client.version << ": " << client.url << '\n';
    for (const release::PublishedDelta& delta : client.deltas)
        std::cout << "client delta from " << delta.from.string() << ": " << delta.url << '\n';
    // A skipped patch is reported but does not change the exit status.
    for (const release::SkippedDelta& skipped : client.skipped_deltas) {
        std::cout << "client delta from " << skipped.from.string() << " skipped: " << skipped.reason
                  << '\n';
    }
    if (published->launcher) {
        std::cout << "launcher " << published->launcher->version << ": " << published->launcher->url
                  << '\n';
    }
    std::cout << "manifest: " << published->manifest.string() << '\n';
    std::cout << release::upload_order(*published, options->out_dir);
    return 0;
}
