/*
 * Tests the release tool from its command line down to the bytes it writes: argument parsing,
 * validation, compression, patches, publishing, and finally the built executable run as a child
 * process. Deterministic fixture builds go into a temporary folder, are published under it, and
 * the resulting files and manifest are compared with values worked out here. Results are checked
 * by separate means where possible: OpenSSL for hashes, the zstd and minisign commands, and the
 * launcher's own decoder and signature check. A publishing test writes its build files first, then
 * adjusts the options from options_in and calls publish.
 */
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
#include "download/decompress.hpp"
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

// Copies the text into unsigned bytes. The result is a temporary at the call sites, which lasts
// through the call it is passed to; do not keep a span to it afterwards.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// Uses EXPECT and not ASSERT because an ASSERT can leave just functions that return void. On a
// decoding error the result is empty, so the caller's comparison with the build fails as well.
std::string decompress(const std::string& frame) {
    const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
    EXPECT_NE(size, ZSTD_CONTENTSIZE_UNKNOWN);
    EXPECT_NE(size, ZSTD_CONTENTSIZE_ERROR);
    // The buffer is exactly as long as the frame header says, so a frame holding more than it
    // records ends in an error instead of being cut off silently.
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
        // High half first: the byte 0x3A gives 3 and then a. The unsigned type keeps the shift
        // from bringing in a sign, so the index stays within 0 to 15.
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

// Text that compresses but is not trivially repetitive, so several workers get jobs.
// One component of the manifest as the release tool lays it out, for linux-x64 on the
// local CDN: its payload's size and hash, and its content's.
std::string component_json(const std::string& name, const std::string& version,
                           const std::string& payload, const std::string& content) {
    // The text ends at the closing brace without a comma or newline, so that the caller can join
    // components and add what follows. Field order and indentation are part of what is tested, and
    // the address repeats the base URL of options_in.
    return "  \"" + name + "\": {\n    \"version\": \"" + version +
           "\",\n    \"linux-x64\": {\n      \"url\": \"https://127.0.0.1:18443/" + name + "/" +
           version + "/linux-x64.zst\",\n      \"size\": " + std::to_string(payload.size()) +
           ",\n      \"sha256\": \"" + openssl_sha256(payload) +
           "\",\n      \"content_size\": " + std::to_string(content.size()) +
           ",\n      \"content_sha256\": \"" + openssl_sha256(content) + "\"\n    }\n  }";
}

std::string sample_build(std::size_t size) {
    std::string text;
    text.reserve(size);
    std::uint32_t state = 12345;
    while (text.size() < size) {
        // Unsigned arithmetic wraps at 32 bits by definition, which the sequence depends on. With
        // a signed type the overflow would be undefined.
        state = state * 1103515245U + 12345U;
        text += "line " + std::to_string(state % 997) + " of the build\n";
    }
    // The loop stops after the line that reaches the size, so the text usually overshoots and its
    // last line is cut to fit.
    text.resize(size);
    return text;
}

// Bytes that compress to about half, as machine code does, without repeating.
std::string build_bytes(std::size_t size, std::uint64_t seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        // Takes the top byte, because the low bits of a generator that wraps at a power of two
        // repeat after short periods and would make the data far too regular.
        const auto random = static_cast<char>(seed >> 56);
        // Even positions keep all 8 random bits and odd ones just the low 4, so a pair of bytes
        // carries 12 bits in 16. That leaves something for entropy coding to gain but no repeated
        // strings to match.
        bytes[i] = i % 2 == 0 ? random : static_cast<char>(random & 0x0F);
    }
    return bytes;
}

