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

constexpr std::array<std::string_view, 6> platform_keys = {
    "windows-x64", "windows-arm64", "macos-arm64", "macos-x64", "linux-x64", "linux-arm64"};

constexpr auto payload_mode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

struct CCtxDeleter {
    void operator()(ZSTD_CCtx* context) const noexcept { ZSTD_freeCCtx(context); }
};
using CompressionContext = std::unique_ptr<ZSTD_CCtx, CCtxDeleter>;

Status zstd_status(std::size_t code, std::string_view what) {
    if (!ZSTD_isError(code)) return {};
    return fail("Cannot " + std::string(what) + ": " + ZSTD_getErrorName(code));
}

// --- command line -----------------------------------------------------------

struct OptionValues {
    std::optional<std::string> out, base_url, platform, client, client_version, launcher,
        launcher_version, updated, sign_key, expires;
    bool sign = false;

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
        return nullptr;
    }
};

Status require(const std::optional<std::string>& value, std::string_view name) {
    if (value) return {};
    return fail("missing required option " + std::string(name));
}

// A whole number of days above zero, digits only.
Result<std::uint32_t> parse_days(std::string_view text) {
    std::uint32_t days = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), days);
    const bool digits_only = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
    if (!digits_only || error != std::errc{} || end != text.data() + text.size() || days == 0) {
        return fail("--expires takes a positive whole number of days, not \"" + std::string(text) +
                    "\"");
    }
    return days;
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
    if (!S_ISREG(info.st_mode)) return cannot("not a regular file");
    if (info.st_size == 0) return cannot("the file is empty");

    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return cannot(platform::os_message(errno));
        if (n == 0) return cannot("the file shrank while it was read");
        filled += static_cast<std::size_t>(n);
    }
    return bytes;
}

Status create_folder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail("Cannot create folder " + folder.string() + ": " + error.message());
    return {};
}

std::string trimmed_base_url(std::string_view base_url) {
    while (base_url.ends_with('/')) base_url.remove_suffix(1);
    return std::string(base_url);
}

Result<PublishedComponent> publish_component(const ReleaseOptions& options,
                                             const ComponentInput& input,
                                             std::string_view component) {
    auto build = read_build(input.file, component);
    if (!build) return std::unexpected(build.error());

    const unsigned workers = std::max(1U, std::thread::hardware_concurrency());
    auto payload = compress(*build, compression_level, workers);
    if (!payload) return std::unexpected(payload.error());

    const std::string file_name = options.platform_key + ".zst";
    const fs::path folder = options.out_dir / component / input.version;
    if (auto made = create_folder(folder); !made) return std::unexpected(made.error());
    const fs::path target = folder / file_name;
    auto sha256 = sha256_hex(*payload);
    if (!sha256) return std::unexpected(sha256.error());
    if (auto written = platform::write_file_atomically(target, *payload, payload_mode); !written) {
        return fail("Cannot write " + target.string() + ": " + written.error().message);
    }
    // Versions and platform keys are validated to plain ASCII, so joining them into
    // the address needs no percent-encoding.
    std::string url = trimmed_base_url(options.base_url);
    url += '/';
    url += component;
    url += '/';
    url += input.version;
    url += '/';
    url += file_name;
    return PublishedComponent{input.version,   std::move(url),     target,
                              payload->size(), std::move(*sha256), std::nullopt};
}

