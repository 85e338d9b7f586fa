// Publishing a release for the launcher: compressing the client (and optionally the
// launcher) build, making patches to the client from earlier client builds, laying the
// payloads out under a version folder and writing the manifest latest.json that names
// them. Used by the `release` command-line tool and its tests; plain functions over
// caller-owned values, any single thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace marrowfell::release {

struct ComponentInput {
    std::filesystem::path file;  // the uncompressed executable
    std::string version;
};

// --rollout and --phase-hours: which share of client installations takes this version
// and, when phased, over how many hours from the manifest's `updated` time the
// installations of that share take it one after another.
struct RolloutPlan {
    std::uint32_t percent = 100;  // 0 to 100
    std::optional<std::uint32_t> phase_hours;
};

struct ReleaseOptions {
    std::filesystem::path out_dir;
    std::string base_url;
    std::string platform_key;
    ComponentInput client;
    std::optional<ComponentInput> launcher;
    std::string updated;  // empty: the caller fills in the current time
    // --expires: the manifest's `expires` is `updated` (then an RFC 3339 time) plus
    // this many days.
    std::optional<std::uint32_t> expires_days{};
    // --sign: every payload and the manifest get a minisign signature beside them.
    bool sign = false;
    std::filesystem::path sign_key{};  // empty: the caller fills in minisign's default
    // --delta-from: earlier uncompressed client builds, each offered a patch to this one.
    std::vector<std::filesystem::path> delta_from{};
    std::optional<RolloutPlan> rollout{};  // of the client only
    bool critical = false;  // --critical: every installation takes the client at once
};

// A patch from an earlier client build to the published one.
struct PublishedDelta {
    std::filesystem::path from;  // the earlier build, as given
    std::string from_sha256;     // of the earlier build, uncompressed
    std::string url;
    std::filesystem::path patch;
    std::uint64_t size = 0;  // of the patch
    std::string sha256;      // of the patch
    std::optional<std::filesystem::path> signature;
};

// A --delta-from that got no patch, and why, in words for the publisher.
struct SkippedDelta {
    std::filesystem::path from;
    std::string reason;
};

// What a successful publication wrote, for the tool's summary and for tests.
struct PublishedComponent {
    std::string version;
    std::string url;
    std::filesystem::path payload;
    std::uint64_t size = 0;                          // of the payload, as the manifest gives it
    std::string sha256;                              // of the payload: 64 lower-case hex digits
    std::optional<std::filesystem::path> signature;  // with --sign: payload + ".minisig"
    std::uint64_t content_size = 0;                  // of the uncompressed build
    std::string content_sha256;                      // of the uncompressed build
    std::vector<PublishedDelta> deltas;
    std::vector<SkippedDelta> skipped_deltas;
};

struct PublishedRelease {
    PublishedComponent client;
    std::optional<RolloutPlan> rollout;  // its start is `updated`
    bool critical = false;
    std::optional<PublishedComponent> launcher;
    std::filesystem::path manifest;
    std::optional<std::filesystem::path> manifest_signature;
    std::optional<std::string> expires;  // RFC 3339 in UTC, with expires_days
};

// Fixed by the Zstandard format rather than by us: 19 is the highest level that
// does not need the "ultra" memory mode on the decompressing side.
inline constexpr int compression_level = 19;

// A patch is worth its own download only when clearly smaller than the full build:
// below this share of the compressed build's size (in percent), else it is skipped.
inline constexpr std::uint64_t delta_size_limit_percent = 60;

std::string_view usage_text();

// Reads the command line (program name excluded). Every error is a usage error:
// an unknown or repeated option, a missing value, a missing required option, a
// launcher file without its version or the reverse, --sign-key without --sign, --expires
// that is not a positive whole number of days or comes without --sign (only launchers
// that check signatures hold a manifest to its expiry), --rollout that is not a whole
// percentage from 0 to 100, --phase-hours that is not a positive whole number of hours
// or comes without --rollout. Both "--name value" and "--name=value" are accepted;
// --sign and --critical take no value; --delta-from may be given any number of times.
Result<ReleaseOptions> parse_arguments(std::span<const std::string_view> args);

// One to three dotted decimal numbers, each within 32 bits (1.4.3, 2.0, 7): the form
// the launcher compares. Anything else would be compared in surprising ways, so it
// is refused before it reaches users.
bool is_release_version(std::string_view text);

// The platform keys a manifest can hold (linux-x64, macos-arm64, ...).
bool is_platform_key(std::string_view key);

// Checks the values themselves (versions, https base URL, platform key, and with
// expires_days an RFC 3339 `updated` and an expiry the form can hold). The files are
// checked when they are read. A rollout's percentage must be at most 100, and its
// phase hours, when given, above zero with an RFC 3339 `updated` to count from.
Status validate(const ReleaseOptions& options);

// Compresses `data` into one Zstandard frame that records its content size and a
// checksum, with `workers` compression threads (0: single-threaded).
Result<std::vector<std::uint8_t>> compress(std::span<const std::uint8_t> data, int level,
                                           unsigned workers);

// The window a patch between builds of these sizes needs, as a power of two: the
// smallest that holds the larger build, within what libzstd allows. A launcher limits
// its decoder's window the same way from the installed build and the new one.
int patch_window_log(std::uint64_t old_size, std::uint64_t new_size);

// One Zstandard frame that turns `old_build` into `new_build` for a decoder given
// `old_build` as its prefix (libzstd's ZSTD_DCtx_refPrefix, zstd -d --patch-from=OLD):
// level 19 with long-distance matching over a window of patch_window_log, recording
// the content size and a checksum.
Result<std::vector<std::uint8_t>> make_patch(std::span<const std::uint8_t> old_build,
                                             std::span<const std::uint8_t> new_build);

// The SHA-256 of `bytes` as 64 lower-case hex digits.
Result<std::string> sha256_hex(std::span<const std::uint8_t> bytes);

// `updated` plus `days` as YYYY-MM-DDTHH:MM:SSZ; an error when `updated` is not an
// RFC 3339 time or the sum lies past the year 9999.
Result<std::string> expiry_time(std::string_view updated, std::uint32_t days);

// The manifest text for what was published, pretty-printed with two spaces.
std::string manifest_json(const PublishedRelease& release, std::string_view platform_key,
                          std::string_view updated);

// Validates, compresses each build into out_dir/<component>/<version>/<key>.zst, makes
// each client patch into out_dir/client/<version>/<key>.from-<16 hex>.zst (the first
// 16 hex digits of the earlier build's SHA-256; skipped when not below
// delta_size_limit_percent of the compressed build, when it is the new build itself or
// repeats an earlier one) and only then writes out_dir/latest.json, so that a manifest
// never names a payload that is not in place. Every file is replaced atomically. With
// `sign`, the key is checked first, and the payloads, patches and the manifest are
// signed in one minisign run (the manifest under its own name in a hidden folder of out_dir, so
// that its trusted comment names latest.json); the manifest's signature is put in place just before
// the manifest itself.
Result<PublishedRelease> publish(const ReleaseOptions& options);

// What to upload, in order, to the storage behind the CDN: every build (a path
// relative to out_dir, to be stored at the same path under the base URL), each client
// patch, and their signatures before latest.json's signature and latest.json, so that no user is
// ever handed a manifest naming a missing build; with the Cache-Control each should carry.
std::string upload_order(const PublishedRelease& release, const std::filesystem::path& out_dir);

}  // namespace marrowfell::release