// A new build made from `old` as releases are: its halves swapped (so that what it
// still holds has moved by half the build), a byte changed every 64 KiB, new code
// inserted in the middle and appended.
std::string next_build(const std::string& old) {
    const std::size_t half = old.size() / 2;
    std::string next = old.substr(half) + build_bytes(3000, 7) + old.substr(0, half);
    // Inverting a byte is sure to change it, and doing so at every 65,536th position keeps an
    // unchanged run below 64 KiB. The 5,000 bytes appended afterwards are left alone.
    for (std::size_t i = 0; i < next.size(); i += 65'536) next[i] = static_cast<char>(~next[i]);
    return next + build_bytes(5000, 8);
}

// A view without a copy: the string has to outlive the span, so do not store one made from a
// temporary.
std::span<const std::uint8_t> span_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What the launcher's own decoder makes of `patch` with `old` as its prefix, fed in
// pieces as a download arrives; its error's message instead when it refuses.
std::string launcher_decode(const std::string& old, const std::string& patch,
                            std::uint64_t content_size) {
    // The prefix only views the old build, so the caller's string must stay alive and unchanged
    // until decoding has finished. The content size is that of the new build, not of the old one.
    const download::DecoderPrefix prefix{.bytes = span_of(old), .content_bytes = content_size};
    auto decoder = download::ZstdStreamDecoder::create(content_size, &prefix);
    if (!decoder) return decoder.error().message;
    std::string out;
    // Gathers the output in order and accepts each piece, so a failure seen below comes from the
    // decoder and not from the sink.
    const ByteSink sink = [&](std::span<const std::uint8_t> piece) -> Status {
        out.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return {};
    };
    constexpr std::size_t piece = 64 * 1024;
    // Cuts the patch into 64 KiB pieces with a shorter last one: 150,000 bytes are fed as 65,536,
    // 65,536 and 18,928. This exercises the state the decoder keeps between calls.
    for (std::size_t at = 0; at < patch.size(); at += piece) {
        const auto input = span_of(patch).subspan(at, std::min(piece, patch.size() - at));
        if (auto fed = decoder->feed(input, sink); !fed) return fed.error().message;
    }
    // Asked after the last piece, so that a problem that shows up only at the end of the input is
    // returned too, instead of partial output.
    if (auto finished = decoder->finish(); !finished) return finished.error().message;
    return out;
}

// `text` with each placeholder replaced by its value.
std::string filled(std::string text,
                   const std::vector<std::pair<std::string_view, std::string>>& values) {
    for (const auto& [placeholder, value] : values) {
        const std::size_t at = text.find(placeholder);
        // A misspelt or missing placeholder fails the test by name and leaves the text as it was.
        EXPECT_NE(at, std::string::npos) << placeholder;
        if (at != std::string::npos) text.replace(at, placeholder.size(), value);
    }
    return text;
}

// What zstd's own command-line tool decodes `patch` to with `old` as the prefix.
std::string zstd_patch_from(const TempDir& dir, const fs::path& old, const fs::path& patch) {
    // One output name serves all calls in a folder. The -f option lets a second patch overwrite
    // the result of the first, where zstd would otherwise decline.
    const fs::path out = dir / "decoded-by-zstd";
    const testing::ToolRun run = testing::run_tool(
        {"zstd", "-q", "-f", "-d", "--patch-from=" + old.string(), patch.string(), "-o", out});
    EXPECT_EQ(run.exit_status, 0) << run.output;
    // When zstd wrote nothing the result is empty, which cannot equal a build, so the caller's
    // comparison fails too.
    return fs::exists(out) ? read_file(out) : std::string();
}

// Valid options for a client on linux-x64. The client-build file is not created here; a test that
// publishes writes it first. The trailing slash of the base URL must not show up doubled in
// addresses. The stamp is a date without a time, which is accepted as long as nothing counts from
// it, so tests with an expiry or phase hours replace it.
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

// Parses one base command line and then variants made by adding to copies of it. The options mix
// the two-word and the equals form, so both are covered without a second test.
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
    // The parser leaves the stamp empty, which tells the caller to fill in the current time.
    EXPECT_EQ(options->updated, "");
    EXPECT_FALSE(options->sign);
    EXPECT_TRUE(options->delta_from.empty());
    EXPECT_EQ(options->rollout, std::nullopt);
    EXPECT_FALSE(options->critical);

    std::vector<std::string_view> staged = args;
    // The repeatable --delta-from appears in both forms with another option between, to show that
    // it collects values and keeps their order.
    staged.insert(staged.end(), {"--delta-from", "1.4.1", "--critical", "--delta-from=1.4.0",
                                 "--rollout=10", "--phase-hours", "48"});
    const auto staged_options = parse_arguments(staged);
    ASSERT_TRUE(staged_options) << staged_options.error().message;
    EXPECT_EQ(staged_options->delta_from, (std::vector<fs::path>{"1.4.1", "1.4.0"}));
    EXPECT_TRUE(staged_options->critical);
    ASSERT_TRUE(staged_options->rollout);
    EXPECT_EQ(staged_options->rollout->percent, 10U);
    EXPECT_EQ(staged_options->rollout->phase_hours, 48U);
    // Drops the last two words, --phase-hours and its value. That leaves --rollout=10 at the end,
    // which the loop below replaces through back().
    staged.resize(staged.size() - 2);  // no --phase-hours: the rollout is not phased
    // The two ends of the allowed range. Zero must be stored as a rollout of 0 % and not be
    // treated as if the option had not been given.
    for (const auto& [option, percent] :
         {std::pair{"--rollout=0", 0U}, std::pair{"--rollout=100", 100U}}) {
        staged.back() = option;
        // Copied by value out of the temporary result, which is gone at the end of this statement.
        const auto rollout = parse_arguments(staged)->rollout;
        ASSERT_TRUE(rollout) << option;
        EXPECT_EQ(rollout->percent, percent);
        EXPECT_EQ(rollout->phase_hours, std::nullopt);
    }

    std::vector<std::string_view> signing = args;
    signing.insert(signing.end(), {"--sign", "--sign-key=k/minisign.key"});
    const auto signed_options = parse_arguments(signing);
    ASSERT_TRUE(signed_options) << signed_options.error().message;
    EXPECT_TRUE(signed_options->sign);
    EXPECT_EQ(signed_options->sign_key, "k/minisign.key");
    EXPECT_EQ(signed_options->expires_days, std::nullopt);
    // Takes off the key option and leaves --sign, which the --expires added next cannot do
    // without.
    signing.pop_back();
    EXPECT_EQ(parse_arguments(signing)->sign_key, "");  // the tool fills in the default
    signing.insert(signing.end(), {"--expires", "30"});
    EXPECT_EQ(parse_arguments(signing)->expires_days, 30U);
    // The default is a path under the home folder it is given.
    EXPECT_EQ(default_secret_key("/home/pat"), "/home/pat/.minisign/minisign.key");
}

// Each case is a whole command line with the exact message it must produce. Except for the first
// two, a case starts from a complete valid line, so the added words are the sole reason for
// refusal.
TEST(ReleaseArguments, RefusesMalformedCommandLines) {
    const std::vector<std::string_view> required = {
        "--out",     "o",        "--base-url", "https://h",        "--platform",
        "linux-x64", "--client", "c",          "--client-version", "1.0"};
    // Appends to a copy, leaving the shared valid command line unchanged for the next case.
    const auto with = [&](std::vector<std::string_view> extra) {
        std::vector<std::string_view> args = required;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // Numbers are tried around the edges of the parser. 4294967296 is 2^32, one past the largest
    // 32-bit value, and 4294967306 is 2^32 + 10, which would pass as 10 % if it were cut to 32
    // bits. A following word that starts with a dash, such as -1, is still taken as the value, and
    // an empty word counts as a value that is not a number.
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
        {with({"--delta-from"}), "option --delta-from needs a value"},
        {with({"--critical", "--critical"}), "option --critical given twice"},
        {with({"--critical=1"}), "option --critical takes no value"},
        {with({"--rollout", "10", "--rollout", "20"}), "option --rollout given twice"},
        {with({"--rollout", "101"}),
         "--rollout takes a whole percentage from 0 to 100, not \"101\""},
        {with({"--rollout", "-1"}), "--rollout takes a whole percentage from 0 to 100, not \"-1\""},
        {with({"--rollout", "ten"}),
         "--rollout takes a whole percentage from 0 to 100, not \"ten\""},
        {with({"--rollout=10%"}), "--rollout takes a whole percentage from 0 to 100, not \"10%\""},
        {with({"--rollout", "4294967306"}),
         "--rollout takes a whole percentage from 0 to 100, not \"4294967306\""},
        {with({"--phase-hours", "24"}), "--phase-hours needs --rollout"},
        {with({"--rollout", "10", "--phase-hours", "0"}),
         "--phase-hours takes a positive whole number of hours, not \"0\""},
        {with({"--rollout", "10", "--phase-hours", "1.5"}),
         "--phase-hours takes a positive whole number of hours, not \"1.5\""},
    };
    for (const auto& [args, message] : cases) {
        const auto options = parse_arguments(args);
        ASSERT_FALSE(options) << message;
        // Compared as a whole, since the executable prints this text to the publisher; a change of
        // wording has to be made here too.
        EXPECT_EQ(options.error().message, message);
    }
}

