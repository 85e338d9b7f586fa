// manifest-check: shows what the launcher makes of a manifest or a settings file.
//
//   manifest-check FILE             FILE is read as a downloaded latest.json: its bytes
//                                   decoded as UTF-8 (invalid sequences become U+FFFD)
//                                   and read as the manifest. Prints "ok", then one line
//                                   per platform key:
//                                     <platform> client=<address|none> launcher=<address|none>
//                                   with each component's download address by the
//                                   launcher's rule. Exit status 0.
//   manifest-check --settings FILE  FILE is read as launcher_config.json. Prints "ok"
//                                   and the three values, one "key=value" a line
//                                   (eula_accepted_at=none when absent). Exit status 0.
//
// When the document is rejected the reader's message is printed alone on one line
// (for a manifest, the text the launcher shows after "Invalid response from CDN: "),
// exit status 1. A settings file that is not valid UTF-8 prints "not valid UTF-8",
// exit status 1. Usage errors and unreadable files: a message on standard error,
// exit status 2.
#include <cerrno>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "app/manifest.hpp"
#include "common/utf8.hpp"
#include "platform/os_error.hpp"
#include "settings/launcher_config.hpp"

namespace {

using namespace marrowfell;

constexpr std::string_view kUsage = "usage: manifest-check [--settings] FILE";
constexpr std::string_view kPlatformKeys[] = {"windows-x64", "windows-arm64", "macos-arm64",
                                              "macos-x64",   "linux-x64",     "linux-arm64"};

std::optional<std::string> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << path << ": " << platform::os_message(errno) << '\n';
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer), in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) {
        std::cerr << "cannot read " << path << '\n';
        return std::nullopt;
    }
    return bytes;
}

std::string address_or_none(const app::VersionInfo* component, std::string_view key) {
    if (component == nullptr) return "none";
    return app::download_url(*component, key).value_or("none");
}

int check_manifest(const std::string& bytes) {
    const auto manifest = app::parse_latest_versions(decode_utf8_lossy(bytes));
    if (!manifest) {
        std::cout << manifest.error().message << '\n';
        return 1;
    }
    const app::VersionInfo* launcher = manifest->launcher ? &*manifest->launcher : nullptr;
    std::cout << "ok\n";
    for (const std::string_view key : kPlatformKeys) {
        std::cout << key << " client=" << address_or_none(&manifest->client, key)
                  << " launcher=" << address_or_none(launcher, key) << '\n';
    }
    return 0;
}

int check_settings(const std::string& bytes) {
    if (!is_valid_utf8(bytes)) {
        std::cout << "not valid UTF-8\n";
        return 1;
    }
    const auto config = settings::LauncherConfig::parse(bytes);
    if (!config) {
        std::cout << config.error().message << '\n';
        return 1;
    }
    std::cout << "ok\n"
              << "eula_accepted=" << (config->eula_accepted ? "true" : "false") << '\n'
              << "eula_accepted_at="
              << (config->eula_accepted_at ? std::to_string(*config->eula_accepted_at) : "none")
              << '\n'
              << "shortcut_created=" << (config->shortcut_created ? "true" : "false") << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool settings_mode = argc == 3 && std::string_view(argv[1]) == "--settings";
    if (!(argc == 2 && !std::string_view(argv[1]).starts_with("--")) && !settings_mode) {
        std::cerr << kUsage << '\n';
        return 2;
    }
    const auto bytes = read_bytes(argv[argc - 1]);
    if (!bytes) return 2;
    return settings_mode ? check_settings(*bytes) : check_manifest(*bytes);
}
