// A throwaway minisign key pair made by the real `minisign` tool (no password), and
// signatures made with it, for tests of what the launcher accepts. Owns its temporary
// folder. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "support/temp_dir.hpp"

namespace marrowfell::testing {

class MinisignKey {
public:
    MinisignKey();  // minisign -G -W

    // The second line of the .pub file (RW...): the launcher's build setting.
    const std::string& public_line() const { return public_line_; }
    const std::filesystem::path& public_file() const { return public_file_; }
    const std::filesystem::path& secret_file() const { return secret_file_; }

    // minisign -S over `file` (with -l for the legacy form, with -t when a trusted
    // comment is given; minisign's own "timestamp:N\tfile:NAME..." otherwise). Returns
    // the signature file's text; FILE.minisig stays beside the file.
    std::string sign_file(const std::filesystem::path& file, bool legacy = false,
                          std::string_view trusted_comment = {}) const;
    // The same for bytes, written to a file of this key's folder first.
    std::string sign(std::string_view bytes, bool legacy = false,
                     std::string_view trusted_comment = {}) const;

private:
    TempDir folder_;
    std::filesystem::path public_file_;
    std::filesystem::path secret_file_;
    std::string public_line_;
};

// A fixture whose suite shares two keys: the release key and another one, whose
// signatures must be refused. Made once per suite, since each is a run of the real tool.
class TwoMinisignKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        key_ = std::make_unique<MinisignKey>();
        other_key_ = std::make_unique<MinisignKey>();
    }
    static void TearDownTestSuite() {
        key_.reset();
        other_key_.reset();
    }
    static const MinisignKey& key() { return *key_; }
    static const MinisignKey& other_key() { return *other_key_; }

    static inline std::unique_ptr<MinisignKey> key_;
    static inline std::unique_ptr<MinisignKey> other_key_;
};

}  // namespace marrowfell::testing
