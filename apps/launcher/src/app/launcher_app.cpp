#include "app/launcher_app.hpp"

#include <algorithm>
#include <ostream>
#include <utility>
#include <vector>

#include "app/install.hpp"
#include "app/update_decision.hpp"
#include "download/partial_download.hpp"
#include "download/progress_fold.hpp"
#include "icon/icon.hpp"
#include "platform/executable_path.hpp"
#include "platform/staged_file.hpp"
#include "screens/eula.hpp"
#include "screens/progress_screens.hpp"
#include "screens/waiting.hpp"
#include "settings/install_id.hpp"
#include "settings/manifest_timestamp.hpp"
#include "signing/digests.hpp"

namespace marrowfell::app {
namespace {

constexpr std::uint32_t kLogoSize = 256;

bool starts_on_eula(const settings::LauncherConfig& config, const CommandLine& line) {
    return !config.eula_accepted && !line.update_from.has_value();
}

}  // namespace

LauncherApp::LauncherApp(LauncherContext context, const CommandLine& command_line)
    : context_(std::move(context)),
      config_(settings::LauncherConfig::load(context_.config_dir)),
      state_(starts_on_eula(config_, command_line) ? LauncherState{state::Eula{}}
                                                   : LauncherState{state::CheckingForUpdates{}}),
      update_from_(command_line.update_from),
      must_update_(command_line.must_update),
      is_update_(!starts_on_eula(config_, command_line)),
      speed_tracker_(context_.clock->monotonic_now()),
      arguments_(command_line.arguments) {}

std::filesystem::path LauncherApp::client_path() const {
    return context_.install_dir / "client";
}

std::chrono::steady_clock::time_point LauncherApp::now() const {
    return context_.clock->monotonic_now();
}

void LauncherApp::update(ui::FrameHost& host) {
    if (finished_) return;
    if (!holds<state::Eula>(state_) && !holds<state::Error>(state_)) {
        host.request_repaint_after(kRepaintInterval);
    }
    if (!logo_texture_) {
        logo_texture_ = host.upload_texture(icon::draw_logo(kLogoSize));
    }
    run_recheck_timer();
    apply_download_messages();
    // Nothing starts before the first frame is on screen: the update check's set-up
    // (libcurl's loading, a TLS handshake) would compete with that frame for the
    // processor (bench/window_bench.sh, a returning user's first frame).
    if (first_frame_drawn_) {
        if (!leftovers_swept_) remove_leftovers_of_shared_folders();
        run_state_step();
    }
    if (finished_) return;
    if (holds<state::Error>(state_) || holds<state::Waiting>(state_)) install_lock_.reset();
    draw_screen();
    if (!first_frame_drawn_) {
        first_frame_drawn_ = true;
        // The check begins in the next frame, at once; the agreement waits for input.
        if (holds<state::CheckingForUpdates>(state_))
            host.request_repaint_after(std::chrono::milliseconds{0});
    }
    // These states do their work in the next frame and never wait in it: that frame
    // follows as soon as this one is shown, rather than a repaint interval later
    // (bench/first_run.sh counts three such hops between download and client).
    if (holds<state::Installing>(state_) || holds<state::CreatingShortcut>(state_) ||
        holds<state::Launching>(state_)) {
        host.request_repaint_after(std::chrono::milliseconds{0});
    }
}

std::optional<std::uint64_t> LauncherApp::seconds_to_next_check() const {
    if (!recheck_started_) return std::nullopt;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(now() - *recheck_started_);
    const auto whole = elapsed.count() < 0 ? 0u : static_cast<std::uint64_t>(elapsed.count());
    return whole >= recheck_interval_secs_ ? 0 : recheck_interval_secs_ - whole;
}

void LauncherApp::run_recheck_timer() {
    if (!holds<state::Waiting>(state_) || !recheck_started_) return;
    if (seconds_to_next_check() == std::uint64_t{0}) {
        latest_versions_.reset();
        state_ = state::CheckingForUpdates{};
    }
}

void LauncherApp::apply_download_messages() {
    if (!download_manager_) return;
    std::vector<download::DownloadMessage> messages;
    while (auto message = download_manager_->poll()) messages.push_back(std::move(*message));
    for (download::DownloadMessage& message : messages) {
        if (std::holds_alternative<download::message::AllDone>(message)) {
            end_batch();
        } else {
            download::apply_message(progress_, speed_tracker_, std::move(message), now());
        }
    }
}

void LauncherApp::end_batch() {
    using download::DownloadStatusKind;
    for (download::DownloadItem& item : progress_.items) {
        if (!item.build) continue;
        platform::StagedFile build = std::move(*item.build);
        item.build.reset();
        if (item.kind == download::PayloadKind::Launcher) {
            launcher_build_ = std::move(build);
        } else {
            client_build_ = std::move(build);
        }
        if (!item.status.is(DownloadStatusKind::Failed))
            item.status.kind = DownloadStatusKind::Complete;
    }
    for (const download::DownloadItem& item : progress_.items) {
        if (item.status.is(DownloadStatusKind::Failed)) {
            state_ = state::Error{item.status.message};
            return;
        }
    }
    state_ = state::Installing{"Preparing installation..."};
}

void LauncherApp::run_state_step() {
    if (holds<state::CheckingForUpdates>(state_)) {
        check_for_updates();
    } else if (holds<state::Installing>(state_)) {
        run_installation_step();
    } else if (holds<state::CreatingShortcut>(state_)) {
        run_shortcut_step();
    } else if (holds<state::Launching>(state_)) {
        run_launch_step();
    }
}

// The settings and menu folders are shared by every launcher of the user, so they are
// swept at every start, without a lock of their own (a staged file in use is locked by
// its writer, see platform::remove_stale_staged_files); the install folder is swept once
// its lock is held (hold_install_lock).
void LauncherApp::remove_leftovers_of_shared_folders() {
    leftovers_swept_ = true;
    settings::remove_stale_settings_files(context_.config_dir);
    if (context_.remove_shortcut_leftovers) context_.remove_shortcut_leftovers();
}

bool LauncherApp::hold_install_lock() {
    if (install_lock_) return true;
    std::error_code ignored;
    std::filesystem::create_directories(context_.install_dir, ignored);
    auto taken = platform::FolderLock::try_lock(context_.install_dir);
    // A folder that cannot be locked at all (gone, or a file system without locks)
    // must not keep the user waiting for ever: go on unlocked, as before locks.
    if (!taken) return true;
    if (!*taken) return false;  // another launcher is at work here; try next frame
    install_lock_ = std::move(**taken);
    // Nobody else is staging here now: what a killed launcher left behind can go.
    // "<build>.zst" is where a build under a legacy signature is spooled.
    std::vector<std::string> staged_targets{"client", "client.zst", "launcher"};
    if (const auto exe = context_.executable_path();
        exe && exe->parent_path() == context_.install_dir) {
        staged_targets.push_back(exe->filename().string());
        staged_targets.push_back(exe->filename().string() + ".zst");
        staged_targets.push_back(platform::old_path_for(*exe).filename().string());
    }
    // A transfer's kept bytes are vouched for by a validator file, staged like the rest
    // under a name that carries the build's digest.
    const auto is_partial = [&](std::string_view target) {
        return std::any_of(staged_targets.begin(), staged_targets.end(), [&](const std::string& t) {
            return download::is_partial_name_for(target, t);
        });
    };
    platform::remove_stale_staged_files(context_.install_dir, staged_targets, is_partial);
    return true;
}

void LauncherApp::check_for_updates() {
    if (!hold_install_lock()) return;
    if (!pending_check_) {
        start_update_check();
        return;
    }
    std::optional<Result<CheckedManifest>> answer = pending_check_->try_receive();
    if (!answer) {
        // A task that ended without an answer (the runtime is going away) has none to give.
        if (!pending_check_->is_closed()) return;
        answer = std::unexpected(Error{"update check abandoned"});
    }
    pending_check_.reset();
    apply_check_result(std::move(*answer));
}

void LauncherApp::start_update_check() {
    ManifestTrust trust{context_.release_key};
    if (trust.key.required())
        trust.newest_accepted = settings::load_manifest_timestamp(context_.config_dir);
    trust.now_unix = unix_seconds(context_.clock->system_now());
    check_trust_mark_ = trust.newest_accepted;
    auto [sender, receiver] = runtime::make_channel<Result<CheckedManifest>>();
    pending_check_ = std::move(receiver);
    context_.runtime->spawn([url = manifest_url(context_.cdn_url, context_.clock->system_now()),
                             options = context_.update_check_options, trust = std::move(trust),
                             sender = std::move(sender), wake = context_.wake_window,
                             stop = context_.runtime->stop_token()]() mutable {
        sender.send(app::check_for_updates(url, options, trust, stop));
        if (wake) wake();
    });
}

void LauncherApp::apply_check_result(Result<CheckedManifest> checked) {
    if (checked && checked->signed_at && *checked->signed_at > check_trust_mark_) {
        // Unsaved, the mark only stays where it was: manifests older than that one are
        // still refused, and this one is used all the same.
        (void)settings::save_manifest_timestamp(context_.config_dir, *checked->signed_at);
    }
    Result<LatestVersions> result = checked ? Result<LatestVersions>(std::move(checked->versions))
                                            : std::unexpected(checked.error());

    // Made at the first check that got a manifest: the first run's, normally.
    if (result && !install_id_)
        install_id_ = settings::load_or_create_install_id(context_.config_dir);
    std::error_code ignored;
    const UpdateFacts facts{
        .client_installed = std::filesystem::exists(client_path(), ignored),
        .shortcut_created = config_.shortcut_created,
        .update_from = update_from_,
        .must_update = must_update_,
        .own_version = context_.own_version,
        .platform_key = context_.platform_key,
        .recheck_interval_secs = recheck_interval_secs_,
        .install_id = install_id_ ? std::span<const std::uint8_t>(*install_id_)
                                  : std::span<const std::uint8_t>(),
        .now_unix = unix_seconds(context_.clock->system_now()),
    };
    UpdateAction next = decide_after_check(result, facts);
    // Offline or refused, the installed client starts without a word; an expired manifest
    // is worth one, as it stays refused until the publisher signs a new one.
    if (!result && facts.client_installed && context_.diagnostics &&
        refused_for_its_expiry(result.error()))
        *context_.diagnostics << "Update check failed: " << result.error().message << '\n';
    if (result) {
        remove_unnamed_partial_downloads(*result);
        latest_versions_ = std::move(*result);
    }
    std::visit([this](auto& act) { apply(std::move(act)); }, next);
}

// Kept bytes of a build the manifest no longer names can never be resumed.
void LauncherApp::remove_unnamed_partial_downloads(const LatestVersions& latest) const {
    std::vector<std::string> named;
    for (const VersionInfo* component :
         {&latest.client, latest.launcher ? &*latest.launcher : nullptr}) {
        const PlatformVersionInfo* entry =
            component ? component->platform(context_.platform_key) : nullptr;
        if (entry && entry->sha256) {
            if (auto digest = signing::sha256_from_hex(*entry->sha256))
                named.push_back(signing::to_hex(*digest));
        }
    }
    std::vector<std::string> targets{"client"};
    if (const auto exe = context_.executable_path();
        exe && exe->parent_path() == context_.install_dir)
        targets.push_back(exe->filename().string());
    download::remove_partial_downloads(context_.install_dir, targets, named);
}

void LauncherApp::add_manifest_facts(download::DownloadRequest& request) const {
    if (!latest_versions_) return;
    const VersionInfo* component =
        request.kind == download::PayloadKind::Launcher
            ? (latest_versions_->launcher ? &*latest_versions_->launcher : nullptr)
            : &latest_versions_->client;
    const PlatformVersionInfo* entry =
        component ? component->platform(context_.platform_key) : nullptr;
    // The address came from this entry only when it exists (the address rule).
    if (!entry) return;
    request.expected.size = entry->size;
    if (entry->sha256) request.expected.sha256 = signing::sha256_from_hex(*entry->sha256);
    // Patches only with what they must decode to: the launcher checks that, not them.
    const auto content_sha256 =
        entry->content_sha256 ? signing::sha256_from_hex(*entry->content_sha256) : std::nullopt;
    if (!entry->content_size || !content_sha256) return;
    request.content = download::ContentExpectation{*entry->content_size, *content_sha256};
    for (const DeltaInfo& delta : entry->deltas) {
        const auto from = signing::sha256_from_hex(delta.from_sha256);
        const auto sha256 = signing::sha256_from_hex(delta.sha256);
        if (!from || !sha256) continue;  // the reader lets neither through
        request.deltas.push_back({*from, delta.url, {delta.size, sha256}});
    }
}

void LauncherApp::apply(action::Download download) {
    start_download(download.kind, std::move(download.url));
}

void LauncherApp::apply(action::Wait wait) {
    wait_for_update(std::move(wait.text));
}

void LauncherApp::apply(action::GoToShortcutTest) {
    apply_shortcut_test();
}

void LauncherApp::apply(action::UseInstalledClient use) {
    state_ = use.skip_shortcut_step ? LauncherState{state::Launching{}}
                                    : LauncherState{state::CreatingShortcut{}};
}

void LauncherApp::apply(action::ShowError error) {
    state_ = state::Error{std::move(error.text)};
}

void LauncherApp::wait_for_update(std::string text) {
    recheck_started_ = now();
    state_ = state::Waiting{std::move(text)};
}

void LauncherApp::start_download(download::PayloadKind kind, std::string url) {
    const bool launcher = kind == download::PayloadKind::Launcher;
    // A new launcher is staged beside the running one, which it replaces.
    std::filesystem::path target = client_path();
    if (launcher) {
        const Result<std::filesystem::path> exe = context_.executable_path();
        if (!exe) {
            state_ = state::Error{with_context("Failed to update launcher: ", exe.error()).message};
            return;
        }
        target = *exe;
    }
    download::DownloadRequest request;
    request.name = launcher ? kLauncherDownloadName : kClientDownloadName;
    request.url = std::move(url);
    request.kind = kind;
    request.target = std::move(target);
    add_manifest_facts(request);
    std::vector<download::DownloadRequest> requests;
    requests.push_back(std::move(request));
    progress_ = download::DownloadProgress{};
    for (const auto& queued : requests)
        progress_.items.push_back(download::DownloadItem::from(queued));
    speed_tracker_ = download::SpeedTracker(now());
    download_manager_.reset();
    download_manager_ = download::DownloadManager::start(
        context_.runtime, std::move(requests),
        download::BatchSettings{context_.http_options, context_.release_key,
                                context_.max_build_bytes, context_.transfer_retry},
        context_.wake_window);
    state_ = state::Downloading{};
}

void LauncherApp::apply_shortcut_test() {
    state_ =
        shortcut_in_place(context_.install_dir, config_.shortcut_created, context_.shortcut_exists)
            ? LauncherState{state::Launching{}}
            : LauncherState{state::CreatingShortcut{}};
}

void LauncherApp::run_installation_step() {
    if (launcher_build_) {
        platform::StagedFile build = std::move(*launcher_build_);
        launcher_build_.reset();
        state_ = state::Installing{"Updating Marrowfell Launcher..."};
        const Status installed =
            install_launcher_update(std::move(build), arguments_, *context_.process);
        if (installed) {
            finished_ = true;
        } else {
            state_ = state::Error{installed.error().message};
        }
        return;
    }
    if (client_build_) {
        platform::StagedFile build = std::move(*client_build_);
        client_build_.reset();
        state_ = state::Installing{"Installing Marrowfell Client..."};
        const Status installed = install_client(std::move(build), *context_.process);
        if (!installed) {
            state_ = state::Error{installed.error().message};
            return;
        }
    }
    apply_shortcut_test();
}

void LauncherApp::run_shortcut_step() {
    const Result<std::filesystem::path> exe = context_.executable_path();
    const Status copied = exe ? install_launcher_copy(*exe, context_.install_dir)
                              : Status(std::unexpected(exe.error()));
    if (!copied) {
        const std::string& message = copied.error().message;
        if (context_.diagnostics)
            *context_.diagnostics << "Failed to install launcher: " << message << '\n';
        state_ = state::Error{"Failed to install launcher to " + context_.install_dir.string() +
                              ": " + message};
        return;
    }
    if (const Status created = context_.create_shortcut(context_.install_dir / "launcher");
        !created) {
        if (context_.diagnostics) {
            *context_.diagnostics << "Failed to create shortcut: " << created.error().message
                                  << '\n';
        }
    }
    config_.shortcut_created = true;
    (void)config_.save(
        context_.config_dir);  // a lost flag only means the step runs again next time
    state_ = state::Launching{};
}

void LauncherApp::run_launch_step() {
    const Status launched = launch_client(context_.install_dir, *context_.process);
    if (launched) {
        finished_ = true;
    } else {
        state_ = state::Error{launched.error().message};
    }
}

void LauncherApp::accept_eula() {
    config_.eula_accepted = true;
    config_.eula_accepted_at = unix_seconds(context_.clock->system_now());
    if (const Status saved = config_.save(context_.config_dir); saved) {
        state_ = state::CheckingForUpdates{};
    } else {
        state_ = state::Error{"Failed to save config: " + saved.error().message};
    }
}

void LauncherApp::retry() {
    state_ = state::CheckingForUpdates{};
    download_manager_.reset();
    pending_check_.reset();
    launcher_build_.reset();
    client_build_.reset();
}

void LauncherApp::draw_screen() {
    std::visit(
        [this](auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, state::Eula>) {
                if (screens::render_eula(eula_checkbox_, context_.eula_url, context_.open_url)) {
                    accept_eula();
                }
            } else if constexpr (std::is_same_v<S, state::CheckingForUpdates>) {
                screens::render_status("Checking for updates...");
            } else if constexpr (std::is_same_v<S, state::Waiting>) {
                screens::render_waiting(s.text, seconds_to_next_check());
            } else if constexpr (std::is_same_v<S, state::Downloading>) {
                screens::render_progress(progress_, is_update_);
            } else if constexpr (std::is_same_v<S, state::Installing>) {
                screens::render_status(s.text);
            } else if constexpr (std::is_same_v<S, state::CreatingShortcut>) {
                screens::render_status("Creating shortcuts...");
            } else if constexpr (std::is_same_v<S, state::Launching>) {
                screens::render_launching(logo_texture_);
            } else if constexpr (std::is_same_v<S, state::Error>) {
                // retry() replaces the state that owns the text; it is not read afterwards.
                if (screens::render_error(s.text)) retry();
            }
        },
        state_);
}

}  // namespace marrowfell::app
