/*
 * Draws the launcher's screens with a headless ImGui and checks what a user would see and trigger.
 * A typical test runs a few frames so the layout settles, finds a widget by a text it draws, then
 * sends mouse or key input and looks at what the screen function returned in each frame. The EULA
 * fixture holds the check box state and the opened addresses that its frames share, and the
 * keyboard fixture builds on it. Later tests read colours, sizes and positions from the drawn
 * texts, or vertices straight from ImGui's draw data.
 */
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <regex>
#include <string>
#include <vector>

#include "screens/eula.hpp"
#include "screens/progress_screens.hpp"
#include "screens/waiting.hpp"
#include "screens/widgets.hpp"
#include "support/headless_imgui.hpp"

namespace marrowfell::screens {
namespace {

using download::DownloadItem;
using download::DownloadProgress;
using download::DownloadStatus;
using download::DownloadStatusKind;
using testing::DrawnText;
using testing::HeadlessImGui;

// The link draws the address itself, so this serves both as the argument and as the text to search
// for.
constexpr std::string_view kEulaUrl = "https://marrowfell.example/eula";
constexpr const char* kHint = "Please accept the EULA to continue";
// The width and height are not passed to the headless ImGui from here, so they must agree with the
// display size it uses.
constexpr float kWindowWidth = 500.0f;
constexpr float kWindowHeight = 420.0f;
constexpr ImU32 kWhite = IM_COL32(255, 255, 255, 255);
constexpr ImU32 kRed = IM_COL32(255, 0, 0, 255);

// Alpha is the top byte of a packed colour in ImGui's layout, so after the shift no other channel
// is left and the cast loses nothing.
std::uint8_t alpha(ImU32 colour) {
    return static_cast<std::uint8_t>(colour >> IM_COL32_A_SHIFT);
}

// A missing text fails the test without ending it. The caller then gets a default DrawnText, so
// later failures in the same test may only follow from this one.
DrawnText expect_text(const HeadlessImGui& ui, std::string_view text) {
    const auto found = ui.find_text(text);
    EXPECT_TRUE(found.has_value()) << "not drawn: " << text;
    return found.value_or(DrawnText{});
}

// Each entry is the draw callback's return value for one frame, so this is the number of frames
// that reported a press.
int count_true(const std::vector<bool>& results) {
    return static_cast<int>(std::count(results.begin(), results.end(), true));
}

// GoogleTest builds a new fixture for each test, so the box starts unticked and no address has
// been opened.
class EulaScreen : public ::testing::Test {
protected:
    bool draw() {
        // The box is passed by reference and a click changes the member. The callback only records
        // the address, so a test can check which link was opened and how often.
        return render_eula(checkbox, kEulaUrl,
                           [this](std::string_view url) { opened.emplace_back(url); });
    }
    void frames(int count) {
        for (int i = 0; i < count; ++i) ui.frame([this] { draw(); });
    }
    // Press and release on `position` one frame each, then look at the
    // frame of the release.
    void press_and_release(ImVec2 position) {
        // Unlike ui.click, this adds no hover frame before and no idle frame after. The texts seen
        // afterwards are those of the release frame itself, so a change that shows up one frame
        // late is caught. Callers move the mouse to the place first.
        ui.set_mouse(position, true);
        ui.frame([this] { draw(); });
        ui.set_mouse(position, false);
        ui.frame([this] { draw(); });
    }
    // A disabled button is drawn with its text faded, so full opacity is taken as the sign that it
    // is enabled.
    bool install_enabled() const { return alpha(expect_text(ui, "Install").colour) == 255; }

