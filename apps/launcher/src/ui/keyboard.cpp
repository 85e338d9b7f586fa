#include "ui/keyboard.hpp"

#include <imgui_internal.h>

#include <initializer_list>

namespace marrowfell::ui {
namespace {

// The focus the last frame held but did not draw (its widget has gone), kept
// in the panel's Dear ImGui storage: Dear ImGui forgets it when the next frame
// starts. Compared with the focus the next frame starts with, which a Tab that
// has just landed has changed.
constexpr const char* kLostFocusKey = "keyboard focus lost";

enum class TabFrom { FirstWidget, Focus, LastWidget };

// The request 1.86 itself makes for Tab (a tabbing move), from the place given.
// Every widget of the panel is marked inputable (see begin_keyboard_focus), so
// each is a stop; disabled widgets are not.
void request_tab(TabFrom from, bool backwards) {
    ImGuiContext& g = *GImGui;
    ImGui::NavMoveRequestSubmit(
        ImGuiDir_None, backwards ? ImGuiDir_Up : ImGuiDir_Down, ImGuiNavMoveFlags_Tabbing,
        ImGuiScrollFlags_KeepVisibleEdgeX | ImGuiScrollFlags_KeepVisibleEdgeY);
    // Backwards, the request keeps the last widget it meets before the focus:
    // from an id no widget has, that is the screen's last widget (from 0, 1.86
    // lands on the first).
    if (from == TabFrom::LastWidget) g.NavId = ImGui::GetID("no widget");
    g.NavTabbingDir = from == TabFrom::FirstWidget ? 0 : backwards ? -1 : +1;
    g.NavTabbingCounter = -1;
    g.NavTabbingResultFirst.Clear();
}

// Tab inside a scroll area the user has entered (Space on the agreement box)
// first leaves it, as Escape does, so that Tab moves on from the box in the
// panel instead of finding nothing inside it. True when it left one.
bool leave_scroll_area(ImGuiWindow* panel) {
    ImGuiContext& g = *GImGui;
    ImGuiWindow* area = g.NavWindow;
    if (area == nullptr || area == panel || area->RootWindow != panel) return false;
    while (area->ParentWindow != nullptr && area->ParentWindow != panel) area = area->ParentWindow;
    // Focusing the panel drops the request Dear ImGui made for the key; the
    // caller makes its own.
    ImGui::FocusWindow(panel);
    ImGui::SetNavID(area->ChildId, ImGuiNavLayer_Main, 0,
                    ImGui::WindowRectAbsToRel(panel, area->Rect()));
    return true;
}

// As an arrow key does: the focus rectangle shows and the pointer's hover
// highlight waits until the mouse moves.
void show_focus() {
    ImGuiContext& g = *GImGui;
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
}

}  // namespace

void enable_keyboard(ImGuiIO& io) {
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
}

void press_with_enter(ImGuiIO& io) {
    for (const ImGuiKey key : {ImGuiKey_Enter, ImGuiKey_KeyPadEnter}) {
        const int index = io.KeyMap[key];
        if (index >= 0 && index < IM_ARRAYSIZE(io.KeysDown) && io.KeysDown[index])
            io.NavInputs[ImGuiNavInput_Activate] = 1.0f;
    }
}

void begin_keyboard_focus() {
    ImGuiContext& g = *GImGui;
    ImGuiWindow* panel = ImGui::GetCurrentWindow();
    // 1.86 lets Tab stop only on inputable items. On arrival it also asks an
    // inputable item to start text input, which no widget of the screens has.
    ImGui::PushItemFlag(ImGuiItemFlags_Inputable, true);

    const auto lost =
        static_cast<ImGuiID>(ImGui::GetStateStorage()->GetInt(ImGui::GetID(kLostFocusKey), 0));
    const bool focus_shown = g.NavId != 0 && g.NavId != lost && !g.NavDisableHighlight;
    // NewFrame has just turned a Tab press into a tabbing request; nothing else
    // makes one before the panel's first widget.
    const bool tab_pressed =
        g.NavMoveSubmitted && (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) != 0;
    if (tab_pressed) {
        const bool backwards = g.NavTabbingDir < 0;
        // 1.86 would start over at the first widget unless a text field is
        // being edited; here Tab goes on from the focus the user can see.
        const bool has_focus = leave_scroll_area(panel) || focus_shown;
        request_tab(has_focus   ? TabFrom::Focus
                    : backwards ? TabFrom::LastWidget
                                : TabFrom::FirstWidget,
                    backwards);
        show_focus();
    } else if (!g.NavDisableHighlight && g.NavWindow == panel && g.NavId == lost && lost != 0) {
        // The keyboard's focus went away with its screen: the new screen's first
        // widget takes it, so that Enter at once presses Retry after Install.
        request_tab(TabFrom::FirstWidget, false);
    }
}

void end_keyboard_focus() {
    const ImGuiContext& g = *GImGui;
    ImGui::PopItemFlag();
    ImGui::GetStateStorage()->SetInt(ImGui::GetID(kLostFocusKey),
                                     static_cast<int>(g.NavIdIsAlive ? 0 : g.NavId));
}

}  // namespace marrowfell::ui
