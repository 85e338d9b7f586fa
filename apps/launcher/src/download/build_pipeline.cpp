/*
 * Takes a compressed build in pieces, checks it and decodes it into a staged file, with the
 * working state in one heap object. create() prepares what decoding needs, each piece then passes
 * through check() and stage(), and finish() runs once after the last piece. Without a legacy
 * signature, decoding keeps pace with the arriving bytes; with one, pieces go to the spool and are
 * decoded in finish() once the signature holds. A decoding failure is kept back while a check
 * could still refuse the bytes, so a damaged download is reported as refused.
 */
#include "download/build_pipeline.hpp"

#include <utility>

#include "platform/mapped_file.hpp"
#include "signing/minisign.hpp"

namespace marrowfell::download {
namespace {

namespace fs = std::filesystem;

std::unexpected<PipelineFailure> check_failure(std::string text) {
    return std::unexpected(PipelineFailure{PipelineFailure::Kind::Check, std::move(text)});
}

std::unexpected<PipelineFailure> staging_failure(const Error& error) {
    return std::unexpected(PipelineFailure{PipelineFailure::Kind::Staging, error.message});
}

std::string size_mismatch(std::string detail) {
    return std::string(kBuildCheckFailure) + "size does not match the manifest (" + detail + ")";
}

// The compressed bytes spooled beside the build, for a legacy signature.
fs::path spool_target(const fs::path& build) {
    fs::path spool = build;
    // Appended to the whole name, not swapped for its extension: app.exe gives app.exe.zst, in the
    // same directory.
    spool += ".zst";
    return spool;
}

}  // namespace

// check() writes only the count and the hashes of the compressed bytes; stage() writes only the
// writers, the decoder, the content hash and the kept failure. Both merely read what create() set.
// A field written by both would break their use from two threads.
struct BuildPipeline::State {
    BuildTarget target;
    BuildExpectation expectation;
    // Set together with signature_file; null leaves out both the BLAKE2b hashing and the signature
    // step of finish().
    const signing::ReleaseKey* key = nullptr;
    std::string signature_file;
    bool legacy_signature = false;

    std::uint64_t received = 0;
    signing::Sha256 sha256;
    signing::Blake2b512 blake2b;
    // A patch's earlier build (declared before the decoder, which reads it) and the
    // hash of what the patch decodes to.
    std::optional<platform::MappedFile> earlier_build;
    std::optional<ContentExpectation> content;
    signing::Sha256 content_sha256;
    std::optional<ZstdStreamDecoder> decoder;
    std::optional<platform::StagedWriter> build;
    std::optional<platform::StagedWriter> spool;
    // The first decoding failure: reported only if the checks pass.
    std::optional<Error> decode_failure;

