#include "ui/shell.hpp"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/display_scale.hpp"
#include "ui/fonts.hpp"
#include "ui/gl_texture.hpp"
#include "ui/keyboard.hpp"
#include "ui/panel.hpp"

namespace marrowfell::ui {
namespace {

using SteadyClock = std::chrono::steady_clock;

// After input Dear ImGui needs a couple more frames before its picture is
// final (hover state after a move, the release after a click, widgets that
// size themselves from the previous frame). The same holds for the first
// frames of the window. Three, because the agreement box sizes itself from the
// frame before and Dear ImGui then needs one more frame to drop the panel's
// scroll bar; a screen that draws only on input would otherwise keep it.
constexpr int kSettleFrames = 3;

std::string glfw_error_text() {
    const char* description = nullptr;
    const int code = glfwGetError(&description);
    if (description != nullptr) return description;
    return "unknown failure (code " + std::to_string(code) + ")";
}

Error glfw_failure() {
    return Error{"GLFW error: " + glfw_error_text()};
}

struct GlfwLibrary {
    GlfwLibrary() = default;
    ~GlfwLibrary() { glfwTerminate(); }
    GlfwLibrary(const GlfwLibrary&) = delete;
    GlfwLibrary& operator=(const GlfwLibrary&) = delete;
};

struct WindowDeleter {
    void operator()(GLFWwindow* window) const { glfwDestroyWindow(window); }
};
using WindowHandle = std::unique_ptr<GLFWwindow, WindowDeleter>;

struct ImGuiContextDeleter {
    void operator()(ImGuiContext* context) const { ImGui::DestroyContext(context); }
};
using ImGuiContextHandle = std::unique_ptr<ImGuiContext, ImGuiContextDeleter>;

struct GlfwBackend {
    GlfwBackend() = default;
    ~GlfwBackend() { ImGui_ImplGlfw_Shutdown(); }
    GlfwBackend(const GlfwBackend&) = delete;
    GlfwBackend& operator=(const GlfwBackend&) = delete;
};

struct OpenGlBackend {
    OpenGlBackend() = default;
    ~OpenGlBackend() { ImGui_ImplOpenGL3_Shutdown(); }
    OpenGlBackend(const OpenGlBackend&) = delete;
    OpenGlBackend& operator=(const OpenGlBackend&) = delete;
};

// The desktop's scale for the window (X11: Xft.dpi / 96, read once by glfwInit,
// so asking costs no round trip to the server).
float content_scale_of(GLFWwindow* window) {
    float x = 1.0f, y = 1.0f;
    glfwGetWindowContentScale(window, &x, &y);
    return x;
}

DisplayScale display_scale_of(GLFWwindow* window) {
    int window_width = 0, window_height = 0, pixel_width = 0, pixel_height = 0;
    glfwGetWindowSize(window, &window_width, &window_height);
    glfwGetFramebufferSize(window, &pixel_width, &pixel_height);
    const float ratio = window_width > 0
                            ? static_cast<float>(pixel_width) / static_cast<float>(window_width)
                            : 1.0f;
    return display_scale(content_scale_of(window), ratio);
}

void centre_on_primary_monitor(GLFWwindow* window) {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    if (monitor == nullptr) return;
    int area_x = 0, area_y = 0, area_width = 0, area_height = 0;
    glfwGetMonitorWorkarea(monitor, &area_x, &area_y, &area_width, &area_height);
    int width = 0, height = 0;
    glfwGetWindowSize(window, &width, &height);
    glfwSetWindowPos(window, area_x + (area_width - width) / 2,
                     area_y + (area_height - height) / 2);
}

}  // namespace

// What a waker shares with the shell: whether the shell (and GLFW) is still there,
// under the mutex, so a wake never races the shell's end; and whether a wake came
// since the frame loop last looked.
struct WakeState {
    std::mutex lock;
    bool open = true;  // guarded by lock
    std::atomic<bool> woken = false;
};

struct Shell::Impl {
    std::shared_ptr<WakeState> wake = std::make_shared<WakeState>();
    // Members are destroyed bottom-up: textures and renderer while the GL
    // context still exists, then the ImGui context, the window and GLFW.
    std::optional<GlfwLibrary> glfw;
    WindowHandle window;
    // Shared with the ImGui context, which does not own it: built before the
    // context exists (see open) and destroyed after it.
    std::unique_ptr<ImFontAtlas> fonts;
    ImGuiContextHandle imgui;
    std::optional<GlfwBackend> glfw_backend;
    std::optional<OpenGlBackend> gl_backend;
    std::vector<GlTexture> textures;
    float font_scale = 1.0f;
    // Given to the window after the first frame (see hand_over_icon), then empty.
    icon::Picture pending_icon;

