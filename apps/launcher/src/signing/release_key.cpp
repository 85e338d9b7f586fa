/*
 * Stores the outcome of parsing the key setting, failure included, so that both checks go through
 * key() and stop there with its error before any signature is read.
 */
#include "signing/release_key.hpp"

#include <algorithm>

namespace marrowfell::signing {

ReleaseKey ReleaseKey::from_setting(std::string_view base64_line) {
    ReleaseKey key;
    if (!base64_line.empty()) key.key_ = PublicKey::parse(base64_line);
    return key;
}

Result<const PublicKey*> ReleaseKey::key() const {
    if (!key_) return fail("no release key");
    if (!*key_) return fail("malformed release key");
    // Unwraps the optional, then the Result; the pointer refers into this object and must not
    // outlive it.
    return &**key_;
}

Result<std::string> ReleaseKey::verify(std::span<const std::uint8_t> message,
                                       std::string_view signature_file) const {
    Result<const PublicKey*> key = this->key();
    if (!key) return std::unexpected(key.error());
    // Qualified, since a plain verify would find the member.
    return signing::verify(**key, message, signature_file);
}

Result<std::string> ReleaseKey::verify_prehashed(std::span<const std::uint8_t, 64> blake2b_digest,
                                                 std::string_view signature_file) const {
    Result<const PublicKey*> key = this->key();
    if (!key) return std::unexpected(key.error());
    return signing::verify_prehashed(**key, blake2b_digest, signature_file);
}

std::string signature_url(std::string_view url) {
    // npos is the largest size_t, so min picks whichever mark comes first: "a/b.json?v=1#t" gives
    // 8, hence "a/b.json.minisig?v=1#t".
    const std::size_t path_end = std::min(url.find('?'), url.find('#'));
    std::string result(url.substr(0, path_end));
    result += ".minisig";
    // substr(npos) would throw.
    if (path_end != std::string_view::npos) result += url.substr(path_end);
    return result;
}

}  // namespace marrowfell::signing
