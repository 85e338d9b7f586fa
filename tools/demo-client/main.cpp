// Stand-in for the Marrowfell chat client. Each start appends one line to
// client-run.txt beside the executable (version, pid, start time, executable,
// working folder, arguments), so that a test or the demo can see which build ran, from where and
// how. With a display it then shows a small window naming its version until the
// window is closed; without one it ends at once.
// Single-threaded; owns its window and GUI context for the life of main().
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <fcntl.h>
#include <imgui.h>
#include <unistd.h>

// GLFW brings in the system OpenGL header for the few calls made here.
#include <GLFW/glfw3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace {

constexpr std::string_view version = DEMO_CLIENT_VERSION;
constexpr const char* record_name = "client-run.txt";

// Keeps a record line one line whatever an argument or path holds.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::filesystem::path own_executable() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error);
}

// Wall-clock seconds with microseconds, comparable with the times in the local CDN's
// access log, so that a benchmark can time a run from its first request to here.
std::string wall_clock_now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%06ld", static_cast<long long>(now.tv_sec),
                  now.tv_nsec / 1000);
    return text;
}

std::string record_line(const std::filesystem::path& exe, int argc, char** argv) {
    const std::string started = wall_clock_now();
    std::error_code error;
    const std::filesystem::path cwd = std::filesystem::current_path(error);
    std::string line = "version=" + std::string(version);
    line += "\tpid=" + std::to_string(::getpid());
    line += "\tstarted=" + started;
    line += "\texe=" + escaped(exe.string());
    line += "\tcwd=" + escaped(cwd.string());
    line += "\targc=" + std::to_string(argc - 1);
    for (int i = 1; i < argc; ++i) line += "\targ=" + escaped(argv[i]);
    line += '\n';
    return line;
}

// One write() on an O_APPEND descriptor: two clients starting at once cannot
// interleave their lines.
bool append_record(const std::filesystem::path& file, const std::string& line) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const ssize_t written = ::write(fd, line.data(), line.size());
    const int close_result = ::close(fd);
    return written == static_cast<ssize_t>(line.size()) && close_result == 0;
}

struct GlfwSession {
    bool ok = glfwInit() == GLFW_TRUE;
    ~GlfwSession() {
        if (ok) glfwTerminate();
    }
};

struct WindowDeleter {
    void operator()(GLFWwindow* window) const { glfwDestroyWindow(window); }
};
using Window = std::unique_ptr<GLFWwindow, WindowDeleter>;

// The GUI context and both backends, shut down in reverse order.
class Gui {
public:
    explicit Gui(GLFWwindow* window) {
        IMGUI_CHECKVERSION();
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        ImGui::StyleColorsDark();
        constexpr const char* inter = "/usr/share/fonts/opentype/inter/Inter-Regular.otf";
        if (std::filesystem::exists(inter)) ImGui::GetIO().Fonts->AddFontFromFileTTF(inter, 22.0f);
        ImGui_ImplGlfw_InitForOpenGL(window, true);
        ImGui_ImplOpenGL3_Init("#version 330");
    }
    ~Gui() {
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
    }
    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;
};

void draw_frame(GLFWwindow* window, const std::string& title) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::Begin(
        "client", nullptr,
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    const ImVec2 size = ImGui::CalcTextSize(title.c_str());
    ImGui::SetCursorPos(ImVec2((viewport->Size.x - size.x) / 2, (viewport->Size.y - size.y) / 2));
    ImGui::TextUnformatted(title.c_str());
    ImGui::End();
    ImGui::Render();

    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.1f, 0.1f, 0.12f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
}

int show_window() {
    const GlfwSession glfw;
    if (!glfw.ok) {
        std::cerr << "demo client: no window system available, not showing a window\n";
        return 0;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    const std::string title = "Marrowfell Client " + std::string(version);
    const Window window(glfwCreateWindow(360, 140, title.c_str(), nullptr, nullptr));
    if (!window) {
        std::cerr << "demo client: cannot open a window, not showing one\n";
        return 0;
    }
    glfwMakeContextCurrent(window.get());
    glfwSwapInterval(1);
    const Gui gui(window.get());
    while (!glfwWindowShouldClose(window.get())) {
        draw_frame(window.get(), title);
        // Nothing animates: redraw on input, or twice a second at most.
        glfwWaitEventsTimeout(0.5);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path exe = own_executable();
    if (exe.empty()) {
        std::cerr << "demo client: cannot find its own executable\n";
        return 1;
    }
    const std::filesystem::path record = exe.parent_path() / record_name;
    if (!append_record(record, record_line(exe, argc, argv))) {
        std::cerr << "demo client: cannot write " << record.string() << ": " << std::strerror(errno)
                  << '\n';
        return 1;
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return 0;
    return show_window();
}
