/*
 * Builds a macOS application bundle from plain files: a property list and a bash script that hands
 * over to the launcher. create_macos_bundle makes the Applications folder, clears the bundle's
 * place, creates the folder tree, writes both files and makes the script executable, returning at
 * the first step that fails. The two text builders do no file work. The existence test takes its
 * path from the same helper as the writer, so both look at one place.
 */
#include "shortcut/macos_bundle.hpp"

#include <cerrno>
#include <system_error>

#include "common/utf8.hpp"
#include "platform/os_error.hpp"
#include "platform/staged_file.hpp"

namespace marrowfell::shortcut {
namespace {

namespace fs = std::filesystem;

// Only the number of ec goes on, so ec must hold a system error code, as the filesystem calls here
// give.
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
    // symlink_status looks at the link itself. A link to a folder is therefore handled as a link
    // and its target stays untouched.
    const fs::file_status status = fs::symlink_status(bundle, ec);
    // A missing path may be reported through ec as well as through the type. It is no failure here
    // and goes on to the not_found case.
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
    // Takes the value as a finished element, because one entry is a boolean and not a string.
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
    // Must equal the script's file name in Contents/MacOS, or macOS finds nothing to start.
    pair("CFBundleExecutable", string("Marrowfell"));
    pair("CFBundlePackageType", string("APPL"));
    pair("LSMinimumSystemVersion", string("10.15"));
    pair("NSHighResolutionCapable", "<true/>");
    // macOS shows this text when it asks the user for access, and ends a program that asks for the
    // microphone without one.
    pair("NSMicrophoneUsageDescription",
         string("Marrowfell needs microphone access for voice communication."));
    pair("NSCameraUsageDescription", string("Marrowfell needs camera access for video calls."));
    text += "</dict>\n</plist>";
    return text;
}

std::string launcher_script(const fs::path& launcher) {
    std::string quoted;
    for (const char c : decode_utf8_lossy(launcher.native())) {
        // These four keep a meaning inside bash's double quotes; spaces and single quotes need no
        // escape. For example, /opt/a$b is written as /opt/a\$b.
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
    // Has to come before the tree is made, so that no file of an earlier bundle stays among the
    // new ones.
    if (auto cleared = clear_bundle_place(bundle); !cleared) return cleared;
    const fs::path macos = bundle / "Contents" / "MacOS";
    // Creates Contents on the way, which the property list below needs as well.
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
