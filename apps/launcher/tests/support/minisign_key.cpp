/*
 * Runs the minisign command to make a key pair in a temporary folder and to sign files with it.
 * The constructor writes the secret key that each later signing reads, and keeps the key line of
 * the .pub file. sign() goes through sign_file(), and both rely on run_minisign() to turn a
 * non-zero exit into an exception that carries the tool's output.
 */
#include "support/minisign_key.hpp"

#include <stdexcept>

#include "support/tool_run.hpp"

namespace marrowfell::testing {
namespace {

void run_minisign(std::vector<std::string> argv) {
    argv.insert(argv.begin(), "minisign");
    const ToolRun run = run_tool(argv);
    if (run.exit_status != 0) throw std::runtime_error("minisign failed: " + run.output);
}

// The key line of a .pub file: "<comment line>\n<key line>\n".
std::string second_line(const std::string& text) {
    // Both line ends are required: "c\nRW\n" has them at 1 and 4, so the result is substr(2, 2),
    // "RW". A key line without its newline throws.
    const std::size_t first = text.find('\n');
    const std::size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
    if (second == std::string::npos) throw std::runtime_error("not two lines: " + text);
    return text.substr(first + 1, second - first - 1);
}

}  // namespace

MinisignKey::MinisignKey()
    : public_file_(folder_ / "minisign.pub"), secret_file_(folder_ / "minisign.key") {
    run_minisign({"-G", "-W", "-p", public_file_.string(), "-s", secret_file_.string()});
    public_line_ = second_line(read_file(public_file_));
}

std::string MinisignKey::sign_file(const std::filesystem::path& file, bool legacy,
                                   std::string_view trusted_comment) const {
    std::vector<std::string> argv{"-S", "-s", secret_file_.string(), "-m", file.string()};
    if (legacy) argv.push_back("-l");
    if (!trusted_comment.empty()) {
        argv.push_back("-t");
        argv.emplace_back(trusted_comment);
    }
    run_minisign(std::move(argv));
    return read_file(file.string() + ".minisig");
}

std::string MinisignKey::sign(std::string_view bytes, bool legacy,
                              std::string_view trusted_comment) const {
    // The name is the same at each call, so the bytes signed before are overwritten; a caller that
    // needs an earlier signature keeps the returned text.
    const std::filesystem::path file = folder_ / "signed";
    write_file(file, bytes);
    return sign_file(file, legacy, trusted_comment);
}

}  // namespace marrowfell::testing