    HeadlessImGui ui;
    bool checkbox = false;
    std::vector<std::string> opened;
};

TEST_F(EulaScreen, InstallIsDisabledWithTheHintUntilTheBoxIsTicked) {
    // ImGui uses sizes measured in one frame to lay out the next, so positions are read only after
    // a few frames.
    frames(3);
    EXPECT_FALSE(install_enabled());
    EXPECT_TRUE(ui.find_text(kHint).has_value());

    // The click must neither be reported nor reach the check box.
    const auto results = ui.click(expect_text(ui, "Install").centre(), [this] { return draw(); });
    EXPECT_EQ(count_true(results), 0);
    EXPECT_FALSE(checkbox);
}

TEST_F(EulaScreen, TickingAndUntickingShowInTheFrameOfTheClick) {
    frames(3);
    const ImVec2 box =
        expect_text(ui, "I agree to the Marrowfell End User License Agreement").centre();
    // Gives the hover its own frame, which press_and_release does not do.
    ui.set_mouse(box, false);
    frames(1);

    press_and_release(box);
    ASSERT_TRUE(checkbox);
    EXPECT_TRUE(install_enabled());
    EXPECT_FALSE(ui.find_text(kHint).has_value());

    // Same place: ticking must not move the check box.
    press_and_release(box);
    ASSERT_FALSE(checkbox);
    EXPECT_FALSE(install_enabled());
    EXPECT_TRUE(ui.find_text(kHint).has_value());
}

TEST_F(EulaScreen, EnabledInstallReportsEachClickInExactlyOneFrame) {
    checkbox = true;
    frames(3);
    const ImVec2 install = expect_text(ui, "Install").centre();
    // The second round shows that the result is not held over: a new click has to report again, in
    // its release frame only.
    for (int click = 0; click < 2; ++click) {
        const auto results = ui.click(install, [this] { return draw(); });
        // Hover, press, release, idle: the release frame reports it.
        EXPECT_EQ(results, (std::vector<bool>{false, false, true, false}));
    }
    EXPECT_TRUE(checkbox);
}

TEST_F(EulaScreen, LinkOpensTheAddressAndLeavesTheBoxAlone) {
    frames(3);
    const DrawnText link = expect_text(ui, kEulaUrl);
    const auto results = ui.click(link.centre(), [this] { return draw(); });
    EXPECT_EQ(count_true(results), 0);
    // Comparing the whole list also catches an address that was opened twice.
    EXPECT_EQ(opened, std::vector<std::string>{std::string(kEulaUrl)});
    EXPECT_FALSE(checkbox);
    EXPECT_FALSE(install_enabled());
}

// Laid out as given, the screen is taller than the window; the agreement box
// gives up height so that nothing the user must reach falls outside it.
TEST_F(EulaScreen, EverythingFitsInsideTheWindow) {
    // The hint disappears once the box is ticked, so the lowest text to check differs between the
    // two states.
    for (const bool ticked : {false, true}) {
        checkbox = ticked;
        frames(3);
        const DrawnText last = expect_text(ui, ticked ? "Install" : kHint);
        // The limit is 420 - 8 = 412, which keeps a margin below the last text.
        EXPECT_LT(last.max.y, kWindowHeight - 8) << "ticked: " << ticked;
        EXPECT_TRUE(ui.find_text("IMPORTANT: Please read this agreement").has_value());
        // A scroll bar on the first screen a user sees would be a layout fault.
        const ImGuiWindow* panel = ImGui::FindWindowByName("##central_panel");
        // The lookup goes by window name and gives null if the screen uses another one, so the
        // test must stop before the dereference.
        ASSERT_NE(panel, nullptr);
        // ScrollMax is how far the content can be scrolled. Zero means that all of it fits.
        EXPECT_EQ(panel->ScrollMax.y, 0.0f) << "ticked: " << ticked;
    }
}

struct StyledText {
    std::string screen;
    std::string text;
    float size;
    std::optional<ImU32> colour;  // absent: the theme's body colour
    bool centred;
};

// Draws one screen with fixed input, chosen by name. The results are dropped, so a test that needs
// to see a press must call the render function itself. An unknown name draws nothing, which then
// shows as a missing text.
void draw_screen(const std::string& screen) {
    if (screen == "eula") {
        // A new unticked box on each call keeps the hint on screen, which the table below looks
        // for.
        bool box = false;
        render_eula(box, kEulaUrl, {});
    } else if (screen == "status") {
        render_status("Creating shortcuts...");
    } else if (screen == "waiting") {
        render_waiting("Waiting for update...\n\nYour version: 0.0.0", 30);
    } else if (screen == "error") {
        render_error("Cannot download client: no route\n\nPlease check your internet connection.");
    } else if (screen == "launching") {
        render_launching(std::nullopt);
    } else if (screen == "progress") {
        DownloadProgress progress;
        DownloadItem item;
        item.name = "Marrowfell Client";
        item.status = DownloadStatus::failed("HTTP 404 Not Found");
        progress.items.push_back(std::move(item));
        // The flag selects the title: true gives "Updating Marrowfell", false "Installing
        // Marrowfell".
        render_progress(progress, true);
    }
}

TEST(ScreenTexts, AreDrawnAtTheirSizesColoursAndPlaces) {
    const std::vector<StyledText> cases = {
        {"eula", "Marrowfell", 36, kWhite, true},
        {"eula", "Voice Communication", 16, IM_COL32(128, 128, 128, 255), true},
        {"eula", "End User License Agreement", 18, std::nullopt, true},
        {"eula", kHint, 12, IM_COL32(128, 128, 128, 255), true},
        {"eula", "Read the full EULA at:", 14, std::nullopt, false},
        {"status", "Creating shortcuts...", 16, std::nullopt, true},
        {"waiting", "Your version: 0.0.0", 14, std::nullopt, true},
        {"waiting", "Next check in 30 seconds", 14, IM_COL32(128, 128, 128, 255), true},
        {"error", "\xE2\x9D\x8C", 48, std::nullopt, true},
        {"error", "Installation Error", 20, kWhite, true},
        {"error", "Please check your internet connection.", 14, kRed, true},
        {"error", "Retry", 14, std::nullopt, true},
        {"launching", "MF", 48, kWhite, true},
        {"launching", "Launching Marrowfell...", 18, std::nullopt, true},
        {"progress", "Updating Marrowfell", 24, std::nullopt, true},
        {"progress", "HTTP 404 Not Found", 12, kRed, false},
    };
    for (const StyledText& expected : cases) {
        SCOPED_TRACE(expected.screen + ": " + expected.text);
        // A new ImGui for each row keeps window and focus state of one screen from reaching the
        // next.
        HeadlessImGui ui;
        for (int i = 0; i < 3; ++i) ui.frame([&] { draw_screen(expected.screen); });
        const DrawnText drawn = expect_text(ui, expected.text);
        EXPECT_FLOAT_EQ(drawn.size, expected.size);
        EXPECT_EQ(drawn.colour, expected.colour.value_or(body_text_colour()));
        if (expected.centred) {
            // With a width of 500 the centre may lie between 248 and 252. Rows that are not
            // centred have no check on their place.
            EXPECT_NEAR(drawn.centre().x, kWindowWidth / 2, 2.0f);
        }
    }
}

TEST(ScreenTexts, CountdownOnlyWhileARecheckIsScheduled) {
    HeadlessImGui ui;
    ui.frame([] { render_waiting("Update required by server...", std::nullopt); });
    EXPECT_TRUE(ui.find_text("Update required by server...").has_value());
    EXPECT_FALSE(ui.find_text("Next check in").has_value());
    // Zero is a scheduled check that is due now, unlike an absent value, so the countdown must
    // still be drawn.
    ui.frame([] { render_waiting("Update required by server...", 0); });
    EXPECT_TRUE(ui.find_text("Next check in 0 seconds").has_value());
}

TEST(ErrorScreen, RetryReportsEachClickInExactlyOneFrame) {
    HeadlessImGui ui;
    const auto draw = [] { return render_error("Failed to install client: disk full"); };
    for (int i = 0; i < 3; ++i) ui.frame([&] { draw(); });
    const ImVec2 retry = expect_text(ui, "Retry").centre();
    const ImVec2 message = expect_text(ui, "Failed to install client").centre();

    EXPECT_EQ(ui.click(retry, draw), (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(ui.click(retry, draw), (std::vector<bool>{false, false, true, false}));
    // A click on the message instead of the button must not count as a retry.
    EXPECT_EQ(count_true(ui.click(message, draw)), 0);
}

// --- keyboard -------------------------------------------------------------------

// A line of the agreement box that stays in view when the box scrolls a little.
constexpr const char* kAgreementText = "Use the software for personal or commercial purposes";
constexpr const char* kCheckBoxLabel = "I agree to the Marrowfell End User License Agreement";

// Which of the widgets, each named by a text it draws, the keyboard's focus
// rectangle surrounds: "none" without a rectangle, "elsewhere" around none.
std::string focused(const HeadlessImGui& ui, std::initializer_list<std::string_view> widgets) {
    const auto rectangle = ui.focus_rectangle();
    if (!rectangle) return "none";
    for (const std::string_view widget : widgets) {
        const auto text = ui.find_text(widget);
        // The rectangle must enclose the whole text, not just touch it. The first match in the
        // caller's order wins, and a widget whose text is not drawn is passed over.
        if (text && rectangle->Contains(ImRect(text->min, text->max))) return std::string(widget);
    }
    return "elsewhere";
}

// Names the focused widget by its text, so that a failed comparison shows where the focus really
// went.
class EulaKeyboard : public EulaScreen {
protected:
    std::string focus() const {
        return focused(ui, {kAgreementText, kEulaUrl, kCheckBoxLabel, "Install"});
    }
    // Returns how many frames reported Install.
    int press(ImGuiKey key, bool shift = false) {
        // The count covers all frames of the key press, so 0 means that Install was not reported
        // in any of them.
        return count_true(ui.press_key(
            key, [this] { return draw(); }, shift));
    }
};

TEST_F(EulaKeyboard, TabAndShiftTabWalkTheWidgetsAndSkipADisabledInstall) {
    frames(3);
    EXPECT_EQ(focus(), "none");  // nothing changes for a mouse user
    struct Step {
        ImGuiKey key;
        bool shift;
        bool ticked;  // the box's state for this step
        std::string_view focus;
    };
    // The focus carries over from row to row, so the order matters. From the check box, Tab goes
    // round to the agreement in the fourth row, where the box is unticked, but to Install in the
    // eighth, where it is ticked.
    const Step steps[] = {
        {ImGuiKey_Tab, false, false, kAgreementText},
        {ImGuiKey_Tab, false, false, kEulaUrl},
        {ImGuiKey_Tab, false, false, kCheckBoxLabel},
        {ImGuiKey_Tab, false, false, kAgreementText},  // round again, past the greyed button
        {ImGuiKey_Tab, true, false, kCheckBoxLabel},
        {ImGuiKey_Tab, true, false, kEulaUrl},
        {ImGuiKey_Tab, false, false, kCheckBoxLabel},
        {ImGuiKey_Tab, false, true, "Install"},
        {ImGuiKey_Tab, false, true, kAgreementText},
        {ImGuiKey_Tab, true, true, "Install"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.shift ? "Shift+Tab to " : "Tab to ") +
                     std::string(step.focus));
        // Set before the key is sent, so that Install is already enabled or greyed in the frames
        // that move the focus.
        checkbox = step.ticked;
        EXPECT_EQ(press(step.key, step.shift), 0);
        EXPECT_EQ(focus(), step.focus);
        frames(5);  // the focus stays where it is
        EXPECT_EQ(focus(), step.focus);
    }
    // Passing over the link with Tab must not open it.
    EXPECT_TRUE(opened.empty());
}

TEST(EulaKeyboardStart, ShiftTabWithoutAFocusStartsAtTheLastWidget) {
    // The variable is not const because the screen takes the box by reference. The last widget is
    // Install when the box is ticked, otherwise the check box, as a greyed button is skipped.
    for (bool ticked : {false, true}) {
        SCOPED_TRACE(ticked);
        HeadlessImGui ui;
        const auto draw = [&] { return render_eula(ticked, kEulaUrl, {}); };
        for (int i = 0; i < 3; ++i) ui.frame([&] { draw(); });
        ui.press_key(ImGuiKey_Tab, draw, true);
        EXPECT_EQ(focused(ui, {kCheckBoxLabel, "Install"}), ticked ? "Install" : kCheckBoxLabel);
    }
}

TEST_F(EulaKeyboard, SpaceTicksTheBoxAndEnterOrSpacePressesInstallOnce) {
    frames(3);
    // Three tabs pass the agreement and the link and end on the check box.
    for (int i = 0; i < 3; ++i) press(ImGuiKey_Tab);
    ASSERT_EQ(focus(), kCheckBoxLabel);
    EXPECT_EQ(press(ImGuiKey_Space), 0);
    EXPECT_TRUE(checkbox);
    EXPECT_TRUE(install_enabled());
    EXPECT_EQ(press(ImGuiKey_Space), 0);
    EXPECT_FALSE(checkbox);
    // The third press leaves the box ticked, without which Tab could not reach Install.
    EXPECT_EQ(press(ImGuiKey_Space), 0);
    ASSERT_TRUE(checkbox);

    press(ImGuiKey_Tab);
    ASSERT_EQ(focus(), "Install");
    for (const ImGuiKey key : {ImGuiKey_Enter, ImGuiKey_KeyPadEnter, ImGuiKey_Space}) {
        SCOPED_TRACE(key);
        const auto results = ui.press_key(key, [this] { return draw(); });
        // A key reports in the first frame, on the press, while a mouse click reports on the
        // release. As the loop sends no Tab, each key also shows that the one before left the
        // focus on Install.
        EXPECT_EQ(results, (std::vector<bool>{true, false, false}));
    }
    EXPECT_TRUE(checkbox);
}

TEST_F(EulaKeyboard, EnterOnTheLinkOpensTheAddressOnly) {
    frames(3);
    press(ImGuiKey_Tab);
    press(ImGuiKey_Tab);
    ASSERT_EQ(focus(), kEulaUrl);
    EXPECT_EQ(press(ImGuiKey_Enter), 0);
    EXPECT_EQ(opened, std::vector<std::string>{std::string(kEulaUrl)});
    EXPECT_FALSE(checkbox);
}

// Space enters the agreement box and the arrows scroll its text; Escape leaves
// it with the focus on it, Tab for the next widget.
TEST_F(EulaKeyboard, TheAgreementScrollsFromTheKeyboardAndTabLeavesIt) {
    frames(3);
    press(ImGuiKey_Tab);
    ASSERT_EQ(focus(), kAgreementText);
    const float top = expect_text(ui, "MIT License").min.y;
    press(ImGuiKey_Space);
    // Entering the box must not move the text by itself.
    EXPECT_EQ(expect_text(ui, "MIT License").min.y, top);
    press(ImGuiKey_DownArrow);
    // Scrolling down moves the text up, so its y falls. The margin of 10 rules out a mere rounding
    // shift.
    EXPECT_LT(expect_text(ui, "MIT License").min.y, top - 10);
    EXPECT_FALSE(checkbox);

    press(ImGuiKey_Escape);
    EXPECT_EQ(focus(), kAgreementText);
    // Enters the box again, so that Tab is tried from inside it and not from its outline.
    press(ImGuiKey_Space);
    press(ImGuiKey_Tab);
    EXPECT_EQ(focus(), kEulaUrl);
    EXPECT_TRUE(opened.empty());
}

TEST_F(EulaKeyboard, TheMouseHidesTheFocusAgain) {
    frames(3);
    press(ImGuiKey_Tab);
    ASSERT_EQ(focus(), kAgreementText);
    const ImVec2 box = expect_text(ui, kCheckBoxLabel).centre();
    // Hovers for one frame first, as press_and_release expects the mouse to be in place.
    ui.set_mouse(box, false);
    frames(1);
    press_and_release(box);
    EXPECT_TRUE(checkbox);
    frames(2);
    EXPECT_EQ(focus(), "none");
}

TEST(ErrorScreenKeyboard, TabFocusesRetryAndEnterOrSpacePressesItOnce) {
    HeadlessImGui ui;
    const auto draw = [] { return render_error("Failed to install client: disk full"); };
    for (int i = 0; i < 3; ++i) ui.frame([&] { draw(); });
    EXPECT_EQ(focused(ui, {"Retry"}), "none");
    // Enter before the keyboard has shown a focus presses nothing.
    EXPECT_EQ(count_true(ui.press_key(ImGuiKey_Enter, draw)), 0);
    // Retry is the only widget, so going forward or back from it must come round to it again.
    for (const bool shift : {false, true, false}) {
        ui.press_key(ImGuiKey_Tab, draw, shift);
        EXPECT_EQ(focused(ui, {"Retry"}), "Retry");
    }
    for (const ImGuiKey key : {ImGuiKey_Enter, ImGuiKey_Space, ImGuiKey_Enter}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(ui.press_key(key, draw), (std::vector<bool>{true, false, false}));
    }
}

// After Install pressed from the keyboard, the focus waits through the screens
// without widgets and lands on Retry, so that Enter retries at once.
TEST(ScreenKeyboard, TheFocusMovesOnToTheNextScreensWidget) {
    // One ImGui serves all the screens here, because the test is about focus state that survives a
    // change of screen.
    HeadlessImGui ui;
    std::string screen = "eula";
    bool box = true;
    // The two screens with buttons are called directly to pass on their result, which draw_screen
    // would drop.
    const auto draw = [&] {
        if (screen == "eula") return render_eula(box, kEulaUrl, {});
        if (screen == "error") return render_error("Cannot download client: no route");
        draw_screen(screen);
        return false;
    };
    for (int i = 0; i < 3; ++i) ui.frame([&] { draw(); });
    ui.press_key(ImGuiKey_Tab, draw, true);
    ASSERT_EQ(focused(ui, {"Install"}), "Install");
    EXPECT_EQ(count_true(ui.press_key(ImGuiKey_Enter, draw)), 1);

    for (const std::string next : {"status", "progress"}) {
        screen = next;
        for (int i = 0; i < 3; ++i) ui.frame([&] { draw(); });
        ui.press_key(ImGuiKey_Tab, draw);  // nothing to focus: no rectangle, no fault
        EXPECT_EQ(focused(ui, {}), "none") << next;
    }
    screen = "error";
    // No Tab is sent on this screen: the focus has to appear on Retry by itself.
    for (int i = 0; i < 3; ++i) ui.frame([&] { draw(); });
    EXPECT_EQ(focused(ui, {"Retry"}), "Retry");
    EXPECT_EQ(ui.press_key(ImGuiKey_Enter, draw), (std::vector<bool>{true, false, false}));
}

// The percentage inside the first bar of the progress screen.
std::string main_bar_text(const HeadlessImGui& ui) {
    const std::regex percentage("[0-9]+%");
    for (const DrawnText& text : ui.texts()) {
        // The whole text must be a percentage, so texts that merely contain one are skipped. Items
        // can have bars of their own, so this relies on the main bar being drawn first. The
        // fallback below equals no expected value and makes the failure readable.
        if (std::regex_match(text.text, percentage)) return text.text;
    }
    return "(no percentage drawn)";
}

TEST(ProgressScreen, MainBarShowsTheTruncatedCappedPercentage) {
    struct Case {
        std::uint64_t total, downloaded;
        const char* shown;
    };
    // A total of 0 gives 0% whatever was downloaded. 999 of 1000 is 99.9% and shows as 99%, so
    // 100% appears only when all bytes are there. 250000 of 1000 would be 25000% and is capped at
    // 100%.
    const Case cases[] = {
        {0, 0, "0%"},       {0, 4096, "0%"},      {1000, 500, "50%"},
        {1000, 999, "99%"}, {1000, 1000, "100%"}, {1000, 250000, "100%"},
    };
    HeadlessImGui ui;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.downloaded) + " of " + std::to_string(c.total));
        DownloadProgress progress;
        progress.total_bytes = c.total;
        progress.downloaded_bytes = c.downloaded;
        ui.frame([&] { render_progress(progress, false); });
        EXPECT_EQ(main_bar_text(ui), c.shown);
        EXPECT_TRUE(ui.find_text("Installing Marrowfell").has_value());
    }
}

