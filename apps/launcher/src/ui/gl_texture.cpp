/*
 * Turns a picture's pixels into an OpenGL texture and ties that texture's life to one object. The
 * constructor uploads, the destructor deletes, and moves hand the name over, leaving 0 behind so
 * that one texture is never deleted twice. All but the move constructor and the handle conversion
 * may call OpenGL, so they need the context current.
 */
#include "ui/gl_texture.hpp"

#include <GL/gl.h>

#include <cstdint>
#include <utility>

namespace marrowfell::ui {

GlTexture::GlTexture(const icon::Picture& picture) {
    GLuint id = 0;
    glGenTextures(1, &id);
    id_ = id;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, id);
    // The default minifying filter expects mipmaps; only level 0 is uploaded, so without this the
    // texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // A picture whose buffer is shorter than its size claims is drawn empty
    // rather than read past its end.
    const std::size_t needed = std::size_t{4} * picture.width * picture.height;
    // A 2x2 picture needs 16 bytes; with 12 it becomes a 0x0 image from a null pointer.
    const bool complete = picture.rgba.size() >= needed;
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, complete ? static_cast<GLsizei>(picture.width) : 0,
                 complete ? static_cast<GLsizei>(picture.height) : 0, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 complete ? picture.rgba.data() : nullptr);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}

GlTexture::~GlTexture() {
    if (id_ != 0) {
        const GLuint id = id_;
        glDeleteTextures(1, &id);
    }
}

GlTexture::GlTexture(GlTexture&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

GlTexture& GlTexture::operator=(GlTexture&& other) noexcept {
    if (this != &other) {
        // Takes the current texture out, so it is deleted at the end of this block.
        GlTexture old(std::move(*this));
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

ImTextureID GlTexture::imgui_id() const {
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id_));
}

}  // namespace marrowfell::ui
