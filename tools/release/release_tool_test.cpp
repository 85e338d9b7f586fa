#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zstd.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/manifest.hpp"
#include "common/rfc3339.hpp"
#include "minisign_signer.hpp"
#include "release.hpp"
#include "signing/minisign.hpp"
#include "support/minisign_key.hpp"
#include "support/temp_dir.hpp"
#include "support/tool_run.hpp"

extern char** environ;

namespace marrowfell::release {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

std::string decompress(const std::string& frame) {
    const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
    EXPECT_NE(size, ZSTD_CONTENTSIZE_UNKNOWN);
    EXPECT_NE(size, ZSTD_CONTENTSIZE_ERROR);
    std::string out(size, '\0');
    const std::size_t n = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
    EXPECT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}

// OpenSSL's SHA-256 of `bytes` in lower-case hex: a second opinion on libsodium's.
std::string openssl_sha256(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    for (const unsigned char byte : digest) {
        constexpr char digits[] = "0123456789abcdef";
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

// Text that compresses but is not trivially repetitive, so several workers get jobs.
std::string sample_build(std::size_t size) {
    std::string text;
    text.reserve(size);
    std::uint32_t state = 12345;
    while (text.size() < size) {
        state = state * 1103515245U + 12345U;
        text += "line " + std::to_string(state % 997) + " of the build\n";
    }
    text.resize(size);
    return text;
}

ReleaseOptions options_in(const TempDir& dir) {
    return ReleaseOptions{
        .out_dir = dir / "cdn",
        .base_url = "https://127.0.0.1:18443/",
        .platform_key = "linux-x64",
        .client = {dir / "client-build", "1.4.2"},
        .launcher = std::nullopt,
        .updated = "2024-05-01",
    };
}

TEST(ReleaseArguments, ReadsBothOptionFormsAndTheOptionalLauncher) {
    const std::vector<std::string_view> args = {"--out",
                                                "site",
                                                "--base-url=https://cdn.test",
                                                "--platform",
                                                "macos-x64",
                                                "--client",
                                                "c",
                                                "--client-version=1.4.2",
                                                "--launcher",
                                                "l",
                                                "--launcher-version",
                                                "0.0.67"};
    const auto options = parse_arguments(args);
    ASSERT_TRUE(options) << options.error().message;
    EXPECT_EQ(options->out_dir, "site");
    EXPECT_EQ(options->base_url, "https://cdn.test");
    EXPECT_EQ(options->platform_key, "macos-x64");
    EXPECT_EQ(options->client.file, "c");
    EXPECT_EQ(options->client.version, "1.4.2");
    ASSERT_TRUE(options->launcher);
    EXPECT_EQ(options->launcher->file, "l");
    EXPECT_EQ(options->launcher->version, "0.0.67");
    EXPECT_EQ(options->updated, "");
    EXPECT_FALSE(options->sign);

    std::vector<std::string_view> signing = args;
    signing.insert(signing.end(), {"--sign", "--sign-key=k/minisign.key"});
    const auto signed_options = parse_arguments(signing);
    ASSERT_TRUE(signed_options) << signed_options.error().message;
    EXPECT_TRUE(signed_options->sign);
    EXPECT_EQ(signed_options->sign_key, "k/minisign.key");
    EXPECT_EQ(signed_options->expires_days, std::nullopt);
    signing.pop_back();
    EXPECT_EQ(parse_arguments(signing)->sign_key, "");  // the tool fills in the default
    signing.insert(signing.end(), {"--expires", "30"});
    EXPECT_EQ(parse_arguments(signing)->expires_days, 30U);
    EXPECT_EQ(default_secret_key("/home/pat"), "/home/pat/.minisign/minisign.key");
}

TEST(ReleaseArguments, RefusesMalformedCommandLines) {
    const std::vector<std::string_view> required = {
        "--out",     "o",        "--base-url", "https://h",        "--platform",
        "linux-x64", "--client", "c",          "--client-version", "1.0"};
    const auto with = [&](std::vector<std::string_view> extra) {
        std::vector<std::string_view> args = required;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases = {
        {{}, "missing required option --out"},
        {std::vector<std::string_view>(required.begin(), required.end() - 2),
         "missing required option --client-version"},
        {with({"--bogus", "x"}), "unknown option --bogus"},
        {with({"--updated"}), "option --updated needs a value"},
        {with({"--out", "p"}), "option --out given twice"},
        {with({"stray"}), "unexpected argument \"stray\""},
        {with({"--launcher", "l"}), "--launcher and --launcher-version go together"},
        {with({"--launcher-version", "0.0.67"}), "--launcher and --launcher-version go together"},
        {with({"--sign-key", "k"}), "--sign-key goes with --sign"},
        {with({"--sign", "--sign"}), "option --sign given twice"},
        {with({"--sign=yes"}), "option --sign takes no value"},
        {with({"--sign", "--sign-key"}), "option --sign-key needs a value"},
        {with({"--expires", "30"}), "--expires needs --sign"},
        {with({"--sign", "--expires"}), "option --expires needs a value"},
        {with({"--sign", "--expires", "0"}),
         "--expires takes a positive whole number of days, not \"0\""},
        {with({"--sign", "--expires=-3"}),
         "--expires takes a positive whole number of days, not \"-3\""},
        {with({"--sign", "--expires", "+3"}),
         "--expires takes a positive whole number of days, not \"+3\""},
        {with({"--sign", "--expires", "1.5"}),
         "--expires takes a positive whole number of days, not \"1.5\""},
        {with({"--sign", "--expires", "4294967296"}),
         "--expires takes a positive whole number of days, not \"4294967296\""},
        {with({"--sign", "--expires", ""}),
         "--expires takes a positive whole number of days, not \"\""},
    };
    for (const auto& [args, message] : cases) {
        const auto options = parse_arguments(args);
        ASSERT_FALSE(options) << message;
        EXPECT_EQ(options.error().message, message);
    }
}

TEST(ReleaseVersion, AcceptsOnlyWhatTheLauncherComparesFaithfully) {
    for (const std::string_view good :
         {"1.4.3", "0.0.0", "7", "2.0", "01.002.3", "4294967295.0.1"}) {
        EXPECT_TRUE(is_release_version(good)) << good;
    }
    for (const std::string_view bad :
         {"", "1.", ".1", "1..3", "v1.2", "1.2.3.4", "1.2.3-beta", "+1.2.3", "-1", "4294967296.0.0",
          " 1.2.3", "1.2.3 ", "1.2.3\n"}) {
        EXPECT_FALSE(is_release_version(bad)) << '"' << bad << '"';
    }
}

TEST(ReleaseValidation, NamesTheFaultyValue) {
    const TempDir dir;
    const std::vector<std::pair<void (*)(ReleaseOptions&), std::string>> cases = {
        {[](ReleaseOptions& o) { o.base_url = "http://127.0.0.1:18443"; },
         "Invalid base URL \"http://127.0.0.1:18443\": the launcher downloads over HTTPS only"},
        {[](ReleaseOptions& o) { o.base_url = "HTTPS://cdn.test"; }, "must start with https://"},
        {[](ReleaseOptions& o) { o.base_url = "https://"; }, "expected https://HOST[:PORT]"},
        {[](ReleaseOptions& o) { o.base_url = "https://cdn.test/a b"; }, "without spaces"},
        {[](ReleaseOptions& o) { o.base_url = "https://cdn.test/?x=1"; }, "query or fragment"},
        {[](ReleaseOptions& o) { o.platform_key = "macos"; }, "Unknown platform key \"macos\""},
        {[](ReleaseOptions& o) { o.client.version = "1.4"; }, ""},
        {[](ReleaseOptions& o) { o.client.version = "1.4.x"; }, "Invalid client version \"1.4.x\""},
        {[](ReleaseOptions& o) {
             o.launcher = ComponentInput{"l", "0.0.67-rc1"};
         },
         "Invalid launcher version \"0.0.67-rc1\""},
        {[](ReleaseOptions& o) {
             o.updated = "2024-05-01T12:00:00Z";
             o.expires_days = 30;
         },
         ""},
        {[](ReleaseOptions& o) { o.expires_days = 30; },
         "Invalid --updated \"2024-05-01\": --expires counts from it"},
        {[](ReleaseOptions& o) {
             o.updated = "9999-12-01T00:00:00Z";
             o.expires_days = 31;
         },
         "--expires 31 lies past the year 9999"},
    };
    for (const auto& [change, message] : cases) {
        ReleaseOptions options = options_in(dir);
        change(options);
        const Status status = validate(options);
        if (message.empty()) {
            EXPECT_TRUE(status) << status.error().message;
        } else {
            ASSERT_FALSE(status) << message;
            EXPECT_NE(status.error().message.find(message), std::string::npos)
                << status.error().message;
        }
    }
}

TEST(ReleaseCompression, WritesOneChecksummedFrameThatRecordsItsSize) {
    const std::string build = sample_build(1 << 20);
    for (const unsigned workers : {0U, 2U}) {
        const auto frame = compress(bytes_of(build), compression_level, workers);
        ASSERT_TRUE(frame) << frame.error().message;
        const std::string text(frame->begin(), frame->end());
        EXPECT_LT(text.size(), build.size() / 4);
        EXPECT_EQ(ZSTD_findFrameCompressedSize(text.data(), text.size()), text.size())
            << "exactly one frame";
        EXPECT_EQ(ZSTD_getFrameContentSize(text.data(), text.size()), build.size());
        // Frame header descriptor, the byte after the magic number: bit 2 is the
        // content checksum flag.
        EXPECT_TRUE(static_cast<unsigned char>(text[4]) & 0x04);
        EXPECT_EQ(decompress(text), build) << workers << " workers";
    }
}

TEST(ReleasePublish, LaysOutPayloadsAndWritesTheManifest) {
    const TempDir dir;
    const std::string client = sample_build(200'000);
    const std::string launcher = sample_build(90'000) + "launcher";
    write_file(dir / "client-build", client);
    write_file(dir / "launcher-build", launcher);
    ReleaseOptions options = options_in(dir);
    options.launcher = ComponentInput{dir / "launcher-build", "0.0.67"};

    const auto published = publish(options);
    ASSERT_TRUE(published) << published.error().message;

    EXPECT_EQ(published->client.url, "https://127.0.0.1:18443/client/1.4.2/linux-x64.zst");
    EXPECT_EQ(decompress(read_file(dir / "cdn/client/1.4.2/linux-x64.zst")), client);
    ASSERT_TRUE(published->launcher);
    EXPECT_EQ(published->launcher->url, "https://127.0.0.1:18443/launcher/0.0.67/linux-x64.zst");
    EXPECT_EQ(decompress(read_file(dir / "cdn/launcher/0.0.67/linux-x64.zst")), launcher);
    const std::string client_payload = read_file(dir / "cdn/client/1.4.2/linux-x64.zst");
    const std::string launcher_payload = read_file(dir / "cdn/launcher/0.0.67/linux-x64.zst");
    ASSERT_NE(client_payload.size(), launcher_payload.size());
    EXPECT_EQ(read_file(dir / "cdn/latest.json"),
              R"({
  "client": {
    "version": "1.4.2",
    "linux-x64": {
      "url": "https://127.0.0.1:18443/client/1.4.2/linux-x64.zst",
      "size": )" + std::to_string(client_payload.size()) +
                  R"(,
      "sha256": ")" +
                  openssl_sha256(client_payload) +
                  R"("
    }
  },
  "launcher": {
    "version": "0.0.67",
    "linux-x64": {
      "url": "https://127.0.0.1:18443/launcher/0.0.67/linux-x64.zst",
      "size": )" + std::to_string(launcher_payload.size()) +
                  R"(,
      "sha256": ")" +
                  openssl_sha256(launcher_payload) +
                  R"("
    }
  },
  "updated": "2024-05-01"
}
)");
    for (const auto& entry : fs::recursive_directory_iterator(dir / "cdn")) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    }
}

TEST(ReleasePublish, ExpiresTheGivenNumberOfDaysAfterTheUpdatedTime) {
    const TempDir dir;
    write_file(dir / "client-build", "client bytes");
    const struct {
        std::string updated;
        std::uint32_t days;
        std::string expires;
    } rows[] = {
        {"2024-05-01T12:00:00Z", 30, "2024-05-31T12:00:00Z"},
        {"2024-02-28T23:30:00.25-01:00", 1, "2024-03-01T00:30:00Z"},
        {"2023-12-31T23:59:59Z", 366, "2024-12-31T23:59:59Z"},
    };
    for (const auto& row : rows) {
        ReleaseOptions options = options_in(dir);
        options.updated = row.updated;
        options.expires_days = row.days;
        const auto published = publish(options);
        ASSERT_TRUE(published) << published.error().message;
        EXPECT_EQ(published->expires, row.expires);
        const std::string text = read_file(dir / "cdn/latest.json");
        EXPECT_TRUE(text.ends_with("  \"updated\": \"" + row.updated + "\",\n  \"expires\": \"" +
                                   row.expires + "\"\n}\n"))
            << text;
    }
}

TEST(ReleasePublish, KeepsThePreviousManifestWhenABuildCannotBePublished) {
    const TempDir dir;
    write_file(dir / "client-build", "client bytes");
    write_file(dir / "empty-build", "");
    fs::create_directories(dir / "cdn");
    write_file(dir / "cdn/latest.json", "previous manifest");

    const std::vector<std::pair<void (*)(ReleaseOptions&, const TempDir&), std::string>> cases = {
        {[](ReleaseOptions& o, const TempDir& d) { o.client.file = d / "missing"; },
         "Cannot read client file " + (dir / "missing").string() +
             ": No such file or directory (os error 2)"},
        {[](ReleaseOptions& o, const TempDir& d) { o.client.file = d.path(); },
         "Cannot read client file " + dir.path().string() + ": not a regular file"},
        {[](ReleaseOptions& o, const TempDir& d) {
             o.launcher = ComponentInput{d / "empty-build", "0.0.67"};
         },
         "Cannot read launcher file " + (dir / "empty-build").string() + ": the file is empty"},
        {[](ReleaseOptions& o, const TempDir& d) {
             // A file standing where the version folder goes.
             fs::create_directories(d / "cdn/client");
             write_file(d / "cdn/client/9.9.9", "in the way");
             o.client.version = "9.9.9";
         },
         "Cannot create folder " + (dir / "cdn/client/9.9.9").string()},
    };
    for (const auto& [change, message] : cases) {
        ReleaseOptions options = options_in(dir);
        change(options, dir);
        const auto published = publish(options);
        ASSERT_FALSE(published) << message;
        EXPECT_TRUE(published.error().message.starts_with(message)) << published.error().message;
        EXPECT_EQ(read_file(dir / "cdn/latest.json"), "previous manifest");
    }
}

// --- the executable ---------------------------------------------------------

struct ToolRun {
    int exit_status = -1;
    std::string out;
    std::string err;
};

ToolRun run_tool(const TempDir& dir, std::vector<std::string> args, std::string_view input = {}) {
    args.insert(args.begin(), MARROWFELL_RELEASE_TOOL);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const std::string out_path = dir / "stdout.txt";
    const std::string err_path = dir / "stderr.txt";
    const std::string in_path = dir / "stdin.txt";
    write_file(in_path, input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ToolRun run;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return run;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    return run;
}

TEST(ReleaseTool, ExitStatusTellsUsageErrorsFromBadInput) {
    const TempDir dir;
    write_file(dir / "client-build", sample_build(10'000));
    const std::string out = dir / "site";
    const std::string client = dir / "client-build";
    const auto command = [&](std::string base_url, std::string file, std::string version) {
        return std::vector<std::string>{
            "--out",     out,        "--base-url", base_url,           "--platform",
            "linux-x64", "--client", file,         "--client-version", version};
    };

    struct Case {
        std::vector<std::string> args;
        int exit_status;
        std::string stream_text;  // expected in stderr, or stdout for status 0
    };
    const std::vector<Case> cases = {
        {{}, 2, "release: missing required option --out\n\nusage: release"},
        {{"--help"}, 0, "usage: release"},
        {{"--help"}, 0, "[--sign [--sign-key FILE] [--expires DAYS]]"},
        {command("http://127.0.0.1:18443", client, "1.4.2"), 1, "release: Invalid base URL"},
        {command("https://127.0.0.1:18443", client, "1.4"), 0, "client 1.4: https://"},
        {[&] {
             auto args = command("https://127.0.0.1:18443", client, "1.4.2");
             args.insert(args.end(), {"--expires", "7"});
             return args;
         }(),
         2, "release: --expires needs --sign\n\nusage: release"},
        {command("https://127.0.0.1:18443", client, "one"), 1, "Invalid client version \"one\""},
        {command("https://127.0.0.1:18443", out + "-missing", "1.4.2"), 1,
         "release: Cannot read client file"},
        {command("https://127.0.0.1:18443", client, "1.4.2"), 0,
         "client 1.4.2: https://127.0.0.1:18443/client/1.4.2/linux-x64.zst\nmanifest: "},
    };
    for (const auto& c : cases) {
        const ToolRun run = run_tool(dir, c.args);
        EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
        const std::string& stream = c.exit_status == 0 ? run.out : run.err;
        EXPECT_NE(stream.find(c.stream_text), std::string::npos) << stream;
    }
    // Without --updated the stamp is the current UTC time.
    EXPECT_NE(read_file(dir / "site/latest.json").find("\"updated\": \"20"), std::string::npos);
}

// The tool ends with the order of the upload: every build before the manifest, each
// with its caching rule, at the paths the manifest names under the base URL.
TEST(ReleaseTool, EndsWithTheUploadOrderBuildsBeforeTheManifest) {
    const TempDir dir;
    write_file(dir / "client-build", sample_build(10'000));
    write_file(dir / "launcher-build", sample_build(5'000));
    const ToolRun run =
        run_tool(dir, {"--out", dir / "site", "--base-url", "https://cdn.example/", "--platform",
                       "linux-x64", "--client", dir / "client-build", "--client-version", "1.4.2",
                       "--launcher", dir / "launcher-build", "--launcher-version", "0.0.67"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(
        run.out.starts_with("client 1.4.2: https://cdn.example/client/1.4.2/linux-x64.zst\n"
                            "launcher 0.0.67: https://cdn.example/launcher/0.0.67/linux-x64.zst\n"))
        << run.out;
    EXPECT_TRUE(run.out.ends_with(
        "\nUpload in this order, each file to the same path under the base URL:\n"
        "  1. the builds, with Cache-Control: public, max-age=31536000, immutable\n"
        "       client/1.4.2/linux-x64.zst\n"
        "       launcher/0.0.67/linux-x64.zst\n"
        "  2. once every build is in place, the manifest, with Cache-Control: no-cache\n"
        "       latest.json\n"
        "A manifest uploaded earlier would send users to builds that are not there yet.\n"))
        << run.out;
}

// --- signing ----------------------------------------------------------------

std::vector<std::string> signed_release_args(const TempDir& dir, const fs::path& key) {
    return {"--out",
            dir / "site",
            "--base-url",
            "https://cdn.example",
            "--platform",
            "linux-x64",
            "--client",
            dir / "client-build",
            "--client-version",
            "1.4.2",
            "--launcher",
            dir / "launcher-build",
            "--launcher-version",
            "0.0.67",
            "--sign",
            "--sign-key",
            key.string(),
            "--expires",
            "7"};
}

// What minisign -V says of FILE with FILE.minisig: its exit status and output.
testing::ToolRun minisign_verify(const testing::MinisignKey& key, const fs::path& file) {
    return testing::run_tool(
        {"minisign", "-V", "-p", key.public_file().string(), "-m", file.string()});
}

// Everything the tool signs verifies with minisign itself and with the launcher's own
// check, each signature naming its file and the signing time.
TEST(ReleaseTool, SignsEveryPayloadAndTheManifestForMinisignAndTheLauncher) {
    const TempDir dir;
    const testing::MinisignKey key;
    write_file(dir / "client-build", sample_build(10'000));
    write_file(dir / "launcher-build", sample_build(5'000));
    const auto before = static_cast<std::uint64_t>(std::time(nullptr));
    const ToolRun run = run_tool(dir, signed_release_args(dir, key.secret_file()));
    ASSERT_EQ(run.exit_status, 0) << run.err;

    const auto public_key = signing::PublicKey::parse(key.public_line()).value();
    for (const std::string name :
         {"latest.json", "client/1.4.2/linux-x64.zst", "launcher/0.0.67/linux-x64.zst"}) {
        SCOPED_TRACE(name);
        const fs::path file = dir / "site" / name;
        const testing::ToolRun verified = minisign_verify(key, file);
        EXPECT_EQ(verified.exit_status, 0) << verified.output;
        const std::string text = read_file(file);
        const auto comment =
            signing::verify(public_key, bytes_of(text), read_file(file.string() + ".minisig"));
        ASSERT_TRUE(comment) << comment.error().message;
        EXPECT_NE(verified.output.find("Trusted comment: " + *comment), std::string::npos)
            << verified.output;
        EXPECT_NE(comment->find("\tfile:" + file.filename().string()), std::string::npos)
            << *comment;
        const auto signed_at = signing::trusted_timestamp(*comment);
        ASSERT_TRUE(signed_at.has_value()) << *comment;
        EXPECT_GE(*signed_at + 1, before);
    }
    EXPECT_TRUE(run.out.ends_with(
        "  1. the builds, with Cache-Control: public, max-age=31536000, immutable\n"
        "       client/1.4.2/linux-x64.zst\n"
        "       client/1.4.2/linux-x64.zst.minisig\n"
        "       launcher/0.0.67/linux-x64.zst\n"
        "       launcher/0.0.67/linux-x64.zst.minisig\n"
        "  2. once every build is in place, the manifest, with Cache-Control: no-cache\n"
        "       latest.json.minisig\n"
        "       latest.json\n"
        "A manifest uploaded earlier would send users to builds that are not there yet.\n"))
        << run.out;
    EXPECT_EQ(testing::listing(dir / "site"),
              (std::set<std::string>{"client", "launcher", "latest.json", "latest.json.minisig"}));

    // The default stamp is the current time, and the expiry counts from it.
    const auto manifest = app::parse_latest_versions(read_file(dir / "site/latest.json"));
    ASSERT_TRUE(manifest) << manifest.error().message;
    const auto updated = rfc3339_to_unix(manifest->updated);
    ASSERT_TRUE(updated.has_value()) << manifest->updated;
    EXPECT_GE(*updated + 1, before);
    ASSERT_TRUE(manifest->expires.has_value());
    EXPECT_EQ(rfc3339_to_unix(*manifest->expires), *updated + 7 * 86'400) << *manifest->expires;
}

// A key with a password: minisign asks for it once, for all three files, on the
// tool's own input (the terminal, in use). Given one line, a second question would
// read the end of the input and fail.
TEST(ReleaseTool, AKeyWithAPasswordIsAskedForOnce) {
    const TempDir dir;
    write_file(dir / "client-build", sample_build(10'000));
    write_file(dir / "launcher-build", sample_build(5'000));
    const testing::ToolRun made = testing::run_tool(
        {"sh", "-c",
         "printf 'secret\\nsecret\\n' | minisign -G -p '" + (dir / "k.pub").string() + "' -s '" +
             (dir / "k.key").string() + "'"});
    ASSERT_EQ(made.exit_status, 0) << made.output;

    const ToolRun run = run_tool(dir, signed_release_args(dir, dir / "k.key"), "secret\n");
    ASSERT_EQ(run.exit_status, 0) << run.err;
    for (const std::string name : {"latest.json", "client/1.4.2/linux-x64.zst"}) {
        const testing::ToolRun verified = testing::run_tool(
            {"minisign", "-V", "-p", (dir / "k.pub").string(), "-m", dir / "site" / name});
        EXPECT_EQ(verified.exit_status, 0) << name << ": " << verified.output;
    }
}

TEST(ReleaseTool, WithoutAUsableKeyNoManifestIsPublished) {
    const TempDir dir;
    write_file(dir / "client-build", sample_build(10'000));
    write_file(dir / "launcher-build", sample_build(5'000));
    const ToolRun missing = run_tool(dir, signed_release_args(dir, dir / "no.key"));
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_EQ(missing.err, "release: Cannot read signing key " + (dir / "no.key").string() +
                               ": No such file or directory (os error 2)\n");
    EXPECT_FALSE(fs::exists(dir / "site"));  // checked before anything is compressed

    fs::create_directories(dir / "site");
    write_file(dir / "site/latest.json", "previous manifest");
    write_file(dir / "not-a.key", "untrusted comment: nothing\nAAAA\n");
    const ToolRun refused = run_tool(dir, signed_release_args(dir, dir / "not-a.key"));
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_NE(refused.err.find("release: minisign failed (exit status "), std::string::npos)
        << refused.err;
    EXPECT_EQ(read_file(dir / "site/latest.json"), "previous manifest");
    EXPECT_FALSE(fs::exists(dir / "site/latest.json.minisig"));
    EXPECT_EQ(testing::listing(dir / "site"),
              (std::set<std::string>{"client", "launcher", "latest.json"}));
}

}  // namespace
}  // namespace marrowfell::release
