// The manifest reader over whatever body a CDN could send, decoded as the update
// check decodes it. Properties: every text that comes out (each field, each download
// address, or the error message) is well-formed UTF-8 by the fuzz support's own
// check, whatever bytes came in; and reading the same text twice gives the same
// result.
#include "app/manifest.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/utf8.hpp"
#include "support/check.hpp"

namespace {

using marrowfell::app::LatestVersions;
using marrowfell::app::PlatformVersionInfo;
using marrowfell::app::VersionInfo;
using marrowfell::fuzz::is_well_formed_utf8;
using marrowfell::fuzz::require;

constexpr std::string_view kPlatformKeys[] = {"windows-x64", "windows-arm64", "macos-arm64",
                                              "macos-x64",   "linux-x64",     "linux-arm64"};

void require_text(const std::string& text) {
    require(is_well_formed_utf8(text), "a text read from the manifest is UTF-8");
}

void require_text(const std::optional<std::string>& text) {
    if (text) require_text(*text);
}

void require_component(const VersionInfo& component) {
    require_text(component.version);
    require_text(component.url);
    require_text(component.update_url);
    for (const std::string_view key : kPlatformKeys) {
        if (const PlatformVersionInfo* entry = component.platform(key)) {
            require_text(entry->url);
            require_text(entry->update_url);
            require_text(entry->sha256);
        }
        require_text(marrowfell::app::download_url(component, key));
    }
}

// Everything the reader handed out, in one text, to compare two readings.
std::string everything(const LatestVersions& manifest) {
    std::string all = manifest.client.version + '\n' + manifest.updated + '\n' +
                      manifest.expires.value_or("-") + '\n';
    const auto add = [&all](const VersionInfo& component) {
        all += component.version + '\n';
        for (const std::string_view key : kPlatformKeys) {
            all += marrowfell::app::download_url(component, key).value_or("-") + '\n';
        }
    };
    add(manifest.client);
    if (manifest.launcher) add(*manifest.launcher);
    for (const auto* ffmpeg : {&manifest.ffmpeg_windows_x64, &manifest.ffmpeg_windows_arm64}) {
        if (!*ffmpeg) continue;
        all += (*ffmpeg)->version + '\n' + (*ffmpeg)->url + '\n';
        for (const std::string& file : (*ffmpeg)->files) all += file + '\n';
    }
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text =
        marrowfell::decode_utf8_lossy({reinterpret_cast<const char*>(data), size});
    require(is_well_formed_utf8(text), "the decoded body is UTF-8");

    const auto manifest = marrowfell::app::parse_latest_versions(text);
    const auto again = marrowfell::app::parse_latest_versions(text);
    require(manifest.has_value() == again.has_value(), "reading is repeatable");
    if (!manifest) {
        require_text(manifest.error().message);
        require(manifest.error().message == again.error().message, "reading is repeatable");
        return 0;
    }
    require_component(manifest->client);
    if (manifest->launcher) require_component(*manifest->launcher);
    for (const auto* ffmpeg : {&manifest->ffmpeg_windows_x64, &manifest->ffmpeg_windows_arm64}) {
        if (!*ffmpeg) continue;
        require_text((*ffmpeg)->version);
        require_text((*ffmpeg)->url);
        for (const std::string& file : (*ffmpeg)->files) require_text(file);
    }
    require_text(manifest->updated);
    require_text(manifest->expires);
    require(everything(*manifest) == everything(*again), "reading is repeatable");
    return 0;
}
