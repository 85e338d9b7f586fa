// The release manifest latest.json: its four records and the download address rule.
// Plain values: a parsed manifest is owned by whoever holds it (LauncherApp keeps the
// last one); anything taken from it for later is copied. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace marrowfell::app {

// A patch from one earlier build to this entry's: a Zstandard frame decoded with the
// installed build (the one whose SHA-256 is `from_sha256`) as its prefix. Keyed by the
// installed file's hash rather than its version, so a build changed on disk has none.
struct DeltaInfo {
    std::string from_sha256;            // of the uncompressed earlier build
    std::string url;                    // of the patch
    std::optional<std::uint64_t> size;  // of the patch (always present once read)
    std::string sha256;                 // of the patch
};

struct PlatformVersionInfo {
    std::string url;
    std::optional<std::string> update_url;
    // The compressed build as published: its length in bytes and its SHA-256 as 64 hex
    // digits, kept as the manifest wrote them (either case: compare without case).
    std::optional<std::uint64_t> size{};
    std::optional<std::string> sha256{};
    // The decoded build: what a patch must produce. Without both, patches are not used.
    std::optional<std::uint64_t> content_size{};
    std::optional<std::string> content_sha256{};
    std::vector<DeltaInfo> deltas{};
};

// A release offered to a share of installations first. Each installation draws its
// bucket in [0, 1) from its id and the version; the update applies while the bucket is
// below percent / 100 and, when phased (`start` given), once start + bucket × hours has
// passed.
struct Rollout {
    std::optional<std::uint64_t> percent;  // 0 to 100 (always present once read)
    std::optional<std::string> start;      // RFC 3339
    std::optional<std::uint64_t> hours;    // absent with a start: every bucket opens then
};

struct VersionInfo {
    std::string version;
    std::optional<std::string> url;
    std::optional<std::string> update_url;
    std::optional<PlatformVersionInfo> windows_x64;
    std::optional<PlatformVersionInfo> windows_arm64;
    std::optional<PlatformVersionInfo> macos_arm64;
    std::optional<PlatformVersionInfo> macos_x64;
    std::optional<PlatformVersionInfo> linux_x64;
    std::optional<PlatformVersionInfo> linux_arm64;
    std::optional<Rollout> rollout;
    // Every installation takes a critical release at once, whatever its rollout.
    bool critical = false;

    // The entry for a platform key such as "macos-x64"; null when absent or unknown.
    const PlatformVersionInfo* platform(std::string_view key) const;
};

struct FfmpegInfo {
    std::string version;
    std::string url;
    std::vector<std::string> files;
};

struct LatestVersions {
    VersionInfo client;
    std::optional<VersionInfo> launcher;
    std::optional<FfmpegInfo> ffmpeg_windows_x64;
    std::optional<FfmpegInfo> ffmpeg_windows_arm64;
    std::string updated;
    // RFC 3339; after it, a launcher that checks signatures refuses the manifest. Kept
    // as written: only that check reads it, so an unreadable one fails no other launcher.
    std::optional<std::string> expires;
};

// Reads a manifest from the decoded body text. The error's message is the reader's
// fault with " at line L column C"; the caller adds "Invalid response from CDN: ".
// A sha256 that is not 64 hex digits is such a fault: "invalid value: string \"...\",
// expected 64 hexadecimal digits".
Result<LatestVersions> parse_latest_versions(std::string_view text);

// The download address rule: the platform entry's update_url, else its url; without
// an entry the component-wide update_url, else url; else none.
std::optional<std::string> download_url(const VersionInfo& component,
                                        std::string_view platform_key);

}  // namespace marrowfell::app
