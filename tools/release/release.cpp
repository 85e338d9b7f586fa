/*
 * Turns command-line arguments into options and publishes the builds they name: each is read
 * whole, compressed, hashed, written below the output folder and listed in a JSON manifest.
 * parse_arguments checks the form of the command line; publish calls validate before it touches a
 * file. The client comes first, then its patches, which are measured against it, then the launcher
 * and last the manifest, so a failure on the way leaves the previous manifest in place. The steps
 * fill one PublishedRelease, which manifest_json and upload_order read. Errors are returned, and
 * the first one ends the run.
 */
#include "release.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "common/rfc3339.hpp"
#include "json/string_escape.hpp"
#include "minisign_signer.hpp"
#include "platform/atomic_write.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"
#include "signing/digests.hpp"

namespace marrowfell::release {
namespace {

namespace fs = std::filesystem;

// The key also becomes the payload's file name. The same list is typed out in usage_text and in
// validate's message, so a new key has to be added in all three places.
constexpr std::array<std::string_view, 6> platform_keys = {
    "windows-x64", "windows-arm64", "macos-arm64", "macos-x64", "linux-x64", "linux-arm64"};

// Mode 0644, given to builds, patches and the manifest. The signature files are made by minisign
// and do not get their mode from here.
constexpr auto payload_mode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// Lets a unique_ptr own the context, so the early returns after a refused setting or a failed
// compression free it too.
struct CCtxDeleter {
    void operator()(ZSTD_CCtx* context) const noexcept { ZSTD_freeCCtx(context); }
};
using CompressionContext = std::unique_ptr<ZSTD_CCtx, CCtxDeleter>;

// Zstandard returns sizes and errors in the same size_t, and only ZSTD_isError tells them apart.
// `what` completes the sentence after "Cannot", as in "Cannot compress: ...".
Status zstd_status(std::size_t code, std::string_view what) {
    if (!ZSTD_isError(code)) return {};
    return fail("Cannot " + std::string(what) + ": " + ZSTD_getErrorName(code));
}

struct ZstdSetting {
    ZSTD_cParameter parameter;
    int value;
    std::string_view what;  // "set the compression level": for the error message
};

// Sets the parameters in order and stops at the first one refused, for example worker threads in a
// library built without them. The context is then only partly configured; both callers give it up
// on failure.
Status apply(ZSTD_CCtx* context, std::span<const ZstdSetting> settings) {
    for (const ZstdSetting& setting : settings) {
        if (auto ok = zstd_status(ZSTD_CCtx_setParameter(context, setting.parameter, setting.value),
                                  setting.what);
            !ok) {
            return ok;
        }
    }
    return {};
}

// One call with the whole input: the frame header then records the content size,
// which lets the launcher size its output buffer once.
Result<std::vector<std::uint8_t>> compress_whole(ZSTD_CCtx* context,
                                                 std::span<const std::uint8_t> data) {
    // The bound is the worst case for input of this length, including data that does not compress
    // and comes out slightly larger, so the single call below cannot run out of room.
    std::vector<std::uint8_t> out(ZSTD_compressBound(data.size()));
    const std::size_t written =
        ZSTD_compress2(context, out.data(), out.size(), data.data(), data.size());
    if (auto ok = zstd_status(written, "compress"); !ok) return std::unexpected(ok.error());
    out.resize(written);
    // The bound is about as large as the input, while a patch may be a small part of it, so the
    // spare memory is offered back.
    out.shrink_to_fit();
    return out;
}

// --- command line -----------------------------------------------------------

struct OptionValues {
    // Optional, to tell an option that was not given from one given empty: "--sign-key=" counts as
    // given, both for the check for repeats and for the rule that it goes with --sign.
    std::optional<std::string> out, base_url, platform, client, client_version, launcher,
        launcher_version, updated, sign_key, expires, rollout, phase_hours;
    bool sign = false;
    bool critical = false;
    // The one option that may be repeated, so it is a list and has no slot below.
    std::vector<std::string> delta_from;

    // Finds where an option's value is kept, so that parse_arguments can test it for a repeat and
    // fill it through the same pointer. Null means either an unknown name or --delta-from, which
    // the caller tells apart.
    std::optional<std::string>* slot(std::string_view name) {
        if (name == "--out") return &out;
        if (name == "--base-url") return &base_url;
        if (name == "--platform") return &platform;
        if (name == "--client") return &client;
        if (name == "--client-version") return &client_version;
        if (name == "--launcher") return &launcher;
        if (name == "--launcher-version") return &launcher_version;
        if (name == "--updated") return &updated;
        if (name == "--sign-key") return &sign_key;
        if (name == "--expires") return &expires;
        if (name == "--rollout") return &rollout;
        if (name == "--phase-hours") return &phase_hours;
        return nullptr;
    }

