// The window shell: GLFW, the one window with its OpenGL 3.3 core context, the
// Dear ImGui context with its GLFW and OpenGL backends, the fonts, and the
// event loop that calls the application's frame. A Shell is created, run and
// destroyed on the main thread (the window thread); it owns everything above
// and every texture uploaded through its FrameHost.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "icon/icon.hpp"
#include "ui/frame_host.hpp"

namespace marrowfell::ui {

struct WindowOptions {
    std::string title;
    int width = 0;  // inner size in logical points; also the minimum size
    int height = 0;
    // Draws the window icon. Called once, on a worker thread, while open() creates
    // the window; the window gets it right after run() has drawn the first frame.
    // Empty, an empty picture, or one with fewer bytes than its size needs: no
    // window icon.
    std::function<icon::Picture()> draw_icon;
};

// Called once per frame inside the central panel.
using FrameFn = std::function<void(FrameHost&)>;

class Shell {
public:
    // Opens the window (not resizable, centred on the primary monitor) and sets
    // up the dark theme, keyboard use, fonts and renderer. On a dense display the
    // window keeps its size in points (see ui/display_scale.hpp). Errors read
    // "GLFW error: ..." or "OpenGL error: ..." with the toolkit's own text.
    static Result<std::unique_ptr<Shell>> open(const WindowOptions& options);

    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Runs frames until the user closes the window. A frame is drawn when the
    // previous one asked for a repaint and its delay is over, on input, and for
    // a few frames after input; otherwise the thread sleeps in the event wait.
    Status run(const FrameFn& frame);

    // Wakes the frame loop, so that a frame is drawn now (without the settling
    // frames input gets): for a worker that hands the window something to act on.
    // Any thread may call the function, also after the shell is gone, when it does
    // nothing.
    std::function<void()> waker() const;

    struct Impl;

private:
    explicit Shell(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace marrowfell::ui
