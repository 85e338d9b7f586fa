// Runs the built manifest-check program on real files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>

#include "support/minisign_key.hpp"
#include "support/temp_dir.hpp"
#include "support/tool_run.hpp"

namespace {

using marrowfell::testing::MinisignKey;
using marrowfell::testing::read_file;
using marrowfell::testing::TempDir;
using marrowfell::testing::ToolRun;
using marrowfell::testing::write_file;

// The tool run with `arguments` (split at spaces): its exit status and standard output.
ToolRun run_tool(const std::string& arguments) {
    // The program's path comes first and is not split. An empty string adds nothing, which gives a
    // run with no arguments at all.
    std::vector<std::string> argv{MANIFEST_CHECK_PATH};
    std::istringstream words(arguments);
    // Extraction with >> drops runs of blanks, so an argument cannot hold a blank or be empty; the
    // temporary folder's path must be free of blanks too.
    for (std::string word; words >> word;) argv.push_back(word);
    return marrowfell::testing::run_tool(argv,
                                         marrowfell::testing::ToolOptions{.separate_error = true});
}

// Each platform's addresses; each patch under its platform, by the start of the earlier
// build's hash in the case the release tool names its files.
TEST(ManifestCheckTool, PrintsEachPlatformsAddressesAndPatches) {
    const std::string a(64, 'a');
    // The output for a manifest without any address: "ok", then one line for each platform in the
    // tool's fixed order, which the other rows follow as well.
    std::string all_none = "ok\n";
    for (const char* key :
         {"windows-x64", "windows-arm64", "macos-arm64", "macos-x64", "linux-x64", "linux-arm64"}) {
        all_none += std::string(key) + " client=none launcher=none\n";
    }
    // The first row shows how an address is chosen: linux-x64 has its own entry and takes
    // update_url over url, giving c-lin-up; macos-x64 has only a url, giving c-mac; the other
    // platforms fall back to the component's c-all. The last row adds patches: the first 16 digits
    // of from_sha256 are printed in lower case, so 0123456789ABCDEF comes out as 0123456789abcdef,
    // and launcher patches carry the word "launcher" while client patches do not.
    const struct {
        std::string manifest;
        std::string expected;
    } rows[] = {
        {R"({
          "client": {"version": "1.4.2", "url": "c-all", "macos-x64": {"url": "c-mac"},
                     "linux-x64": {"url": "c-lin", "update_url": "c-lin-up"}},
          "launcher": {"version": "0.0.70", "update_url": "l-up"},
          "updated": "2024-05-01"})",
         "ok\n"
         "windows-x64 client=c-all launcher=l-up\n"
         "windows-arm64 client=c-all launcher=l-up\n"
         "macos-arm64 client=c-all launcher=l-up\n"
         "macos-x64 client=c-mac launcher=l-up\n"
         "linux-x64 client=c-lin-up launcher=l-up\n"
         "linux-arm64 client=c-all launcher=l-up\n"},
        {R"({"client":{"version":"1"},"updated":""})", all_none},
        {R"({"client": {"version": "1.4.2", "linux-x64": {"url": "c-lin", "deltas": [
              {"from_sha256": ")" +
             a + R"(", "url": "c-lin-from-a", "size": 1, "sha256": ")" + a + R"("},
              {"from_sha256": "0123456789ABCDEF)" +
             std::string(48, 'F') + R"(", "url": "c-lin-from-0", "size": 1, "sha256": ")" + a +
             R"("}]}},
            "launcher": {"version": "0.0.70", "macos-x64": {"url": "l-mac", "deltas": [
              {"from_sha256": ")" +
             a + R"(", "url": "l-mac-from-a", "size": 1, "sha256": ")" + a + R"("}]}},
            "updated": "2024-05-01"})",
         "ok\n"
         "windows-x64 client=none launcher=none\n"
         "windows-arm64 client=none launcher=none\n"
         "macos-arm64 client=none launcher=none\n"
         "macos-x64 client=none launcher=l-mac\n"
         "  launcher delta from aaaaaaaaaaaaaaaa: l-mac-from-a\n"
         "linux-x64 client=c-lin launcher=none\n"
         "  delta from aaaaaaaaaaaaaaaa: c-lin-from-a\n"
         "  delta from 0123456789abcdef: c-lin-from-0\n"
         "linux-arm64 client=none launcher=none\n"},
    };
    const TempDir dir;
    for (const auto& row : rows) {
        // The same file is written over for each row, so a run sees just its own manifest.
        write_file(dir / "latest.json", row.manifest);
        const ToolRun run = run_tool((dir / "latest.json").string());
        EXPECT_EQ(run.exit_status, 0) << row.manifest;
        EXPECT_EQ(run.output, row.expected) << row.manifest;
    }
}

