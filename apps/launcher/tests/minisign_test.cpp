// Publisher signatures against the real minisign tool: what it signs verifies here, in
// both of its forms, and every way of spoiling a signature file is refused with its
// reason.
#include "signing/minisign.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <vector>

#include "signing/release_key.hpp"
#include "support/minisign_key.hpp"

namespace marrowfell::signing {
namespace {

using testing::MinisignKey;
using testing::TwoMinisignKeys;

// The span borrows the text's storage, so the text must outlive the call that receives it. The
// cast is needed because the verifying calls take unsigned bytes while the messages here are
// character strings.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Splits at '\n' and drops it, so a file that ends in a newline gives no extra empty element:
// "a\nb\n" and "a\nb" both give {"a", "b"}, while "a\n\n" gives {"a", ""}. A '\r' would stay in
// its line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // With no newline left, end is npos and the huge count is clamped by substr to the rest of
        // the text. The next line must then stop the loop itself, since npos + 1 would wrap to 0
        // and start over.
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Ends every line, the last one too, with a newline, so it undoes lines_of only for text that was
// newline-terminated.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

std::vector<std::uint8_t> decoded(const std::string& base64) {
    // Base64 text is longer than the bytes it stands for, so its own length is enough room; the
    // buffer is cut to the decoded length afterwards.
    std::vector<std::uint8_t> bytes(base64.size());
    std::size_t length = 0;
    // With no end pointer given, libsodium reports failure if characters remain after the base64,
    // so a badly chosen line shows up here as a test failure and not as a puzzling result later.
    EXPECT_EQ(sodium_base642bin(bytes.data(), bytes.size(), base64.data(), base64.size(), nullptr,
                                &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    bytes.resize(length);
    return bytes;
}

std::string encoded(const std::vector<std::uint8_t>& bytes) {
    // The encoded length counts the terminating NUL: 74 bytes need 100 characters, so the buffer
    // gets 101 and the last is removed below.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();  // the terminating NUL
    return text;
}

// Changes the bytes behind base64 line `index` of a signature file.
std::string with_decoded_line(const std::string& file, std::size_t index,
                              const std::function<void(std::vector<std::uint8_t>&)>& change) {
    // The lines are 0 untrusted comment, 1 signature, 2 trusted comment, 3 global signature.
    // Re-encoding after the change keeps the base64 well formed, so a refusal comes from the bytes
    // and not from their spelling.
    std::vector<std::string> lines = lines_of(file);
    std::vector<std::uint8_t> bytes = decoded(lines.at(index));
    change(bytes);
    lines[index] = encoded(bytes);
    return joined(lines);
}

// A signature whose base64 line `index` (1 or 3) holds a '+' or a '/', with that byte
// given its top bit: libsodium alone would read it as the same character.
std::pair<std::string, std::size_t> with_high_bit_alias(const MinisignKey& key) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::vector<std::string> lines =
            lines_of(key.sign("text", false, "n:" + std::to_string(attempt)));
        for (const std::size_t index : {std::size_t{1}, std::size_t{3}}) {
            const std::size_t at = lines[index].find_first_of("+/");
            if (at == std::string::npos) continue;
            // For example '+' (0x2B) becomes 0xAB and '/' (0x2F) becomes 0xAF. The line keeps its
            // length, so only a check of the characters themselves can tell the two apart.
            lines[index][at] = static_cast<char>(lines[index][at] | 0x80);
            return {joined(lines), index};
        }
    }
    throw std::runtime_error("no signature with '+' or '/' in 100 attempts");
}

PublicKey key_of(const MinisignKey& key) {
    return PublicKey::parse(key.public_line()).value();
}

// Folds success and failure into one string, so a single comparison checks both. The "ok: " prefix
// keeps a returned trusted comment from passing for an error message.
std::string outcome(const Result<std::string>& result) {
    return result ? "ok: " + *result : result.error().message;
}

// Gives the suite its name and brings in key() and other_key(), the two key pairs the tests sign
// with.
class Minisign : public TwoMinisignKeys {};

constexpr std::string_view kMessage = "{\"client\": {\"version\": \"1.4.2\"}}\n";

TEST_F(Minisign, BothFormsOfTheRealToolVerifyAndGiveTheTrustedComment) {
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
        const std::string file =
            key().sign(kMessage, legacy, "timestamp:1700000000\tfile:latest.json");
        EXPECT_EQ(outcome(verify(key_of(key()), bytes_of(kMessage), file)),
                  "ok: timestamp:1700000000\tfile:latest.json");
        // Checks which form the tool really wrote; without it the loop could pass with the same
        // form signed twice.
        EXPECT_EQ(SignatureFile::parse(file)->algorithm,
                  legacy ? SignatureAlgorithm::Legacy : SignatureAlgorithm::Prehashed);
    }
    // minisign's own trusted comment: the signing time and the file's name.
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // An empty message is signed without a comment argument, so this also covers verifying zero
    // bytes.
    const Result<std::string> comment = verify(key_of(key()), bytes_of(""), key().sign(""));
    ASSERT_TRUE(comment) << comment.error().message;
    EXPECT_TRUE(comment->find("\tfile:signed") != std::string::npos) << *comment;
    const std::optional<std::uint64_t> signed_at = trusted_timestamp(*comment);
    ASSERT_TRUE(signed_at.has_value()) << *comment;
    // The signing time may be up to one second earlier than the clock reading taken before it, and
    // up to 60 seconds later to allow for a slow run. The 1 is added on the left because
    // subtracting from an unsigned value could wrap.
    EXPECT_GE(*signed_at + 1, static_cast<std::uint64_t>(before));
    EXPECT_LE(*signed_at, static_cast<std::uint64_t>(before) + 60);
}

TEST_F(Minisign, LineEndsMayBeCrLfAndTheLastMayBeMissing) {
    const std::string file = key().sign(kMessage);
    std::string crlf;
    for (const auto& line : lines_of(file)) crlf += line + "\r\n";
    std::string unterminated = file;
    unterminated.pop_back();
    for (const std::string& text : {crlf, unterminated}) {
        EXPECT_TRUE(verify(key_of(key()), bytes_of(kMessage), text)) << text;
    }
}

// Each row spoils one thing in an otherwise good set of key, message and file, so the reason
// returned shows which check caught it.
TEST_F(Minisign, SpoiledSignaturesAreRefusedWithTheirReasons) {
    const std::string good = key().sign(kMessage);
    const std::string by_other_key = other_key().sign(kMessage);
    const std::vector<std::string> lines = lines_of(good);
    // Returns a change for with_decoded_line that inverts the lowest bit of one byte. The position
    // is captured by value because the inner lambda outlives the call that made it.
    const auto flip = [](std::size_t at) {
        return [at](std::vector<std::uint8_t>& bytes) { bytes.at(at) ^= 0x01; };
    };
    std::string flipped_comment = good;
    // "timestamp:" is 10 characters long, so this hits the first digit of the time: '1' becomes
    // '0'. The comment keeps its form and only its signature can give it away.
    flipped_comment[flipped_comment.find("timestamp:") + 10] ^= 0x01;
    std::string message = std::string(kMessage);
    // Turns the 'l' of "client" into 'm'; this message is paired with the untouched signature
    // file.
    message[3] ^= 0x01;

    const struct {
        const char* what;
        std::string file;
        std::string message;
        std::string reason;
    } rows[] = {
        {"missing file", "", std::string(kMessage),
         "malformed signature file (untrusted comment line)"},
        {"another key's signature", by_other_key, std::string(kMessage),
         "unknown key " + key_id_text(key_of(other_key()).key_id)},
        {"another key's signature under this key's id",
         with_decoded_line(by_other_key, 1,
                           [&](auto& bytes) {
                               // The key id starts after the two algorithm bytes. With this key's
                               // id in place the lookup by id succeeds, and the refusal has to
                               // come from the signature itself.
                               const KeyId id = key_of(key()).key_id;
                               std::copy(id.begin(), id.end(), bytes.begin() + 2);
                           }),
         std::string(kMessage), "signature does not match"},
        {"flipped byte in the file", good, message, "signature does not match"},
        {"flipped byte in the signature", with_decoded_line(good, 1, flip(40)),
         std::string(kMessage), "signature does not match"},
        {"flipped byte in the trusted comment", flipped_comment, std::string(kMessage),
         "trusted comment does not match its signature"},
        {"flipped byte in the global signature", with_decoded_line(good, 3, flip(5)),
         std::string(kMessage), "trusted comment does not match its signature"},
        {"legacy algorithm named over a prehashed signature",
         with_decoded_line(good, 1, [](auto& bytes) { bytes[1] = 'd'; }), std::string(kMessage),
         "signature does not match"},
        {"unknown algorithm", with_decoded_line(good, 1, [](auto& bytes) { bytes[1] = 'X'; }),
         std::string(kMessage), "unknown signature algorithm"},
        {"only two lines", joined({lines[0], lines[1]}), std::string(kMessage),
         "malformed signature file (trusted comment line)"},
        {"only three lines", joined({lines[0], lines[1], lines[2]}), std::string(kMessage),
         "malformed signature file (global signature line)"},
        {"signature line cut short", joined({lines[0], lines[1].substr(0, 60), lines[2], lines[3]}),
         std::string(kMessage), "malformed signature file (signature line)"},
        {"signature line one byte short",
         with_decoded_line(good, 1, [](auto& bytes) { bytes.pop_back(); }), std::string(kMessage),
         "malformed signature file (signature line)"},
        {"global signature one byte long",
         with_decoded_line(good, 3, [](auto& bytes) { bytes.push_back(0); }), std::string(kMessage),
         "malformed signature file (global signature line)"},
        {"garbage base64", joined({lines[0], "not*base64!", lines[2], lines[3]}),
         std::string(kMessage), "malformed signature file (signature line)"},
        {"base64 without its padding",
         joined({lines[0], lines[1], lines[2], lines[3].substr(0, lines[3].size() - 2)}),
         std::string(kMessage), "malformed signature file (global signature line)"},
        {"no untrusted comment prefix", joined({"comment: x", lines[1], lines[2], lines[3]}),
         std::string(kMessage), "malformed signature file (untrusted comment line)"},
        {"no trusted comment prefix", joined({lines[0], lines[1], "timestamp:1", lines[3]}),
         std::string(kMessage), "malformed signature file (trusted comment line)"},
        {"a fifth line", good + "untrusted comment: more\n", std::string(kMessage),
         "malformed signature file (text after the global signature)"},
        {"a blank line at the end", good + "\n", std::string(kMessage),
         "malformed signature file (text after the global signature)"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(outcome(verify(key_of(key()), bytes_of(row.message), row.file)), row.reason)
            << row.what;
    }

    // One signature, one spelling: a byte outside base64 is refused even where the
    // decoder would take it for '+' or '/'.
    const auto [aliased, line] = with_high_bit_alias(key());
    // The altered character may be on either base64 line, so the expected reason follows the line
    // that was reported.
    EXPECT_EQ(outcome(verify(key_of(key()), bytes_of("text"), aliased)),
              line == 1 ? "malformed signature file (signature line)"
                        : "malformed signature file (global signature line)");
}

TEST(PublicKey, OnlyTheBase64LineOfAnEdKeyParses) {
    const MinisignKey key;
    std::vector<std::uint8_t> not_ed = decoded(key.public_line());
    // Makes the algorithm "ED", which names a prehashed signature but is not accepted for a key.
    not_ed[1] = 'D';
    // A key is 42 bytes (2 algorithm, 8 id, 32 key) in 56 characters without padding. Taking 52
    // characters gives 39 bytes and adding "AAAA" gives 45, both valid base64 of the wrong length.
    // One line end is tolerated, a second is not.
    const struct {
        std::string line;
        bool parses;
    } rows[] = {
        {key.public_line(), true},
        {key.public_line() + "\n", true},
        {key.public_line() + "\r\n", true},
        {key.public_line() + "\n\n", false},
        {"untrusted comment: minisign public key\n" + key.public_line(), false},
        {key.public_line().substr(0, 52), false},
        {key.public_line() + "AAAA", false},
        {encoded(not_ed), false},
        {" " + key.public_line(), false},
        {"", false},
    };
    for (const auto& row : rows) {
        const Result<PublicKey> parsed = PublicKey::parse(row.line);
        EXPECT_EQ(parsed.has_value(), row.parses) << row.line;
        if (!parsed) {
            EXPECT_EQ(parsed.error().message, "malformed public key");
        }
    }
}

TEST(TrustedTimestamp, ReadsTheTimestampFieldAmongTabSeparatedFields) {
    // The largest 64-bit value is read and one more gives nothing, so overflow does not wrap.
    // Signs, spaces and trailing letters are refused, and a field must begin the comment or follow
    // a tab: after a space it does not count.
    const struct {
        std::string_view comment;
        std::optional<std::uint64_t> seconds;
    } rows[] = {
        {"timestamp:1700000000\tfile:latest.json\thashed", 1'700'000'000},
        {"file:latest.json\ttimestamp:42", 42},
        {"timestamp:0", 0},
        {"timestamp:18446744073709551615", 18'446'744'073'709'551'615ULL},
        {"timestamp:18446744073709551616", std::nullopt},
        {"timestamp:", std::nullopt},
        {"timestamp:-5", std::nullopt},
        {"timestamp:+5", std::nullopt},
        {"timestamp:12ab", std::nullopt},
        {"timestamp: 12", std::nullopt},
        {"file:latest.json timestamp:12", std::nullopt},
        {"This comment will be signed as well", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(trusted_timestamp(row.comment), row.seconds) << row.comment;
}

TEST(KeyIdText, IsTheLittleEndianNumberInUpperCaseHexAsMinisignPrintsIt) {
    EXPECT_EQ(key_id_text({0x18, 0xEE, 0xC6, 0x21, 0xD0, 0x5D, 0x87, 0x4A}), "4A875DD021C6EE18");
    // The last byte is 0x07, so the number's leading zero is dropped and 15 digits remain; an id
    // of all zeros still prints one digit.
    EXPECT_EQ(key_id_text({0x31, 0x33, 0x47, 0xBD, 0x85, 0x43, 0x43, 0x07}), "7434385BD473331");
    EXPECT_EQ(key_id_text({0x01, 0, 0, 0, 0, 0, 0, 0}), "1");
    EXPECT_EQ(key_id_text({}), "0");
    const MinisignKey key;
    // Compares with the first line of the public key file, so the format is held to the tool's own
    // text as well as to the fixed examples above.
    const std::string pub = testing::read_file(key.public_file());
    EXPECT_EQ(pub.substr(0, pub.find('\n')),
              "untrusted comment: minisign public key " + key_id_text(key_of(key).key_id));
}

TEST(SignatureUrl, MinisigGoesAtTheEndOfThePathBeforeAnyQuery) {
    // The suffix goes in before the first '?' or '#', whichever ends the path, and what follows is
    // kept unchanged.
    const struct {
        std::string_view url;
        std::string_view expected;
    } rows[] = {
        {"https://cdn.example/latest.json?nocache=1700000000",
         "https://cdn.example/latest.json.minisig?nocache=1700000000"},
        {"https://cdn.example/client/1.4.2/linux-x64.zst",
         "https://cdn.example/client/1.4.2/linux-x64.zst.minisig"},
        {"https://cdn.example/c.zst#part", "https://cdn.example/c.zst.minisig#part"},
        {"https://cdn.example/c.zst?a=1#b", "https://cdn.example/c.zst.minisig?a=1#b"},
    };
    for (const auto& row : rows) EXPECT_EQ(signature_url(row.url), row.expected);
}

TEST(ReleaseKey, AnEmptySettingChecksNothingAndABrokenOneRefusesEverything) {
    EXPECT_FALSE(ReleaseKey().required());
    EXPECT_FALSE(ReleaseKey::from_setting("").required());

    // A setting that is present but does not parse still counts as required, so a mistyped key
    // cannot switch checking off.
    const ReleaseKey broken = ReleaseKey::from_setting("RWnotakey");
    EXPECT_TRUE(broken.required());
    const MinisignKey key;
    // The signature is a sound one from the real tool, so the refusal comes from the setting
    // alone.
    EXPECT_EQ(outcome(broken.verify(bytes_of(kMessage), key.sign(kMessage))),
              "malformed release key");

    const ReleaseKey good = ReleaseKey::from_setting(key.public_line());
    EXPECT_TRUE(good.required());
    EXPECT_TRUE(good.verify(bytes_of(kMessage), key.sign(kMessage)));
}

}  // namespace
}  // namespace marrowfell::signing
