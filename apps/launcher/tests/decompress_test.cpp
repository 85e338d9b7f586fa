#include "download/decompress.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <stdexcept>
#include <string>

#include "support/zstd_payload.hpp"

namespace marrowfell::download {
namespace {

using testing::zstd_bomb;
using testing::zstd_frame;

// Far above every stream here; the ceiling's own tests choose theirs.
constexpr std::uint64_t kCeiling = std::uint64_t{1} << 30;

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A skippable frame: magic 0x184D2A50, 4-byte little-endian length, that many bytes.
std::string skippable_frame(std::string_view data) {
    std::string frame = {'\x50', '\x2A', '\x4D', '\x18'};
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((data.size() >> (8 * i)) & 0xFF));
    frame += data;
    return frame;
}

// Content that compresses far beyond the initial size guess, to force growth.
std::string long_run() {
    return std::string(8 << 20, 'z') + "end";
}

// The payload fed to a stream decoder in pieces of `piece` bytes, as a download feeds it.
Result<std::string> streamed(std::string_view payload, std::size_t piece) {
    auto decoder = ZstdStreamDecoder::create(kCeiling);
    if (!decoder) return std::unexpected(decoder.error());
    std::string out;
    for (std::size_t at = 0; at < payload.size(); at += piece) {
        const std::string part(payload.substr(at, piece));
        const Status fed = decoder->feed(bytes_of(part), [&](auto bytes) {
            out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            return Status{};
        });
        if (!fed) return std::unexpected(fed.error());
    }
    if (const Status done = decoder->finish(); !done) return std::unexpected(done.error());
    return out;
}

struct ValidCase {
    const char* name;
    std::string payload;
    std::string expected;
};

class DecompressValid : public ::testing::TestWithParam<ValidCase> {};

TEST_P(DecompressValid, YieldsTheFramesContentsJoined) {
    const auto& c = GetParam();
    auto result = decompress_zstd(bytes_of(c.payload), kCeiling);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->size(), c.expected.size());
    EXPECT_TRUE(result->view() == c.expected);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        const auto pieces = streamed(c.payload, piece);
        ASSERT_TRUE(pieces) << pieces.error().message;
        EXPECT_TRUE(*pieces == c.expected) << "in pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, DecompressValid,
    ::testing::Values(
        ValidCase{"TwoSizedFrames", zstd_frame("first part|") + zstd_frame("second part"),
                  "first part|second part"},
        ValidCase{"SizedThenUnsized", zstd_frame("alpha ") + zstd_frame("beta", false),
                  "alpha beta"},
        ValidCase{"UnsizedGrowingFarPastTheInput", zstd_frame(long_run(), false), long_run()},
        ValidCase{"SizedLarge", zstd_frame(long_run()), long_run()},
        ValidCase{"EmptyFrame", zstd_frame(""), ""},
        ValidCase{"SkippableFrameBetween",
                  zstd_frame("one ") + skippable_frame("ignored") + zstd_frame("two"), "one two"}),
    [](const auto& test) { return std::string(test.param.name); });

struct InvalidCase {
    const char* name;
    std::string payload;
};

class DecompressInvalid : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(DecompressInvalid, FailsWithTheDecompressionMessage) {
    auto result = decompress_zstd(bytes_of(GetParam().payload), kCeiling);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Failed to decompress zstd data");
    const auto pieces = streamed(GetParam().payload, 5);
    ASSERT_FALSE(pieces);
    EXPECT_EQ(pieces.error().message, "Failed to decompress zstd data");
}

std::string cut(std::string text, std::size_t drop) {
    text.resize(text.size() - drop);
    return text;
}

// A frame whose header claims 2^62 bytes of content, which no memory can hold:
// the unsized frame's descriptor (no size, window byte follows) is swapped for one
// announcing an 8-byte content size, inserted after the window byte.
std::string with_impossible_size() {
    const std::string frame = zstd_frame("x", false);
    std::string forged = frame.substr(0, 4) + '\xC0' + frame[5];
    forged += std::string{0, 0, 0, 0, 0, 0, 0, '\x40'};
    forged += frame.substr(6);
    if (ZSTD_getFrameContentSize(forged.data(), forged.size()) != (1ULL << 62))
        throw std::logic_error("forged header not as intended");
    return forged;
}