    // The options without a value. Null means the name is not one of them, and the caller then
    // tries slot.
    bool* flag(std::string_view name) {
        if (name == "--sign") return &sign;
        if (name == "--critical") return &critical;
        return nullptr;
    }
};

// Tests presence only. "--out=" passes here with an empty value, and it is validate that refuses
// the empty folder.
Status require(const std::optional<std::string>& value, std::string_view name) {
    if (value) return {};
    return fail("missing required option " + std::string(name));
}

// The value of the option at args[i], from "--name=value" or the next argument (then
// consumed).
Result<std::string> option_value(std::span<const std::string_view> args, std::size_t& i) {
    const std::string_view arg = args[i];
    const std::size_t equals = arg.find('=');
    // Splits at the first equals sign, so the value may hold more of them: "--client=a=b" gives
    // "a=b". Nothing after the sign gives an empty value, not an error.
    if (equals != std::string_view::npos) return std::string(arg.substr(equals + 1));
    // Moves the caller's index on, so the value is not parsed again as an option. It is taken as
    // it stands, even when it starts with dashes: "--out --sign" names a folder "--sign".
    if (i + 1 < args.size()) return std::string(args[++i]);
    return fail("option " + std::string(arg) + " needs a value");
}

// Decimal digits only, within 32 bits: a sign, a fraction or a space is refused rather
// than read as something the publisher did not mean.
std::optional<std::uint32_t> whole_number(std::string_view text) {
    const bool digits_only = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // All three tests must pass: digits only, no overflow, and the whole text used. 4294967295 is
    // accepted and 4294967296 is out of range; "007" reads as 7 and empty text is refused.
    if (!digits_only || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A whole number of days above zero, digits only.
Result<std::uint32_t> parse_days(std::string_view text) {
    const std::optional<std::uint32_t> days = whole_number(text);
    // Zero days would put the expiry at the very moment of --updated.
    if (!days || *days == 0) {
        return fail("--expires takes a positive whole number of days, not \"" + std::string(text) +
                    "\"");
    }
    return *days;
}

// Has three outcomes: an error, success with no plan when --rollout is absent, and a plan. The
// hours mean nothing without a percentage, so they are refused alone instead of being ignored.
Result<std::optional<RolloutPlan>> parse_rollout(const OptionValues& values) {
    if (!values.rollout) {
        if (values.phase_hours) return fail("--phase-hours needs --rollout");
        return std::optional<RolloutPlan>();
    }
    const std::optional<std::uint32_t> percent = whole_number(*values.rollout);
    // Both ends are allowed: 0 offers the build to no share of the installations and 100 to all of
    // them. Text that is not a whole number, such as "12.5", gets the same message as 101.
    if (!percent || *percent > 100) {
        return fail("--rollout takes a whole percentage from 0 to 100, not \"" + *values.rollout +
                    "\"");
    }
    // Without hours the plan holds the percentage alone, and append_rollout then writes neither
    // "start" nor "hours".
    RolloutPlan plan{.percent = *percent, .phase_hours = std::nullopt};
    if (values.phase_hours) {
        const std::optional<std::uint32_t> hours = whole_number(*values.phase_hours);
        if (!hours || *hours == 0) {
            return fail("--phase-hours takes a positive whole number of hours, not \"" +
                        *values.phase_hours + "\"");
        }
        plan.phase_hours = *hours;
    }
    return plan;
}

// --- files ------------------------------------------------------------------

Result<std::vector<std::uint8_t>> read_build(const fs::path& path, std::string_view component) {
    const auto cannot = [&](std::string reason) {
        return fail("Cannot read " + std::string(component) + " file " + path.string() + ": " +
                    reason);
    };
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return cannot(platform::os_message(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return cannot(platform::os_message(errno));
    // A folder can be opened for reading too, so it has to be turned away here. For a regular file
    // st_size is the number of bytes to read, which the buffer below relies on.
    if (!S_ISREG(info.st_mode)) return cannot("not a regular file");
    if (info.st_size == 0) return cannot("the file is empty");

    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    // One read may return less than was asked for, so the loop goes on until the size seen by
    // fstat is reached. Bytes added to the file after that are not read.
    while (filled < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return cannot(platform::os_message(errno));
        // End of file before the buffer is full means the file was cut short. Without this test
        // the loop would not end, since `filled` would stop growing.
        if (n == 0) return cannot("the file shrank while it was read");
        filled += static_cast<std::size_t>(n);
    }
    return bytes;
}

Status create_folder(const fs::path& folder) {
    std::error_code error;
    // Makes missing parents as well, and a folder that already exists is no error. The error_code
    // form reports a failure as a value, which becomes the Status below.
    fs::create_directories(folder, error);
    if (error) return fail("Cannot create folder " + folder.string() + ": " + error.message());
    return {};
}

std::string trimmed_base_url(std::string_view base_url) {
    while (base_url.ends_with('/')) base_url.remove_suffix(1);
    return std::string(base_url);
}

// A payload written in place: where it lies on disk and under the base URL.
struct PlacedPayload {
    fs::path file;
    std::string url;
    // Length and digest of the bytes as written, which are compressed, not of the build they
    // decode to.
    std::uint64_t size = 0;
    std::string sha256;
};

// Writes `bytes` to out_dir/<component>/<version>/<file_name>.
Result<PlacedPayload> place_payload(const ReleaseOptions& options, std::string_view component,
                                    std::string_view version, std::string_view file_name,
                                    std::span<const std::uint8_t> bytes) {
    // For version 1.4.3 of the client and out_dir "out" this is out/client/1.4.3. Component,
    // version and file name come from fixed words, checked digits and dots, and listed platform
    // keys, so the path stays below out_dir.
    const fs::path folder = options.out_dir / component / version;
    if (auto made = create_folder(folder); !made) return std::unexpected(made.error());
    const fs::path target = folder / file_name;
    // Hashed from memory before the write, so a failure here leaves no new file behind.
    auto sha256 = sha256_hex(bytes);
    if (!sha256) return std::unexpected(sha256.error());
    if (auto written = platform::write_file_atomically(target, bytes, payload_mode); !written) {
        return fail("Cannot write " + target.string() + ": " + written.error().message);
    }
    // Versions, platform keys and hex digits are plain ASCII, so joining them into the
    // address needs no percent-encoding.
    std::string url = trimmed_base_url(options.base_url);
    // The same three parts in the same order as the path on disk, so the folder can be uploaded as
    // it is: out/client/1.4.3/linux-x64.zst becomes BASE/client/1.4.3/linux-x64.zst.
    for (const std::string_view part : {component, version, file_name}) {
        url += '/';
        url += part;
    }
    return PlacedPayload{target, std::move(url), bytes.size(), std::move(*sha256)};
}

Result<PublishedComponent> publish_component(const ReleaseOptions& options,
                                             const ComponentInput& input,
                                             std::string_view component,
                                             std::span<const std::uint8_t> build) {
    // hardware_concurrency may return 0 when the number is not known, and 0 workers would tell
    // Zstandard to compress in the calling thread; this asks for at least one.
    const unsigned workers = std::max(1U, std::thread::hardware_concurrency());
    auto payload = compress(build, compression_level, workers);
    if (!payload) return std::unexpected(payload.error());
    auto placed =
        place_payload(options, component, input.version, options.platform_key + ".zst", *payload);
    if (!placed) return std::unexpected(placed.error());
    // A second digest, over the uncompressed build. The one inside `placed` covers the compressed
    // file; the manifest carries both, and needless_delta compares earlier builds with this one.
    auto content_sha256 = sha256_hex(build);
    if (!content_sha256) return std::unexpected(content_sha256.error());

    // Signature and patches are still empty here. publish_delta adds the patches for a client, and
    // publish_signed fills in the signatures once the files exist.
    PublishedComponent published;
    published.version = input.version;
    published.url = std::move(placed->url);
    published.payload = std::move(placed->file);
    published.size = placed->size;
    published.sha256 = std::move(placed->sha256);
    published.content_size = build.size();
    published.content_sha256 = std::move(*content_sha256);
    return published;
}

// Why the earlier build `from_sha256` gets no patch even before one is made, if so.
std::optional<std::string> needless_delta(std::string_view from_sha256,
                                          const PublishedComponent& client) {
    // Relies on publish_component having set the digest, so the new build has to be published
    // before a patch is considered.
    if (from_sha256 == client.content_sha256) return "it is the new build itself";
    // Two earlier builds with the same bytes would also get the same file name, as it is made from
    // their digest. Only patches that were kept are compared: a second copy of a build whose patch
    // was too large is tried again and skipped again for its size.
    for (const PublishedDelta& delta : client.deltas) {
        if (delta.from_sha256 == from_sha256)
            return "it has the same bytes as " + delta.from.string();
    }
    return std::nullopt;
}

// In whole numbers: a patch exactly at the limit is skipped, as "not under" says.
bool small_enough(std::uint64_t patch_size, std::uint64_t build_size) {
    // Multiplies instead of dividing, so nothing is rounded. With a limit of 60 and a build of
    // 1000 bytes, a patch of 599 gives 59900 < 60000 and is kept; one of 600 gives 60000, which is
    // not less.
    return patch_size * 100 < build_size * delta_size_limit_percent;
}

// Makes and writes the patch from the earlier build `from`, or says why there is none.
Status publish_delta(const ReleaseOptions& options, const fs::path& from,
                     std::span<const std::uint8_t> build, PublishedComponent& client) {
    // An earlier build that cannot be read ends the whole release. Only a needless or too large
    // patch counts as skipped.
    auto old = read_build(from, "old client");
    if (!old) return std::unexpected(old.error());
    auto from_sha256 = sha256_hex(*old);
    if (!from_sha256) return std::unexpected(from_sha256.error());
    // Asked before the patch is made, since making it is the slow part. The digest is all the
    // answer needs.
    if (auto reason = needless_delta(*from_sha256, client)) {
        client.skipped_deltas.push_back({from, std::move(*reason)});
        return {};
    }

    auto patch = make_patch(*old, build);
    if (!patch) return std::unexpected(patch.error());
    // client.size is the compressed build, the download that the patch would replace, not the
    // length of the uncompressed build.
    if (!small_enough(patch->size(), client.size)) {
        client.skipped_deltas.push_back(
            {from, "the patch, " + std::to_string(patch->size()) + " bytes, is not under " +
                       std::to_string(delta_size_limit_percent) + " % of the full build's " +
                       std::to_string(client.size) + " bytes"});
        return {};
    }
    // Sixteen digits of the digest keep the name short, for example
    // linux-x64.from-0123456789abcdef.zst. The manifest lists the full digest.
    const std::string file_name =
        options.platform_key + ".from-" + from_sha256->substr(0, 16) + ".zst";
    // The patch goes into the folder of the new version, beside the build it produces, not into
    // that of the version it starts from.
    auto placed = place_payload(options, "client", client.version, file_name, *patch);
    if (!placed) return std::unexpected(placed.error());
    // The digest is moved only now, after the file name was cut from it. The order of this list is
    // the order in the manifest, in the signing run and in the upload list.
    client.deltas.push_back(PublishedDelta{
        .from = from,
        .from_sha256 = std::move(*from_sha256),
        .url = std::move(placed->url),
        .patch = std::move(placed->file),
        .size = placed->size,
        .sha256 = std::move(placed->sha256),
        .signature = std::nullopt,
    });
    return {};
}

// Compresses the client build and makes its patches; the build is read once for both.
Result<PublishedComponent> publish_client(const ReleaseOptions& options) {
    const auto build = read_build(options.client.file, "client");
    if (!build) return std::unexpected(build.error());
    // Has to come before the loop, because publish_delta reads the version, the compressed size
    // and the uncompressed digest from its result.
    auto client = publish_component(options, options.client, "client", *build);
    if (!client) return std::unexpected(client.error());
    // Patches are made one after another in the order given, so among equal earlier builds it is
    // the first that keeps its patch. The new build stays in memory for all of them.
    for (const fs::path& from : options.delta_from) {
        if (auto made = publish_delta(options, from, *build, *client); !made)
            return std::unexpected(made.error());
    }
    return client;
}

// Takes the launcher apart from the options because it is optional there; publish has already
// tested that it is present. No patches follow, so the component's list of them stays empty.
Result<PublishedComponent> publish_launcher(const ComponentInput& launcher,
                                            const ReleaseOptions& options) {
    const auto build = read_build(launcher.file, "launcher");
    if (!build) return std::unexpected(build.error());
    return publish_component(options, launcher, "launcher", *build);
}

// A fresh hidden folder in `parent`, removed with whatever is left in it when the
// object goes. Move-only.
class StagingFolder {
public:
    static Result<StagingFolder> make(const fs::path& parent) {
        // mkdtemp writes the final name over the six X characters, so it needs a string it may
        // change, and afterwards `pattern` holds the real folder name. Lying in `parent`, the
        // folder is normally on the same file system as the manifest's place, which the later
        // renames need.
        std::string pattern = (parent / ".latest.json.signing-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return fail("Cannot create folder " + pattern + ": " + platform::os_message(errno));
        return StagingFolder(pattern);
    }
    // Leaves the other object with an empty path, so that its destructor removes nothing. A plain
    // move of the path would not promise an empty one.
    StagingFolder(StagingFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    // Assigning would have to remove the folder already held. With the move constructor declared
    // there is no copying either, so a folder has one owner.
    StagingFolder& operator=(StagingFolder&&) = delete;
    ~StagingFolder() {
        // Failing to clean up is no reason to fail the release, and a destructor must not throw,
        // so the error is dropped.
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    // Private, so that code outside gets an object only through make, and the destructor does not
    // delete a folder somebody merely named.
    explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

Status move_into_place(const fs::path& from, const fs::path& to) {
    std::error_code error;
    // Within one file system a rename replaces an existing file in a single step, so a reader sees
    // the old file or the new one, not a part of it. Across file systems it fails instead of
    // copying.
    fs::rename(from, to, error);
    if (error)
        return fail("Cannot write " + to.string() + ": " + platform::os_message(error.value()));
    return {};
}

// Signs the payloads, the patches and the manifest `text` in one minisign run, then puts the
// manifest's signature and the manifest in place, in that order.
Status publish_signed(const ReleaseOptions& options, const std::string& text,
                      PublishedRelease& release) {
    // By now the payloads have been written, so out_dir exists. The folder is removed on each
    // return below, whether signing worked or not.
    auto staging = StagingFolder::make(options.out_dir);
    if (!staging) return std::unexpected(staging.error());
    // Keeps the final file name, because minisign records the name of the file it signs in the
    // trusted comment: it has to say latest.json, not some temporary name.
    const fs::path staged = staging->path() / release.manifest.filename();
    if (auto written = platform::write_file_atomically(staged, text, payload_mode); !written)
        return fail("Cannot write " + staged.string() + ": " + written.error().message);

    // Payloads and patches are already in their final places and get their signatures beside them.
    // Only the manifest is signed in the staging folder, so a wrong password or a missing minisign
    // leaves the published manifest as it was.
    std::vector<fs::path> files{release.client.payload};
    for (const PublishedDelta& delta : release.client.deltas) files.push_back(delta.patch);
    if (release.launcher) files.push_back(release.launcher->payload);
    files.push_back(staged);
    if (auto signed_ = sign_files(options.sign_key, files); !signed_) return signed_;

    const auto signature_of = [](const fs::path& file) {
        // Appends to the whole name, as minisign does: latest.json gives latest.json.minisig.
        // Replacing the extension would lose the ".json".
        return fs::path(file.string() + ".minisig");
    };
    // The signatures are recorded only after minisign has succeeded, so upload_order does not list
    // files that were not made.
    release.client.signature = signature_of(release.client.payload);
    for (PublishedDelta& delta : release.client.deltas) delta.signature = signature_of(delta.patch);
    if (release.launcher) release.launcher->signature = signature_of(release.launcher->payload);
    // Named after the final manifest, while the file itself still lies beside the staged one until
    // the move below.
    release.manifest_signature = signature_of(release.manifest);
    if (auto moved = move_into_place(signature_of(staged), *release.manifest_signature); !moved)
        return moved;
    // Comes last, so the new manifest does not appear before its signature. The staging folder is
    // then empty and goes away with `staging`.
    return move_into_place(staged, release.manifest);
}

// `indent` is whatever has to stand before the key, not just spaces: the first field of an object
// gets plain spaces and a later one also the comma and line break that end the field before it.
// Key and value are both escaped.
void append_field(std::string& out, std::string_view indent, std::string_view key,
                  std::string_view value) {
    out += indent;
    json::append_json_string(out, key);
    out += ": ";
    json::append_json_string(out, value);
}

// For numbers, written without quotes. The 32-bit percentage and hours widen to this overload.
void append_field(std::string& out, std::string_view indent, std::string_view key,
                  std::uint64_t value) {
    out += indent;
    json::append_json_string(out, key);
    out += ": " + std::to_string(value);
}

void append_deltas(std::string& out, const std::vector<PublishedDelta>& deltas) {
    // Starts with the comma that ends the field before it. The caller leaves the whole key out
    // when there are no patches.
    out += ",\n      \"deltas\": [";
    // The first entry follows a plain line break and later ones a comma as well, so no comma is
    // left after the last entry, which JSON would not allow.
    const char* separator = "\n";
    for (const PublishedDelta& delta : deltas) {
        out += separator;
        out += "        {\n";
        append_field(out, "          ", "from_sha256", delta.from_sha256);
        append_field(out, ",\n          ", "url", delta.url);
        append_field(out, ",\n          ", "size", delta.size);
        append_field(out, ",\n          ", "sha256", delta.sha256);
        out += "\n        }";
        separator = ",\n";
    }
    out += "\n      ]";
}

// The platform entry, closing the component: the compressed build, then the
// uncompressed one it decodes to (what a patch has to produce), then the patches.
void append_platform_entry(std::string& out, std::string_view platform_key,
                           const PublishedComponent& component) {
    // Follows the version, or the rollout or "critical" if written, none of which ends with a
    // comma.
    out += ",\n    ";
    json::append_json_string(out, platform_key);
    out += ": {\n";
    append_field(out, "      ", "url", component.url);
    append_field(out, ",\n      ", "size", component.size);
    append_field(out, ",\n      ", "sha256", component.sha256);
    append_field(out, ",\n      ", "content_size", component.content_size);
    append_field(out, ",\n      ", "content_sha256", component.content_sha256);
    if (!component.deltas.empty()) append_deltas(out, component.deltas);
    // Closes the platform entry and then the component that manifest_json opened. The comma after
    // it is valid only because "launcher" or "updated" follows, so a component cannot become the
    // last member without changing this.
    out += "\n    }\n  },\n";
}

void append_rollout(std::string& out, const RolloutPlan& rollout, std::string_view updated) {
    out += ",\n    \"rollout\": {\n";
    append_field(out, "      ", "percent", rollout.percent);
    // Start and hours are written together or not at all. The start is the same text as the
    // manifest's "updated", which validate_rollout has found to be a readable time.
    if (rollout.phase_hours) {
        append_field(out, ",\n      ", "start", updated);
        append_field(out, ",\n      ", "hours", *rollout.phase_hours);
    }
    out += "\n    }";
}

// A launcher places the phase on its own clock, so the start must be a time it reads.
Status validate_rollout(const RolloutPlan& rollout, std::string_view updated) {
    // Repeats limits that parse_rollout also keeps, because publish takes options from its caller
    // and does not know that they came from the command line.
    if (rollout.percent > 100) {
        return fail("Invalid rollout of " + std::to_string(rollout.percent) +
                    " %: expected 0 to 100");
    }
    // Without a phase nothing is counted from `updated`, so for the rollout it may be free text.
    if (!rollout.phase_hours) return {};
    if (*rollout.phase_hours == 0) return fail("Invalid rollout phase of 0 hours");
    if (!rfc3339_to_unix(updated)) {
        return fail("Invalid --updated \"" + std::string(updated) +
                    "\": --phase-hours counts from it, so it must be an RFC 3339 time such as "
                    "2024-05-01T12:00:00Z");
    }
    return {};
}

}  // namespace

// The view is of a string literal, so it stays valid for the whole run. The compression level, the
// size limit for patches and the platform keys are typed out here, not taken from the constants,
// and must be changed along with them.
std::string_view usage_text() {
    return "usage: release --out DIR --base-url https://HOST[:PORT][/PATH] --platform KEY\n"
           "               --client FILE --client-version VERSION\n"
           "               [--launcher FILE --launcher-version VERSION] [--updated TEXT]\n"
           "               [--sign [--sign-key FILE] [--expires DAYS]]\n"
           "               [--delta-from OLD_BUILD]... [--critical]\n"
           "               [--rollout PERCENT [--phase-hours HOURS]]\n"
           "\n"
           "Compresses each executable with Zstandard (level 19, all cores), writes it to\n"
           "DIR/<client|launcher>/VERSION/KEY.zst and writes DIR/latest.json naming them\n"
           "under BASE-URL. VERSION is one to three dotted numbers such as 1.4.3. KEY is one\n"
           "of windows-x64, windows-arm64, macos-arm64, macos-x64, linux-x64, linux-arm64.\n"
           "--updated defaults to the current UTC time.\n"
           "--sign signs every payload and latest.json with minisign (FILE.minisig beside\n"
           "each) using the secret key --sign-key (default ~/.minisign/minisign.key);\n"
           "minisign asks for the key's password, if it has one, on the terminal.\n"
           "--expires writes \"expires\": --updated (an RFC 3339 time) plus DAYS days. Past\n"
           "it, launchers that check signatures refuse the manifest and only start the\n"
           "installed client: publish a freshly signed manifest before then.\n"
           "Each build's entry also gives content_size and content_sha256: the length and\n"
           "SHA-256 of the uncompressed build.\n"
           "--delta-from (any number of times) names an earlier uncompressed client build:\n"
           "a patch from it to the new client (zstd -d --patch-from=OLD_BUILD decodes it)\n"
           "goes to DIR/client/VERSION/KEY.from-<its SHA-256's first 16 hex digits>.zst and\n"
           "is listed in the client's \"deltas\", signed with --sign like the builds. A patch\n"
           "not under 60 % of the compressed client, or from the new build itself, is\n"
           "skipped with a line saying so. The launcher build gets no patches.\n"
           "--rollout writes \"rollout\": {\"percent\": PERCENT} (0 to 100) into the client:\n"
           "the share of installations that take it. --phase-hours (with --rollout) adds\n"
           "\"start\": --updated (then an RFC 3339 time) and \"hours\": HOURS, over which the\n"
           "installations of that share take it one after another. --critical writes\n"
           "\"critical\": true into the client: every installation takes it at once, rollout\n"
           "or not. These three stage the client only: a launcher build goes to all at once.\n"
           "Exit status: 0 published, 1 bad input or failed write, 2 usage error.\n";
}

// Goes through the arguments once to collect raw text, then checks which options are required and
// which go together, and only then converts numbers. Whether versions, address and platform key
// are well formed is left to validate.
Result<ReleaseOptions> parse_arguments(std::span<const std::string_view> args) {
    OptionValues values;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (!arg.starts_with("--")) return fail("unexpected argument \"" + std::string(arg) + "\"");
        // The part before the first equals sign, or the whole argument if there is none:
        // "--platform=linux-x64" gives "--platform".
        const std::string_view name = arg.substr(0, arg.find('='));
        if (bool* const flag = values.flag(name)) {
            // Name and argument differ only when there was an equals sign, so "--sign=no" is
            // refused instead of switching signing on.
            if (name != arg) return fail("option " + std::string(name) + " takes no value");
            if (*flag) return fail("option " + std::string(name) + " given twice");
            *flag = true;
            continue;
        }
        std::optional<std::string>* const slot = values.slot(name);
        // No slot means an unknown option, unless it is --delta-from, which is added to its list
        // further down.
        if (slot == nullptr && name != "--delta-from")
            return fail("unknown option " + std::string(name));
        // A second value is refused instead of replacing the first, so a long command line cannot
        // quietly publish something other than its first half says.
        if (slot != nullptr && slot->has_value())
            return fail("option " + std::string(name) + " given twice");
        // May move `i` past the value when it is the next argument.
        auto value = option_value(args, i);
        if (!value) return std::unexpected(value.error());
        if (slot == nullptr) {
            values.delta_from.push_back(std::move(*value));
        } else {
            *slot = std::move(*value);
        }
    }

    // Pairs of pointers, so the values are not copied. The first one missing is the one reported.
    // After this loop the five optionals can be dereferenced without a test, as is done below.
    for (const auto& [value, name] :
         {std::pair{&values.out, "--out"}, std::pair{&values.base_url, "--base-url"},
          std::pair{&values.platform, "--platform"}, std::pair{&values.client, "--client"},
          std::pair{&values.client_version, "--client-version"}}) {
        if (auto present = require(*value, name); !present) return std::unexpected(present.error());
    }
    // Differs when just one of the two was given; both or neither is fine.
    if (values.launcher.has_value() != values.launcher_version.has_value()) {
        return fail("--launcher and --launcher-version go together");
    }
    // Options that only matter for a signed release are refused without --sign, so that nobody
    // takes an unsigned one for signed or expiring.
    if (values.sign_key && !values.sign) return fail("--sign-key goes with --sign");
    if (values.expires && !values.sign) return fail("--expires needs --sign");
    std::optional<std::uint32_t> expires_days;
    if (values.expires) {
        auto days = parse_days(*values.expires);
        if (!days) return std::unexpected(days.error());
        expires_days = *days;
    }
    auto rollout = parse_rollout(values);
    if (!rollout) return std::unexpected(rollout.error());

    // A missing time or key path becomes empty. The caller has to fill both in before publish
    // where they are needed, as an empty time is no RFC 3339 time and an empty path names no key.
    ReleaseOptions options{
        .out_dir = *values.out,
        .base_url = *values.base_url,
        .platform_key = *values.platform,
        .client = {*values.client, *values.client_version},
        .launcher = std::nullopt,
        .updated = values.updated.value_or(""),
        .expires_days = expires_days,
        .sign = values.sign,
        .sign_key = values.sign_key.value_or(""),
        .delta_from = {values.delta_from.begin(), values.delta_from.end()},
        .rollout = *rollout,
        .critical = values.critical,
    };
    if (values.launcher)
        options.launcher = ComponentInput{*values.launcher, *values.launcher_version};
    return options;
}

bool is_release_version(std::string_view text) {
    int numbers = 0;
    while (true) {
        const std::size_t dot = text.find('.');
        // Without a dot `dot` is npos, and substr then takes all that is left.
        const std::string_view piece = text.substr(0, dot);
        if (piece.empty() ||
            !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        // The value itself is not used; the conversion only shows that the number fits 32 bits.
        // 4294967296 is refused, while leading zeros, as in "01.2", pass.
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (error != std::errc{} || end != piece.data() + piece.size()) return false;
        if (++numbers > 3) return false;
        if (dot == std::string_view::npos) return true;
        text.remove_prefix(dot + 1);
    }
}

// An exact comparison, so "Linux-x64" is not a key.
bool is_platform_key(std::string_view key) {
    return std::find(platform_keys.begin(), platform_keys.end(), key) != platform_keys.end();
}

// Looks only at the options and touches no file, so a mistake is reported before any folder is
// made or build compressed. The first problem found is the one returned.
Status validate(const ReleaseOptions& options) {
    const auto check_version = [](std::string_view component, std::string_view version) -> Status {
        if (is_release_version(version)) return {};
        return fail("Invalid " + std::string(component) + " version \"" + std::string(version) +
                    "\": expected one to three dotted numbers such as 1.4.3");
    };
    if (auto ok = check_version("client", options.client.version); !ok) return ok;
    if (options.launcher) {
        if (auto ok = check_version("launcher", options.launcher->version); !ok) return ok;
    }

    const std::string_view url = options.base_url;
    constexpr std::string_view scheme = "https://";
    if (!url.starts_with(scheme)) {
        return fail("Invalid base URL \"" + std::string(url) +
                    "\": the launcher downloads over HTTPS only, so it must start with https://");
    }
    const std::string_view rest = url.substr(scheme.size());
    // Refuses control characters, spaces, DEL and the signs that begin a query or a fragment,
    // since paths are appended to this text. The cast matters where char is signed: bytes from
    // 0x80 up would be negative there and count as control characters.
    const bool bad_character = std::any_of(rest.begin(), rest.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '?' || c == '#';
    });
    if (rest.empty() || rest.front() == '/' || bad_character) {
        return fail("Invalid base URL \"" + std::string(url) +
                    "\": expected https://HOST[:PORT][/PATH] without spaces, query or fragment");
    }

    if (!is_platform_key(options.platform_key)) {
        return fail("Unknown platform key \"" + options.platform_key +
                    "\": expected one of windows-x64, windows-arm64, macos-arm64, macos-x64, "
                    "linux-x64, linux-arm64");
    }
    if (options.out_dir.empty()) return fail("The output folder must not be empty");
    // Only tests that the date can be worked out; publish computes it again for the manifest.
    // Finding out here saves compressing everything first.
    if (options.expires_days) {
        if (auto expiry = expiry_time(options.updated, *options.expires_days); !expiry)
            return std::unexpected(expiry.error());
    }
    if (options.rollout) return validate_rollout(*options.rollout, options.updated);
    return {};
}

Result<std::string> sha256_hex(std::span<const std::uint8_t> bytes) {
    marrowfell::signing::Sha256 hash;
    hash.update(bytes);
    return marrowfell::signing::to_hex(hash.finish());
}

// Counts in seconds since 1970: 2024-05-01T12:00:00Z and 30 days add 2592000 seconds and give
// 2024-05-31T12:00:00Z.
Result<std::string> expiry_time(std::string_view updated, std::uint32_t days) {
    const std::optional<std::uint64_t> start = rfc3339_to_unix(updated);
    if (!start) {
        return fail("Invalid --updated \"" + std::string(updated) +
                    "\": --expires counts from it, so it must be an RFC 3339 time such as "
                    "2024-05-01T12:00:00Z");
    }
    // The days are widened before the multiplication. In 32 bits the product would wrap from 49711
    // days on, and the manifest would expire far too early.
    const std::optional<std::string> end = unix_to_rfc3339(*start + std::uint64_t{days} * 86'400);
    if (!end) return fail("--expires " + std::to_string(days) + " lies past the year 9999");
    return *end;
}

Result<std::vector<std::uint8_t>> compress(std::span<const std::uint8_t> data, int level,
                                           unsigned workers) {
    const CompressionContext context(ZSTD_createCCtx());
    if (!context) return fail("Cannot create a Zstandard compression context");
    // The checksum covers the uncompressed data, so a decoder notices a damaged file by itself.
    // The workers only share out the work: compress_whole still returns after the whole frame is
    // done.
    const ZstdSetting settings[] = {
        {ZSTD_c_compressionLevel, level, "set the compression level"},
        {ZSTD_c_checksumFlag, 1, "enable the frame checksum"},
        {ZSTD_c_nbWorkers, static_cast<int>(workers), "start compression threads"},
    };
    if (auto ok = apply(context.get(), settings); !ok) return std::unexpected(ok.error());
    return compress_whole(context.get(), data);
}

// Finds the smallest power of two that covers the larger build, within what the library allows.
// For 100000000 bytes, 2^26 = 67108864 is too small and 2^27 = 134217728 is enough, so the result
// is 27.
int patch_window_log(std::uint64_t old_size, std::uint64_t new_size) {
    const ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_windowLog);
    const std::uint64_t larger = std::max(old_size, new_size);
    // Small builds stay at the lower bound, as Zstandard accepts no smaller window. At the other
    // end the loop stops at the upper bound, even if the build is larger than that window.
    int log = bounds.lowerBound;
    while (log < bounds.upperBound && (std::uint64_t{1} << log) < larger) ++log;
    return log;
}

Result<std::vector<std::uint8_t>> make_patch(std::span<const std::uint8_t> old_build,
                                             std::span<const std::uint8_t> new_build) {
    // A new context for each patch, so neither the settings nor the old build of an earlier patch
    // carry over.
    const CompressionContext context(ZSTD_createCCtx());
    if (!context) return fail("Cannot create a Zstandard compression context");
    // The window spans the whole old build, so that a part the new build still holds is
    // found however far it moved; long-distance matching is what finds such matches
    // across a window this wide. No wider than the larger build, though: a launcher
    // refuses a frame whose window exceeds what the two builds need. No worker threads:
    // the patch is made once and downloaded many times, so its size matters more than
    // the minutes it may take.
    const ZstdSetting settings[] = {
        {ZSTD_c_compressionLevel, compression_level, "set the compression level"},
        {ZSTD_c_checksumFlag, 1, "enable the frame checksum"},
        {ZSTD_c_enableLongDistanceMatching, 1, "enable long-distance matching"},
        {ZSTD_c_windowLog, patch_window_log(old_build.size(), new_build.size()),
         "set the window size"},
    };
    // The settings go in before the old build is attached, so the window is already wide enough
    // when compression starts.
    if (auto ok = apply(context.get(), settings); !ok) return std::unexpected(ok.error());
    // By reference: the old build outlives the one compression it serves.
    if (auto ok =
            zstd_status(ZSTD_CCtx_refPrefix(context.get(), old_build.data(), old_build.size()),
                        "use the old build as the prefix");
        !ok) {
        return std::unexpected(ok.error());
    }
    // A prefix counts for the next frame only, so this has to be the first compression after it
    // was set. The new build is compressed as if it followed the old one, and shared parts shrink
    // to references into it; decoding therefore needs exactly the same old bytes.
    return compress_whole(context.get(), new_build);
}

// Builds the JSON as text in a fixed order: client, launcher, updated, expires. It reads no
// signature, so the text can be made before signing, and the signed bytes are the very ones
// published.
std::string manifest_json(const PublishedRelease& release, std::string_view platform_key,
                          std::string_view updated) {
    std::string out = "{\n  \"client\": {\n";
    append_field(out, "    ", "version", release.client.version);
    // Rollout and "critical" are written inside the client, between its version and its platform
    // entry. The launcher has neither.
    if (release.rollout) append_rollout(out, *release.rollout, updated);
    if (release.critical) out += ",\n    \"critical\": true";
    append_platform_entry(out, platform_key, release.client);
    if (release.launcher) {
        out += "  \"launcher\": {\n";
        append_field(out, "    ", "version", release.launcher->version);
        append_platform_entry(out, platform_key, *release.launcher);
    }
    // Written in every manifest, which gives the comma after the last component something to
    // separate.
    out += "  \"updated\": ";
    json::append_json_string(out, updated);
    // Brings its own leading comma, as "updated" ends without one and may be the last member.
    if (release.expires) {
        out += ",\n  \"expires\": ";
        json::append_json_string(out, *release.expires);
    }
    out += "\n}\n";
    return out;
}

Result<PublishedRelease> publish(const ReleaseOptions& options) {
    if (auto valid = validate(options); !valid) return std::unexpected(valid.error());
    // Checked before the builds are compressed, which takes far longer, so a mistyped key path is
    // reported at once.
    if (options.sign) {
        if (auto key = check_secret_key(options.sign_key); !key)
            return std::unexpected(key.error());
    }

    // Filled step by step and returned only when everything worked. After a failure it is dropped,
    // but payloads already written stay on disk.
    PublishedRelease release;
    auto client = publish_client(options);
    if (!client) return std::unexpected(client.error());
    release.client = std::move(*client);
    release.rollout = options.rollout;
    release.critical = options.critical;
    if (options.launcher) {
        auto launcher = publish_launcher(*options.launcher, options);
        if (!launcher) return std::unexpected(launcher.error());
        release.launcher = std::move(*launcher);
    }

    if (options.expires_days) {
        // Uses the same time and days that validate has tried out, so the date matches what was
        // checked.
        auto expires = expiry_time(options.updated, *options.expires_days);
        if (!expires) return std::unexpected(expires.error());
        release.expires = std::move(*expires);
    }
    // Set before signing, as publish_signed takes both the staged file's name and the final place
    // from it.
    release.manifest = options.out_dir / "latest.json";
    // Made only now, when addresses, sizes and digests of all files are known.
    const std::string text = manifest_json(release, options.platform_key, options.updated);
    if (options.sign) {
        if (auto signed_ = publish_signed(options, text, release); !signed_)
            return std::unexpected(signed_.error());
        return release;
    }
    // Without signing there is nothing to stage, so the manifest is written straight to its place,
    // after the files it names.
    if (auto written = platform::write_file_atomically(release.manifest, text, payload_mode);
        !written) {
        return fail("Cannot write " + release.manifest.string() + ": " + written.error().message);
    }
    return release;
}

// Lists files that publish reported as written, in an order in which nothing is named before it is
// there: client, patches, launcher, then the manifest.
std::string upload_order(const PublishedRelease& release, const std::filesystem::path& out_dir) {
    std::string text =
        "\nUpload in this order, each file to the same path under the base URL:\n"
        "  1. the builds, with Cache-Control: public, max-age=31536000, immutable\n";
    const auto line = [&](const std::filesystem::path& file) {
        // Relative to out_dir and with forward slashes, so that the line is also the path under
        // the base URL, as in client/1.4.3/linux-x64.zst.
        text += "       " + file.lexically_relative(out_dir).generic_string() + "\n";
    };
    const auto build_lines = [&](const PublishedComponent& component) {
        line(component.payload);
        // Present only after a signed run, so an unsigned release lists just the files themselves.
        if (component.signature) line(*component.signature);
    };
    build_lines(release.client);
    for (const PublishedDelta& delta : release.client.deltas) {
        line(delta.patch);
        if (delta.signature) line(*delta.signature);
    }
    if (release.launcher) build_lines(*release.launcher);
    text += "  2. once every build is in place, the manifest, with Cache-Control: no-cache\n";
    // The signature goes before the manifest, the same order in which publish_signed puts them in
    // place.
    if (release.manifest_signature) line(*release.manifest_signature);
    line(release.manifest);
    text += "A manifest uploaded earlier would send users to builds that are not there yet.\n";
    return text;
}

}  // namespace marrowfell::release
