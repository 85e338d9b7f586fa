// LauncherApp: the application object and its per-frame state machine.
//
// Every decision of the launcher is taken in update(), once per frame, on the
// window thread: nothing else changes this object. The update check and a download
// batch run on the worker pool and reach this object only through channels polled
// without waiting in each frame, so the window draws and answers the desktop while
// they run. Installation (renames of builds already staged and flushed), the shortcut
// step and the launch run on the window thread inside the frame.
//
// Owns: the context (sharing its runtime with the update check and the download
// task), the settings, the last manifest, the pending check, the download manager,
// the progress record, the speed tracker, the staged builds and the logo texture handle.
#pragma once

#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/command_line.hpp"
#include "app/launcher_context.hpp"
#include "app/launcher_state.hpp"
#include "app/manifest.hpp"
#include "app/update_check.hpp"
#include "app/update_decision.hpp"
#include "download/download_manager.hpp"
#include "download/download_types.hpp"
#include "download/speed_tracker.hpp"
#include "platform/folder_lock.hpp"
#include "platform/staged_file.hpp"
#include "runtime/channel.hpp"
#include "settings/install_id.hpp"
#include "settings/launcher_config.hpp"
#include "ui/frame_host.hpp"

namespace marrowfell::app {

class LauncherApp {
public:
    static constexpr std::chrono::milliseconds kRepaintInterval{50};
    static constexpr std::uint64_t kRecheckIntervalSecs = 30;
    static constexpr std::string_view kLauncherDownloadName = "Marrowfell Launcher";
    static constexpr std::string_view kClientDownloadName = "Marrowfell Client";

    LauncherApp(LauncherContext context, const CommandLine& command_line);

    // The frame: repaint request, logo texture, re-check timer, download messages,
    // the current state's work (from the second frame on: the first is drawn before
    // anything starts), then the screen. Draws into the current ImGui window.
    void update(ui::FrameHost& host);

    // True once the launcher has handed over to the client or a new launcher:
    // the process is ending and no further frame must do anything.
    bool finished() const { return finished_; }

    const LauncherState& state() const { return state_; }
    const settings::LauncherConfig& config() const { return config_; }
    const download::DownloadProgress& progress() const { return progress_; }
    bool is_update() const { return is_update_; }
    bool has_download_manager() const { return download_manager_.has_value(); }
    // True once the running batch's task has ended: its every message is waiting.
    bool download_batch_ended() const {
        return download_manager_.has_value() && download_manager_->finished();
    }
    bool eula_checkbox() const { return eula_checkbox_; }

    // The text of the Waiting screen's countdown line, when a wait is running.
    std::optional<std::uint64_t> seconds_to_next_check() const;

private:
    std::filesystem::path client_path() const;
    std::chrono::steady_clock::time_point now() const;

    void run_recheck_timer();
    void apply_download_messages();
    void end_batch();
    void run_state_step();
    void draw_screen();

    bool hold_install_lock();
    void remove_leftovers_of_shared_folders();
    void check_for_updates();
    void start_update_check();
    void apply_check_result(Result<CheckedManifest> checked);
    void remove_unnamed_partial_downloads(const LatestVersions& latest) const;
    // The entry's size and hashes of the build, and its patches, for the request.
    void add_manifest_facts(download::DownloadRequest& request) const;
    void apply(action::Download download);
    void apply(action::Wait wait);
    void apply(action::GoToShortcutTest);
    void apply(action::UseInstalledClient use);
    void apply(action::ShowError error);
    void start_download(download::PayloadKind kind, std::string url);
    void wait_for_update(std::string text);
    void apply_shortcut_test();
    void run_installation_step();
    void run_shortcut_step();
    void run_launch_step();
    void accept_eula();
    void retry();

    LauncherContext context_;
    settings::LauncherConfig config_;
    LauncherState state_;
    std::optional<std::string> update_from_;
    bool must_update_;
    bool is_update_;
    bool eula_checkbox_ = false;
    download::DownloadProgress progress_;
    download::SpeedTracker speed_tracker_;
    std::optional<LatestVersions> latest_versions_;
    std::optional<settings::InstallId> install_id_;
    std::optional<download::DownloadManager> download_manager_;
    // The answer of the update check running on the pool, while one runs.
    std::optional<runtime::Receiver<Result<CheckedManifest>>> pending_check_;
    std::uint64_t check_trust_mark_ = 0;  // newest_accepted the pending check was given
    std::optional<platform::StagedFile> launcher_build_;
    std::optional<platform::StagedFile> client_build_;
    std::optional<ImTextureID> logo_texture_;
    std::optional<std::chrono::steady_clock::time_point> recheck_started_;
    std::uint64_t recheck_interval_secs_ = kRecheckIntervalSecs;
    std::vector<std::string> arguments_;
    // Held from the update check through download and installation, so that two
    // launchers on one folder never install at once; released on the error and
    // waiting screens, and with the process.
    std::optional<platform::FolderLock> install_lock_;
    bool finished_ = false;
    bool first_frame_drawn_ = false;  // set once update() has drawn a frame
    bool leftovers_swept_ = false;
};

}  // namespace marrowfell::app