TEST(ReleaseVersion, AcceptsOnlyWhatTheLauncherComparesFaithfully) {
    // Leading zeros are allowed, and 4294967295 is the largest number that fits 32 bits.
    for (const std::string_view good :
         {"1.4.3", "0.0.0", "7", "2.0", "01.002.3", "4294967295.0.1"}) {
        EXPECT_TRUE(is_release_version(good)) << good;
    }
    // The last number is one past 32 bits. The rest break the form: empty parts, a fourth number,
    // signs, a prefix or suffix, and white space at either end, including a final newline that is
    // easily picked up from a file or a shell.
    for (const std::string_view bad :
         {"", "1.", ".1", "1..3", "v1.2", "1.2.3.4", "1.2.3-beta", "+1.2.3", "-1", "4294967296.0.0",
          " 1.2.3", "1.2.3 ", "1.2.3\n"}) {
        EXPECT_FALSE(is_release_version(bad)) << '"' << bad << '"';
    }
}

// Changes one thing at a time in valid options and looks for the given piece of the message; an
// empty piece means that the options must pass. The build files do not exist here, which is fine
// because validate checks values and leaves the files to publish.
TEST(ReleaseValidation, NamesTheFaultyValue) {
    const TempDir dir;
    // The changes are plain function pointers, to which a lambda converts only when it captures
    // nothing, so each gets the options as its argument.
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
             // Replaces the date-only stamp, from which an expiry cannot be counted; the case
             // after this one keeps that stamp and is refused.
             o.updated = "2024-05-01T12:00:00Z";
             o.expires_days = 30;
         },
         ""},
        {[](ReleaseOptions& o) { o.expires_days = 30; },
         "Invalid --updated \"2024-05-01\": --expires counts from it"},
        {[](ReleaseOptions& o) {
             // 1 December plus 31 days is 1 January 10000, the first day a four-digit year cannot
             // express. With 30 days it would be 31 December 9999.
             o.updated = "9999-12-01T00:00:00Z";
             o.expires_days = 31;
         },
         "--expires 31 lies past the year 9999"},
        {[](ReleaseOptions& o) { o.rollout = RolloutPlan{.percent = 100, .phase_hours = {}}; }, ""},
        {[](ReleaseOptions& o) { o.rollout = RolloutPlan{.percent = 101, .phase_hours = {}}; },
         "Invalid rollout of 101 %: expected 0 to 100"},
        {[](ReleaseOptions& o) {
             // A proper time, so that the zero hours are the one thing left to refuse.
             o.updated = "2024-05-01T12:00:00Z";
             o.rollout = RolloutPlan{.percent = 10, .phase_hours = 0};
         },
         "Invalid rollout phase of 0 hours"},
        {[](ReleaseOptions& o) { o.rollout = RolloutPlan{.percent = 10, .phase_hours = 24}; },
         "Invalid --updated \"2024-05-01\": --phase-hours counts from it, so it must be an RFC "
         "3339 time"},
        {[](ReleaseOptions& o) {
             // An RFC 3339 time may carry an offset in place of Z, so this must be accepted as a
             // start.
             o.updated = "2024-05-01T12:00:00+02:00";
             o.rollout = RolloutPlan{.percent = 10, .phase_hours = 24};
         },
         ""},
    };
    for (const auto& [change, message] : cases) {
        ReleaseOptions options = options_in(dir);
        change(options);
        const Status status = validate(options);
        if (message.empty()) {
            EXPECT_TRUE(status) << status.error().message;
        } else {
            ASSERT_FALSE(status) << message;
            // Searched for anywhere in the message, so a case can give just the part that tells
            // its fault from the others.
            EXPECT_NE(status.error().message.find(message), std::string::npos)
                << status.error().message;
        }
    }
}

// Runs the same checks on single-threaded and multi-threaded output, since a launcher must be able
// to treat both alike: one frame, its size recorded, a checksum at the end.
TEST(ReleaseCompression, WritesOneChecksummedFrameThatRecordsItsSize) {
    const std::string build = sample_build(1 << 20);
    for (const unsigned workers : {0U, 2U}) {
        const auto frame = compress(bytes_of(build), compression_level, workers);
        ASSERT_TRUE(frame) << frame.error().message;
        const std::string text(frame->begin(), frame->end());
        // The repeated wording has to bring the 1,048,576 bytes below 262,144, which shows that
        // compression took place and the data was not merely stored.
        EXPECT_LT(text.size(), build.size() / 4);
        // Measures the first frame alone. Equal to the whole length, it rules out a second frame
        // or stray bytes behind it.
        EXPECT_EQ(ZSTD_findFrameCompressedSize(text.data(), text.size()), text.size())
            << "exactly one frame";
        EXPECT_EQ(ZSTD_getFrameContentSize(text.data(), text.size()), build.size());
        // Frame header descriptor, the byte after the magic number: bit 2 is the
        // content checksum flag.
        EXPECT_TRUE(static_cast<unsigned char>(text[4]) & 0x04);
        EXPECT_EQ(decompress(text), build) << workers << " workers";
    }
}

TEST(ReleasePatch, WindowHoldsTheLargerBuildAndNoMore) {
    // The result is the exponent of the smallest power of two that holds the larger size. 1,024 is
    // 2^10 and gives 10, and one byte more gives 11. 3 MiB lies between 2^21 and 2^22 and gives
    // 22, and 4 MiB plus one byte gives 23. The first and last rows hit the limits: below 10 it is
    // raised, and past 2^31 it stays at 31.
    const struct {
        std::uint64_t old_size, new_size;
        int log;
    } rows[] = {
        {1, 1, 10},  // libzstd's smallest window
        {1024, 1000, 10},
        {1025, 1000, 11},
        {1000, 1025, 11},
        {3 << 20, 1 << 20, 22},        // the old build is the larger
        {1 << 20, (4 << 20) + 1, 23},  // the new build is the larger
        {std::uint64_t{1} << 31, 1, 31},
        {(std::uint64_t{1} << 31) + 1, 1, 31},  // libzstd's largest window
    };
    for (const auto& row : rows) {
        EXPECT_EQ(patch_window_log(row.old_size, row.new_size), row.log)
            << row.old_size << " to " << row.new_size;
    }
}

