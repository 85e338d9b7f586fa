#include "shortcut/macos_bundle.hpp"

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "platform/os_error.hpp"
#include "platform/staged_file.hpp"

namespace marrowfell::shortcut {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence starting at text[at], or 0 when it is
// ill-formed. The second byte's range depends on the lead byte so that overlong
// forms, surrogates and values past U+10FFFF are rejected (Unicode table 3-7).
std::size_t valid_sequence_length(std::string_view text, std::size_t at, std::size_t& seen) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead == 0xE0)
        length = 3, low = 0xA0;
    else if (lead == 0xED)
        length = 3, high = 0x9F;
    else if (lead >= 0xE1 && lead <= 0xEF)
        length = 3;
    else if (lead == 0xF0)
        length = 4, low = 0x90;
    else if (lead == 0xF4)
        length = 4, high = 0x8F;
    else if (lead >= 0xF1 && lead <= 0xF3)
        length = 4;
    seen = 1;
    if (length == 0) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= text.size()) return 0;
        const std::uint8_t b = byte(at + i);
        if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return 0;
        seen = i + 1;
    }
    return length;
}

// Each maximal ill-formed subpart becomes one U+FFFD, the replacement practice
// Unicode recommends.
std::string to_utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (static_cast<std::uint8_t>(text[at]) < 0x80) {
            out += text[at++];
            continue;
        }
        std::size_t seen = 1;
        if (const std::size_t length = valid_sequence_length(text, at, seen); length > 0) {
            out += text.substr(at, length);
            at += length;
        } else {
            out += replacement_character;
            at += seen;
        }
    }
    return out;
}

std::unexpected<Error> os_failure(const std::error_code& ec) {
    return std::unexpected(platform::os_error(ec.value()));
}

fs::path bundle_path(const fs::path& home) {
    return home / "Applications" / "Marrowfell.app";
}

// Clears the bundle's place. A folder (the earlier bundle) goes with its contents
// and a symbolic link is unlinked; anything else is not ours to delete, so the
// call fails as deleting a folder tree from it would.
Status clear_bundle_place(const fs::path& bundle) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(bundle, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return os_failure(ec);
    switch (status.type()) {
        case fs::file_type::not_found:
            return {};
        case fs::file_type::directory:
            fs::remove_all(bundle, ec);
            break;
        case fs::file_type::symlink:
            fs::remove(bundle, ec);
            break;
        default:
            return std::unexpected(platform::os_error(ENOTDIR));
    }
    if (ec) return os_failure(ec);
    return {};
}

}  // namespace

std::string info_plist(std::string_view bundle_id) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n";
    const auto pair = [&](std::string_view key, std::string_view value_element) {
        text += "    <key>";
        text += key;
        text += "</key>\n    ";
        text += value_element;
        text += "\n";
    };
    const auto string = [](std::string_view value) {
        return "<string>" + std::string(value) + "</string>";
    };
    pair("CFBundleName", string("Marrowfell"));
    pair("CFBundleDisplayName", string("Marrowfell"));
    pair("CFBundleIdentifier", string(std::string(bundle_id) + ".launcher"));
    pair("CFBundleVersion", string("1.0"));
    pair("CFBundleShortVersionString", string("1.0"));
    pair("CFBundleExecutable", string("Marrowfell"));
    pair("CFBundlePackageType", string("APPL"));
    pair("LSMinimumSystemVersion", string("10.15"));
    pair("NSHighResolutionCapable", "<true/>");
    pair("NSMicrophoneUsageDescription",
         string("Marrowfell needs microphone access for voice communication."));
    pair("NSCameraUsageDescription", string("Marrowfell needs camera access for video calls."));
    text += "</dict>\n</plist>";
    return text;
}

std::string launcher_script(const fs::path& launcher) {
    std::string quoted;
    for (const char c : to_utf8_lossy(launcher.native())) {
        if (c == '\\' || c == '"' || c == '$' || c == '`') quoted += '\\';
        quoted += c;
    }
    return "#!/bin/bash\nexec \"" + quoted + "\" \"$@\"\n";
}

Status create_macos_bundle(const std::optional<fs::path>& home, const fs::path& launcher,
                           std::string_view bundle_id) {
    if (!home) return fail("Failed to get home directory");
    std::error_code ec;
    fs::create_directories(*home / "Applications", ec);
    if (ec) return os_failure(ec);

    const fs::path bundle = bundle_path(*home);
    if (auto cleared = clear_bundle_place(bundle); !cleared) return cleared;
    const fs::path macos = bundle / "Contents" / "MacOS";
    fs::create_directories(macos, ec);
    if (ec) return os_failure(ec);

    if (auto written =
            platform::write_new_file(bundle / "Contents" / "Info.plist", info_plist(bundle_id));
        !written)
        return written;
    const fs::path script = macos / "Marrowfell";
    if (auto written = platform::write_new_file(script, launcher_script(launcher)); !written)
        return written;
    // Set outright: executable whatever the file-creation mask took away.
    fs::permissions(script, fs::perms(0755), fs::perm_options::replace, ec);
    if (ec) return os_failure(ec);
    return {};
}

bool macos_bundle_exists(const std::optional<fs::path>& home) {
    if (!home) return false;
    std::error_code ec;
    return fs::exists(bundle_path(*home), ec) && !ec;
}

}  // namespace marrowfell::shortcut
