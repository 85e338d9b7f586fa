// The way of one build from the network to a staged file beside its place: its
// compressed bytes, piece by piece as they arrive, are counted against the size the
// manifest declares, hashed (SHA-256 for the manifest, BLAKE2b-512 for a prehashed
// signature) and decoded straight into the staged file. Nothing the size of the build
// is held in memory. When the bytes end, the checks decide: only a build that passed
// every one of them is handed on, flushed and ready to be renamed into place; any
// failure removes what was staged.
//
// A legacy signature ("Ed") covers the compressed bytes themselves, so they are spooled
// to a staged file, checked from there once complete, and only then decoded.
//
// Owned by one transfer on one worker thread; not shared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/error.hpp"
#include "download/decompress.hpp"
#include "download/download_types.hpp"
#include "platform/staged_file.hpp"
#include "signing/digests.hpp"
#include "signing/release_key.hpp"

namespace marrowfell::download {

// Where a build goes: staged beside `path`, renamed there by installation.
struct BuildTarget {
    std::filesystem::path path;
    std::uint64_t max_build_bytes = 0;  // decoded bytes, at most
};

// A patch's earlier build and what decoding it against that build must produce: the
// declared size (decoding stops past it) and SHA-256. The earlier build is mapped
// read-only for as long as the pipeline lives.
struct PatchBase {
    std::filesystem::path earlier_build;
    ContentExpectation content;
};

// What a payload must pass before it is handed on: a signature by the release key.
// `key` must outlive the transfer.
struct SignatureCheck {
    const signing::ReleaseKey* key;
    Result<std::string> signature_file;  // as fetched, or why it could not be
};

// The failure texts of the checks: "Signature check failed: <reason>" as before, and
// for the manifest's values "Build check failed: size does not match the manifest
// (...)" or "Build check failed: SHA-256 does not match the manifest".
inline constexpr std::string_view kSignatureFailure = "Signature check failed: ";
inline constexpr std::string_view kBuildCheckFailure = "Build check failed: ";

// Why a pipeline failed: the checks' verdict on the bytes, or the staging of the build
// (its decoding or its file), which the owner reports in the installation's words.
struct PipelineFailure {
    enum class Kind { Check, Staging } kind;
    std::string message;
};

class BuildPipeline {
public:
    // `check`, when given, has its signature file (the caller fails earlier without).
    // With `patch`, the bytes are a patch decoded against its earlier build, and the
    // decoded build is checked against its declared content ("Build check failed: ...").
    // Fails (Staging) when the staged file cannot be made or the earlier build cannot
    // be read, and (Check) when the declared content lies past the build ceiling.
    static std::expected<BuildPipeline, PipelineFailure> create(const BuildTarget& target,
                                                                const BuildExpectation& expectation,
                                                                const SignatureCheck* check,
                                                                const PatchBase* patch = nullptr);

    BuildPipeline(BuildPipeline&&) noexcept;
    BuildPipeline& operator=(BuildPipeline&&) noexcept;
    ~BuildPipeline();

    // The next bytes of the compressed build: check() then stage(). Fails at once when
    // they pass the declared size or cannot be staged; bytes that do not decode are still
    // counted and hashed when the build has a check, so that a build the checks refuse is
    // reported as refused, and fail at once when it has none.
    std::expected<void, PipelineFailure> take(std::span<const std::uint8_t> bytes);
    // The two halves of take(), which use separate state: one thread may check while
    // another stages, each in the bytes' order (PipelineThread does).
    std::expected<void, PipelineFailure> check(std::span<const std::uint8_t> bytes);
    std::expected<void, PipelineFailure> stage(std::span<const std::uint8_t> bytes);
    std::uint64_t received() const;

    // After the last bytes: the checks decide, then the decoding; on success the whole
    // build is staged and flushed.
    std::expected<platform::StagedFile, PipelineFailure> finish();

private:
    struct State;
    explicit BuildPipeline(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace marrowfell::download
