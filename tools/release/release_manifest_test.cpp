// The manifest the tool writes, read back by the launcher's own reader.
#include <gtest/gtest.h>

#include "app/manifest.hpp"
#include "release.hpp"
#include "support/temp_dir.hpp"

namespace marrowfell::release {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(ReleaseManifest, IsReadByTheLauncherWithTheAddressesItPublished) {
    const TempDir dir;
    write_file(dir / "client", "client build");
    write_file(dir / "launcher", "launcher build");
    // A stamp with everything that needs escaping.
    const std::string updated = "nightly \"42\" \\ tab\t line\n caf\xc3\xa9 \x01 bad\xff";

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
        EXPECT_EQ(app::download_url(manifest->client, "linux-x64"), std::nullopt);
        EXPECT_EQ(manifest->updated,
                  "nightly \"42\" \\ tab\t line\n caf\xc3\xa9 \x01 bad\xef\xbf\xbd");
        ASSERT_EQ(manifest->launcher.has_value(), with_launcher);
        if (with_launcher) {
            EXPECT_EQ(manifest->launcher->version, "0.0.67");
            EXPECT_EQ(app::download_url(*manifest->launcher, "macos-x64"),
                      "https://cdn.test:8443/releases/launcher/0.0.67/macos-x64.zst");
        }
    }
}

}  // namespace
}  // namespace marrowfell::release
