// The key a launcher requires releases to be signed with, fixed when it is built.
//
// Without one (the default) nothing is checked and no signature is ever asked for: the
// launcher trusts TLS alone. With one, the manifest and every build must come with a
// minisign signature by that key, and nothing at run time can turn that off. A key that
// does not parse still counts as a key (every check then fails), so that a broken build
// setting can never turn the checks off quietly.
//
// Immutable value, cheap to copy; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "signing/minisign.hpp"

namespace marrowfell::signing {

class ReleaseKey {
public:
    // No key: signatures are neither fetched nor checked.
    ReleaseKey() = default;

    // The build setting: empty for no key, else the base64 line of a minisign public key.
    static ReleaseKey from_setting(std::string_view base64_line);

    // True when releases must be signed.
    bool required() const { return key_.has_value(); }

    // Only when required(): checks a detached signature file over `message` and returns
    // its trusted comment; the reasons are those of signing::verify, or "malformed
    // release key" for a key that does not parse.
    Result<std::string> verify(std::span<const std::uint8_t> message,
                               std::string_view signature_file) const;

    // The same from the message's BLAKE2b-512 hash (see signing::verify_prehashed).
    Result<std::string> verify_prehashed(std::span<const std::uint8_t, 64> blake2b_digest,
                                         std::string_view signature_file) const;

private:
    Result<const PublicKey*> key() const;

    std::optional<Result<PublicKey>> key_;
};

// Where the signature of the file at `url` is published: the same address with
// ".minisig" added to its path, before any query or fragment.
std::string signature_url(std::string_view url);

}  // namespace marrowfell::signing