TEST(ManifestCheckTool, PrintsTheReadersMessageForABrokenBody) {
    const TempDir dir;
    // The stray byte is decoded to U+FFFD (three bytes) before reading, as for a download.
    write_file(dir / "latest.json",
               "{\"client\":{\"version\":\"\xFF\",\"url\":1},\"updated\":\"\"}");
    // The column shows that decoding came first. The opening quote of the version is byte 22,
    // U+FFFD takes 23 to 25, and the 1 after "url": is byte 34; with the stray byte left single it
    // would be 32.
    const ToolRun run = run_tool((dir / "latest.json").string());
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, "invalid type: integer `1`, expected a string at line 1 column 34\n");
}

TEST(ManifestCheckTool, ChecksSettingsFiles) {
    const TempDir dir;
    // The file leaves shortcut_created out, and the tool still prints it, as false.
    write_file(dir / "good.json", "{\n  \"eula_accepted\": true,\n  \"eula_accepted_at\": 17\n}");
    ToolRun run = run_tool("--settings " + (dir / "good.json").string());
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, "ok\neula_accepted=true\neula_accepted_at=17\nshortcut_created=false\n");

    // An explicit null is not taken as an absent value here. Column 21 is the last byte of null:
    // the brace, the quoted key and the colon fill 17 bytes, and null takes the next four.
    write_file(dir / "bad.json", R"({"eula_accepted":null})");
    run = run_tool("--settings " + (dir / "bad.json").string());
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, "invalid type: null, expected a boolean at line 1 column 21\n");

    // Settings are held to strict UTF-8, unlike a manifest, whose bad bytes are replaced. The byte
    // E9 opens a three-byte sequence, but a quote follows it.
    write_file(dir / "latin1.json", "{\"x\":\"\xE9\"}");
    run = run_tool("--settings " + (dir / "latin1.json").string());
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, "not valid UTF-8\n");
}

TEST(ManifestCheckTool, RejectsBadUsage) {
    const TempDir dir;
    // No arguments, an option without its file, an unknown option, two plain arguments, and a path
    // where no file was written.
    for (const std::string& arguments :
         {std::string(), std::string("--settings"), std::string("--verbose x"), std::string("a b"),
          (dir / "missing.json").string()}) {
        const ToolRun run = run_tool(arguments);
        // Status 2 means the tool had nothing it could check, as against 1 for a document that was
        // read and found wrong. Standard output stays empty, so a caller reading it sees no half
        // result.
        EXPECT_EQ(run.exit_status, 2) << arguments;
        EXPECT_EQ(run.output, "") << arguments;
    }
}

