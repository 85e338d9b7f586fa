// The manifest the tool writes, read back by the launcher's own reader.
#include <gtest/gtest.h>

#include "app/manifest.hpp"
#include "json/record.hpp"
#include "release.hpp"
#include "support/temp_dir.hpp"

namespace marrowfell::release {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Publishes with and without a launcher into the same folder and parses latest.json with the
// reader the launcher uses, so that writer and reader cannot drift apart unnoticed. The base URL
// has a port and a path of its own; both must survive into the payload addresses.
TEST(ReleaseManifest, IsReadByTheLauncherWithTheAddressesItPublished) {
    const TempDir dir;
    write_file(dir / "client", "client build");
    write_file(dir / "launcher", "launcher build");
    // A stamp with everything that needs escaping.
    const std::string updated = "nightly \"42\" \\ tab\t line\n caf\xc3\xa9 \x01 bad\xff";

    // The second pass publishes over the first, so its manifest has to replace the one that had no
    // launcher entry.
    for (const bool with_launcher : {false, true}) {
        ReleaseOptions options{
            .out_dir = dir / "cdn",
            .base_url = "https://cdn.test:8443/releases",
            .platform_key = "macos-x64",
            .client = {dir / "client", "1.4.3"},
            .launcher = std::nullopt,
            .updated = updated,
        };
        if (with_launcher) options.launcher = ComponentInput{dir / "launcher", "0.0.67"};
        const auto published = publish(options);
        ASSERT_TRUE(published) << published.error().message;

        const auto manifest = app::parse_latest_versions(read_file(published->manifest));
        ASSERT_TRUE(manifest) << manifest.error().message;
        EXPECT_EQ(manifest->client.version, "1.4.3");
        EXPECT_EQ(app::download_url(manifest->client, "macos-x64"),
                  "https://cdn.test:8443/releases/client/1.4.3/macos-x64.zst");
        // One run fills in a single platform key, so asking for another platform must give no
        // address rather than the macOS one.
        EXPECT_EQ(app::download_url(manifest->client, "linux-x64"), std::nullopt);
        // The quotes, backslash, tab, newline, control byte and two-byte letter come back
        // unchanged. The lone 0xFF is not valid UTF-8, so it returns as U+FFFD, the three bytes EF
        // BF BD.
        EXPECT_EQ(manifest->updated,
                  "nightly \"42\" \\ tab\t line\n caf\xc3\xa9 \x01 bad\xef\xbf\xbd");
        // Stops here on a mismatch, because the block below dereferences the launcher.
        ASSERT_EQ(manifest->launcher.has_value(), with_launcher);
        if (with_launcher) {
            EXPECT_EQ(manifest->launcher->version, "0.0.67");
            EXPECT_EQ(app::download_url(*manifest->launcher, "macos-x64"),
                      "https://cdn.test:8443/releases/launcher/0.0.67/macos-x64.zst");
        }
    }
}

// The manifest as a launcher from before size, sha256 and expires describes it.
struct OldPlatformVersionInfo {
    std::string url;
    std::optional<std::string> update_url;
};
struct OldVersionInfo {
    std::string version;
    // The one platform these tests publish for. The record must know its key, or the old reader
    // would pass over the build as an unknown field.
    std::optional<OldPlatformVersionInfo> macos_x64;
};
struct OldLatestVersions {
    OldVersionInfo client;
    std::optional<OldVersionInfo> launcher;
    std::string updated;
};

// Describes just the fields of the older format. Reading a new manifest through these tables shows
// that size, sha256 and whatever else was added later are skipped and not refused as unknown.
constexpr json::FieldDescriptor kOldPlatformFields[] = {
    json::field<&OldPlatformVersionInfo::url>("url", json::Presence::required),
    json::field<&OldPlatformVersionInfo::update_url>("update_url"),
};
// The records are built from the innermost outwards, since each table refers to the record of the
// type nested in it.
constexpr json::Record<OldPlatformVersionInfo> kOldPlatform{
    {"PlatformVersionInfo", kOldPlatformFields}};
constexpr json::FieldDescriptor kOldVersionFields[] = {
    json::field<&OldVersionInfo::version>("version", json::Presence::required),
    json::field<&OldVersionInfo::macos_x64>("macos-x64", kOldPlatform),
};
constexpr json::Record<OldVersionInfo> kOldVersion{{"VersionInfo", kOldVersionFields}};
// The client and updated are required here, so a manifest that dropped either would fail to parse
// instead of yielding empty values.
constexpr json::FieldDescriptor kOldLatestFields[] = {
    json::field<&OldLatestVersions::client>("client", kOldVersion, json::Presence::required),
    json::field<&OldLatestVersions::launcher>("launcher", kOldVersion),
    json::field<&OldLatestVersions::updated>("updated", json::Presence::required),
};
constexpr json::Record<OldLatestVersions> kOldLatest{{"LatestVersions", kOldLatestFields}};

// Client 1.4.3 and launcher 0.0.67 from `dir`'s "client" and "launcher" for macos-x64.
ReleaseOptions client_and_launcher(const TempDir& dir) {
    // The caller writes both files before publishing. The stamp is a full RFC 3339 time, which
    // publishing with an expiry or a phased rollout needs to count from.
    return ReleaseOptions{
        .out_dir = dir / "cdn",
        .base_url = "https://cdn.test",
        .platform_key = "macos-x64",
        .client = {dir / "client", "1.4.3"},
        .launcher = ComponentInput{dir / "launcher", "0.0.67"},
        .updated = "2026-12-01T00:00:00Z",
    };
}

// Reads one manifest text twice, with today's reader and with the old tables, and holds both
// results against what publish reported.
TEST(ReleaseManifest, CarriesSizeHashAndExpiryThatOlderLaunchersSkip) {
    const TempDir dir;
    write_file(dir / "client", "client build");
    write_file(dir / "launcher", "launcher build, a little longer");
    ReleaseOptions options = client_and_launcher(dir);
    options.expires_days = 60;
    const auto published = publish(options);
    ASSERT_TRUE(published) << published.error().message;
    const std::string text = read_file(published->manifest);

    const auto manifest = app::parse_latest_versions(text);
    ASSERT_TRUE(manifest) << manifest.error().message;
    // Sixty days from 1 December: 31 of them reach 1 January 2027 and the other 29 reach 30
    // January.
    EXPECT_EQ(manifest->expires, "2027-01-30T00:00:00Z");
    const auto old = json::read_document(text, kOldLatest);
    ASSERT_TRUE(old) << old.error().message;
    EXPECT_EQ(old->updated, manifest->updated);

    // Pairs the new and old view of a component, in the same order as the outputs below, since the
    // loop matches the two arrays by index.
    const std::pair<const app::VersionInfo*, const OldVersionInfo*> components[] = {
        {&manifest->client, &old->client}, {&*manifest->launcher, &*old->launcher}};
    const PublishedComponent* outputs[] = {&published->client, &*published->launcher};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& [now, before] = components[i];
        const PublishedComponent& output = *outputs[i];
        SCOPED_TRACE(output.version);
        ASSERT_TRUE(now->macos_x64.has_value());
        ASSERT_TRUE(before->macos_x64.has_value());
        EXPECT_EQ(now->version, output.version);
        EXPECT_EQ(before->version, output.version);
        EXPECT_EQ(now->macos_x64->url, output.url);
        EXPECT_EQ(before->macos_x64->url, output.url);
        // The size is that of the compressed file on disk, which is what a launcher downloads, not
        // that of the build.
        EXPECT_EQ(now->macos_x64->size, read_file(output.payload).size());
        EXPECT_EQ(now->macos_x64->sha256, output.sha256);
    }
}

