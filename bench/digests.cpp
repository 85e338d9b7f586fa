// Throughput of the build's hashes over 256 MiB, fed in the 256 KiB pieces a download
// hands over: SHA-256 as the launcher computes it (libcrypto's where it can be opened)
// beside libsodium's, and BLAKE2b-512 for prehashed signatures. The download's network
// thread computes these while it receives, so their speed bounds a fast transfer.
//
//   bench_digests
#include "signing/digests.hpp"

#include <sodium.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr std::size_t kBodyBytes = std::size_t{256} << 20;
constexpr std::size_t kPieceBytes = std::size_t{256} << 10;

template <class Update>
double megabytes_per_second(const std::vector<std::uint8_t>& body, Update update) {
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < body.size(); at += kPieceBytes)
            update(&body[at], kPieceBytes);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::max(best, static_cast<double>(body.size()) / 1e6 / took.count());
    }
    return best;
}

}  // namespace

int main() {
    std::vector<std::uint8_t> body(kBodyBytes);
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);

    marrowfell::signing::Sha256 launcher;
    const double launcher_speed =
        megabytes_per_second(body, [&](const std::uint8_t* p, std::size_t n) {
            launcher.update({p, n});
        });
    crypto_hash_sha256_state sodium{};
    crypto_hash_sha256_init(&sodium);
    const double sodium_speed = megabytes_per_second(
        body,
        [&](const std::uint8_t* p, std::size_t n) { crypto_hash_sha256_update(&sodium, p, n); });
    marrowfell::signing::Blake2b512 blake;
    const double blake_speed =
        megabytes_per_second(body, [&](const std::uint8_t* p, std::size_t n) {
            blake.update({p, n});
        });

    std::printf("SHA-256 as the launcher computes it (%s): %.0f MB/s\n",
                launcher.uses_libcrypto() ? "libcrypto" : "libsodium", launcher_speed);
    std::printf("SHA-256 by libsodium:                      %.0f MB/s (%.1f x slower)\n",
                sodium_speed, launcher_speed / sodium_speed);
    std::printf("BLAKE2b-512 by libsodium:                  %.0f MB/s\n", blake_speed);
    std::printf("for a 60 MB build: SHA-256 %.0f ms (libsodium %.0f ms), BLAKE2b %.0f ms\n",
                60e3 / launcher_speed, 60e3 / sodium_speed, 60e3 / blake_speed);
    return 0;
}