TEST(ProgressScreen, SpeedAndEstimateAppearOnlyWhenKnown) {
    HeadlessImGui ui;
    DownloadProgress progress;
    // A shift by 20 multiplies by 1,048,576, so one MB on screen is 1024 * 1024 bytes.
    progress.total_bytes = 10 << 20;
    progress.downloaded_bytes = 2 << 20;
    ui.frame([&] { render_progress(progress, false); });
    EXPECT_TRUE(ui.find_text("2.00 MB / 10.00 MB").has_value());
    EXPECT_FALSE(ui.find_text("/s)").has_value());
    EXPECT_FALSE(ui.find_text("ETA").has_value());

    // Both values are set by hand and do not follow from the byte counts. 1536 / 1024 gives 1.5
    // KB/s, and 91 seconds are 1 minute and 31 seconds.
    progress.speed = 1536;
    progress.eta_seconds = 91;
    ui.frame([&] { render_progress(progress, false); });
    const DrawnText transfer = expect_text(ui, "2.00 MB / 10.00 MB");
    const DrawnText speed = expect_text(ui, "(1.5 KB/s)");
    const DrawnText eta = expect_text(ui, "ETA: 1m 31s");
    EXPECT_EQ(speed.colour, IM_COL32(128, 128, 128, 255));
    EXPECT_GT(speed.min.x, transfer.max.x);
    // Right end of the column: 8 padding + 40 gap + (444 - 80) width.
    EXPECT_NEAR(eta.max.x, 412.0f, 2.0f);
    EXPECT_NEAR(eta.centre().y, transfer.centre().y, 1.0f);
}

