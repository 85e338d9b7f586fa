// manifest-check: shows what the launcher makes of a manifest or a settings file.
//
//   manifest-check FILE             FILE is read as a downloaded latest.json: its bytes
//                                   decoded as UTF-8 (invalid sequences become U+FFFD)
//                                   and read as the manifest. Prints "ok", then one line
//                                   per platform key:
//                                     <platform> client=<address|none> launcher=<address|none>
//                                   with each component's download address by the
//                                   launcher's rule, each followed by a line per
//                                   patch the platform's client entry offers:
//                                     "  delta from <16 hex>: <address>"
//                                   (the first 16 hex digits of the earlier build's
//                                   SHA-256), and "  launcher delta from ..." for a
//                                   launcher entry's. Exit status 0.
//   manifest-check --settings FILE  FILE is read as launcher_config.json. Prints "ok"
//                                   and the three values, one "key=value" a line
//                                   (eula_accepted_at=none when absent). Exit status 0.
//   manifest-check --verify PUBKEY DIR
//                                   checks the signatures of a release folder as a
//                                   launcher built with PUBKEY (the base64 line of a
//                                   minisign public key, or a .pub file) would:
//                                   DIR/latest.json against DIR/latest.json.minisig,
//                                   its signing time included, then each build and
//                                   each patch the manifest names for any platform
//                                   whose address path (the URL less scheme, host,
//                                   query) lies under DIR, against its .minisig. One
//                                   line per file,
//                                     <path>: ok | <the launcher's reason>
//                                   ("latest.json: ok, signed at <seconds>"; a build
//                                   not under DIR: "<url>: not in DIR, not checked"),
//                                   then a line for each platform entry naming the file
//                                   whose size or sha256 differs from the file's:
//                                     <path>: <component> <platform> size <n>, the file has <m>
//                                     <path>: <component> <platform> sha256 <hex>, the file has
//                                     <hex>
//                                   (for a patch, "<component> <platform> delta <16 hex>")
//                                   and for an `expires` the launcher would refuse now,
//                                     latest.json: manifest expiry is not a valid time
//                                     latest.json: manifest expired at <expires>
//                                   Exit status 0 when every file checked is good, else 1.
//
// When the document is rejected the reader's message is printed alone on one line
// (for a manifest, the text the launcher shows after "Invalid response from CDN: "),
// exit status 1. A settings file that is not valid UTF-8 prints "not valid UTF-8",
// exit status 1. Usage errors and unreadable files: a message on standard error,
// exit status 2.
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/manifest.hpp"
#include "common/clock.hpp"
#include "common/rfc3339.hpp"
#include "common/utf8.hpp"
#include "platform/os_error.hpp"
#include "settings/launcher_config.hpp"
#include "signing/digests.hpp"
#include "signing/minisign.hpp"

namespace {

using namespace marrowfell;

constexpr std::string_view kUsage =
    "usage: manifest-check [--settings] FILE\n"
    "       manifest-check --verify PUBKEY DIR";
constexpr std::string_view kPlatformKeys[] = {"windows-x64", "windows-arm64", "macos-arm64",
                                              "macos-x64",   "linux-x64",     "linux-arm64"};

// The whole file; nothing when it cannot be read, said on standard error when `report`.
std::optional<std::string> read_bytes(const std::string& path, bool report = true) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (report)
            std::cerr << "cannot read " << path << ": " << platform::os_message(errno) << '\n';
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer), in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) {
        if (report) std::cerr << "cannot read " << path << '\n';
        return std::nullopt;
    }
    return bytes;
}

std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string address_or_none(const app::VersionInfo* component, std::string_view key) {
    if (component == nullptr) return "none";
    return app::download_url(*component, key).value_or("none");
}

// The first 16 hex digits of a SHA-256, in lower case as the release tool names files.
std::string short_hash(std::string_view sha256) {
    return lower_case(std::string(sha256.substr(0, 16)));
}

