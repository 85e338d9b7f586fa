/*
 * Compares Sha256, Blake2b512 and the hex conversions with known digests and with libsodium's own
 * SHA-256. Messages pass through bytes_of and sha256_hex, which splits them over several update
 * calls before the one finish, so a hasher that loses bytes between calls gives a wrong digest.
 * The results are compared as lower-case hex, so these checks also lean on to_hex.
 */
#include "signing/digests.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using marrowfell::signing::Blake2b512;
using marrowfell::signing::Sha256;
using marrowfell::signing::sha256_from_hex;
using marrowfell::signing::to_hex;

// The span points into the text's own storage, so the text must outlive it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Fed in pieces of `piece` bytes, as a download hands them over.
std::string sha256_hex(std::span<const std::uint8_t> bytes, std::size_t piece) {
    Sha256 hash;
    // Empty input skips the loop, so finish then runs with no update before it. A piece of 0 would
    // never move `at` forward.
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        hash.update(bytes.subspan(at, std::min(piece, bytes.size() - at)));
    return to_hex(hash.finish());
}

// Where libcrypto is installed (it comes with libcurl here), its SHA-256 is the one
// used: losing it silently would lose what bench_digests shows it buys.
TEST(Sha256, UsesLibcryptoWhereItIsInstalled) {
    EXPECT_TRUE(Sha256().uses_libcrypto());
}

TEST(Sha256, KnownAnswersWhateverThePieces) {
    struct Case {
        std::string_view message;
        std::string_view digest;
    };
    // The last message is 56 bytes: with the marker byte and the 8-byte length that makes 65, so
    // its padding runs into a second block.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
            EXPECT_EQ(sha256_hex(bytes_of(c.message), piece), c.digest)
                << "\"" << c.message << "\" in pieces of " << piece;
        }
    }
}

// Pieces that straddle the 64-byte blocks, over a body larger than any buffer inside.
TEST(Sha256, AgreesWithLibsodiumOverALargeBody) {
    std::vector<std::uint8_t> body(3 << 20);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 131 >> 3);
    std::uint8_t expected[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(expected, body.data(), body.size());
    // 16381 is 255 * 64 + 61, so the first piece ends three bytes short of a block and the next
    // starts inside it.
    EXPECT_EQ(sha256_hex(body, 16381), to_hex(expected));
}

TEST(Blake2b512, KnownAnswer) {
    Blake2b512 hash;
    hash.update(bytes_of("a"));
    hash.update(bytes_of("bc"));
    EXPECT_EQ(to_hex(hash.finish()),
              "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
              "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

TEST(Sha256FromHex, ReadsOnlyDigestsOfSixtyFourDigits) {
    const std::string lower = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    std::string upper = lower;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    ASSERT_TRUE(sha256_from_hex(lower));
    EXPECT_EQ(to_hex(*sha256_from_hex(lower)), lower);
    ASSERT_TRUE(sha256_from_hex(upper));
    EXPECT_EQ(to_hex(*sha256_from_hex(upper)), lower);
    // Lengths of 63 and 65, then two strings of 64 with one character that is no hex digit, then
    // nothing.
    for (const std::string& bad : {lower.substr(1), lower + "0", "g" + lower.substr(1),
                                   " " + lower.substr(1), std::string()}) {
        EXPECT_FALSE(sha256_from_hex(bad)) << "\"" << bad << "\"";
    }
}

}  // namespace