TEST(ProgressScreen, ItemRowsCarryTheirStatusIconColourAndDetails) {
    struct Case {
        DownloadStatusKind kind;
        std::uint64_t total;
        const char* icon;
        ImU32 colour;
        bool own_bar;
    };
    const ImU32 blue = IM_COL32(173, 216, 230, 255);
    // Downloading appears twice because its bar depends on the total: with 0 there is no share to
    // show, with 400 the row gets its own bar.
    const Case cases[] = {
        {DownloadStatusKind::Pending, 0, "\xE2\x8F\xB3", IM_COL32(160, 160, 160, 255), false},
        {DownloadStatusKind::Checking, 100, "\xEE\x80\x80", blue, false},
        {DownloadStatusKind::Downloading, 0, "\xE2\xAC\x87", blue, false},
        {DownloadStatusKind::Downloading, 400, "\xE2\xAC\x87", blue, true},
        {DownloadStatusKind::Downloaded, 400, "\xEE\x80\x81", blue, false},
        {DownloadStatusKind::Complete, 400, "\xE2\x9C\x85", IM_COL32(0, 255, 0, 255), false},
        {DownloadStatusKind::Failed, 400, "\xE2\x9D\x8C", kRed, false},
    };
    HeadlessImGui ui;
    for (const Case& c : cases) {
        // Puts both values into one number for the trace. Totals stay below 1000, so the last
        // three digits are the total and the rest is the kind.
        SCOPED_TRACE(static_cast<int>(c.kind) * 1000 + static_cast<int>(c.total));
        DownloadProgress progress;
        progress.total_bytes = 1000;  // the main bar reads 0%
        DownloadItem item;
        item.name = "Marrowfell Client";
        item.status.kind = c.kind;
        item.total_bytes = c.total;
        item.downloaded_bytes = 100;
        progress.items.push_back(std::move(item));
        ui.frame([&] { render_progress(progress, false); });

        const DrawnText icon = expect_text(ui, c.icon);
        const DrawnText name = expect_text(ui, "Marrowfell Client");
        EXPECT_EQ(icon.colour, c.colour);
        // The gap between icon and name may be 5 to 11.
        EXPECT_NEAR(name.min.x - icon.max.x, 8.0f, 3.0f);
        // 100 of 400 bytes is 25%. The main bar stands at 0%, so this text can only come from the
        // item's row.
        EXPECT_EQ(ui.find_text("25%").has_value(), c.own_bar);
    }
}