    // A write that fails is the disk's fault, not the bytes': nothing more can be
    // staged, so it ends the transfer now. Bytes that do not decode only end the
    // decoding, and the checks still get every byte.
    Status decode(std::span<const std::uint8_t> bytes) {
        if (decode_failure) return {};
        std::optional<Error> write_failure;
        // feed() returns one status for bad input and for a failing sink, so the sink notes its
        // own error on the side to tell the two apart.
        const Status fed = decoder->feed(bytes, [&](auto out) {
            if (content) content_sha256.update(out);
            Status written = build->append(out);
            if (!written) write_failure = written.error();
            return written;
        });
        if (write_failure) return std::unexpected(*write_failure);
        if (!fed) decode_failure = fed.error();
        return {};
    }
};

BuildPipeline::BuildPipeline(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is complete, because unique_ptr needs that to delete it. A moved-from
// pipeline has no state, so it may only be assigned to or destroyed.
BuildPipeline::BuildPipeline(BuildPipeline&&) noexcept = default;
BuildPipeline& BuildPipeline::operator=(BuildPipeline&&) noexcept = default;
BuildPipeline::~BuildPipeline() = default;

std::expected<BuildPipeline, PipelineFailure> BuildPipeline::create(
    const BuildTarget& target, const BuildExpectation& expectation, const SignatureCheck* check,
    const PatchBase* patch) {
    auto state = std::make_unique<State>();
    state->target = target;
    state->expectation = expectation;
    if (check != nullptr && check->signature_file) {
        state->key = check->key;
        state->signature_file = *check->signature_file;
        const Result<signing::SignatureFile> parsed =
            signing::SignatureFile::parse(state->signature_file);
        // A signature file that does not parse counts as not legacy: the bytes are decoded as they
        // come, and verify_prehashed() gets the text in finish().
        state->legacy_signature =
            parsed && parsed->algorithm == signing::SignatureAlgorithm::Legacy;
    }
    std::uint64_t max_bytes = target.max_build_bytes;
    std::optional<DecoderPrefix> prefix;
    if (patch != nullptr) {
        if (patch->content.size > target.max_build_bytes)
            return check_failure(std::string(kBuildCheckFailure) +
                                 "the patched build would pass the largest build accepted");
        Result<platform::MappedFile> earlier = platform::MappedFile::open(patch->earlier_build);
        if (!earlier) return staging_failure(earlier.error());
        state->earlier_build.emplace(std::move(*earlier));
        state->content = patch->content;
        max_bytes = patch->content.size;
        // The bytes are taken only after the mapping has moved into the state, which keeps its
        // heap address when the pipeline itself moves.
        prefix = DecoderPrefix{state->earlier_build->bytes(), patch->content.size};
    }
    Result<ZstdStreamDecoder> decoder =
        ZstdStreamDecoder::create(max_bytes, prefix ? &*prefix : nullptr);
    if (!decoder) return staging_failure(decoder.error());
    state->decoder.emplace(std::move(*decoder));
    Result<platform::StagedWriter> build =
        platform::StagedWriter::create(target.path, platform::kExecutableMode);
    if (!build) return staging_failure(build.error());
    state->build.emplace(std::move(*build));
    if (state->legacy_signature) {
        Result<platform::StagedWriter> spool = platform::StagedWriter::create(
            spool_target(target.path), fs::perms::owner_read | fs::perms::owner_write);
        if (!spool) return staging_failure(spool.error());
        state->spool.emplace(std::move(*spool));
    }
    return BuildPipeline(std::move(state));
}

std::uint64_t BuildPipeline::received() const {
    return state_->received;
}

std::expected<void, PipelineFailure> BuildPipeline::take(std::span<const std::uint8_t> bytes) {
    if (auto checked = check(bytes); !checked) return checked;
    return stage(bytes);
}

std::expected<void, PipelineFailure> BuildPipeline::check(std::span<const std::uint8_t> bytes) {
    State& s = *state_;
    // Accepted pieces never bring the count past the declared size, so the subtraction cannot
    // wrap. With 100 declared and 90 received, 10 more pass and 11 fail, before being counted or
    // hashed.
    if (s.expectation.size && bytes.size() > *s.expectation.size - s.received) {
        return check_failure(
            size_mismatch("more than " + std::to_string(*s.expectation.size) + " bytes"));
    }
    s.received += bytes.size();
    if (s.expectation.sha256) s.sha256.update(bytes);
    if (s.key != nullptr && !s.legacy_signature) s.blake2b.update(bytes);
    return {};
}

std::expected<void, PipelineFailure> BuildPipeline::stage(std::span<const std::uint8_t> bytes) {
    State& s = *state_;
    if (s.spool) {
        if (Status spooled = s.spool->append(bytes); !spooled)
            return staging_failure(spooled.error());
        return {};
    }
    if (Status decoded = s.decode(bytes); !decoded) return staging_failure(decoded.error());
    // Bytes that do not decode are read on only so that a check can refuse them first;
    // without any check there is nothing to wait for, and a body without end ends here.
    const bool checked = s.key != nullptr || s.expectation.size || s.expectation.sha256;
    if (s.decode_failure && !checked) return staging_failure(*s.decode_failure);
    return {};
}

std::expected<platform::StagedFile, PipelineFailure> BuildPipeline::finish() {
    State& s = *state_;
    // check() has already refused any excess, so only a short download fails here, such as 90 of
    // 100 bytes.
    if (s.expectation.size && s.received != *s.expectation.size) {
        return check_failure(size_mismatch(std::to_string(s.received) + " of " +
                                           std::to_string(*s.expectation.size) + " bytes"));
    }
    if (s.expectation.sha256 && s.sha256.finish() != *s.expectation.sha256)
        return check_failure(std::string(kBuildCheckFailure) +
                             "SHA-256 does not match the manifest");

    if (s.spool) {
        // Checked whole from the disk, then decoded from there.
        Result<platform::StagedFile> spooled = s.spool->finish();
        s.spool.reset();
        if (!spooled) return staging_failure(spooled.error());
        // mapped is declared after spooled, so it is destroyed first and the mapping is gone
        // before the object that stands for the file.
        Result<platform::MappedFile> mapped = platform::MappedFile::open(spooled->temp_path());
        if (!mapped) return staging_failure(mapped.error());
        const Result<std::string> verified = s.key->verify(mapped->bytes(), s.signature_file);
        if (!verified)
            return check_failure(std::string(kSignatureFailure) + verified.error().message);
        // Nothing of a legacy build is decoded before its signature holds. The result here tells
        // only of failed writes; bytes that did not decode are caught below.
        if (Status decoded = s.decode(mapped->bytes()); !decoded)
            return staging_failure(decoded.error());
    } else if (s.key != nullptr) {
        const signing::Blake2b512Digest digest = s.blake2b.finish();
        const Result<std::string> verified = s.key->verify_prehashed(digest, s.signature_file);
        if (!verified)
            return check_failure(std::string(kSignatureFailure) + verified.error().message);
    }

    if (s.decode_failure) return staging_failure(*s.decode_failure);
    // A stream cut inside a frame raises no error while being fed; when no declared size or hash
    // gave it away, it first shows here.
    if (Status complete = s.decoder->finish(); !complete) return staging_failure(complete.error());
    if (s.content) {
        // The decoder's ceiling is the declared size, so output that is too long has already
        // failed in feed() and only a short one gets here: of 1000 declared, 1001 stop there and
        // 999 fail this test.
        if (s.decoder->produced() != s.content->size)
            return check_failure(size_mismatch("the patched build has " +
                                               std::to_string(s.decoder->produced()) + " of " +
                                               std::to_string(s.content->size) + " bytes"));
        if (s.content_sha256.finish() != s.content->sha256)
            return check_failure(std::string(kBuildCheckFailure) +
                                 "the patched build's SHA-256 does not match the manifest");
    }
    Result<platform::StagedFile> staged = s.build->finish();
    s.build.reset();
    if (!staged) return staging_failure(staged.error());
    return std::move(*staged);
}

}  // namespace marrowfell::download
