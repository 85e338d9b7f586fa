// The floor of the window benchmark: the least a GLFW + Dear ImGui window on
// OpenGL 3.3 does, built from the same libraries as the launcher and opened with
// the same window settings. It draws one window of text, a frame every 50 ms,
// until it is closed or killed. No fonts of its own (Dear ImGui's built-in one),
// no icon, no other work.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <chrono>
#include <cstdio>

namespace {

constexpr int kWidth = 500;
constexpr int kHeight = 420;
constexpr auto kRepaintInterval = std::chrono::milliseconds(50);

void draw_frame(GLFWwindow* window) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("minimal", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::TextUnformatted("Minimal window");
    ImGui::End();
    ImGui::Render();

    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
}

}  // namespace

int main() {
    if (glfwInit() != GLFW_TRUE) {
        std::fputs("cannot initialise GLFW\n", stderr);
        return 1;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(kWidth, kHeight, "Minimal Window", nullptr, nullptr);
    if (window == nullptr) {
        std::fputs("cannot open the window\n", stderr);
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 330");
    glfwShowWindow(window);

    using Clock = std::chrono::steady_clock;
    while (glfwWindowShouldClose(window) == GLFW_FALSE) {
        const auto due = Clock::now() + kRepaintInterval;
        draw_frame(window);
        for (auto now = Clock::now(); now < due && glfwWindowShouldClose(window) == GLFW_FALSE;
             now = Clock::now()) {
            glfwWaitEventsTimeout(std::chrono::duration<double>(due - now).count());
        }
    }

    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
