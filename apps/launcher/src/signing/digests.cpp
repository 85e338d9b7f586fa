#include "signing/digests.hpp"

#include <openssl/evp.h>

#include <optional>

#include "common/hex.hpp"
#include "platform/shared_library.hpp"

namespace marrowfell::signing {
namespace {

// The libcrypto functions SHA-256 needs, read once (the table never changes after;
// any thread may read it). The library is opened at run time, not linked: the
// launcher's start would otherwise load it before the window, and libcurl loads it
// anyway with the first request. Never closed.
struct CryptoLibrary {
    decltype(&::EVP_MD_CTX_new) md_ctx_new;
    decltype(&::EVP_MD_CTX_free) md_ctx_free;
    decltype(&::EVP_sha256) sha256;
    decltype(&::EVP_DigestInit_ex) digest_init;
    decltype(&::EVP_DigestUpdate) digest_update;
    decltype(&::EVP_DigestFinal_ex) digest_final;
};

std::optional<CryptoLibrary> open_crypto_library() {
    void* library = platform::open_shared_library(platform::crypto_library_name());
    if (library == nullptr) return std::nullopt;
    CryptoLibrary f{};
    if (platform::find_function(library, "EVP_MD_CTX_new", f.md_ctx_new) &&
        platform::find_function(library, "EVP_MD_CTX_free", f.md_ctx_free) &&
        platform::find_function(library, "EVP_sha256", f.sha256) &&
        platform::find_function(library, "EVP_DigestInit_ex", f.digest_init) &&
        platform::find_function(library, "EVP_DigestUpdate", f.digest_update) &&
        platform::find_function(library, "EVP_DigestFinal_ex", f.digest_final))
        return f;
    return std::nullopt;
}

const CryptoLibrary* crypto_library() {
    static const std::optional<CryptoLibrary> library = open_crypto_library();
    return library ? &*library : nullptr;
}

}  // namespace

void Sha256::FastDeleter::operator()(void* context) const {
    crypto_library()->md_ctx_free(static_cast<EVP_MD_CTX*>(context));
}

// sodium_init() is not needed for hashing: it only picks faster code paths.
Sha256::Sha256() {
    if (const CryptoLibrary* crypto = crypto_library()) {
        std::unique_ptr<void, FastDeleter> context(crypto->md_ctx_new());
        if (context && crypto->digest_init(static_cast<EVP_MD_CTX*>(context.get()),
                                           crypto->sha256(), nullptr) == 1) {
            fast_ = std::move(context);
            return;
        }
    }
    crypto_hash_sha256_init(&state_);
}

// libcrypto's update and final cannot fail for an initialised SHA-256 context.
void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (fast_) {
        crypto_library()->digest_update(static_cast<EVP_MD_CTX*>(fast_.get()), bytes.data(),
                                        bytes.size());
    } else {
        crypto_hash_sha256_update(&state_, bytes.data(), bytes.size());
    }
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    if (fast_) {
        crypto_library()->digest_final(static_cast<EVP_MD_CTX*>(fast_.get()), digest.data(),
                                       nullptr);
    } else {
        crypto_hash_sha256_final(&state_, digest.data());
    }
    return digest;
}

Blake2b512::Blake2b512() {
    crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void Blake2b512::update(std::span<const std::uint8_t> bytes) {
    crypto_generichash_update(&state_, bytes.data(), bytes.size());
}

Blake2b512Digest Blake2b512::finish() {
    Blake2b512Digest digest{};
    crypto_generichash_final(&state_, digest.data(), digest.size());
    return digest;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    return marrowfell::to_hex(bytes);
}

std::optional<Sha256Digest> sha256_from_hex(std::string_view text) {
    Sha256Digest digest{};
    if (!from_hex(text, digest)) return std::nullopt;
    return digest;
}

}  // namespace marrowfell::signing