TEST(LaunchingScreen, ShowsTheLogoAt64PointsInsteadOfTheMonogram) {
    HeadlessImGui ui;
    // A made-up handle is enough, since the test only compares it with the texture of each draw
    // command.
    const auto logo = reinterpret_cast<ImTextureID>(std::intptr_t{42});
    ui.frame([&] { render_launching(logo); });
    EXPECT_FALSE(ui.find_text("MF").has_value());
    EXPECT_TRUE(ui.find_text("Launching Marrowfell...").has_value());

    // Starts inside out, so that the first vertex replaces both corners. If nothing is drawn with
    // the logo, the width stays negative and the size check fails.
    ImVec2 min(1e9f, 1e9f), max(-1e9f, -1e9f);
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawCmd& command : list->CmdBuffer) {
            // Skips what is drawn with other textures, such as the font's.
            if (command.TextureId != logo) continue;
            // Walks the command's indices. IdxOffset finds its first index in the list's shared
            // index buffer, and VtxOffset is added to the index read there to reach the vertex.
            // Without them, a command that is not first in the list could yield another's
            // vertices.
            for (unsigned e = 0; e < command.ElemCount; ++e) {
                const ImVec2 p =
                    list->VtxBuffer[list->IdxBuffer[command.IdxOffset + e] + command.VtxOffset].pos;
                min = ImVec2(std::min(min.x, p.x), std::min(min.y, p.y));
                max = ImVec2(std::max(max.x, p.x), std::max(max.y, p.y));
            }
        }
    }
    EXPECT_FLOAT_EQ(max.x - min.x, 64.0f);
    EXPECT_FLOAT_EQ(max.y - min.y, 64.0f);
    EXPECT_NEAR((min.x + max.x) / 2, kWindowWidth / 2, 1.0f);
}

TEST(ScrollBox, ShrinksToItsContentUpToItsLimit) {
    // One count is meant to fit within the limit of 150, the other to exceed it.
    for (const int lines : {2, 40}) {
        SCOPED_TRACE(lines);
        HeadlessImGui ui;
        for (int frame = 0; frame < 3; ++frame) {
            ui.frame([&] {
                {
                    // The inner block ends the box's lifetime before the label is drawn, so the
                    // label lands below the box and not among its lines.
                    const ScrollBox box("box", 300, 150);
                    for (int i = 0; i < lines; ++i) ImGui::TextUnformatted("line");
                }
                ImGui::TextUnformatted("below");
            });
        }
        // The content starts below the window's top padding, so this is where the box begins.
        const float top = ImGui::GetStyle().WindowPadding.y;
        // At a line height of 14, for example, 2 lines need 28 and 40 lines need 560, which is cut
        // to 150.
        const float expected =
            std::min(150.0f, static_cast<float>(lines) * ImGui::GetTextLineHeight());
        const DrawnText below = expect_text(ui, "below");
        // The label under the box starts where the box ends.
        EXPECT_NEAR(below.min.y - top, expected, 4.0f);
    }
}

}  // namespace
}  // namespace marrowfell::screens
