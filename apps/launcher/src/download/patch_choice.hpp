// Which of the patches a manifest offers fits the build installed now: the one made
// from a build with the installed file's SHA-256. Keyed by the file's bytes rather
// than a version, so a build changed on disk simply gets none and is replaced whole.
// Pure apart from sha256_of_file, which reads the file; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <span>

#include "common/error.hpp"
#include "download/download_types.hpp"

namespace marrowfell::download {

// The SHA-256 of the file at `path`, read in pieces (nothing the file's size is held).
// Fails with the operating system's message, also for anything but a regular file.
Result<Sha256Digest> sha256_of_file(const std::filesystem::path& path);

// The first offer made from `installed`; none when no offer is.
const DeltaOffer* find_patch(std::span<const DeltaOffer> offers, const Sha256Digest& installed);

// The patch to try for `request`: none without offers or a declared content, when
// nothing is installed at its target, or when no offer was made from what is.
std::optional<DeltaOffer> choose_patch(const DownloadRequest& request);

}  // namespace marrowfell::download
