// One OpenGL texture, deleted with the object. Created and destroyed on the
// window thread while the window's GL context is current.
#pragma once

#include <imgui.h>

#include "icon/icon.hpp"

namespace marrowfell::ui {

class GlTexture {
public:
    // Uploads straight-alpha RGBA pixels with linear filtering for
    // magnification and minification, clamped at the edges.
    explicit GlTexture(const icon::Picture& picture);
    ~GlTexture();
    GlTexture(GlTexture&& other) noexcept;
    GlTexture& operator=(GlTexture&& other) noexcept;
    GlTexture(const GlTexture&) = delete;
    GlTexture& operator=(const GlTexture&) = delete;

    unsigned int id() const { return id_; }
    // The handle Dear ImGui's OpenGL renderer draws with.
    ImTextureID imgui_id() const;

private:
    unsigned int id_ = 0;  // GLuint; 0 is never a texture
};

}  // namespace marrowfell::ui
