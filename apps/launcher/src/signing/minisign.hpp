// Publisher signatures in minisign's format, checked with libsodium.
//
// A public key is the base64 of "Ed", an 8-byte key id and a 32-byte Ed25519 key (the
// second line of the .pub file `minisign -G` writes). A signature file has four lines:
//   untrusted comment: <anything>
//   base64 of: algorithm ("Ed": the signature covers the bytes themselves; "ED": it
//              covers their BLAKE2b-512 hash), key id, 64-byte Ed25519 signature
//   trusted comment: <text>
//   base64 of: 64-byte Ed25519 signature over the 64 signature bytes + <text>
// The global signature binds the trusted comment (minisign puts the signing time
// there) to the signature, so neither can be swapped or edited on the way.
//
// Parsing is strict and every fault is an Error with a short reason; nothing here
// throws or trusts a length it did not check. Pure functions over caller-owned values,
// any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace marrowfell::signing {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};

    // The base64 line alone (no comment line, no spaces; one trailing line end is
    // allowed). Fails with "malformed public key".
    static Result<PublicKey> parse(std::string_view base64_line);
};

enum class SignatureAlgorithm {
    Legacy,     // "Ed": over the bytes themselves
    Prehashed,  // "ED": over their BLAKE2b-512 hash
};

struct SignatureFile {
    SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};

    // The file's text. Lines end with "\n" or "\r\n"; the last line end is optional and
    // nothing may follow it. Fails with "malformed signature file (<which line>)" or
    // "unknown signature algorithm".
    static Result<SignatureFile> parse(std::string_view text);
};

// Checks `signature_file` against `message` and `key`: the file parses, it was made by
// this key (its id), its signature covers `message`, and its global signature covers the
// signature and the trusted comment. Returns the trusted comment, now authentic.
// Reasons: those of SignatureFile::parse; "unknown key <id>" (signed by another key;
// the id as minisign prints it); "signature does not match"; "trusted comment does not
// match its signature"; "cannot start libsodium".
Result<std::string> verify(const PublicKey& key, std::span<const std::uint8_t> message,
                           std::string_view signature_file);

// The same check for a prehashed ("ED") signature, given the BLAKE2b-512 hash of the
// message (computed while it streamed past). A legacy ("Ed") signature covers the
// bytes themselves and cannot be checked from a hash: it fails with "legacy signature
// needs the whole file".
Result<std::string> verify_prehashed(const PublicKey& key,
                                     std::span<const std::uint8_t, 64> blake2b_digest,
                                     std::string_view signature_file);

// The value of the "timestamp:" field of a trusted comment (fields are separated by
// tabs, as minisign writes them: "timestamp:1700000000\tfile:latest.json\thashed").
// Null when there is no such field or its value is not a plain decimal number.
std::optional<std::uint64_t> trusted_timestamp(std::string_view trusted_comment);

// A key id as minisign prints it: the 8 bytes as one little-endian number in
// upper-case hexadecimal without leading zeros ("4A875DD021C6EE18", "7434385BD473331").
std::string key_id_text(const KeyId& id);

}  // namespace marrowfell::signing