// A release folder as the release tool leaves it, signed with `key`: the manifest names
// a client for linux-x64 and macos-x64 (the second not in the folder) and a launcher.
void write_signed_release(const TempDir& dir, const MinisignKey& key) {
    // The folders below site repeat the paths of the addresses in the manifest, which is how a
    // file is found for an address.
    std::filesystem::create_directories(dir / "site/client/1.4.2");
    std::filesystem::create_directories(dir / "site/launcher/0.0.67");
    write_file(dir / "site/client/1.4.2/linux-x64.zst", "client payload");
    write_file(dir / "site/launcher/0.0.67/linux-x64.zst", "launcher payload");
    // Each signature covers the bytes present when it is made, so a payload has to be written
    // before it is signed.
    key.sign_file(dir / "site/client/1.4.2/linux-x64.zst");
    // One payload carries the legacy form of signature and the other the default one, so a passing
    // run covers both.
    key.sign_file(dir / "site/launcher/0.0.67/linux-x64.zst", /*legacy=*/true);
    // The launcher's address has a port and still leads to launcher/0.0.67/linux-x64.zst: the path
    // decides, not the host. The macos-x64 client has no file, and its address is later reported
    // whole, with its query.
    write_file(dir / "site/latest.json", R"({
  "client": {"version": "1.4.2",
             "linux-x64": {"url": "https://cdn.example/client/1.4.2/linux-x64.zst"},
             "macos-x64": {"url": "https://cdn.example/client/1.4.2/macos-x64.zst?v=2"}},
  "launcher": {"version": "0.0.67",
               "linux-x64": {"url": "https://cdn.example:8443/launcher/0.0.67/linux-x64.zst"}},
  "updated": "2024-05-01"
})");
    // The number after "timestamp:" in this comment is what the tool prints as "signed at
    // 1700000000".
    key.sign_file(dir / "site/latest.json", false, "timestamp:1700000000\tfile:latest.json");
}

TEST(ManifestCheckTool, VerifiesASignedReleaseFolderAsTheLauncherWould) {
    const TempDir dir;
    const MinisignKey key;
    // The one folder serves all the runs below and is damaged step by step, so the order of the
    // steps matters.
    write_signed_release(dir, key);
    const std::string site = (dir / "site").string();
    const std::string all_good =
        "latest.json: ok, signed at 1700000000\n"
        "client/1.4.2/linux-x64.zst: ok\n"
        "https://cdn.example/client/1.4.2/macos-x64.zst?v=2: not in DIR, not checked\n"
        "launcher/0.0.67/linux-x64.zst: ok\n";
    // The key may be given as its text or as the path of a key file, with the same outcome. A
    // build that is not in the folder is reported but does not spoil the status.
    for (const std::string& public_key : {key.public_line(), key.public_file().string()}) {
        const ToolRun run = run_tool("--verify " + public_key + " " + site);
        EXPECT_EQ(run.exit_status, 0) << public_key;
        EXPECT_EQ(run.output, all_good) << public_key;
    }

    // The new text is as long as the old, 14 bytes, so its length gives nothing away and the
    // signature has to catch the change.
    write_file(dir / "site/client/1.4.2/linux-x64.zst", "client pAyload");
    // The signature lies beside its file with .minisig added to the name. The payload itself
    // stays, so the report is about the signature and not a missing build.
    std::filesystem::remove(dir / "site/launcher/0.0.67/linux-x64.zst.minisig");
    ToolRun run = run_tool("--verify " + key.public_line() + " " + site);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output,
              "latest.json: ok, signed at 1700000000\n"
              "client/1.4.2/linux-x64.zst: signature does not match\n"
              "https://cdn.example/client/1.4.2/macos-x64.zst?v=2: not in DIR, not checked\n"
              "launcher/0.0.67/linux-x64.zst: signature file missing\n");

    const MinisignKey other;
    // The manifest is still properly signed by the first key; just the key handed to the tool
    // differs.
    run = run_tool("--verify " + other.public_line() + " " + site);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(run.output.starts_with("latest.json: unknown key ")) << run.output;

    // A correct signature whose comment lacks the timestamp is refused as well. The payloads are
    // still as the second step left them, so just the first line of the output is compared.
    key.sign_file(dir / "site/latest.json", false, "file:latest.json");
    run = run_tool("--verify " + key.public_line() + " " + site);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(run.output.starts_with("latest.json: signature has no timestamp\n")) << run.output;
}

