// The direction of dependencies between the launcher's source folders, read from the
// `#include "..."` lines of apps/launcher/src, against the table in CONTRIBUTING.md's
// layout section: the document holds the rule, and this test reads it from there. A
// folder may include its own headers and those the table allows: a whole folder, or one
// header of it where only that header is meant to be seen.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace marrowfell {
namespace {

namespace fs = std::filesystem;

using Table = std::map<std::string, std::set<std::string>>;

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" `");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" `");
    return std::string(text.substr(first, last - first + 1));
}

// The table from a document: the rows under the header "| Folder | May include |", each
// "| `app/` | screens, `ui/frame_host.hpp`, ... | why |" ("nothing" for no allowance).
// "main" stands for the files directly in src/ (main.cpp). Empty when there is no table.
Table read_table(std::istream& document) {
    Table table;
    std::string line;
    bool inside = false;
    while (std::getline(document, line)) {
        if (!inside) {
            inside = line.starts_with("| Folder | May include |");
            if (inside) std::getline(document, line);  // the |---| line
            continue;
        }
        if (!line.starts_with("|")) break;
        std::vector<std::string> cells;
        std::size_t at = 1;
        for (std::size_t bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1)
            cells.push_back(line.substr(at, bar - at));
        if (cells.size() < 2) continue;
        std::string folder = trimmed(cells[0]);
        if (folder.ends_with('/')) folder.pop_back();
        if (folder == "main.cpp") folder = "main";
        std::set<std::string>& allowed = table[folder];
        std::stringstream list(cells[1]);
        for (std::string entry; std::getline(list, entry, ',');) {
            entry = trimmed(entry);
            if (!entry.empty() && entry != "nothing") allowed.insert(entry);
        }
    }
    return table;
}

Table documented_table() {
    std::ifstream document(MARROWFELL_CONTRIBUTING_DOCUMENT);
    return read_table(document);
}

std::string folder_of(const std::string& include) {
    const std::size_t slash = include.find('/');
    return slash == std::string::npos ? std::string() : include.substr(0, slash);
}

// Every rule broken under `root`, one line each: "app/x.cpp:3 includes ui/shell.hpp".
std::vector<std::string> violations(const fs::path& root, const Table& table) {
    static const std::regex kQuotedInclude(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
        const fs::path relative = entry.path().lexically_relative(root);
        const std::string from =
            relative.has_parent_path() ? relative.begin()->string() : std::string("main");
        const auto allowed = table.find(from);
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch match;
            if (!std::regex_search(line, match, kQuotedInclude)) continue;
            const std::string include = match[1];
            const std::string to = folder_of(include);
            const std::string where = relative.generic_string() + ":" + std::to_string(number);
            if (allowed == table.end()) {
                found.push_back(where + ": folder " + from + " is not in the table");
            } else if (to == from) {
                continue;
            } else if (to.empty() || !fs::is_directory(root / to)) {
                found.push_back(where + " includes " + include + ", which names no folder of src/");
            } else if (!allowed->second.contains(to) && !allowed->second.contains(include)) {
                found.push_back(where + " includes " + include + ": " + from + " may not include " +
                                to);
            }
        }
    }
    std::ranges::sort(found);
    return found;
}

// A chain of folders that leads back to its start, or nothing. A header allowance
// ("ui/frame_host.hpp") is an edge to its folder.
std::optional<std::vector<std::string>> cycle_in(const Table& table) {
    std::map<std::string, int> state;  // 1: on the current path, 2: done
    std::vector<std::string> path;
    std::optional<std::vector<std::string>> cycle;
    const auto visit = [&](const auto& self, const std::string& folder) -> void {
        if (cycle || state[folder] == 2) return;
        if (state[folder] == 1) {
            cycle.emplace(std::find(path.begin(), path.end(), folder), path.end());
            cycle->push_back(folder);
            return;
        }
        state[folder] = 1;
        path.push_back(folder);
        if (const auto found = table.find(folder); found != table.end()) {
            for (const std::string& allowance : found->second) {
                const std::string to = folder_of(allowance);
                self(self, to.empty() ? allowance : to);
            }
        }
        path.pop_back();
        state[folder] = 2;
    };
    for (const auto& [folder, ignored] : table) visit(visit, folder);
    return cycle;
}

