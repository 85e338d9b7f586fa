// Signing published files with Debian's `minisign` tool, for launchers built with a
// release key. The secret key never passes through this program: minisign reads it,
// and when it has a password minisign asks for it on the terminal itself.
// Plain functions; the calling thread waits for minisign.
#pragma once

#include <filesystem>
#include <span>

#include "common/error.hpp"

namespace marrowfell::release {

// minisign's own default: HOME/.minisign/minisign.key.
std::filesystem::path default_secret_key(const std::filesystem::path& home);

// Fails with "Cannot read signing key FILE: <reason>" unless `secret_key` is a regular
// file this process can open: checked before anything is compressed or written.
Status check_secret_key(const std::filesystem::path& secret_key);

// Runs `minisign -S -s SECRET_KEY -m FILE...` once for all the files, so a password is
// asked for once; each FILE gets FILE.minisig beside it, with minisign's trusted
// comment "timestamp:<seconds>\tfile:<name>\thashed". Standard input, output and error
// are the tool's own. Fails with "Cannot run minisign: <reason>" or "minisign failed
// (exit status N)".
Status sign_files(const std::filesystem::path& secret_key,
                  std::span<const std::filesystem::path> files);

}  // namespace marrowfell::release