// SHA-256 of "client payload" (by sha256sum).
constexpr std::string_view kClientHash =
    "5c97e3f071fecd3f1c846a6331359136d845c3f7daefef8e9583c81eee35bc7f";

// Each entry's size and sha256 are held against the file it names, and the expiry
// against the current time, as a launcher that checks signatures would.
TEST(ManifestCheckTool, VerifyChecksEachEntrysSizeAndHashAndTheExpiry) {
    const TempDir dir;
    const MinisignKey key;
    std::filesystem::create_directories(dir / "site/client/1.4.2");
    std::filesystem::create_directories(dir / "site/launcher/0.0.67");
    write_file(dir / "site/client/1.4.2/linux-x64.zst", "client payload");
    write_file(dir / "site/launcher/0.0.67/linux-x64.zst", "launcher payload");
    // The payloads are signed once, as no row changes them; what differs from row to row is what
    // the manifest says about them.
    key.sign_file(dir / "site/client/1.4.2/linux-x64.zst");
    key.sign_file(dir / "site/launcher/0.0.67/linux-x64.zst");
    const std::string client_hash(kClientHash);
    std::string client_upper = client_hash;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : client_upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // These zeros serve as the wrong hash in the client's entry, while the launcher's entry has a
    // size and no hash. Having 64 hexadecimal digits, they pass as a well-formed hash and fail
    // just when held against the file.
    const std::string launcher_hash = std::string(64, '0');
    const std::string site = (dir / "site").string();

    // In the failing rows a file's signature line still says ok, with the size or hash fault on a
    // line of its own after it. A fault in the expiry comes before the lines for the builds, and
    // these are checked all the same.
    const struct {
        const char* what;
        std::string client_entry;  // the fields after the url
        std::string expires;       // empty: none
        int status;
        std::string lines;  // after "latest.json: ok, signed at 1700000000\n"
    } rows[] = {
        {"matching, either case", R"("size": 14, "sha256": ")" + client_upper + R"(")",
         "9999-12-31T23:59:59Z", 0,
         "client/1.4.2/linux-x64.zst: ok\n"
         "launcher/0.0.67/linux-x64.zst: ok\n"},
        {"size differs", R"("size": 15, "sha256": ")" + client_hash + R"(")", "", 1,
         "client/1.4.2/linux-x64.zst: ok\n"
         "client/1.4.2/linux-x64.zst: client linux-x64 size 15, the file has 14\n"
         "launcher/0.0.67/linux-x64.zst: ok\n"},
        {"hash differs", R"("sha256": ")" + launcher_hash + R"(")", "", 1,
         "client/1.4.2/linux-x64.zst: ok\n"
         "client/1.4.2/linux-x64.zst: client linux-x64 sha256 " +
             launcher_hash + ", the file has " + client_hash +
             "\n"
             "launcher/0.0.67/linux-x64.zst: ok\n"},
        {"expired", R"("size": 14)", "2020-01-01T00:00:00Z", 1,
         "latest.json: manifest expired at 2020-01-01T00:00:00Z\n"
         "client/1.4.2/linux-x64.zst: ok\n"
         "launcher/0.0.67/linux-x64.zst: ok\n"},
        {"unreadable expiry", R"("size": 14)", "2027-01-31", 1,
         "latest.json: manifest expiry is not a valid time\n"
         "client/1.4.2/linux-x64.zst: ok\n"
         "launcher/0.0.67/linux-x64.zst: ok\n"},
    };
    for (const auto& row : rows) {
        // The launcher's size of 16 is the true length of "launcher payload", so its line reads ok
        // in each row and a failure comes from the client's entry or the expiry.
        write_file(dir / "site/latest.json",
                   R"({"client": {"version": "1.4.2", "linux-x64":
                         {"url": "https://cdn.example/client/1.4.2/linux-x64.zst", )" +
                       row.client_entry + R"(}},
                       "launcher": {"version": "0.0.67", "linux-x64":
                         {"url": "https://cdn.example/launcher/0.0.67/linux-x64.zst",
                          "size": 16}},
                       "updated": "2024-05-01")" +
                       (row.expires.empty() ? "" : R"(, "expires": ")" + row.expires + "\"") + "}");
        // The manifest has just been rewritten, so the signature from the row before no longer
        // fits and a new one is made.
        key.sign_file(dir / "site/latest.json", false, "timestamp:1700000000\tfile:latest.json");
        const ToolRun run = run_tool("--verify " + key.public_line() + " " + site);
        EXPECT_EQ(run.exit_status, row.status) << row.what;
        EXPECT_EQ(run.output, "latest.json: ok, signed at 1700000000\n" + row.lines) << row.what;
    }
}