// libzstd with the old build as its prefix, its window limited the way a launcher limits
// it: from the larger of the two builds.
std::string apply_patch(const std::string& old, const std::string& patch, std::uint64_t new_size) {
    ZSTD_DCtx* const context = ZSTD_createDCtx();
    // With this limit the decoder refuses a frame that asks for a larger window. If make_patch
    // chose its window differently from patch_window_log, decoding would fail here as it would for
    // users.
    ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, patch_window_log(old.size(), new_size));
    // The prefix is referenced and not copied, and holds for the next frame only, so it is set
    // right before decoding and old must stay alive until then.
    ZSTD_DCtx_refPrefix(context, old.data(), old.size());
    std::string out(new_size, '\0');
    const std::size_t n =
        ZSTD_decompressDCtx(context, out.data(), out.size(), patch.data(), patch.size());
    // Freed before the result is examined, so both ways out below release it. The result is a
    // plain number and stays valid.
    ZSTD_freeDCtx(context);
    // The error becomes the returned text, which differs from the expected build and shows the
    // cause when the comparison fails.
    if (ZSTD_isError(n)) return std::string("error: ") + ZSTD_getErrorName(n);
    out.resize(n);
    return out;
}

// A patch reaches back across the whole old build, whichever of the two is larger, and
// decodes to the new build only from the old one.
TEST(ReleasePatch, RebuildsTheNewBuildFromTheOld) {
    // Different seeds keep the two builds and the parts added later unrelated, so whatever the
    // patch saves must come from the old build.
    const std::string large = build_bytes(3 << 20, 1);
    const std::string small_old = build_bytes(1 << 20, 2);
    // The first new build holds all of a 1 MiB build plus about as much new data. The second is
    // the first 1 MiB of the successor of a 3 MiB build, taken from the old build's second half.
    // The third is the complete successor.
    const struct {
        const char* what;
        std::string old_build, new_build;
    } rows[] = {
        {"new build larger", small_old, next_build(small_old) + build_bytes(1 << 20, 3)},
        {"old build larger", large, next_build(large).substr(0, 1 << 20)},
        {"moved parts", large, next_build(large)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto made = make_patch(bytes_of(row.old_build), bytes_of(row.new_build));
        ASSERT_TRUE(made) << made.error().message;
        const std::string patch(made->begin(), made->end());
        // One frame with nothing after it, as for a full build.
        EXPECT_EQ(ZSTD_findFrameCompressedSize(patch.data(), patch.size()), patch.size());
        EXPECT_EQ(ZSTD_getFrameContentSize(patch.data(), patch.size()), row.new_build.size());
        EXPECT_TRUE(static_cast<unsigned char>(patch[4]) & 0x04) << "content checksum";
        EXPECT_EQ(apply_patch(row.old_build, patch, row.new_build.size()), row.new_build);
        // A prefix of the same length but other content must not give the new build. Here the size
        // alone cannot reveal the mistake; the content has to.
        EXPECT_NE(apply_patch(std::string(row.old_build.size(), 'x'), patch, row.new_build.size()),
                  row.new_build);
        // What the old build still holds costs next to nothing: the patch is about the
        // size of the new parts compressed alone.
        const std::size_t old_in_new = std::min(row.old_build.size(), row.new_build.size());
        // An upper bound in uncompressed bytes: whatever exceeds the shared size, plus 8,000 for
        // inserted and changed bytes. For the moved parts, the new build is 8,000 bytes longer
        // than the 3 MiB old one, so the patch must stay below 16,000. For the larger old build
        // nothing exceeds it, and the bound is 8,000.
        const std::size_t new_parts = row.new_build.size() - old_in_new + 8000;
        EXPECT_LT(patch.size(), new_parts) << patch.size();
    }
}

// Compares latest.json as complete text, so a change in field order, indentation or the final
// newline shows up as well as a wrong value.
TEST(ReleasePublish, LaysOutPayloadsAndWritesTheManifest) {
    const TempDir dir;
    const std::string client = sample_build(200'000);
    // Another length and another ending than the client, so payloads swapped between the two
    // components would be noticed.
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
    // Guards the comparison below: with equal sizes, a manifest that mixed up the two size fields
    // could still match.
    ASSERT_NE(client_payload.size(), launcher_payload.size());
    EXPECT_EQ(read_file(dir / "cdn/latest.json"),
              "{\n" + component_json("client", "1.4.2", client_payload, client) + ",\n" +
                  component_json("launcher", "0.0.67", launcher_payload, launcher) +
                  ",\n  \"updated\": \"2024-05-01\"\n}\n");
    // Files are replaced atomically by way of other names. Nothing with a hidden name may be left
    // behind where it could be uploaded along with the release.
    for (const auto& entry : fs::recursive_directory_iterator(dir / "cdn")) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    }
}

// Each earlier build worth a patch gets one beside the client build, named by the old
// build's hash, decoded by zstd itself to the build whose size and hash the entry gives;
// the others are skipped with the reason. The launcher gets no patches and no staging.
TEST(ReleasePublish, WritesAPatchFromEachEarlierBuildWorthOne) {
    const TempDir dir;
    const std::string previous = build_bytes(2 << 20, 11);
    // Overwrites 20,000 bytes with as many new ones. The length stays the same while the hash
    // differs, so this counts as a build of its own that still shares nearly everything.
    std::string older = previous;
    older.replace(100'000, 20'000, build_bytes(20'000, 12));
    const std::string client = next_build(previous);
    const std::string launcher = sample_build(5'000);
    write_file(dir / "client-build", client);
    write_file(dir / "launcher-build", launcher);
    write_file(dir / "1.4.1", previous);
    write_file(dir / "1.4.1-again", previous);
    write_file(dir / "1.4.0", older);
    // Shares no content with the client, so its patch has to carry almost the complete build and
    // runs into the size limit.
    write_file(dir / "unrelated", build_bytes(1 << 16, 13));
    write_file(dir / "1.4.2-copy", client);
    ReleaseOptions options = options_in(dir);
    options.launcher = ComponentInput{dir / "launcher-build", "0.0.67"};
    // A full time, because the phase hours set below count from it.
    options.updated = "2026-12-18T10:00:00Z";
    // Kept and skipped builds are mixed on purpose, and the repeated one comes last. Both result
    // lists must follow the order given here, and the first of two equal builds is the one that
    // gets the patch.
    options.delta_from = {dir / "1.4.1", dir / "unrelated", dir / "1.4.2-copy", dir / "1.4.0",
                          dir / "1.4.1-again"};
    options.rollout = RolloutPlan{.percent = 10, .phase_hours = 48};
    options.critical = true;

    const auto published = publish(options);
    ASSERT_TRUE(published) << published.error().message;
    const PublishedComponent& output = published->client;
    ASSERT_EQ(output.deltas.size(), 2U);
    const std::string base = "https://127.0.0.1:18443/client/1.4.2/";
    std::string entries;  // the "deltas" the manifest should hold
    // Keeps the old build's bytes beside its path, so that names and hashes are computed from the
    // fixture and not taken from the output under test.
    const struct {
        const PublishedDelta* delta;
        fs::path from;
        const std::string* bytes;
    } made[] = {{&output.deltas[0], dir / "1.4.1", &previous},
                {&output.deltas[1], dir / "1.4.0", &older}};
    for (const auto& [delta, from, bytes] : made) {
        SCOPED_TRACE(from.string());
        const std::string name = "linux-x64.from-" + openssl_sha256(*bytes).substr(0, 16) + ".zst";
        EXPECT_EQ(delta->from, from);
        EXPECT_EQ(delta->from_sha256, openssl_sha256(*bytes));
        EXPECT_EQ(delta->patch, dir / "cdn/client/1.4.2" / name);
        EXPECT_EQ(delta->url, base + name);
        const std::string patch = read_file(delta->patch);
        EXPECT_EQ(delta->size, patch.size());
        EXPECT_EQ(delta->sha256, openssl_sha256(patch));
        // Decoded once by the zstd command and once by the launcher's decoder, so that the patch
        // is neither tied to the tool's own code nor unreadable where it is used.
        EXPECT_EQ(zstd_patch_from(dir, from, delta->patch), client);
        EXPECT_EQ(openssl_sha256(launcher_decode(*bytes, patch, output.content_size)),
                  output.content_sha256);
        // Each entry starts with its separating comma, so entries can simply be appended; the
        // first comma is taken off when the list goes into the manifest text.
        entries += filled(R"(,
        {
          "from_sha256": "{from}",
          "url": "{url}",
          "size": {size},
          "sha256": "{sha256}"
        })",
                          {{"{from}", delta->from_sha256},
                           {"{url}", delta->url},
                           {"{size}", std::to_string(delta->size)},
                           {"{sha256}", delta->sha256}});
    }
    // An exact listing, so it also shows that a skipped patch leaves no file behind.
    EXPECT_EQ(testing::listing(dir / "cdn/client/1.4.2"),
              (std::set<std::string>{"linux-x64.zst", output.deltas[0].patch.filename(),
                                     output.deltas[1].patch.filename()}));
    EXPECT_EQ(testing::listing(dir / "cdn/launcher/0.0.67"),
              std::set<std::string>{"linux-x64.zst"});

    ASSERT_EQ(output.skipped_deltas.size(), 3U);
    EXPECT_EQ(output.skipped_deltas[0].from, dir / "unrelated");
    const std::string& too_large = output.skipped_deltas[0].reason;
    const std::string limit =
        " bytes, is not under 60 % of the full build's " + std::to_string(output.size) + " bytes";
    ASSERT_TRUE(too_large.starts_with("the patch, ") && too_large.ends_with(limit)) << too_large;
    // The words before the number are 11 characters long, and stoull stops at the space after the
    // digits. Multiplying both sides compares with 60 % in whole numbers: for a full build of
    // 1,000,000 bytes a patch of 600,000 is skipped already, since it must be below the limit.
    EXPECT_GE(std::stoull(too_large.substr(11)) * 10, output.size * 6) << too_large;
    EXPECT_EQ(output.skipped_deltas[1].from, dir / "1.4.2-copy");
    EXPECT_EQ(output.skipped_deltas[1].reason, "it is the new build itself");
    EXPECT_EQ(output.skipped_deltas[2].from, dir / "1.4.1-again");
    // Names the earlier option that it repeats, so the publisher can tell which of the two to
    // drop.
    EXPECT_EQ(output.skipped_deltas[2].reason,
              "it has the same bytes as " + (dir / "1.4.1").string());

    const std::string payload = read_file(output.payload);
    const std::string launcher_payload = read_file(dir / "cdn/launcher/0.0.67/linux-x64.zst");
    // The launcher entry has no rollout, critical or deltas, although the client of the same
    // release has all three.
    const std::string expected = R"({
  "client": {
    "version": "1.4.2",
    "rollout": {
      "percent": 10,
      "start": "2026-12-18T10:00:00Z",
      "hours": 48
    },
    "critical": true,
    "linux-x64": {
      "url": "https://127.0.0.1:18443/client/1.4.2/linux-x64.zst",
      "size": {client size},
      "sha256": "{client sha256}",
      "content_size": {client content size},
      "content_sha256": "{client content sha256}",
      "deltas": [{deltas}
      ]
    }
  },
  "launcher": {
    "version": "0.0.67",
    "linux-x64": {
      "url": "https://127.0.0.1:18443/launcher/0.0.67/linux-x64.zst",
      "size": {launcher size},
      "sha256": "{launcher sha256}",
      "content_size": {launcher content size},
      "content_sha256": "{launcher content sha256}"
    }
  },
  "updated": "2026-12-18T10:00:00Z"
}
)";
    // Sizes and hashes depend on the compressed bytes, which may change with the library, so they
    // are computed from the files on disk and not written into the expectation.
    EXPECT_EQ(read_file(dir / "cdn/latest.json"),
              filled(expected, {{"{client size}", std::to_string(payload.size())},
                                {"{client sha256}", openssl_sha256(payload)},
                                {"{client content size}", std::to_string(client.size())},
                                {"{client content sha256}", openssl_sha256(client)},
                                {"{deltas}", entries.substr(1)},  // less the first comma
                                {"{launcher size}", std::to_string(launcher_payload.size())},
                                {"{launcher sha256}", openssl_sha256(launcher_payload)},
                                {"{launcher content size}", std::to_string(launcher.size())},
                                {"{launcher content sha256}", openssl_sha256(launcher)}}));
}

// A rollout without a phase is the percentage alone; the start is there only to count
// the phase's hours from.
TEST(ReleasePublish, WritesAnUnphasedRolloutAsItsPercentageAlone) {
    const TempDir dir;
    write_file(dir / "client-build", "client bytes");
    ReleaseOptions options = options_in(dir);
    // No phase, so the date-only stamp of options_in is good enough here. The percentage of 0 also
    // shows that the rollout is written although its value is zero.
    options.rollout = RolloutPlan{.percent = 0, .phase_hours = std::nullopt};
    ASSERT_TRUE(publish(options));
    const std::string text = read_file(dir / "cdn/latest.json");
    // The platform entry comes right after the rollout, which shows that a release that is not
    // critical gets no critical field at all.
    EXPECT_TRUE(
        text.starts_with("{\n"
                         "  \"client\": {\n"
                         "    \"version\": \"1.4.2\",\n"
                         "    \"rollout\": {\n"
                         "      \"percent\": 0\n"
                         "    },\n"
                         "    \"linux-x64\": {\n"))
        << text;
}

TEST(ReleasePublish, ExpiresTheGivenNumberOfDaysAfterTheUpdatedTime) {
    const TempDir dir;
    write_file(dir / "client-build", "client bytes");
    // The second row starts at 00:30 UTC on 29 February once its offset of -01:00 is applied, so
    // one day later is 1 March, and the fraction of a second is dropped. The third spans the leap
    // year 2024, where 366 days lead to the same date.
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
        // Set without signing, which publish accepts; the rule that --expires needs --sign belongs
        // to the command line.
        options.expires_days = row.days;
        const auto published = publish(options);
        ASSERT_TRUE(published) << published.error().message;
        EXPECT_EQ(published->expires, row.expires);
        const std::string text = read_file(dir / "cdn/latest.json");
        // The stamp is written as it was given, offset and fraction included, while the expiry is
        // converted to UTC. It comes last in the manifest.
        EXPECT_TRUE(text.ends_with("  \"updated\": \"" + row.updated + "\",\n  \"expires\": \"" +
                                   row.expires + "\"\n}\n"))
            << text;
    }
}

