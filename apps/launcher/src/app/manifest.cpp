/*
 * Describes the manifest's JSON as constant tables that tie each key to a struct member, and gives
 * the outermost table to the JSON reader. Inner tables come before the ones that name them, so a
 * single read walks the whole tree and applies the required marks and text forms on the way. The
 * lookups at the end work on the finished structs and only choose between entries.
 */
#include "app/manifest.hpp"

#include <algorithm>

#include "common/rfc3339.hpp"
#include "json/record.hpp"

namespace marrowfell::app {
namespace {

using json::field;
using json::Presence;
using json::Record;

// The ranges are spelled out so that the answer depends neither on the locale nor on the sign of
// char. A "0x" prefix fails even when the total is 64 characters, because of the x.
bool is_sha256_hex(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}
constexpr json::TextForm kSha256Hex{"64 hexadecimal digits", &is_sha256_hex};

// Uses the same parser as rollout_admits, so a start accepted here can be read there. The parsed
// time is dropped and the member keeps the text.
bool is_rfc3339(std::string_view text) {
    return rfc3339_to_unix(text).has_value();
}
constexpr json::TextForm kRfc3339{"an RFC 3339 time", &is_rfc3339};

constexpr json::FieldDescriptor kDeltaFields[] = {
    field<&DeltaInfo::from_sha256>("from_sha256", kSha256Hex, Presence::required),
    field<&DeltaInfo::url>("url", Presence::required),
    field<&DeltaInfo::size>("size", Presence::required),
    field<&DeltaInfo::sha256>("sha256", kSha256Hex, Presence::required),
};
constexpr Record<DeltaInfo> kDeltaInfo{{"DeltaInfo", kDeltaFields}};

// The two content fields are optional one by one, so an entry that gives only one of them still
// reads; code that uses patches has to test for both.
constexpr json::FieldDescriptor kPlatformFields[] = {
    field<&PlatformVersionInfo::url>("url", Presence::required),
    field<&PlatformVersionInfo::update_url>("update_url"),
    field<&PlatformVersionInfo::size>("size"),
    field<&PlatformVersionInfo::sha256>("sha256", kSha256Hex),
    field<&PlatformVersionInfo::content_size>("content_size"),
    field<&PlatformVersionInfo::content_sha256>("content_sha256", kSha256Hex),
    field<&PlatformVersionInfo::deltas>("deltas", kDeltaInfo),
};
constexpr Record<PlatformVersionInfo> kPlatformVersionInfo{
    {"PlatformVersionInfo", kPlatformFields}};

// The 100 is the highest percent accepted. In rollout_admits 100 lets in every bucket, 25 those
// below a quarter of 2^64, and 0 none.
constexpr json::FieldDescriptor kRolloutFields[] = {
    field<&Rollout::percent>("percent", 100, Presence::required),
    field<&Rollout::start>("start", kRfc3339),
    field<&Rollout::hours>("hours"),
};
constexpr Record<Rollout> kRollout{{"Rollout", kRolloutFields}};

// The platform keys here are spelled again in VersionInfo::platform(): a new platform needs a
// member, a row here and a branch there. Without the row its entry stays empty, and without the
// branch it is never found. When critical is left out it stays false.
constexpr json::FieldDescriptor kVersionFields[] = {
    field<&VersionInfo::version>("version", Presence::required),
    field<&VersionInfo::url>("url"),
    field<&VersionInfo::update_url>("update_url"),
    field<&VersionInfo::windows_x64>("windows-x64", kPlatformVersionInfo),
    field<&VersionInfo::windows_arm64>("windows-arm64", kPlatformVersionInfo),
    field<&VersionInfo::macos_arm64>("macos-arm64", kPlatformVersionInfo),
    field<&VersionInfo::macos_x64>("macos-x64", kPlatformVersionInfo),
    field<&VersionInfo::linux_x64>("linux-x64", kPlatformVersionInfo),
    field<&VersionInfo::linux_arm64>("linux-arm64", kPlatformVersionInfo),
    field<&VersionInfo::rollout>("rollout", kRollout),
    field<&VersionInfo::critical>("critical"),
};
constexpr Record<VersionInfo> kVersionInfo{{"VersionInfo", kVersionFields}};

constexpr json::FieldDescriptor kFfmpegFields[] = {
    field<&FfmpegInfo::version>("version", Presence::required),
    field<&FfmpegInfo::url>("url", Presence::required),
    field<&FfmpegInfo::files>("files", Presence::required),
};
constexpr Record<FfmpegInfo> kFfmpegInfo{{"FfmpegInfo", kFfmpegFields}};

// Giving expires the kRfc3339 form would turn an unreadable expiry into a parse fault, which
// refused_for_its_expiry does not recognise, and would raise it even where no signature is
// checked.
constexpr json::FieldDescriptor kLatestFields[] = {
    field<&LatestVersions::client>("client", kVersionInfo, Presence::required),
    field<&LatestVersions::launcher>("launcher", kVersionInfo),
    field<&LatestVersions::ffmpeg_windows_x64>("ffmpeg-windows-x64", kFfmpegInfo),
    field<&LatestVersions::ffmpeg_windows_arm64>("ffmpeg-windows-arm64", kFfmpegInfo),
    field<&LatestVersions::updated>("updated", Presence::required),
    field<&LatestVersions::expires>("expires"),
};
constexpr Record<LatestVersions> kLatestVersions{{"LatestVersions", kLatestFields}};

}  // namespace

// The result points into this object, so it must not be used after the VersionInfo is destroyed or
// assigned to.
const PlatformVersionInfo* VersionInfo::platform(std::string_view key) const {
    const std::optional<PlatformVersionInfo>* entry = nullptr;
    if (key == "windows-x64")
        entry = &windows_x64;
    else if (key == "windows-arm64")
        entry = &windows_arm64;
    else if (key == "macos-arm64")
        entry = &macos_arm64;
    else if (key == "macos-x64")
        entry = &macos_x64;
    else if (key == "linux-x64")
        entry = &linux_x64;
    else if (key == "linux-arm64")
        entry = &linux_arm64;
    // An unknown key leaves entry null, while a known key may lead to an empty optional; both give
    // null. The first star reaches the optional and the second its value.
    return entry != nullptr && entry->has_value() ? &**entry : nullptr;
}

Result<LatestVersions> parse_latest_versions(std::string_view text) {
    return json::read_document(text, kLatestVersions);
}

std::optional<std::string> download_url(const VersionInfo& component,
                                        std::string_view platform_key) {
    // A platform entry decides alone, even when it has only `url` and the component
    // names a preferred update_url of its own.
    if (const PlatformVersionInfo* entry = component.platform(platform_key)) {
        return entry->update_url ? *entry->update_url : entry->url;
    }
    // Reached only without a platform entry. Presence decides, not length, so an update_url that
    // is present but empty still wins over url. With neither set the result is empty, and the
    // caller must handle that.
    if (component.update_url) return component.update_url;
    return component.url;
}

}  // namespace marrowfell::app