// A frame of one byte whose header asks for a 256 MiB window, more than a stream
// decoder is let keep: the unsized frame's window byte is swapped for window log 28.
std::string with_large_window() {
    std::string frame = zstd_frame("x", false);
    if ((frame[4] & 0x20) != 0) throw std::logic_error("the frame has no window byte");
    frame[5] = static_cast<char>((28 - 10) << 3);
    return frame;
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, DecompressInvalid,
    ::testing::Values(InvalidCase{"Empty", ""},
                      InvalidCase{"PlainData", "#!/bin/sh\necho this is not compressed\n"},
                      InvalidCase{"CutInsideTheOnlyFrame",
                                  cut(zstd_frame(std::string(4096, 'q')), 3)},
                      InvalidCase{"CutInsideTheSecondFrame",
                                  zstd_frame("complete") + cut(zstd_frame("cut short"), 2)},
                      InvalidCase{"HeaderOnly", zstd_frame("some content").substr(0, 6)},
                      InvalidCase{"TrailingGarbage", zstd_frame("valid") + "garbage"},
                      InvalidCase{"ImpossibleDeclaredSize", with_impossible_size()},
                      InvalidCase{"WindowAbove128MiB", with_large_window()}),
    [](const auto& test) { return std::string(test.param.name); });

// What a ceiling lets through, and how early it stops the rest: the sink is handed
// at most the ceiling, and nothing at all when the headers already declare more.
struct CeilingCase {
    const char* name;
    std::string payload;
    std::uint64_t ceiling;
    bool ok;
    std::uint64_t most_handed_out;
};

class DecompressCeiling : public ::testing::TestWithParam<CeilingCase> {};

TEST_P(DecompressCeiling, StopsAtTheCeiling) {
    const auto& c = GetParam();
    std::uint64_t handed_out = 0;
    const Status result =
        decompress_zstd(bytes_of(c.payload), c.ceiling, [&](auto bytes) -> Status {
            handed_out += bytes.size();
            return {};
        });
    EXPECT_EQ(result.has_value(), c.ok);
    if (!c.ok) {
        EXPECT_EQ(result.error().message, "Failed to decompress zstd data");
    }
    EXPECT_LE(handed_out, c.most_handed_out);
    if (c.ok) {
        EXPECT_EQ(handed_out, c.most_handed_out);
    }
}

constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kDefaultCeiling = std::uint64_t{2} << 30;

INSTANTIATE_TEST_SUITE_P(
    Bombs, DecompressCeiling,
    ::testing::Values(
        CeilingCase{"SizedAtTheCeiling", zstd_bomb(kMiB, true), kMiB, true, kMiB},
        CeilingCase{"UnsizedAtTheCeiling", zstd_bomb(kMiB, false), kMiB, true, kMiB},
        CeilingCase{"SizedPastIsRefusedUnread", zstd_bomb(kMiB + 1, true), kMiB, false, 0},
        CeilingCase{"UnsizedPastStopsAtTheCeiling", zstd_bomb(kMiB + 1, false), kMiB, false, kMiB},
        CeilingCase{"FramesTogetherPast", zstd_frame("12345") + zstd_frame("67890"), 9, false, 0},
        CeilingCase{"SizedThenUnsizedPast", zstd_frame("12345") + zstd_frame("67890", false), 9,
                    false, 9},
        // 256 KiB that declare 8 GiB: refused before a byte is decoded.
        CeilingCase{"EightGiBDeclared", zstd_bomb(std::uint64_t{8} << 30, true), kDefaultCeiling,
                    false, 0},
        // 128 KiB that decode to 4 GiB with no size declared.
        CeilingCase{"FourGiBUnsized", zstd_bomb(std::uint64_t{4} << 30, false), kDefaultCeiling,
                    false, kDefaultCeiling}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(DecompressSink, ItsFailureEndsDecodingAndIsPassedOn) {
    int calls = 0;
    const Status result =
        decompress_zstd(bytes_of(zstd_bomb(8 * kMiB, false)), kCeiling, [&](auto) -> Status {
            ++calls;
            return fail("No space left on device");
        });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "No space left on device");
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace marrowfell::download
