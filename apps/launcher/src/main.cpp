// Process entry: parses the command line, opens the window and runs the
// launcher's frames in it. Wiring only; every decision lives in app/.
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "app/build_settings.hpp"
#include "app/command_line.hpp"
#include "app/launcher_app.hpp"
#include "app/launcher_context.hpp"
#include "icon/icon.hpp"
#include "platform/process.hpp"
#include "ui/shell.hpp"

namespace {

constexpr int kWindowWidth = 500;
constexpr int kWindowHeight = 420;

}  // namespace

int main(int argc, char** argv) {
    using namespace marrowfell;
    // Before any thread exists: it changes the environment.
    std::optional<platform::WindowReadyPipe> window_ready =
        platform::WindowReadyPipe::take_from_environment();
    const app::CommandLine command_line = app::parse_command_line(argc, argv);

    auto shell = ui::Shell::open(
        {"Marrowfell Launcher", kWindowWidth, kWindowHeight, icon::create_launcher_icon});
    if (!shell) {
        std::cerr << "Error: " << shell.error().message << '\n';
        return 1;
    }
    // The launcher that started this one to take over waits for this.
    if (window_ready) window_ready->signal();

    // Built after the window exists, before its first frame, as the shell's creator would.
    auto context = app::context_for_this_process(app::this_build());
    if (!context) {
        std::cerr << context.error().message << '\n';
        return 1;
    }
    context->wake_window = (*shell)->waker();
    app::LauncherApp launcher(std::move(*context), command_line);

    const Status ran = (*shell)->run([&launcher](ui::FrameHost& host) { launcher.update(host); });
    if (!ran) {
        std::cerr << "Error: " << ran.error().message << '\n';
        return 1;
    }
    return 0;
}