// SHA-256 of "patch a" and "patch b" (by sha256sum).
constexpr std::string_view kPatchAHash =
    "c068764ca804764202a5747ca14c767b2bb33ef89dbeda6881c33c79f4bc8488";
constexpr std::string_view kPatchBHash =
    "428797b5967dd6655c41c0dec022ad869df246c36bd1423794fb901bc6d4bd72";

// A patch is held to its signature, size and hash as a build is; one whose address lies
// outside the folder is named and left.
TEST(ManifestCheckTool, VerifyChecksEachPatchLikeABuild) {
    const TempDir dir;
    const MinisignKey key;
    const std::string folder = "site/client/1.4.2/";
    std::filesystem::create_directories(dir / folder);
    write_file(dir / (folder + "linux-x64.zst"), "client payload");
    key.sign_file(dir / (folder + "linux-x64.zst"));
    // Each patch file is named after the first 16 digits of the hash it starts from, a run of one
    // letter here. The one for 'c' gets no signature.
    for (const char from : {'a', 'b', 'c'}) {
        const std::filesystem::path patch =
            dir / (folder + "linux-x64.from-" + std::string(16, from) + ".zst");
        // The content is seven bytes long, as in "patch a", which is the size a correct entry has
        // to give.
        write_file(patch, std::string("patch ") + from);
        if (from != 'c') key.sign_file(patch);
    }
    // `size` and `sha256` of each patch entry after the first, which is "patch a"'s own.
    const auto manifest = [&](const std::vector<std::pair<char, std::string>>& patches) {
        // This entry is correct in both manifests, so its patch must read ok whatever is wrong
        // with the others.
        std::string deltas = R"({"from_sha256": ")" + std::string(64, 'a') +
                             R"(", "url": "https://cdn.example/client/1.4.2/linux-x64.from-)" +
                             std::string(16, 'a') + R"(.zst", "size": 7, "sha256": ")" +
                             std::string(kPatchAHash) + R"("})";
        for (const auto& [from, fields] : patches) {
            // The address for 'd' has another host and a path for which the folder holds no file.
            const std::string url = from == 'd'
                                        ? "https://other.example/patches/d.zst"
                                        : "https://cdn.example/client/1.4.2/linux-x64.from-" +
                                              std::string(16, from) + ".zst";
            // Taking 32 from a lower-case ASCII letter gives the capital: 'b' is 98 and 'B' is 66.
            // The hash is thus written as 64 capitals, while the report below shows its first 16
            // digits in lower case.
            deltas += R"(, {"from_sha256": ")" + std::string(64, static_cast<char>(from - 32)) +
                      R"(", "url": ")" + url + R"(", )" + fields + "}";
        }
        // The build's own size and hash are correct, and its entry holds the patches. The tool
        // reports the patches first and the build after them.
        write_file(dir / "site/latest.json",
                   R"({"client": {"version": "1.4.2", "linux-x64":
                         {"url": "https://cdn.example/client/1.4.2/linux-x64.zst", "size": 14,
                          "sha256": ")" +
                       std::string(kClientHash) + R"(", "deltas": [)" + deltas +
                       R"(]}}, "updated": "2024-05-01"})");
        key.sign_file(dir / "site/latest.json", false, "timestamp:1700000000\tfile:latest.json");
    };
    const std::string site = (dir / "site").string();
    const std::string zeros(64, '0');

    // The entry for 'd' has a hash of zeros, yet the run succeeds, since nothing is compared for a
    // file that is not in the folder.
    manifest({{'b', R"("size": 7, "sha256": ")" + std::string(kPatchBHash) + "\""},
              {'d', R"("size": 7, "sha256": ")" + zeros + "\""}});
    ToolRun run = run_tool("--verify " + key.public_line() + " " + site);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output,
              "latest.json: ok, signed at 1700000000\n"
              "client/1.4.2/linux-x64.from-aaaaaaaaaaaaaaaa.zst: ok\n"
              "client/1.4.2/linux-x64.from-bbbbbbbbbbbbbbbb.zst: ok\n"
              "client/1.4.2/linux-x64.zst: ok\n"
              "https://other.example/patches/d.zst: not in DIR, not checked\n");

    // Two kinds of damage: 'b' is signed but has a wrong size, 8 for 7, and a wrong hash; 'c' has
    // the right size, a wrong hash and no signature.
    manifest({{'b', R"("size": 8, "sha256": ")" + zeros + "\""},
              {'c', R"("size": 7, "sha256": ")" + zeros + "\""}});
    run = run_tool("--verify " + key.public_line() + " " + site);
    EXPECT_EQ(run.exit_status, 1);
    // One fault does not hide the next. The 'b' patch gets three lines, for signature, size and
    // hash, and the 'c' patch has its hash compared even though its signature file is missing.
    EXPECT_EQ(
        run.output,
        "latest.json: ok, signed at 1700000000\n"
        "client/1.4.2/linux-x64.from-aaaaaaaaaaaaaaaa.zst: ok\n"
        "client/1.4.2/linux-x64.from-bbbbbbbbbbbbbbbb.zst: ok\n"
        "client/1.4.2/linux-x64.from-bbbbbbbbbbbbbbbb.zst: client linux-x64 delta "
        "bbbbbbbbbbbbbbbb size 8, the file has 7\n"
        "client/1.4.2/linux-x64.from-bbbbbbbbbbbbbbbb.zst: client linux-x64 delta "
        "bbbbbbbbbbbbbbbb sha256 " +
            zeros + ", the file has " + std::string(kPatchBHash) +
            "\n"
            "client/1.4.2/linux-x64.from-cccccccccccccccc.zst: signature file missing\n"
            "client/1.4.2/linux-x64.from-cccccccccccccccc.zst: client linux-x64 delta "
            "cccccccccccccccc sha256 " +
            zeros +
            ", the file has 4a9f3f39de2181e06cd2d83391a9a104bfab4154bfa05f2181616d5aa490eac2\n"
            "client/1.4.2/linux-x64.zst: ok\n");
}

TEST(ManifestCheckTool, VerifyNeedsAKeyAndAManifest) {
    const TempDir dir;
    const MinisignKey key;
    write_file(dir / "not-a-key.pub", "untrusted comment: x\nRWQnot\n");
    // A key that cannot be read, as text or from a file, then a good key with a folder lacking the
    // manifest, then a good key with no folder named. All count as status 2, not as a failed
    // verification.
    for (const std::string& arguments :
         {"--verify RWQnot " + dir.path().string(),
          "--verify " + (dir / "not-a-key.pub").string() + " " + dir.path().string(),
          "--verify " + key.public_line() + " " + dir.path().string(),  // no latest.json
          "--verify " + key.public_line()}) {
        const ToolRun run = run_tool(arguments);
        EXPECT_EQ(run.exit_status, 2) << arguments;
        EXPECT_EQ(run.output, "") << arguments;
    }
}

}  // namespace
