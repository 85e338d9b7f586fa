/*
 * Reads minisign public keys and signature files and checks their Ed25519 signatures. Both verify
 * functions first use parse_for, which starts libsodium, parses the file and compares key ids, and
 * then verify_signed, which hands back the trusted comment only when the message signature and the
 * global signature both hold. verify takes the whole message and handles both algorithms;
 * verify_prehashed takes a finished BLAKE2b digest and so accepts prehashed signatures alone.
 * trusted_timestamp checks no signature itself, so its result is worth only as much as the comment
 * it is given.
 */
#include "signing/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <charconv>

namespace marrowfell::signing {
namespace {

// The space at the end belongs to the prefix: a line that stops at the colon is refused.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kTimestampField = "timestamp:";

// The next line of `rest` without its "\n" or "\r\n", which is consumed; null at the end.
std::optional<std::string_view> take_line(std::string_view& rest) {
    // Null means the end of the text, while a blank line gives an empty view. From "a\r\nb" the
    // call returns "a" and leaves "b"; a last line without a line feed is taken whole.
    if (rest.empty()) return std::nullopt;
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// The characters of standard base64. libsodium's decoder reads bytes above ASCII as
// signed chars, so a few of them pass for '+' or '/': they are refused here first, so
// that one signature has one spelling.
bool is_base64_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/' || c == '=';
    });
}

// Exactly N bytes from standard padded base64, nothing ignored. The buffer has room for
// one byte more, so that a longer text is told apart from an exact one.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_exact(std::string_view text) {
    std::array<std::uint8_t, N + 1> buffer{};
    std::size_t length = 0;
    // With neither an ignore list nor an end pointer, libsodium fails on any character it cannot
    // use, so spaces or text after the padding are refused. For N = 64 the text has 88 characters,
    // padding included.
    if (text.empty() || !is_base64_text(text) ||
        sodium_base642bin(buffer.data(), buffer.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != N) {
        return std::nullopt;
    }
    std::array<std::uint8_t, N> bytes{};
    std::copy_n(buffer.begin(), N, bytes.begin());
    return bytes;
}

std::unexpected<Error> malformed(std::string_view line) {
    return fail("malformed signature file (" + std::string(line) + ")");
}

bool ed25519_verify(const std::array<std::uint8_t, 64>& signature,
                    std::span<const std::uint8_t> message, const PublicKey& key) {
    // An empty span may carry a null pointer, so libsodium gets the address of a real byte, with
    // the length still 0.
    static constexpr std::uint8_t kNothing = 0;
    const std::uint8_t* const bytes = message.empty() ? &kNothing : message.data();
    return crypto_sign_verify_detached(signature.data(), bytes, message.size(), key.key.data()) ==
           0;
}

}  // namespace

Result<PublicKey> PublicKey::parse(std::string_view base64_line) {
    std::string_view rest = base64_line;
    const std::optional<std::string_view> line = take_line(rest);
    // The text must be the base64 line alone, with at most one line ending; a key file with its
    // comment line is refused. The 42 bytes are two letters, 8 bytes of key id and 32 of key.
    const auto bytes = line && rest.empty() ? decode_exact<42>(*line) : std::nullopt;
    if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail("malformed public key");
    PublicKey key;
    std::copy_n(bytes->begin() + 2, key.key_id.size(), key.key_id.begin());
    std::copy_n(bytes->begin() + 10, key.key.size(), key.key.begin());
    return key;
}

Result<SignatureFile> SignatureFile::parse(std::string_view text) {
    std::string_view rest = text;
    // Only the prefix is checked and the rest is dropped, since no signature covers this comment.
    const auto untrusted = take_line(rest);
    if (!untrusted || !untrusted->starts_with(kUntrustedPrefix))
        return malformed("untrusted comment line");

    const auto signature_line = take_line(rest);
    // 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the signature.
    const auto signature = signature_line ? decode_exact<74>(*signature_line) : std::nullopt;
    if (!signature) return malformed("signature line");

    SignatureFile file;
    const std::string_view algorithm(reinterpret_cast<const char*>(signature->data()), 2);
    // The case of the second letter alone tells the two apart. It decides what the signature
    // covers: "ED" the BLAKE2b-512 digest of the message, "Ed" the message itself.
    if (algorithm == "ED") {
        file.algorithm = SignatureAlgorithm::Prehashed;
    } else if (algorithm == "Ed") {
        file.algorithm = SignatureAlgorithm::Legacy;
    } else {
        return fail("unknown signature algorithm");
    }
    std::copy_n(signature->begin() + 2, file.key_id.size(), file.key_id.begin());
    std::copy_n(signature->begin() + 10, file.signature.size(), file.signature.begin());

    const auto trusted = take_line(rest);
    if (!trusted || !trusted->starts_with(kTrustedPrefix)) return malformed("trusted comment line");
    // Kept without prefix and line ending, because the global signature covers exactly these
    // characters.
    file.trusted_comment = std::string(trusted->substr(kTrustedPrefix.size()));

    const auto global_line = take_line(rest);
    const auto global = global_line ? decode_exact<64>(*global_line) : std::nullopt;
    if (!global) return malformed("global signature line");
    file.global_signature = *global;

    // take_line has consumed the line ending after the global signature, so even one further blank
    // line is refused.
    if (!rest.empty()) return malformed("text after the global signature");
    return file;
}