// A fresh hidden folder in `parent`, removed with whatever is left in it when the
// object goes. Move-only.
class StagingFolder {
public:
    static Result<StagingFolder> make(const fs::path& parent) {
        std::string pattern = (parent / ".latest.json.signing-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return fail("Cannot create folder " + pattern + ": " + platform::os_message(errno));
        return StagingFolder(pattern);
    }
    StagingFolder(StagingFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    StagingFolder& operator=(StagingFolder&&) = delete;
    ~StagingFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

Status move_into_place(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    if (error)
        return fail("Cannot write " + to.string() + ": " + platform::os_message(error.value()));
    return {};
}

// Signs the payloads and the manifest `text` in one minisign run, then puts the
// manifest's signature and the manifest in place, in that order.
Status publish_signed(const ReleaseOptions& options, const std::string& text,
                      PublishedRelease& release) {
    auto staging = StagingFolder::make(options.out_dir);
    if (!staging) return std::unexpected(staging.error());
    const fs::path staged = staging->path() / release.manifest.filename();
    if (auto written = platform::write_file_atomically(staged, text, payload_mode); !written)
        return fail("Cannot write " + staged.string() + ": " + written.error().message);

    std::vector<fs::path> files{release.client.payload};
    if (release.launcher) files.push_back(release.launcher->payload);
    files.push_back(staged);
    if (auto signed_ = sign_files(options.sign_key, files); !signed_) return signed_;

    const auto signature_of = [](const fs::path& file) {
        return fs::path(file.string() + ".minisig");
    };
    release.client.signature = signature_of(release.client.payload);
    if (release.launcher) release.launcher->signature = signature_of(release.launcher->payload);
    release.manifest_signature = signature_of(release.manifest);
    if (auto moved = move_into_place(signature_of(staged), *release.manifest_signature); !moved)
        return moved;
    return move_into_place(staged, release.manifest);
}

void append_component(std::string& out, std::string_view key, const PublishedComponent& component,
                      std::string_view platform_key) {
    out += "  ";
    json::append_json_string(out, key);
    out += ": {\n    \"version\": ";
    json::append_json_string(out, component.version);
    out += ",\n    ";
    json::append_json_string(out, platform_key);
    out += ": {\n      \"url\": ";
    json::append_json_string(out, component.url);
    out += ",\n      \"size\": " + std::to_string(component.size);
    out += ",\n      \"sha256\": ";
    json::append_json_string(out, component.sha256);
    out += "\n    }\n  },\n";
}

}  // namespace

std::string_view usage_text() {
    return "usage: release --out DIR --base-url https://HOST[:PORT][/PATH] --platform KEY\n"
           "               --client FILE --client-version VERSION\n"
           "               [--launcher FILE --launcher-version VERSION] [--updated TEXT]\n"
           "               [--sign [--sign-key FILE] [--expires DAYS]]\n"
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
           "Exit status: 0 published, 1 bad input or failed write, 2 usage error.\n";
}

Result<ReleaseOptions> parse_arguments(std::span<const std::string_view> args) {
    OptionValues values;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (!arg.starts_with("--")) return fail("unexpected argument \"" + std::string(arg) + "\"");
        const std::size_t equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        if (arg == "--sign") {
            if (values.sign) return fail("option --sign given twice");
            values.sign = true;
            continue;
        }
        if (name == "--sign") return fail("option --sign takes no value");
        std::optional<std::string>* slot = values.slot(name);
        if (slot == nullptr) return fail("unknown option " + std::string(name));
        if (slot->has_value()) return fail("option " + std::string(name) + " given twice");
        if (equals != std::string_view::npos) {
            *slot = std::string(arg.substr(equals + 1));
        } else if (i + 1 < args.size()) {
            *slot = std::string(args[++i]);
        } else {
            return fail("option " + std::string(name) + " needs a value");
        }
    }

    for (const auto& [value, name] :
         {std::pair{&values.out, "--out"}, std::pair{&values.base_url, "--base-url"},
          std::pair{&values.platform, "--platform"}, std::pair{&values.client, "--client"},
          std::pair{&values.client_version, "--client-version"}}) {
        if (auto present = require(*value, name); !present) return std::unexpected(present.error());
    }
    if (values.launcher.has_value() != values.launcher_version.has_value()) {
        return fail("--launcher and --launcher-version go together");
    }
    if (values.sign_key && !values.sign) return fail("--sign-key goes with --sign");
    if (values.expires && !values.sign) return fail("--expires needs --sign");
    std::optional<std::uint32_t> expires_days;
    if (values.expires) {
        auto days = parse_days(*values.expires);
        if (!days) return std::unexpected(days.error());
        expires_days = *days;
    }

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
    };
    if (values.launcher)
        options.launcher = ComponentInput{*values.launcher, *values.launcher_version};
    return options;
}

bool is_release_version(std::string_view text) {
    int numbers = 0;
    while (true) {
        const std::size_t dot = text.find('.');
        const std::string_view piece = text.substr(0, dot);
        if (piece.empty() ||
            !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (error != std::errc{} || end != piece.data() + piece.size()) return false;
        if (++numbers > 3) return false;
        if (dot == std::string_view::npos) return true;
        text.remove_prefix(dot + 1);
    }
}

bool is_platform_key(std::string_view key) {
    return std::find(platform_keys.begin(), platform_keys.end(), key) != platform_keys.end();
}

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
    if (options.expires_days) {
        if (auto expiry = expiry_time(options.updated, *options.expires_days); !expiry)
            return std::unexpected(expiry.error());
    }
    return {};
}

Result<std::string> sha256_hex(std::span<const std::uint8_t> bytes) {
    marrowfell::signing::Sha256 hash;
    hash.update(bytes);
    return marrowfell::signing::to_hex(hash.finish());
}

