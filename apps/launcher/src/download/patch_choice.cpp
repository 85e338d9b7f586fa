/*
 * Picks a patch by hashing the file installed at the request's target and looking for an offer
 * whose starting digest is equal. Every obstacle on the way, from an unreadable file to no
 * matching offer, ends in an empty result rather than an error.
 */
#include "download/patch_choice.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"
#include "signing/digests.hpp"

namespace marrowfell::download {
namespace {

// Large enough that the hash, not the reads, sets the pace (bench_patch prints the
// cost of hashing the installed build).
constexpr std::size_t kReadBytes = std::size_t{1} << 20;

}  // namespace

Result<Sha256Digest> sha256_of_file(const std::filesystem::path& path) {
    const auto cannot = [&](int error) {
        return fail("Cannot read " + path.string() + ": " + platform::os_message(error));
    };
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return cannot(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return cannot(errno);
    // fstat() succeeded, so errno says nothing here and EINVAL supplies the message.
    if (!S_ISREG(info.st_mode)) return cannot(EINVAL);
    // Left uninitialised, since only the n bytes that read() filled are hashed.
    const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(kReadBytes);
    signing::Sha256 hash;
    for (;;) {
        const ssize_t n = ::read(fd.get(), piece.get(), kReadBytes);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return cannot(errno);
        if (n == 0) break;
        hash.update({piece.get(), static_cast<std::size_t>(n)});
    }
    return hash.finish();
}

// The result points into the storage behind offers and must not outlive it.
const DeltaOffer* find_patch(std::span<const DeltaOffer> offers, const Sha256Digest& installed) {
    for (const DeltaOffer& offer : offers) {
        if (offer.from_sha256 == installed) return &offer;
    }
    return nullptr;
}

std::optional<DeltaOffer> choose_patch(const DownloadRequest& request) {
    // Tested before hashing, so a request that cannot use a patch does not cost a read of the
    // whole installed build.
    if (request.deltas.empty() || !request.content) return std::nullopt;
    const Result<Sha256Digest> installed = sha256_of_file(request.target);
    if (!installed) return std::nullopt;
    const DeltaOffer* offer = find_patch(request.deltas, *installed);
    if (offer == nullptr) return std::nullopt;
    // Returned as a copy, so the choice does not depend on the request staying alive.
    return *offer;
}

}  // namespace marrowfell::download
