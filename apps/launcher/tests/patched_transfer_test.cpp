// Builds updated through a patch from the installed build, against a loopback HTTPS
// server: the patch when it fits and is sound, the whole build in the same batch, without
// an error, whenever anything about the patch fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/download_manager.hpp"
#include "download/patch_choice.hpp"
#include "signing/digests.hpp"
#include "support/download_batch.hpp"
#include "support/loopback_cdn.hpp"
#include "support/minisign_key.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_fixture.hpp"
#include "support/zstd_payload.hpp"

namespace marrowfell::download {
namespace {

constexpr std::uint64_t kCeiling = std::uint64_t{8} << 20;

// Content that does not compress: the whole build is about as large as the client,
// while a patch between two close clients is small.
std::string noise(std::size_t size, std::uint64_t seed) {
    std::string text(size, '\0');
    for (char& c : text) c = static_cast<char>((seed = seed * 6364136223846793005ULL + 1) >> 56);
    return text;
}

Sha256Digest sha256_of(std::string_view bytes) {
    signing::Sha256 hash;
    hash.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return hash.finish();
}

struct Outcome {
    std::vector<std::string> errors;
    std::optional<std::string> installed;
    std::optional<std::uint64_t> first_total;  // the size the item showed first
};

class PatchedTransfers : public testing::TwoMinisignKeys {
protected:
    PatchedTransfers() {
        testing::write_file(target, earlier);
        files.put("build.zst", build);
        files.put("build.zst.minisig", key().sign(build));
    }

    // A request for the build, offering `offered` from the installed client under the name
    // "patch.zst" (its size and SHA-256 as served).
    DownloadRequest request(const std::string& offered) const {
        DownloadRequest r;
        r.name = "Marrowfell Client";
        r.url = files.url("build.zst");
        r.target = target;
        r.expected = {build.size(), sha256_of(build)};
        r.content = ContentExpectation{later.size(), sha256_of(later)};
        r.deltas.push_back({sha256_of(earlier), files.url("patch.zst"),
                            BuildExpectation{offered.size(), sha256_of(offered)}});
        return r;
    }

    Outcome run(DownloadRequest r, const signing::ReleaseKey& release_key = {}) {
        const auto runtime = runtime::Runtime::create(2);
        if (!runtime) throw std::runtime_error(runtime.error().message);
        std::vector<DownloadRequest> requests;
        requests.push_back(std::move(r));
        DownloadManager manager =
            DownloadManager::start(*runtime, std::move(requests),
                                   BatchSettings{testing::trusting_test_authority(), release_key,
                                                 kCeiling, RetryPolicy{}});
        Outcome outcome;
        for (DownloadMessage& next : testing::collect_batch(manager)) {
            if (auto* total = std::get_if<message::TotalSize>(&next)) {
                if (!outcome.first_total) outcome.first_total = total->total_bytes;
            } else if (auto* error = std::get_if<message::Error>(&next)) {
                outcome.errors.push_back(error->message);
            } else if (auto* done = std::get_if<message::Completed>(&next)) {
                outcome.installed = testing::read_file(done->build.temp_path());
            }
        }
        return outcome;
    }

    signing::ReleaseKey release_key() const {
        return signing::ReleaseKey::from_setting(key().public_line());
    }

