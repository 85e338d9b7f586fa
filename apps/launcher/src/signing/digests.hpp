// Hashes computed over bytes as they stream past (a build while it downloads): SHA-256,
// which the manifest names builds by, and BLAKE2b-512, which minisign's prehashed
// signatures cover. libsodium's, behind values that own their state; SHA-256 from
// OpenSSL's libcrypto where it can be opened, since it uses the processor's SHA
// instructions (bench_digests compares the two). Each object is used by one thread at
// a time; finish() may be called once.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace marrowfell::signing {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Blake2b512Digest = std::array<std::uint8_t, 64>;

class Sha256 {
public:
    Sha256();
    void update(std::span<const std::uint8_t> bytes);
    Sha256Digest finish();

    // Which implementation hashes: libcrypto's when it could be opened.
    bool uses_libcrypto() const { return fast_ != nullptr; }

private:
    struct FastDeleter {
        void operator()(void* context) const;
    };
    std::unique_ptr<void, FastDeleter> fast_;  // libcrypto's EVP_MD_CTX, or null
    crypto_hash_sha256_state state_{};         // used when fast_ is null
};

class Blake2b512 {
public:
    Blake2b512();
    void update(std::span<const std::uint8_t> bytes);
    Blake2b512Digest finish();

private:
    crypto_generichash_state state_{};
};

// Lower-case hexadecimal, as manifests write digests.
std::string to_hex(std::span<const std::uint8_t> bytes);
// 64 hexadecimal digits of either case; null for anything else.
std::optional<Sha256Digest> sha256_from_hex(std::string_view text);

}  // namespace marrowfell::signing