    Status refresh_fonts_if_scale_changed(float scale);
    void draw_frame(FrameHost& host, const FrameFn& frame);
    void hand_over_icon();
};

namespace {

class Host final : public FrameHost {
public:
    explicit Host(std::vector<GlTexture>& textures) : textures_(textures) {}

    void request_repaint_after(std::chrono::milliseconds delay) override {
        const auto due = SteadyClock::now() + delay;
        if (!due_ || due < *due_) due_ = due;
    }

    ImTextureID upload_texture(const icon::Picture& picture) override {
        textures_.emplace_back(picture);
        return textures_.back().imgui_id();
    }

    // The repaint the last frame asked for, forgotten once taken.
    std::optional<SteadyClock::time_point> take_due() { return std::exchange(due_, std::nullopt); }

private:
    std::vector<GlTexture>& textures_;
    std::optional<SteadyClock::time_point> due_;
};

}  // namespace

Status Shell::Impl::refresh_fonts_if_scale_changed(float scale) {
    if (!(scale > 0.0f) || scale == font_scale) return {};
    font_scale = scale;
    if (auto installed = install_fonts(ImGui::GetIO(), scale); !installed) {
        return fail("ImGui error: " + installed.error().message);
    }
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    if (!ImGui_ImplOpenGL3_CreateFontsTexture()) {
        return fail("OpenGL error: cannot upload the font texture");
    }
    return {};
}

void Shell::Impl::draw_frame(FrameHost& host, const FrameFn& frame) {
    ImGui_ImplOpenGL3_NewFrame();
    // Measures the window (each GLFW size query is a round trip to the X server,
    // so the frame asks no more of its own).
    ImGui_ImplGlfw_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    use_display_scale(io,
                      display_scale(content_scale_of(window.get()), io.DisplayFramebufferScale.x));
    press_with_enter(io);
    // Moving to a screen of another density re-bakes the fonts, before NewFrame
    // locks the atlas; should that fail, the old atlas simply stays in use.
    (void)refresh_fonts_if_scale_changed(io.DisplayFramebufferScale.x);
    ImGui::NewFrame();
    begin_central_panel();
    frame(host);
    end_central_panel();
    ImGui::Render();

    const ImDrawData* draw_data = ImGui::GetDrawData();
    glViewport(0, 0, static_cast<GLsizei>(draw_data->DisplaySize.x * draw_data->FramebufferScale.x),
               static_cast<GLsizei>(draw_data->DisplaySize.y * draw_data->FramebufferScale.y));
    const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    glClearColor(background.x, background.y, background.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window.get());
}

// On X11 a 1024-pixel icon is a request of several megabytes that holds the window
// thread while the server reads it, so it goes out once the first frame is on the
// screen: the start to the first frame (bench/window_bench.sh) does not wait for it.
void Shell::Impl::hand_over_icon() {
    icon::Picture picture = std::exchange(pending_icon, {});
    if (picture.width == 0 || picture.height == 0) return;
    // Divided, so that no product can overflow: a short picture sets no icon.
    if (picture.rgba.size() / 4 / picture.width < picture.height) return;
    GLFWimage image{static_cast<int>(picture.width), static_cast<int>(picture.height),
                    picture.rgba.data()};
    glfwSetWindowIcon(window.get(), 1, &image);
    // Some platforms (Wayland, macOS) have no window icons; that is no failure.
    glfwGetError(nullptr);
}

namespace {

// What the start computes without the window: the icon's pixels and the baked
// fonts. Creating the window and its OpenGL context is the slowest step of the
// start, so this runs beside it on a thread of its own.
struct StartupWork {
    icon::Picture icon;
    std::unique_ptr<ImFontAtlas> fonts = std::make_unique<ImFontAtlas>();
    float font_scale = 1.0f;
    Result<ImFont*> body_font = nullptr;
};

// The density the fonts are first baked for, before the window exists: that of
// the primary monitor. Should the window turn out otherwise, open() bakes again.
float expected_pixel_scale() {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    if (monitor == nullptr) return 1.0f;
    float x = 1.0f, y = 1.0f;
    glfwGetMonitorContentScale(monitor, &x, &y);
    return x > 0.0f ? x : 1.0f;
}

std::future<StartupWork> start_startup_work(std::function<icon::Picture()> draw_icon,
                                            float font_scale) {
    return std::async(std::launch::async, [draw_icon = std::move(draw_icon), font_scale] {
        StartupWork work;
        if (draw_icon) work.icon = draw_icon();
        work.font_scale = font_scale;
        work.body_font = bake_fonts(*work.fonts, font_scale);
        return work;
    });
}

}  // namespace

Result<std::unique_ptr<Shell>> Shell::open(const WindowOptions& options) {
    auto impl = std::make_unique<Impl>();
    glfwGetError(nullptr);
    if (glfwInit() != GLFW_TRUE) return std::unexpected(glfw_failure());
    impl->glfw.emplace();

    // Until it is joined below, the window thread makes no Dear ImGui call (see
    // bake_fonts). Leaving open() early joins it too, in the future's destructor.
    std::future<StartupWork> startup =
        start_startup_work(options.draw_icon, expected_pixel_scale());

    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);  // required for 3.3 core on macOS
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);  // shown once placed, so it never jumps
    // Where window sizes are pixels (X11), the window grows by the desktop's
    // scale, so that its points keep their size on a dense display.
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    impl->window.reset(
        glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr));
    if (!impl->window) return std::unexpected(glfw_failure());
    GLFWwindow* window = impl->window.get();
    int width = 0, height = 0;
    glfwGetWindowSize(window, &width, &height);
    glfwSetWindowSizeLimits(window, width, height, GLFW_DONT_CARE, GLFW_DONT_CARE);
    StartupWork work = startup.get();
    centre_on_primary_monitor(window);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    IMGUI_CHECKVERSION();
    impl->fonts = std::move(work.fonts);
    impl->imgui.reset(ImGui::CreateContext(impl->fonts.get()));
    ImGuiIO& io = ImGui::GetIO();
    // The launcher persists nothing through the toolkit: no imgui.ini, no log.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    enable_keyboard(io);
    apply_dark_theme(ImGui::GetStyle());
    if (!work.body_font) return fail("ImGui error: " + work.body_font.error().message);
    impl->font_scale = display_scale_of(window).pixels_per_point;
    if (impl->font_scale == work.font_scale) {
        use_fonts(io, *work.body_font, impl->font_scale);
    } else if (auto fonts = install_fonts(io, impl->font_scale); !fonts) {
        return fail("ImGui error: " + fonts.error().message);
    }

    if (!ImGui_ImplGlfw_InitForOpenGL(window, true)) {
        return fail("GLFW error: cannot attach the input backend");
    }
    impl->glfw_backend.emplace();
    if (!ImGui_ImplOpenGL3_Init("#version 330")) {
        return fail("OpenGL error: cannot load the OpenGL 3.3 functions");
    }
    impl->gl_backend.emplace();
    impl->pending_icon = std::move(work.icon);
    // Compiles the shaders and uploads the fonts now, so that a renderer that
    // cannot work fails here rather than in the first frame.
    if (!ImGui_ImplOpenGL3_CreateDeviceObjects()) {
        return fail("OpenGL error: cannot compile the renderer's shaders");
    }

    glfwShowWindow(window);
    return std::unique_ptr<Shell>(new Shell(std::move(impl)));
}

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Shell::~Shell() {
    const std::lock_guard hold(impl_->wake->lock);
    impl_->wake->open = false;
}

