// A minisign signature file as the CDN could send it, next to a manifest, checked
// against the key that signed the seed corpus (fuzz/corpus/minisign/: the prehashed and
// legacy seeds verify, so mutations start from the paths that reach the cryptography).
// Properties:
// - a file that parses is written back in minisign's text form, which parses again to
//   the same fields, and the input itself is that form line for line (up to its line
//   ends and untrusted comment): the base64 lines are the one spelling of their bytes,
//   so a signature cannot be dressed up in a second text that also verifies;
// - a file that does not parse fails with one of the parser's few reasons, the same
//   each time, and verification fails with that same reason;
// - verification gives the same outcome for the input and its rewritten form, and the
//   check from the BLAKE2b-512 hash (as a download verifies) gives the outcome of the
//   check from the bytes for a prehashed signature, and refuses a legacy one;
// - the timestamp read from the trusted comment is the first "timestamp:" field's
//   decimal value, by a reading of the fuzz target's own.
#include "signing/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/check.hpp"

namespace {

using marrowfell::Result;
using marrowfell::fuzz::require;
using marrowfell::signing::PublicKey;
using marrowfell::signing::SignatureAlgorithm;
using marrowfell::signing::SignatureFile;

// The key of the seeds (k.pub's second line) and the file they sign.
constexpr std::string_view kSeedKey = "RWSir5kgfP29bPU+gBJ10EwtmAuAq7qikK6D7n/Lkqc/HcXMDUg5I7jX";
constexpr std::string_view kSignedMessage = "{\"client\":{\"version\":\"1.2.3\"}}\n";

constexpr std::string_view kParseReasons[] = {
    "malformed signature file (untrusted comment line)",
    "malformed signature file (signature line)",
    "unknown signature algorithm",
    "malformed signature file (trusted comment line)",
    "malformed signature file (global signature line)",
    "malformed signature file (text after the global signature)",
};

std::string base64(std::span<const std::uint8_t> bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

std::string signature_line(const SignatureFile& file) {
    std::vector<std::uint8_t> bytes;
    const std::string_view algorithm =
        file.algorithm == SignatureAlgorithm::Prehashed ? "ED" : "Ed";
    bytes.insert(bytes.end(), algorithm.begin(), algorithm.end());
    bytes.insert(bytes.end(), file.key_id.begin(), file.key_id.end());
    bytes.insert(bytes.end(), file.signature.begin(), file.signature.end());
    return base64(bytes);
}

// minisign's text form. Its line end is "\n", but a trusted comment that ends in "\r"
// reads back only between "\r\n" line ends, where the parser drops one "\r" per line.
std::string serialise(const SignatureFile& file) {
    const std::string_view end = file.trusted_comment.ends_with('\r') ? "\r\n" : "\n";
    std::string text = "untrusted comment: signature from the fuzz target";
    text.append(end).append(signature_line(file)).append(end);
    text.append("trusted comment: ").append(file.trusted_comment).append(end);
    text.append(base64(file.global_signature)).append(end);
    return text;
}

bool same_fields(const SignatureFile& a, const SignatureFile& b) {
    return a.algorithm == b.algorithm && a.key_id == b.key_id && a.signature == b.signature &&
           a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

// The lines of `text` split at each "\n", one "\r" at the end of each dropped (the last
// line's too); the empty piece after a final line end is no line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return lines;
}

std::string outcome(const Result<std::string>& verified) {
    return verified ? "verified: " + *verified : "failed: " + verified.error().message;
}

// The value of the first tab-separated field that starts with "timestamp:", when it is
// decimal digits only (leading zeros too) and its value fits 64 bits.
std::optional<std::uint64_t> expected_timestamp(std::string_view comment) {
    constexpr std::string_view kField = "timestamp:";
    for (std::size_t start = 0;;) {
        const std::size_t tab = std::min(comment.find('\t', start), comment.size());
        const std::string_view field = comment.substr(start, tab - start);
        if (field.starts_with(kField)) {
            const std::string_view digits = field.substr(kField.size());
            if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                               [](char c) { return c >= '0' && c <= '9'; }))
                return std::nullopt;
            __extension__ unsigned __int128 value = 0;  // a number past 64 bits
            for (const char c : digits) {
                value = value * 10 + static_cast<unsigned>(c - '0');
                if (value > UINT64_MAX) return std::nullopt;
            }
            return static_cast<std::uint64_t>(value);
        }
        if (tab == comment.size()) return std::nullopt;
        start = tab + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    require(sodium_init() >= 0, "libsodium starts");
    static const PublicKey key = [] {
        const Result<PublicKey> parsed = PublicKey::parse(kSeedKey);
        require(parsed.has_value(), "the seeds' key parses");
        return *parsed;
    }();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::span<const std::uint8_t> message(
        reinterpret_cast<const std::uint8_t*>(kSignedMessage.data()), kSignedMessage.size());

    const Result<SignatureFile> file = SignatureFile::parse(text);
    const Result<SignatureFile> again = SignatureFile::parse(text);
    require(file.has_value() == again.has_value(), "parsing is repeatable");
    const Result<std::string> verified = marrowfell::signing::verify(key, message, text);

    if (!file) {
        const std::string& reason = file.error().message;
        require(std::find(std::begin(kParseReasons), std::end(kParseReasons), reason) !=
                    std::end(kParseReasons),
                "a parse fails with one of its reasons");
        require(again.error().message == reason, "parsing is repeatable");
        require(!verified && verified.error().message == reason,
                "verification fails with the parser's reason");
        return 0;
    }
    require(same_fields(*file, *again), "parsing is repeatable");

    const std::string written = serialise(*file);
    const Result<SignatureFile> reread = SignatureFile::parse(written);
    require(reread.has_value(), "the written form parses");
    require(same_fields(*file, *reread), "the written form reads back to the same fields");

    const std::vector<std::string_view> lines = lines_of(text);
    require(lines.size() == 4, "a parsed file has four lines");
    require(lines[1] == signature_line(*file), "the signature line is its bytes' one spelling");
    require(lines[2] == "trusted comment: " + file->trusted_comment, "the trusted comment whole");
    require(lines[3] == base64(file->global_signature),
            "the global signature line is its bytes' one spelling");

    require(outcome(verified) == outcome(marrowfell::signing::verify(key, message, written)),
            "the written form verifies exactly as the input");
    if (file->key_id != key.key_id) {
        require(outcome(verified) ==
                    "failed: unknown key " + marrowfell::signing::key_id_text(file->key_id),
                "another key's signature names that key");
    }
    if (verified) require(*verified == file->trusted_comment, "verification returns the comment");

    std::array<std::uint8_t, 64> digest{};
    crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
    const Result<std::string> from_digest =
        marrowfell::signing::verify_prehashed(key, digest, text);
    if (file->algorithm == SignatureAlgorithm::Prehashed || file->key_id != key.key_id) {
        require(outcome(from_digest) == outcome(verified),
                "the hash verifies a prehashed signature as the bytes do");
    } else {
        require(outcome(from_digest) == "failed: legacy signature needs the whole file",
                "the hash does not verify a legacy signature");
    }

    require(marrowfell::signing::trusted_timestamp(file->trusted_comment) ==
                expected_timestamp(file->trusted_comment),
            "the timestamp is the first timestamp field's value");
    return 0;
}
