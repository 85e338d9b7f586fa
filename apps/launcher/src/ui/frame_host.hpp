// What a frame may ask of the window shell, without seeing GLFW or OpenGL: the
// application's frame code (and its tests) talk to this interface only.
// Implemented by the shell; used on the window thread during a frame.
#pragma once

#include <imgui.h>

#include <chrono>

#include "icon/icon.hpp"

namespace marrowfell::ui {

class FrameHost {
public:
    virtual ~FrameHost() = default;

    // Draw another frame `delay` from now even without input. Without such a
    // request the shell draws again only on input (and the few frames Dear
    // ImGui needs to settle after it). Several requests in one frame: the
    // earliest wins.
    virtual void request_repaint_after(std::chrono::milliseconds delay) = 0;

    // Uploads an RGBA picture (straight alpha) as a texture with linear
    // filtering. The shell owns the texture until the window closes; the handle
    // is valid for every later frame.
    virtual ImTextureID upload_texture(const icon::Picture& picture) = 0;
};

}  // namespace marrowfell::ui