std::function<void()> Shell::waker() const {
    return [state = impl_->wake] {
        const std::lock_guard hold(state->lock);
        if (!state->open) return;
        state->woken = true;
        glfwPostEmptyEvent();  // any thread may post it while GLFW is initialised
    };
}

Status Shell::run(const FrameFn& frame) {
    Host host(impl_->textures);
    GLFWwindow* window = impl_->window.get();
    int settle = kSettleFrames;
    std::optional<SteadyClock::time_point> due;
    while (glfwWindowShouldClose(window) == GLFW_FALSE) {
        if (settle > 0) {
            glfwPollEvents();
            --settle;
        } else if (due) {
            const auto now = SteadyClock::now();
            if (now < *due) {
                glfwWaitEventsTimeout(std::chrono::duration<double>(*due - now).count());
                // Woken before the time, and not by a waker: that was input.
                const bool woken = impl_->wake->woken.exchange(false);
                if (SteadyClock::now() < *due && !woken) settle = kSettleFrames;
            } else {
                glfwPollEvents();
            }
        } else {
            glfwWaitEvents();
            if (!impl_->wake->woken.exchange(false)) settle = kSettleFrames;
        }
        if (glfwWindowShouldClose(window) == GLFW_TRUE) break;
        impl_->draw_frame(host, frame);
        impl_->hand_over_icon();
        due = host.take_due();
    }
    return {};
}

}  // namespace marrowfell::ui
