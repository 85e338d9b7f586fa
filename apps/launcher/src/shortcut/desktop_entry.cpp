#include "shortcut/desktop_entry.hpp"

#include <system_error>

#include "icon/icon.hpp"
#include "platform/atomic_write.hpp"
#include "platform/os_error.hpp"

namespace marrowfell::shortcut {
namespace {

namespace fs = std::filesystem;

constexpr fs::perms readable_file =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// Large enough for menus and docks on high-density screens.
constexpr std::uint32_t icon_size = 256;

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
std::string desktop_entry(const fs::path& launcher, const fs::path& icon) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.5\n"
           "Name=Marrowfell\n"
           "Comment=Voice and video chat\n"
           "Exec=" +
           escape_string_value(quote_exec_argument(launcher.native()) + " %U") +
           "\n"
           "Icon=" +
           escape_string_value(icon.native()) +
           "\n"
           "Terminal=false\n"
           "Categories=Network;InstantMessaging;\n";
}

Status create_desktop_entry(const fs::path& applications_dir, const fs::path& launcher,
                            std::string_view bundle_id) {
    std::error_code ec;
    fs::create_directories(applications_dir, ec);
    if (ec) return std::unexpected(platform::os_error(ec.value()));

    // The icon first: the entry names it, and a menu may read the entry at once.
    const fs::path icon = desktop_icon_path(applications_dir, bundle_id);
    const std::vector<std::uint8_t> png = icon::encode_png(icon::draw_logo(icon_size));
    if (auto written = platform::write_file_atomically(icon, png, readable_file); !written)
        return written;
    return platform::write_file_atomically(desktop_entry_path(applications_dir, bundle_id),
                                           desktop_entry(launcher, icon), readable_file);
}

bool desktop_entry_exists(const fs::path& applications_dir, std::string_view bundle_id) {
    std::error_code ec;
    return fs::exists(desktop_entry_path(applications_dir, bundle_id), ec) && !ec;
}

}  // namespace marrowfell::shortcut