// Makes publishing fail at different points, from reading the client to creating the version
// folder and reading an old build. After each failure the earlier manifest must still be there
// unchanged.
TEST(ReleasePublish, KeepsThePreviousManifestWhenABuildCannotBePublished) {
    const TempDir dir;
    write_file(dir / "client-build", "client bytes");
    write_file(dir / "empty-build", "");
    fs::create_directories(dir / "cdn");
    write_file(dir / "cdn/latest.json", "previous manifest");

    // Plain function pointers again, so the folder is passed in as an argument and not captured.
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
             // A regular file with the name of the version folder makes creating that folder fail.
             // Version 9.9.9 keeps it out of the way of the other cases.
             write_file(d / "cdn/client/9.9.9", "in the way");
             o.client.version = "9.9.9";
         },
         "Cannot create folder " + (dir / "cdn/client/9.9.9").string()},
        {[](ReleaseOptions& o, const TempDir& d) {
             // The first entry is readable and merely equals the new build, which would be
             // skipped. The missing second one makes the whole release fail, since a mistyped path
             // should not pass as a patch not worth making.
             o.delta_from = {d / "client-build", d / "gone"};
         },
         "Cannot read old client file " + (dir / "gone").string() +
             ": No such file or directory (os error 2)"},
    };
    for (const auto& [change, message] : cases) {
        ReleaseOptions options = options_in(dir);
        change(options, dir);
        const auto published = publish(options);
        ASSERT_FALSE(published) << message;
        // Compared by its beginning, because the system's own reason may follow, as in the folder
        // case.
        EXPECT_TRUE(published.error().message.starts_with(message)) << published.error().message;
        EXPECT_EQ(read_file(dir / "cdn/latest.json"), "previous manifest");
    }
}