// Numbers in words, as a build's text might read: large enough that a patch between two
// of them is far smaller than either compressed.
std::string counted_build(int count, std::string_view tail) {
    std::string text;
    // Steps through the residues of 10007, a prime, so no number comes twice below that count: 0,
    // 7919, 5831, 3743 and so on. A lower count gives a prefix of a higher one, so the 4900-number
    // build is contained in the 5000-number build except for its tail.
    for (int i = 0; i < count; ++i) text += std::to_string(i * 7919 % 10007) + ' ';
    return text + std::string(tail);
}

// The patches, the uncompressed build and the staging, read back by the launcher as they
// were published; a launcher from before them still reads the rest.
TEST(ReleaseManifest, CarriesPatchesAndStagingForTheLauncher) {
    const TempDir dir;
    write_file(dir / "client", counted_build(5000, "1.4.3"));
    write_file(dir / "1.4.2", counted_build(4900, "1.4.2"));
    write_file(dir / "launcher", "launcher build");
    // A phased rollout, one that reaches nobody, and none. The middle row matters because a
    // percentage of 0 must arrive as a rollout of 0 and not be mistaken for a missing one.
    const struct {
        std::optional<RolloutPlan> rollout;
        bool critical;
    } rows[] = {
        {RolloutPlan{.percent = 10, .phase_hours = 48}, true},
        {RolloutPlan{.percent = 0, .phase_hours = std::nullopt}, false},
        {std::nullopt, false},
    };
    // The rows share one output folder, so each publication replaces the files of the row before.
    for (const auto& row : rows) {
        ReleaseOptions options = client_and_launcher(dir);
        options.delta_from = {dir / "1.4.2"};
        options.rollout = row.rollout;
        options.critical = row.critical;
        const auto published = publish(options);
        ASSERT_TRUE(published) << published.error().message;
        const std::string text = read_file(published->manifest);
        const auto manifest = app::parse_latest_versions(text);
        ASSERT_TRUE(manifest) << manifest.error().message;

        const app::VersionInfo& client = manifest->client;
        EXPECT_EQ(client.critical, row.critical);
        ASSERT_EQ(client.rollout.has_value(), row.rollout.has_value());
        if (row.rollout) {
            EXPECT_EQ(client.rollout->percent, row.rollout->percent);
            const bool phased = row.rollout->phase_hours.has_value();
            // The start is written just for a phased rollout, where it equals the updated stamp
            // that the hours count from.
            EXPECT_EQ(client.rollout->start,
                      phased ? std::optional<std::string>("2026-12-01T00:00:00Z") : std::nullopt);
            EXPECT_EQ(client.rollout->hours, row.rollout->phase_hours);
        }
        // Staging belongs to the client alone, even though both components were published by the
        // same call.
        EXPECT_FALSE(manifest->launcher->rollout.has_value());
        EXPECT_FALSE(manifest->launcher->critical);

        const std::pair<const app::PlatformVersionInfo*, const PublishedComponent*> entries[] = {
            {client.platform("macos-x64"), &published->client},
            {manifest->launcher->platform("macos-x64"), &*published->launcher}};
        for (const auto& [entry, output] : entries) {
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->content_size, output->content_size);
            EXPECT_EQ(entry->content_sha256, output->content_sha256);
            // Asserted, not expected, because the loop below indexes both lists with the same
            // counter.
            ASSERT_EQ(entry->deltas.size(), output->deltas.size());
            for (std::size_t i = 0; i < entry->deltas.size(); ++i) {
                EXPECT_EQ(entry->deltas[i].from_sha256, output->deltas[i].from_sha256);
                EXPECT_EQ(entry->deltas[i].url, output->deltas[i].url);
                EXPECT_EQ(entry->deltas[i].size, output->deltas[i].size);
                EXPECT_EQ(entry->deltas[i].sha256, output->deltas[i].sha256);
            }
        }
        EXPECT_EQ(published->client.content_size, read_file(dir / "client").size());
        // Guards the comparison above, which would also pass with two empty lists. The patch has
        // to stay below 60 % of the compressed build to be listed.
        ASSERT_EQ(published->client.deltas.size(), 1U) << "the patch is kept";
        EXPECT_TRUE(published->launcher->deltas.empty());

        // Patches, staging and content hashes are all unknown to the old tables, yet the address
        // must still be readable.
        const auto old = json::read_document(text, kOldLatest);
        ASSERT_TRUE(old) << old.error().message;
        ASSERT_TRUE(old->client.macos_x64.has_value());
        EXPECT_EQ(old->client.macos_x64->url, published->client.url);
    }
}

}  // namespace
}  // namespace marrowfell::release