    testing::TempDir folder;
    const std::filesystem::path target = folder / "client";
    const std::string earlier = noise(1 << 20, 1);
    // The next client: the earlier one with a stretch changed and a little added.
    const std::string later = [this] {
        std::string next = earlier;
        next.replace(300'000, 4096, noise(4096, 2));
        return next + noise(20'000, 3);
    }();
    const std::string build = testing::zstd_frame(later);
    const std::string patch = testing::zstd_patch(earlier, later);
    testing::LoopbackCdn files;
};

TEST_F(PatchedTransfers, APatchThatFitsIsAllThatMoves) {
    ASSERT_LT(patch.size(), build.size() / 10);
    files.put("patch.zst", patch);
    const Outcome outcome = run(request(patch));
    EXPECT_TRUE(outcome.errors.empty()) << outcome.errors.front();
    ASSERT_TRUE(outcome.installed);
    EXPECT_TRUE(*outcome.installed == later);
    EXPECT_EQ(files.gets(), std::vector<std::string>{"patch.zst"});
    EXPECT_EQ(outcome.first_total, patch.size());  // the item shows the patch's size

    // Signed releases: the patch carries its own signature.
    files.put("patch.zst.minisig", key().sign(patch));
    const Outcome signed_outcome = run(request(patch), release_key());
    EXPECT_TRUE(signed_outcome.errors.empty()) << signed_outcome.errors.front();
    ASSERT_TRUE(signed_outcome.installed);
    EXPECT_TRUE(*signed_outcome.installed == later);
    EXPECT_EQ(files.gets(), (std::vector<std::string>{"patch.zst", "patch.zst"}));
}

// Whatever goes wrong with the patch, the whole build follows in the same batch and the
// user sees no error.
TEST_F(PatchedTransfers, AnyFailureOfThePatchBringsTheWholeBuild) {
    std::string flipped = patch;
    flipped[flipped.size() / 2] ^= 0x40;
    const std::string other_later = later + "x";
    const std::string to_other = testing::zstd_patch(earlier, other_later);
    const struct {
        const char* name;
        std::optional<std::string> served;  // none: 404
        std::string declared;               // the bytes the manifest's size and hash describe
        std::string signature;              // for the signed rows
        bool signed_release;
        std::optional<std::uint64_t> content_size;  // the manifest's, when it lies
        bool patch_fetched;
    } rows[] = {
        {"missing (404)", std::nullopt, patch, "", false, {}, true},
        {"differs from its hash", flipped, patch, "", false, {}, true},
        {"hash matches but does not decode", flipped, flipped, "", false, {}, true},
        {"decodes to another build", to_other, to_other, "", false, {}, true},
        {"signed by another key", patch, patch, other_key().sign(patch), true, {}, true},
        {"without a signature", patch, patch, "", true, {}, false},
        {"decodes past the declared size", patch, patch, "", false, later.size() - 1, true},
        {"declared past the build ceiling", patch, patch, "", false, kCeiling + 1, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::LoopbackCdn fresh;  // a server per row, so that its request log is the row's alone
        if (row.served) fresh.put("patch.zst", *row.served);
        fresh.put("build.zst", build);
        fresh.put("build.zst.minisig", key().sign(build));
        if (!row.signature.empty()) fresh.put("patch.zst.minisig", row.signature);

        DownloadRequest r = request(row.declared);
        r.url = fresh.url("build.zst");
        r.deltas.front().url = fresh.url("patch.zst");
        if (row.content_size) r.content->size = *row.content_size;
        const Outcome outcome =
            run(std::move(r), row.signed_release ? release_key() : signing::ReleaseKey{});
        EXPECT_TRUE(outcome.errors.empty()) << outcome.errors.front();
        ASSERT_TRUE(outcome.installed);
        EXPECT_TRUE(*outcome.installed == later);
        const std::vector<std::string> both{"patch.zst", "build.zst"};
        const std::vector<std::string> build_only{"build.zst"};
        EXPECT_EQ(fresh.gets(), row.patch_fetched ? both : build_only);
    }
}

TEST_F(PatchedTransfers, NoPatchForAClientChangedOnDiskOrWithoutDeclaredContent) {
    files.put("patch.zst", patch);
    testing::write_file(target, earlier + "local change");
    Outcome outcome = run(request(patch));
    EXPECT_TRUE(outcome.errors.empty()) << outcome.errors.front();
    ASSERT_TRUE(outcome.installed);
    EXPECT_TRUE(*outcome.installed == later);
    EXPECT_EQ(files.gets(), std::vector<std::string>{"build.zst"});

    testing::write_file(target, earlier);
    DownloadRequest undeclared = request(patch);
    undeclared.content.reset();
    outcome = run(std::move(undeclared));
    ASSERT_TRUE(outcome.installed);
    EXPECT_EQ(files.gets(), (std::vector<std::string>{"build.zst", "build.zst"}));

    // Nothing installed at all: the first install takes the whole build.
    std::filesystem::remove(target);
    EXPECT_FALSE(choose_patch(request(patch)).has_value());
    std::filesystem::create_directory(target);
    EXPECT_FALSE(choose_patch(request(patch)).has_value());
}

// A patch whose output is a broken build is still the whole build's failure only when
// the whole build fails too: then the item ends with the build's own error.
TEST_F(PatchedTransfers, OnlyTheWholeBuildsFailureIsShown) {
    files.put("patch.zst", "not a patch");
    files.put("build.zst", "not a build either");
    DownloadRequest r = request("not a patch");
    r.expected = {};
    const Outcome outcome = run(std::move(r));
    EXPECT_FALSE(outcome.installed);
    EXPECT_EQ(outcome.errors,
              std::vector<std::string>{"Failed to install client: Failed to decompress zstd data"});
    EXPECT_EQ(files.gets(), (std::vector<std::string>{"patch.zst", "build.zst"}));
}

}  // namespace
}  // namespace marrowfell::download