namespace {

// Both checks once the bytes the signature covers are known: those bytes, then the
// global signature over the signature and the trusted comment.
Result<std::string> verify_signed(const PublicKey& key, SignatureFile file,
                                  std::span<const std::uint8_t> signed_bytes) {
    if (!ed25519_verify(file.signature, signed_bytes, key)) return fail("signature does not match");

    // The signed text is the 64 raw signature bytes followed directly by the comment, so a comment
    // of 20 bytes makes 84. Including the signature ties the comment to it: a comment taken from
    // another signature file fails here.
    std::string global_message(file.signature.begin(), file.signature.end());
    global_message += file.trusted_comment;
    if (!ed25519_verify(
            file.global_signature,
            {reinterpret_cast<const std::uint8_t*>(global_message.data()), global_message.size()},
            key)) {
        return fail("trusted comment does not match its signature");
    }
    // A member of a local object is not moved from by a plain return, hence the explicit move.
    return std::move(file.trusted_comment);
}

Result<SignatureFile> parse_for(const PublicKey& key, std::string_view signature_file) {
    // May run on every call: sodium_init returns 1 when the library is already started, and only a
    // negative result is a failure.
    if (sodium_init() < 0) return fail("cannot start libsodium");
    Result<SignatureFile> file = SignatureFile::parse(signature_file);
    if (!file) return std::unexpected(file.error());
    // The id is a label and proves nothing. Comparing it first gives a file made with another key
    // its own message instead of a failed signature check.
    if (file->key_id != key.key_id) return fail("unknown key " + key_id_text(file->key_id));
    return file;
}

}  // namespace

Result<std::string> verify(const PublicKey& key, std::span<const std::uint8_t> message,
                           std::string_view signature_file) {
    Result<SignatureFile> file = parse_for(key, signature_file);
    if (!file) return std::unexpected(file.error());
    if (file->algorithm == SignatureAlgorithm::Prehashed) {
        // 64 bytes without a key, the same hash that Blake2b512 computes piece by piece, so verify
        // and verify_prehashed agree on one message.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr,
                           0);
        return verify_signed(key, std::move(*file), digest);
    }
    return verify_signed(key, std::move(*file), message);
}

Result<std::string> verify_prehashed(const PublicKey& key,
                                     std::span<const std::uint8_t, 64> blake2b_digest,
                                     std::string_view signature_file) {
    Result<SignatureFile> file = parse_for(key, signature_file);
    if (!file) return std::unexpected(file.error());
    // A legacy signature covers the message itself, which cannot be recovered from the digest.
    if (file->algorithm != SignatureAlgorithm::Prehashed)
        return fail("legacy signature needs the whole file");
    return verify_signed(key, std::move(*file), blake2b_digest);
}

std::optional<std::uint64_t> trusted_timestamp(std::string_view trusted_comment) {
    std::string_view rest = trusted_comment;
    while (true) {
        const std::size_t tab = rest.find('\t');
        // Fields are separated by tabs; without a further tab, substr takes all that is left.
        // "timestamp:1700000000\tfile:a.bin" gives 1700000000.
        const std::string_view field = rest.substr(0, tab);
        if (field.starts_with(kTimestampField)) {
            const std::string_view value = field.substr(kTimestampField.size());
            std::uint64_t seconds = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), seconds);
            // The number must fill the field: "12x", a sign, a space or a value beyond 64 bits
            // gives null. The first timestamp field decides, and a later one is not tried after a
            // bad one.
            if (value.empty() || error != std::errc{} || end != value.data() + value.size())
                return std::nullopt;
            return seconds;
        }
        if (tab == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(tab + 1);
    }
}

std::string key_id_text(const KeyId& id) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // The id is a little-endian number, so its bytes are read from last to first. Bytes 34 12
    // followed by six zero bytes become "0000000000001234" and are returned as "1234".
    for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
        text += kDigits[*byte >> 4];
        text += kDigits[*byte & 0x0F];
    }
    // minisign prints the number without leading zeros.
    const std::size_t first = std::min(text.find_first_not_of('0'), text.size() - 1);
    // For an id of zeros the search finds nothing and returns npos; the minimum then picks the
    // last digit, so the text is "0" and not empty.
    return text.substr(first);
}

}  // namespace marrowfell::signing