// --- the executable ---------------------------------------------------------

// The release tool run with `args` and `input` on its standard input, its two outputs
// apart.
testing::ToolRun run_release_tool(std::vector<std::string> args, std::string_view input = {}) {
    // The path of the executable goes first, as in an argument vector. The list was taken by
    // value, so the caller's copy stays as it is.
    args.insert(args.begin(), MARROWFELL_RELEASE_TOOL);
    return testing::run_tool(
        args, testing::ToolOptions{.input = std::string(input), .separate_error = true});
}

// Status 2 stands for a command line that cannot be understood and comes with the usage text,
// status 1 for input that was understood but refused, and 0 for success or --help.
TEST(ReleaseTool, ExitStatusTellsUsageErrorsFromBadInput) {
    const TempDir dir;
    write_file(dir / "client-build", sample_build(10'000));
    const std::string out = dir / "site";
    const std::string client = dir / "client-build";
    // Varies just the three values that the cases below are about.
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
             // Built in a lambda called on the spot, because the list needs a finished value and
             // insert alters a named vector.
             auto args = command("https://127.0.0.1:18443", client, "1.4.2");
             args.insert(args.end(), {"--expires", "7"});
             return args;
         }(),
         2, "release: --expires needs --sign\n\nusage: release"},
        {[&] {
             auto args = command("https://127.0.0.1:18443", client, "1.4.2");
             args.insert(args.end(), {"--rollout", "101"});
             return args;
         }(),
         2, "release: --rollout takes a whole percentage from 0 to 100, not \"101\"\n\nusage"},
        {[&] {
             auto args = command("https://127.0.0.1:18443", client, "1.4.2");
             // Well formed as a command line, so it passes the parser; validation then refuses May
             // as a start for the hours. That is why it ends with status 1 and not 2.
             args.insert(args.end(), {"--rollout", "10", "--phase-hours", "6", "--updated", "May"});
             return args;
         }(),
         1, "release: Invalid --updated \"May\": --phase-hours counts from it"},
        {command("https://127.0.0.1:18443", client, "one"), 1, "Invalid client version \"one\""},
        {command("https://127.0.0.1:18443", out + "-missing", "1.4.2"), 1,
         "release: Cannot read client file"},
        {command("https://127.0.0.1:18443", client, "1.4.2"), 0,
         "client 1.4.2: https://127.0.0.1:18443/client/1.4.2/linux-x64.zst\nmanifest: "},
    };
    for (const auto& c : cases) {
        const testing::ToolRun run = run_release_tool(c.args);
        EXPECT_EQ(run.exit_status, c.exit_status) << run.error;
        // Success is reported on standard output and failure on standard error, so the text has to
        // appear in the stream that belongs to the status.
        const std::string& stream = c.exit_status == 0 ? run.output : run.error;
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
    // The base URL ends with a slash, and the printed addresses must still contain a single one
    // there.
    const testing::ToolRun run = run_release_tool(
        {"--out", dir / "site", "--base-url", "https://cdn.example/", "--platform", "linux-x64",
         "--client", dir / "client-build", "--client-version", "1.4.2", "--launcher",
         dir / "launcher-build", "--launcher-version", "0.0.67"});
    ASSERT_EQ(run.exit_status, 0) << run.error;
    EXPECT_TRUE(run.output.starts_with(
        "client 1.4.2: https://cdn.example/client/1.4.2/linux-x64.zst\n"
        "launcher 0.0.67: https://cdn.example/launcher/0.0.67/linux-x64.zst\n"))
        << run.output;
    // Payload paths contain the version, so a new version gets new addresses and the old files may
    // be cached for 31,536,000 seconds, or 365 days. latest.json keeps its one address and
    // therefore has to be checked again by caches. The manifest comes last because clients act on
    // it as soon as they see it.
    EXPECT_TRUE(run.output.ends_with(
        "\nUpload in this order, each file to the same path under the base URL:\n"
        "  1. the builds, with Cache-Control: public, max-age=31536000, immutable\n"
        "       client/1.4.2/linux-x64.zst\n"
        "       launcher/0.0.67/linux-x64.zst\n"
        "  2. once every build is in place, the manifest, with Cache-Control: no-cache\n"
        "       latest.json\n"
        "A manifest uploaded earlier would send users to builds that are not there yet.\n"))
        << run.output;
}