Result<std::string> expiry_time(std::string_view updated, std::uint32_t days) {
    const std::optional<std::uint64_t> start = rfc3339_to_unix(updated);
    if (!start) {
        return fail("Invalid --updated \"" + std::string(updated) +
                    "\": --expires counts from it, so it must be an RFC 3339 time such as "
                    "2024-05-01T12:00:00Z");
    }
    const std::optional<std::string> end = unix_to_rfc3339(*start + std::uint64_t{days} * 86'400);
    if (!end) return fail("--expires " + std::to_string(days) + " lies past the year 9999");
    return *end;
}

Result<std::vector<std::uint8_t>> compress(std::span<const std::uint8_t> data, int level,
                                           unsigned workers) {
    const CompressionContext context(ZSTD_createCCtx());
    if (!context) return fail("Cannot create a Zstandard compression context");
    ZSTD_CCtx* const cctx = context.get();
    if (auto ok = zstd_status(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level),
                              "set the compression level");
        !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = zstd_status(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1),
                              "enable the frame checksum");
        !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok =
            zstd_status(ZSTD_CCtx_setParameter(cctx, ZSTD_c_nbWorkers, static_cast<int>(workers)),
                        "start compression threads");
        !ok) {
        return std::unexpected(ok.error());
    }

    // One call with the whole input: the frame header then records the content
    // size, which lets the launcher size its output buffer once.
    std::vector<std::uint8_t> out(ZSTD_compressBound(data.size()));
    const std::size_t written =
        ZSTD_compress2(cctx, out.data(), out.size(), data.data(), data.size());
    if (auto ok = zstd_status(written, "compress"); !ok) return std::unexpected(ok.error());
    out.resize(written);
    out.shrink_to_fit();
    return out;
}

std::string manifest_json(const PublishedRelease& release, std::string_view platform_key,
                          std::string_view updated) {
    std::string out = "{\n";
    append_component(out, "client", release.client, platform_key);
    if (release.launcher) append_component(out, "launcher", *release.launcher, platform_key);
    out += "  \"updated\": ";
    json::append_json_string(out, updated);
    if (release.expires) {
        out += ",\n  \"expires\": ";
        json::append_json_string(out, *release.expires);
    }
    out += "\n}\n";
    return out;
}

Result<PublishedRelease> publish(const ReleaseOptions& options) {
    if (auto valid = validate(options); !valid) return std::unexpected(valid.error());
    if (options.sign) {
        if (auto key = check_secret_key(options.sign_key); !key)
            return std::unexpected(key.error());
    }

    PublishedRelease release;
    auto client = publish_component(options, options.client, "client");
    if (!client) return std::unexpected(client.error());
    release.client = std::move(*client);
    if (options.launcher) {
        auto launcher = publish_component(options, *options.launcher, "launcher");
        if (!launcher) return std::unexpected(launcher.error());
        release.launcher = std::move(*launcher);
    }

    if (options.expires_days) {
        auto expires = expiry_time(options.updated, *options.expires_days);
        if (!expires) return std::unexpected(expires.error());
        release.expires = std::move(*expires);
    }
    release.manifest = options.out_dir / "latest.json";
    const std::string text = manifest_json(release, options.platform_key, options.updated);
    if (options.sign) {
        if (auto signed_ = publish_signed(options, text, release); !signed_)
            return std::unexpected(signed_.error());
        return release;
    }
    if (auto written = platform::write_file_atomically(release.manifest, text, payload_mode);
        !written) {
        return fail("Cannot write " + release.manifest.string() + ": " + written.error().message);
    }
    return release;
}

std::string upload_order(const PublishedRelease& release, const std::filesystem::path& out_dir) {
    std::string text =
        "\nUpload in this order, each file to the same path under the base URL:\n"
        "  1. the builds, with Cache-Control: public, max-age=31536000, immutable\n";
    const auto line = [&](const std::filesystem::path& file) {
        text += "       " + file.lexically_relative(out_dir).generic_string() + "\n";
    };
    const auto build_lines = [&](const PublishedComponent& component) {
        line(component.payload);
        if (component.signature) line(*component.signature);
    };
    build_lines(release.client);
    if (release.launcher) build_lines(*release.launcher);
    text += "  2. once every build is in place, the manifest, with Cache-Control: no-cache\n";
    if (release.manifest_signature) line(*release.manifest_signature);
    line(release.manifest);
    text += "A manifest uploaded earlier would send users to builds that are not there yet.\n";
    return text;
}

}  // namespace marrowfell::release