void print_deltas(const app::VersionInfo* component, std::string_view key,
                  std::string_view prefix) {
    const app::PlatformVersionInfo* const entry =
        component == nullptr ? nullptr : component->platform(key);
    if (entry == nullptr) return;
    for (const app::DeltaInfo& delta : entry->deltas) {
        std::cout << "  " << prefix << "delta from " << short_hash(delta.from_sha256) << ": "
                  << delta.url << '\n';
    }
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
        print_deltas(&manifest->client, key, "");
        print_deltas(launcher, key, "launcher ");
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

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The key from its base64 line, or from the second line of a .pub file.
std::optional<signing::PublicKey> read_public_key(const std::string& argument) {
    std::string line = argument;
    if (std::filesystem::is_regular_file(argument)) {
        const auto text = read_bytes(argument);
        if (!text) return std::nullopt;
        const std::size_t first = text->find('\n');
        line = first == std::string::npos ? "" : text->substr(first + 1);
    }
    auto key = signing::PublicKey::parse(line);
    if (!key) {
        std::cerr << "not a minisign public key: " << argument << '\n';
        return std::nullopt;
    }
    return *key;
}

// `file` against file.minisig: the trusted comment, or the reason it is refused.
Result<std::string> verify_file(const signing::PublicKey& key, const std::string& bytes,
                                const std::filesystem::path& file) {
    const auto signature = read_bytes(file.string() + ".minisig", false);
    if (!signature) return fail("signature file missing");
    return signing::verify(key, bytes_of(bytes), *signature);
}

// The path of an address, less scheme, host, query and fragment, relative; nothing
// for an address without one or with ".." in it (which would reach out of DIR).
std::optional<std::filesystem::path> address_path(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    url.remove_prefix(scheme + 3);
    const std::size_t slash = url.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    url = url.substr(slash + 1, url.find_first_of("?#") - (slash + 1));
    const std::filesystem::path path(url);
    for (const auto& part : path) {
        if (part == "..") return std::nullopt;
    }
    if (path.empty()) return std::nullopt;
    return path;
}

// What an entry says of the file at its address, for checking the file against it;
// nothing for an address that is the component's own, outside any platform entry.
struct EntryRef {
    std::string what;  // "client linux-x64", for a patch "client linux-x64 delta <16 hex>"
    std::optional<std::uint64_t> size;
    std::optional<std::string> sha256;
};

std::string sha256_hex(const std::string& bytes) {
    marrowfell::signing::Sha256 hash;
    hash.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return marrowfell::signing::to_hex(hash.finish());
}

// One line per entry whose size or sha256 is not the file's; true when none.
bool check_entries(const std::filesystem::path& path, const std::string& bytes,
                   const std::vector<EntryRef>& refs) {
    bool good = true;
    const std::string file_hash = sha256_hex(bytes);
    for (const EntryRef& ref : refs) {
        const std::string prefix = path.generic_string() + ": " + ref.what + " ";
        if (ref.size && *ref.size != bytes.size()) {
            std::cout << prefix << "size " << *ref.size << ", the file has " << bytes.size()
                      << '\n';
            good = false;
        }
        if (ref.sha256 && lower_case(*ref.sha256) != file_hash) {
            std::cout << prefix << "sha256 " << *ref.sha256 << ", the file has " << file_hash
                      << '\n';
            good = false;
        }
    }
    return good;
}

// The launcher's verdict on `expires` at the current time; nothing when it would pass.
std::optional<std::string> expiry_fault(const app::LatestVersions& manifest) {
    if (!manifest.expires) return std::nullopt;
    const auto expires = rfc3339_to_unix(*manifest.expires);
    if (!expires) return "manifest expiry is not a valid time";
    if (unix_seconds(std::chrono::system_clock::now()) >= *expires)
        return "manifest expired at " + *manifest.expires;
    return std::nullopt;
}

// Every address the manifest names for a platform, a build's or a patch's, with what
// each entry naming it says of the file.
std::map<std::string, std::vector<EntryRef>> files_named(const app::LatestVersions& manifest) {
    std::map<std::string, std::vector<EntryRef>> addresses;
    for (const std::string_view platform : kPlatformKeys) {
        for (const auto& [name, component] :
             {std::pair<std::string_view, const app::VersionInfo*>{"client", &manifest.client},
              {"launcher", manifest.launcher ? &*manifest.launcher : nullptr}}) {
            if (component == nullptr) continue;
            const app::PlatformVersionInfo* const entry = component->platform(platform);
            const std::string what = std::string(name) + " " + std::string(platform);
            if (auto url = app::download_url(*component, platform)) {
                std::vector<EntryRef>& refs = addresses[*url];  // checked even without an entry
                if (entry != nullptr) refs.push_back({what, entry->size, entry->sha256});
            }
            if (entry == nullptr) continue;
            for (const app::DeltaInfo& delta : entry->deltas) {
                addresses[delta.url].push_back(
                    {what + " delta " + short_hash(delta.from_sha256), delta.size, delta.sha256});
            }
        }
    }
    return addresses;
}

int verify_release(const signing::PublicKey& key, const std::filesystem::path& dir) {
    const std::filesystem::path manifest_file = dir / "latest.json";
    const auto manifest_bytes = read_bytes(manifest_file.string());
    if (!manifest_bytes) return 2;

    bool good = true;
    const Result<std::string> comment = verify_file(key, *manifest_bytes, manifest_file);
    const auto signed_at = comment ? signing::trusted_timestamp(*comment) : std::nullopt;
    if (!comment) {
        std::cout << "latest.json: " << comment.error().message << '\n';
        good = false;
    } else if (!signed_at) {
        std::cout << "latest.json: signature has no timestamp\n";
        good = false;
    } else {
        std::cout << "latest.json: ok, signed at " << *signed_at << '\n';
    }

    const auto manifest = app::parse_latest_versions(decode_utf8_lossy(*manifest_bytes));
    if (!manifest) {
        std::cout << "latest.json: " << manifest.error().message << '\n';
        return 1;
    }
    if (const auto fault = expiry_fault(*manifest)) {
        std::cout << "latest.json: " << *fault << '\n';
        good = false;
    }
    if (sodium_init() < 0) {
        std::cerr << "cannot start libsodium\n";
        return 2;
    }
    const auto addresses = files_named(*manifest);
    for (const auto& [url, refs] : addresses) {
        const auto path = address_path(url);
        const auto bytes =
            path ? read_bytes((dir / *path).string(), false) : std::optional<std::string>();
        if (!bytes) {
            std::cout << url << ": not in DIR, not checked\n";
            continue;
        }
        const Result<std::string> verified = verify_file(key, *bytes, dir / *path);
        std::cout << path->generic_string() << ": " << (verified ? "ok" : verified.error().message)
                  << '\n';
        good = check_entries(*path, *bytes, refs) && good && verified.has_value();
    }
    return good ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--verify") {
        const auto key = read_public_key(argv[2]);
        if (!key) return 2;
        return verify_release(*key, argv[3]);
    }
    const bool settings_mode = argc == 3 && std::string_view(argv[1]) == "--settings";
    if (!(argc == 2 && !std::string_view(argv[1]).starts_with("--")) && !settings_mode) {
        std::cerr << kUsage << '\n';
        return 2;
    }
    const auto bytes = read_bytes(argv[argc - 1]);
    if (!bytes) return 2;
    return settings_mode ? check_settings(*bytes) : check_manifest(*bytes);
}
