// The compressed bytes of one build received so far, kept beside the build's place so
// that a transfer that breaks resumes where it stopped: within the run, on Retry, or at
// the next start while the manifest still names the same build.
//
// Files, in the target's folder, named after the target and the build's SHA-256 (so a
// partial file can only ever be resumed into the build the manifest names, and one
// the manifest no longer names is recognised as a leftover):
//   .<target>.part-<sha256 hex>            the bytes, in order, as received
//   .<target>.part-<sha256 hex>.validator  the ETag (else Last-Modified) of the response
//                                          they came from, for If-Range; staged whole
// Only the launcher that holds the install folder's lock writes or removes them.
// Move-only, one owner, one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/byte_sink.hpp"
#include "common/error.hpp"
#include "platform/unique_fd.hpp"
#include "signing/digests.hpp"

namespace marrowfell::download {

class PartialDownload {
public:
    // Opens the partial file of this build, making an empty one when there is none.
    // Fails with the operating system's message.
    static Result<PartialDownload> open(const std::filesystem::path& target,
                                        const signing::Sha256Digest& sha256);

    std::uint64_t size() const { return size_; }
    // Empty when the kept bytes cannot be vouched for by a validator: they are then
    // resumed without If-Range, and the build's SHA-256 decides.
    const std::string& validator() const { return validator_; }

    Status append(std::span<const std::uint8_t> bytes);
    // Keeps the validator of the response now being appended.
    Status set_validator(std::string_view validator);
    // Starts again from nothing (the server sent the whole build, or refused the range).
    Status clear();
    // Hands the kept bytes, from the first, to `sink` in pieces.
    Status replay(const ByteSink& sink) const;
    // Removes both files (the build was installed, or failed its checks).
    void remove();

    const std::filesystem::path& path() const { return path_; }

private:
    PartialDownload(platform::UniqueFd fd, std::filesystem::path path, std::uint64_t size,
                    std::string validator);
    std::filesystem::path validator_path() const;

    platform::UniqueFd fd_;
    std::filesystem::path path_;
    std::uint64_t size_ = 0;
    std::string validator_;
};

// True when `name` is the name of a partial file (or its validator) of `target_name`,
// whatever its build; `sha256_hex` receives the build's digest as written.
bool is_partial_name_for(std::string_view name, std::string_view target_name,
                         std::string_view* sha256_hex = nullptr);

// Removes the partial files in `folder` of the targets `target_names` whose build is not
// `keep` (lower-case hex; empty keeps none). For the holder of the folder's lock.
void remove_partial_downloads(const std::filesystem::path& folder,
                              std::span<const std::string> target_names,
                              std::span<const std::string> keep);

}  // namespace marrowfell::download