// The tool names each patch it made and each it skipped, and uploads the patches with
// the builds, before the manifest that names them.
TEST(ReleaseTool, SaysWhichPatchesItMadeAndUploadsThemBeforeTheManifest) {
    const TempDir dir;
    const std::string client = sample_build(200'000);
    // The first 150,000 bytes of the client with a tail of its own, so the patch mostly carries
    // the remaining 50,000 bytes and stays below the limit.
    const std::string previous = sample_build(150'000) + "1.4.1";
    write_file(dir / "client-build", client);
    write_file(dir / "1.4.1", previous);
    // Random bytes against a build made of text: nothing to reuse, so the patch comes out about as
    // large as the full build and is skipped.
    write_file(dir / "unrelated", build_bytes(50'000, 21));
    const testing::ToolRun run = run_release_tool(
        {"--out", dir / "site", "--base-url", "https://cdn.example", "--platform", "linux-x64",
         "--client", dir / "client-build", "--client-version", "1.4.2", "--delta-from",
         dir / "1.4.1", "--delta-from=" + (dir / "unrelated").string(), "--rollout", "25",
         "--critical"});
    ASSERT_EQ(run.exit_status, 0) << run.error;
    const std::string patch = "linux-x64.from-" + openssl_sha256(previous).substr(0, 16) + ".zst";
    const std::string payload_size =
        std::to_string(fs::file_size(dir / "site/client/1.4.2/linux-x64.zst"));
    // The lines follow the order of the options, with the reason in place of an address for the
    // skipped one. The size of that patch is not fixed here, so the check resumes after the
    // number.
    EXPECT_TRUE(run.output.starts_with(
        "client 1.4.2: https://cdn.example/client/1.4.2/linux-x64.zst\n"
        "client delta from " +
        (dir / "1.4.1").string() + ": https://cdn.example/client/1.4.2/" + patch +
        "\n"
        "client delta from " +
        (dir / "unrelated").string() + " skipped: the patch, "))
        << run.output;
    EXPECT_NE(run.output.find(" bytes, is not under 60 % of the full build's " + payload_size +
                              " bytes\nmanifest: "),
              std::string::npos)
        << run.output;
    EXPECT_TRUE(run.output.ends_with(
        "  1. the builds, with Cache-Control: public, max-age=31536000, immutable\n"
        "       client/1.4.2/linux-x64.zst\n"
        "       client/1.4.2/" +
        patch +
        "\n"
        "  2. once every build is in place, the manifest, with Cache-Control: no-cache\n"
        "       latest.json\n"
        "A manifest uploaded earlier would send users to builds that are not there yet.\n"))
        << run.output;
    // Proves that the file named in the output is the patch for this build, and not merely that
    // something was written there.
    EXPECT_EQ(zstd_patch_from(dir, dir / "1.4.1", dir / "site/client/1.4.2" / patch), client);
    const std::string manifest = read_file(dir / "site/latest.json");
    // With no --phase-hours the rollout is the percentage alone, and critical follows it ahead of
    // the platform entry.
    EXPECT_NE(manifest.find("    \"version\": \"1.4.2\",\n"
                            "    \"rollout\": {\n"
                            "      \"percent\": 25\n"
                            "    },\n"
                            "    \"critical\": true,\n"),
              std::string::npos)
        << manifest;
}

// --- signing ----------------------------------------------------------------

std::vector<std::string> signed_release_args(const TempDir& dir, const fs::path& key) {
    // Expects the three files from write_signed_release_builds to be in place. Signing, an expiry
    // and one patch are requested together, so one run covers every kind of file that gets a
    // signature.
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
            "7",
            "--delta-from",
            dir / "old-client-build"};
}

// The builds signed_release_args publishes; the old client build differs from the new
// one at its end, so that the patch between them is kept.
void write_signed_release_builds(const TempDir& dir) {
    write_file(dir / "client-build", sample_build(10'000));
    write_file(dir / "old-client-build", sample_build(9'000) + "1.4.1");
    write_file(dir / "launcher-build", sample_build(5'000));
}

// The file name of the patch from the old client build of write_signed_release_builds.
std::string signed_release_patch() {
    // Must be built from the same bytes as old-client-build above. If one is changed without the
    // other, the tests look for a patch that does not exist.
    return "linux-x64.from-" + openssl_sha256(sample_build(9'000) + "1.4.1").substr(0, 16) + ".zst";
}

// What minisign -V says of FILE with FILE.minisig: its exit status and output.
testing::ToolRun minisign_verify(const testing::MinisignKey& key, const fs::path& file) {
    // Looks for the signature beside the file under its default name, just as a user checking a
    // download by hand would.
    return testing::run_tool(
        {"minisign", "-V", "-p", key.public_file().string(), "-m", file.string()});
}

// Everything the tool signs verifies with minisign itself and with the launcher's own
// check, each signature naming its file and the signing time.
TEST(ReleaseTool, SignsEveryPayloadAndTheManifestForMinisignAndTheLauncher) {
    const TempDir dir;
    const testing::MinisignKey key;
    write_signed_release_builds(dir);
    // Taken before the run, as a lower bound for the signing times and for the default stamp.
    const auto before = static_cast<std::uint64_t>(std::time(nullptr));
    const testing::ToolRun run = run_release_tool(signed_release_args(dir, key.secret_file()));
    ASSERT_EQ(run.exit_status, 0) << run.error;

    const auto public_key = signing::PublicKey::parse(key.public_line()).value();
    for (const std::string& name : std::vector<std::string>{
             "latest.json", "client/1.4.2/linux-x64.zst", "client/1.4.2/" + signed_release_patch(),
             "launcher/0.0.67/linux-x64.zst"}) {
        SCOPED_TRACE(name);
        const fs::path file = dir / "site" / name;
        const testing::ToolRun verified = minisign_verify(key, file);
        EXPECT_EQ(verified.exit_status, 0) << verified.output;
        const std::string text = read_file(file);
        // The launcher's check returns the trusted comment once the signature is accepted, so what
        // is examined next is covered by that signature.
        const auto comment =
            signing::verify(public_key, bytes_of(text), read_file(file.string() + ".minisig"));
        ASSERT_TRUE(comment) << comment.error().message;
        EXPECT_NE(verified.output.find("Trusted comment: " + *comment), std::string::npos)
            << verified.output;
        // Bare file names, without folders. For latest.json this shows that it was signed under
        // its final name, although signing happened in a staging folder.
        EXPECT_NE(comment->find("\tfile:" + file.filename().string()), std::string::npos)
            << *comment;
        const auto signed_at = signing::trusted_timestamp(*comment);
        ASSERT_TRUE(signed_at.has_value()) << *comment;
        // The added second allows for a small difference between clock readings in two processes.
        EXPECT_GE(*signed_at + 1, before);
    }
    // A signature follows its payload, but for the manifest the order is reversed: its signature
    // goes up first, so that a launcher that sees the new latest.json can find the signature for
    // it.
    EXPECT_TRUE(run.output.ends_with(
        "  1. the builds, with Cache-Control: public, max-age=31536000, immutable\n"
        "       client/1.4.2/linux-x64.zst\n"
        "       client/1.4.2/linux-x64.zst.minisig\n"
        "       client/1.4.2/" +
        signed_release_patch() +
        "\n"
        "       client/1.4.2/" +
        signed_release_patch() +
        ".minisig\n"
        "       launcher/0.0.67/linux-x64.zst\n"
        "       launcher/0.0.67/linux-x64.zst.minisig\n"
        "  2. once every build is in place, the manifest, with Cache-Control: no-cache\n"
        "       latest.json.minisig\n"
        "       latest.json\n"
        "A manifest uploaded earlier would send users to builds that are not there yet.\n"))
        << run.output;
    // The hidden folder used for signing must be gone, so that the output folder can be uploaded
    // as it stands.
    EXPECT_EQ(testing::listing(dir / "site"),
              (std::set<std::string>{"client", "launcher", "latest.json", "latest.json.minisig"}));

    // The default stamp is the current time, and the expiry counts from it.
    const auto manifest = app::parse_latest_versions(read_file(dir / "site/latest.json"));
    ASSERT_TRUE(manifest) << manifest.error().message;
    const auto updated = rfc3339_to_unix(manifest->updated);
    ASSERT_TRUE(updated.has_value()) << manifest->updated;
    EXPECT_GE(*updated + 1, before);
    ASSERT_TRUE(manifest->expires.has_value());
    // Seven days are 604,800 seconds. Compared as Unix times, so the two stamps need not be
    // written alike.
    EXPECT_EQ(rfc3339_to_unix(*manifest->expires), *updated + 7 * 86'400) << *manifest->expires;
}

// A key with a password: minisign asks for it once, for all three files, on the
// tool's own input (the terminal, in use). Given one line, a second question would
// read the end of the input and fail.
TEST(ReleaseTool, AKeyWithAPasswordIsAskedForOnce) {
    const TempDir dir;
    write_signed_release_builds(dir);
    // minisign asks for a new password twice, so the shell pipes it in as two lines. The quotes
    // keep the paths in one piece should the temporary folder contain a space.
    const testing::ToolRun made = testing::run_tool(
        {"sh", "-c",
         "printf 'secret\\nsecret\\n' | minisign -G -p '" + (dir / "k.pub").string() + "' -s '" +
             (dir / "k.key").string() + "'"});
    ASSERT_EQ(made.exit_status, 0) << made.output;

    const testing::ToolRun run =
        run_release_tool(signed_release_args(dir, dir / "k.key"), "secret\n");
    ASSERT_EQ(run.exit_status, 0) << run.error;
    // Checking the manifest, a payload and the patch shows that the single answer unlocked the key
    // for all of them.
    for (const std::string& name :
         std::vector<std::string>{"latest.json", "client/1.4.2/linux-x64.zst",
                                  "client/1.4.2/" + signed_release_patch()}) {
        const testing::ToolRun verified = testing::run_tool(
            {"minisign", "-V", "-p", (dir / "k.pub").string(), "-m", dir / "site" / name});
        EXPECT_EQ(verified.exit_status, 0) << name << ": " << verified.output;
    }
}

// Two ways for signing to fail: a key file that does not exist, found at the very start, and one
// that can be read but holds no key, which shows only when minisign runs.
TEST(ReleaseTool, WithoutAUsableKeyNoManifestIsPublished) {
    const TempDir dir;
    write_signed_release_builds(dir);
    const testing::ToolRun missing = run_release_tool(signed_release_args(dir, dir / "no.key"));
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_EQ(missing.error, "release: Cannot read signing key " + (dir / "no.key").string() +
                                 ": No such file or directory (os error 2)\n");
    EXPECT_FALSE(fs::exists(dir / "site"));  // checked before anything is compressed

    fs::create_directories(dir / "site");
    write_file(dir / "site/latest.json", "previous manifest");
    // Readable, so it gets past the tool's early check and the release proceeds as far as signing.
    write_file(dir / "not-a.key", "untrusted comment: nothing\nAAAA\n");
    const testing::ToolRun refused = run_release_tool(signed_release_args(dir, dir / "not-a.key"));
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_NE(refused.error.find("release: minisign failed (exit status "), std::string::npos)
        << refused.error;
    EXPECT_EQ(read_file(dir / "site/latest.json"), "previous manifest");
    EXPECT_FALSE(fs::exists(dir / "site/latest.json.minisig"));
    // The payload folders stay, since builds are compressed before they are signed. They do no
    // harm, because the manifest in place does not name them. Neither a new signature nor the
    // staging folder may remain.
    EXPECT_EQ(testing::listing(dir / "site"),
              (std::set<std::string>{"client", "launcher", "latest.json"}));
}

}  // namespace
}  // namespace marrowfell::release