std::string joined(const std::vector<std::string>& lines, std::string_view separator) {
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) text += separator;
        text += line;
    }
    return text;
}

// The document's table as the test reads it: rows it could misread would loosen the rule.
TEST(Layering, TheDocumentedTableIsReadWhole) {
    const Table table = documented_table();
    ASSERT_EQ(table.size(), 14u) << MARROWFELL_CONTRIBUTING_DOCUMENT;
    EXPECT_EQ(table.at("main"), (std::set<std::string>{"app", "ui", "icon", "platform", "common"}));
    EXPECT_EQ(table.at("screens"),
              (std::set<std::string>{"ui", "icon", "common", "download/download_types.hpp",
                                     "download/progress_text.hpp"}));
    EXPECT_EQ(table.at("common"), std::set<std::string>{});

    std::stringstream other(
        "text\n| Folder | May include | Why |\n|---|---|---|\n"
        "| `a/` | b, `c/d.hpp` | because |\n| `b/` | nothing | |\nafter\n");
    EXPECT_EQ(read_table(other), (Table{{"a", {"b", "c/d.hpp"}}, {"b", {}}}));
}

TEST(Layering, TheTableHasNoCycles) {
    const Table table = documented_table();
    const auto cycle = cycle_in(table);
    EXPECT_FALSE(cycle.has_value()) << joined(*cycle, " -> ");

    Table looped = table;
    looped["common"].insert("platform");
    const auto found = cycle_in(looped);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(joined(*found, " -> "), "common -> platform -> common");
}

TEST(Layering, EveryIncludeOfTheLauncherFollowsTheTable) {
    const Table table = documented_table();
    const fs::path root = MARROWFELL_LAUNCHER_SOURCES;
    ASSERT_TRUE(fs::is_regular_file(root / "main.cpp")) << root;
    for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
        if (entry.is_directory()) {
            EXPECT_TRUE(table.contains(entry.path().filename().string()))
                << entry.path().filename() << " needs its row in the table";
        }
    }
    EXPECT_EQ(joined(violations(root, table), "\n"), "");
}

// The checker itself, on a small tree that breaks each rule once.
TEST(Layering, EachKindOfBreachIsReported) {
    const testing::TempDir dir;
    const fs::path root = dir.path() / "src";
    const auto write = [&](const std::string& file, const std::string& text) {
        fs::create_directories((root / file).parent_path());
        std::ofstream(root / file) << text;
    };
    write("main.cpp", "#include \"app/a.hpp\"\n#include \"app/build_settings.hpp\"\n");
    write("app/a.hpp", "#include \"ui/frame_host.hpp\"\n#include \"app/b.hpp\"\n");
    write("app/a.cpp", "#include <vector>\n\n  #  include \"ui/shell.hpp\"\n");
    write("common/c.cpp", "// #include \"app/a.hpp\" is a comment\n#include \"c.hpp\"\n");
    write("common/d.cpp", "#include \"platform/p.hpp\"\n");
    write("platform/p.hpp", "#include \"common/c.hpp\"\n");
    // The build settings reach the layers below as parameters, never as a header.
    write("http/h.cpp", "#include \"app/build_settings.hpp\"\n");
    write("ui/shell.hpp", "");
    write("extra/e.hpp", "#include \"common/c.hpp\"\n");

    EXPECT_EQ(joined(violations(root, documented_table()), "\n"),
              "app/a.cpp:3 includes ui/shell.hpp: app may not include ui\n"
              "common/c.cpp:2 includes c.hpp, which names no folder of src/\n"
              "common/d.cpp:1 includes platform/p.hpp: common may not include platform\n"
              "extra/e.hpp:1: folder extra is not in the table\n"
              "http/h.cpp:1 includes app/build_settings.hpp: http may not include app");
}

}  // namespace
}  // namespace marrowfell
