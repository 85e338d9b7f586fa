#include "shortcut/desktop_entry.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/utf8.hpp"
#include "icon/icon.hpp"
#include "platform/atomic_write.hpp"
#include "platform/os_error.hpp"
#include "platform/staged_file.hpp"

namespace marrowfell::shortcut {
namespace {

namespace fs = std::filesystem;

constexpr fs::perms readable_file =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// Large enough for menus and docks on high-density screens.
constexpr std::uint32_t icon_size = 256;

// Control characters have no escape in the file format except these three, and the
// desktop's validator refuses the others outright.
bool is_unwritable_control(unsigned char c) {
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
}

// The path on one line of a message: bytes that are not UTF-8 shown as U+FFFD,
// control characters as question marks.
std::string shown(std::string_view path) {
    std::string text = decode_utf8_lossy(path);
    std::ranges::replace_if(
        text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '?');
    return text;
}

// Why `path` cannot stand in a desktop entry, or nothing when it can. The file must
// be UTF-8: the desktop's loader drops a value that is not, and the entry with it.
std::optional<std::string> unwritable(std::string_view what, std::string_view path) {
    const char* problem = nullptr;
    if (!is_valid_utf8(path)) {
        problem = " is not valid UTF-8";
    } else if (std::ranges::any_of(path, [](char c) {
                   return is_unwritable_control(static_cast<unsigned char>(c));
               })) {
        problem = " holds a control character";
    } else {
        return std::nullopt;
    }
    return std::string(what) + problem + ", which a desktop entry cannot hold: " + shown(path);
}

// An argument of Exec in double quotes: the four characters special inside them
// get a backslash, and a literal percent sign is doubled so that it is not taken
// for a field code.
std::string quote_exec_argument(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

// The program part of Exec. GLib looks the first word up as a file before it turns
// %% into %, so a launcher path with a percent sign would make it refuse the whole
// entry; such a path is handed to sh as an argument instead, which field-code
// expansion reaches like any other.
std::string exec_program(std::string_view launcher) {
    const std::string quoted = quote_exec_argument(launcher);
    if (launcher.find('%') == std::string_view::npos) return quoted;
    return R"(/bin/sh -c "exec \"\$0\" \"\$@\"" )" + quoted;
}

// The escapes of string values in a desktop entry file, applied to a whole value
// after the Exec quoting (which is why a backslash in the path ends up as four).
std::string escape_string_value(std::string_view value) {
    std::string escaped;
    for (const char c : value) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped += c;
        }
    }
    if (!escaped.empty() && escaped.front() == ' ') escaped.replace(0, 1, "\\s");
    return escaped;
}

std::string base_name(std::string_view bundle_id) {
    return std::string(bundle_id) + ".launcher";
}

}  // namespace

fs::path desktop_entry_path(const fs::path& applications_dir, std::string_view bundle_id) {
    return applications_dir / (base_name(bundle_id) + ".desktop");
}

fs::path desktop_icon_path(const fs::path& applications_dir, std::string_view bundle_id) {
    return applications_dir / (base_name(bundle_id) + ".png");
}

// %U rather than %F: the launcher's arguments are options, not files, and a
// desktop environment hands %U the items it was given as they are, while for %F it
// turns them into local file paths (fetching remote ones first).
// Version 1.4: the newest that the desktop's validator knows; nothing here needs more.
Result<std::string> desktop_entry(const fs::path& launcher, const fs::path& icon) {
    if (auto problem = unwritable("The launcher's path", launcher.native())) return fail(*problem);
    if (auto problem = unwritable("The icon's path", icon.native())) return fail(*problem);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.4\n"
           "Name=Marrowfell\n"
           "Comment=Voice and video chat\n"
           "Exec=" +
           escape_string_value(exec_program(launcher.native()) + " %U") +
           "\n"
           "Icon=" +
           escape_string_value(icon.native()) +
           "\n"
           "Terminal=false\n"
           "Categories=Network;InstantMessaging;\n";
}

Status create_desktop_entry(const fs::path& applications_dir, const fs::path& launcher,
                            std::string_view bundle_id) {
    // Checked before anything is written, so that no entry the desktop would refuse
    // is left behind.
    const fs::path icon = desktop_icon_path(applications_dir, bundle_id);
    const Result<std::string> entry = desktop_entry(launcher, icon);
    if (!entry) return std::unexpected(entry.error());

    std::error_code ec;
    fs::create_directories(applications_dir, ec);
    if (ec) return std::unexpected(platform::os_error(ec.value()));

    // The icon first: the entry names it, and a menu may read the entry at once.
    const std::vector<std::uint8_t> png = icon::encode_png(icon::draw_logo(icon_size));
    if (auto written = platform::write_file_atomically(icon, png, readable_file); !written)
        return written;
    return platform::write_file_atomically(desktop_entry_path(applications_dir, bundle_id), *entry,
                                           readable_file);
}

bool desktop_entry_exists(const fs::path& applications_dir, std::string_view bundle_id) {
    std::error_code ec;
    return fs::exists(desktop_entry_path(applications_dir, bundle_id), ec) && !ec;
}

void remove_stale_desktop_entry_files(const std::filesystem::path& applications_dir,
                                      std::string_view bundle_id) {
    const std::vector<std::string> names{
        desktop_entry_path(applications_dir, bundle_id).filename().string(),
        desktop_icon_path(applications_dir, bundle_id).filename().string()};
    platform::remove_stale_staged_files(applications_dir, names);
}

}  // namespace marrowfell::shortcut
