/*
 * Stages the bytes first and commits them second, so the target is replaced only after a complete
 * write; the text overload forwards to the byte one.
 */
#include "platform/atomic_write.hpp"

#include "platform/staged_file.hpp"

namespace marrowfell::platform {

Status write_file_atomically(const std::filesystem::path& target,
                             std::span<const std::uint8_t> bytes, std::filesystem::perms mode) {
    Result<StagedFile> staged = StagedFile::write(target, bytes, mode);
    if (!staged) return std::unexpected(staged.error());
    return staged->commit();
}

Status write_file_atomically(const std::filesystem::path& target, std::string_view text,
                             std::filesystem::perms mode) {
    // The length is passed explicitly, so zero bytes inside the text are written too.
    return write_file_atomically(
        target, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, mode);
}

}  // namespace marrowfell::platform
