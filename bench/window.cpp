// Window benchmark: the real launcher executable beside a minimal GLFW + Dear ImGui
// window (bench_minimal_window), both on a private Xvfb started for the run, where
// OpenGL renders in software. Run through bench/window_bench.sh, which builds a
// launcher whose CDN is this program's loopback HTTPS server and whose extra trusted
// authority signed the server's certificate.
//
// Measured, alternating the two programs round by round:
//   - process start to first frame: from just before the spawn to the return of the
//     first glfwSwapBuffers, reported by a probe preloaded into both programs
//     (bench_first_frame_probe); the launcher on a first run (EULA screen, icon and
//     fonts included). Target: launcher <= 1.2 x the minimal window's median.
//   - CPU time per second of wall time, from /proc/PID/stat (utime + stime, all
//     threads) over a fixed interval, once the program has settled: the launcher on
//     its Waiting screen (client installed, manifest client 0.0.0, --update-from=0.0.0)
//     and while it downloads a payload the server trickles out, each against the
//     minimal window drawing a frame every 50 ms. Target: <= 1.2 x the minimal window.
// Also printed, without a target: the processor time (all threads) each program
// spent up to its first frame, which other load on the machine disturbs far less
// than the wall time; and the machine's load. The first frame of a returning user's
// launcher (its update check runs on the pool and answers after that frame) has its
// own target: <= 1.1 x the minimal window.
//
// Usage: bench_window --launcher PATH --minimal PATH --probe PATH --port N
//                     --cert PEM --key PEM [--rounds N] [--cpu-rounds N] [--cpu-seconds S]
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "settings/launcher_config.hpp"
#include "support/xvfb.hpp"
#include "support/zstd_payload.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using marrowfell::testing::Xvfb;

constexpr double kTarget = 1.2;
// The payload trickles out at 16 KiB every 50 ms (320 KiB/s): a slow line, so that
// the download outlasts the measurement by far.
constexpr std::size_t kContentBytes = 16u << 20;
constexpr std::size_t kTrickleBytes = 16u << 10;
constexpr auto kTricklePause = 50ms;
// Time for a program to reach a steady state before its CPU time is sampled.
constexpr auto kSettleTime = 1500ms;
// Less than the trickle brings during the settling and the measurement, more than a
// launcher that stopped reading after the first pieces has been sent.
constexpr std::size_t kSteadyDownloadBytes = 1u << 20;

// A real build, so that the launcher decodes what it downloads as it does a client's
// (bytes that are no Zstandard frame would end in the error screen at once and
// measure that instead): content that does not compress, from a fixed sequence.
std::string make_payload() {
    std::string content(kContentBytes, '\0');
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    for (char& byte : content) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        byte = static_cast<char>(state >> 56);
    }
    return marrowfell::testing::zstd_frame(content);
}

struct Options {
    std::string launcher, minimal, probe, cert, key;
    int port = 0;
    int rounds = 15;
    int cpu_rounds = 3;
    double cpu_seconds = 8.0;
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    std::map<std::string, std::string> values;
    for (int i = 1; i + 1 < argc; i += 2) values[argv[i]] = argv[i + 1];
    const auto take = [&](const char* name, std::string& out) {
        const auto found = values.find(name);
        if (found == values.end()) return false;
        out = found->second;
        return true;
    };
    std::string port, rounds, cpu_rounds, cpu_seconds;
    if (!take("--launcher", options.launcher) || !take("--minimal", options.minimal) ||
        !take("--probe", options.probe) || !take("--cert", options.cert) ||
        !take("--key", options.key) || !take("--port", port)) {
        return std::nullopt;
    }
    options.port = std::atoi(port.c_str());
    if (take("--rounds", rounds)) options.rounds = std::max(1, std::atoi(rounds.c_str()));
    if (take("--cpu-rounds", cpu_rounds))
        options.cpu_rounds = std::max(1, std::atoi(cpu_rounds.c_str()));
    if (take("--cpu-seconds", cpu_seconds))
        options.cpu_seconds = std::max(1.0, std::atof(cpu_seconds.c_str()));
    return options;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::int64_t monotonic_nanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// A child process, killed (SIGTERM, then SIGKILL) and reaped when the object goes.
class Child {
public:
    Child() = default;
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    Child& operator=(Child&& other) noexcept {
        if (this != &other) {
            stop();
            pid_ = std::exchange(other.pid_, -1);
        }
        return *this;
    }
    ~Child() { stop(); }

    pid_t pid() const { return pid_; }
    explicit operator bool() const { return pid_ > 0; }

    // Still running (not reaped, not a zombie)?
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        rusage usage{};
        const pid_t done = wait4(pid_, &status, WNOHANG, &usage);
        if (done == pid_) {
            pid_ = -1;
            cpu_seconds_ = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
            return false;
        }
        return true;
    }

    // User plus system time of a child that ended by itself and was reaped.
    std::optional<double> cpu_seconds() const { return cpu_seconds_; }

    // Waits up to `limit` for the child to end by itself.
    bool wait_for_exit(std::chrono::milliseconds limit) {
        const auto deadline = SteadyClock::now() + limit;
        while (running()) {
            if (SteadyClock::now() >= deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        if (!wait_for_exit(3000ms)) {
            kill(pid_, SIGKILL);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }

private:
    static double seconds_of(timeval t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    }

    pid_t pid_ = -1;
    std::optional<double> cpu_seconds_;
};

struct Launch {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // set over the inherited environment
    std::vector<std::string> unset_env;
    std::string log;    // stdout and stderr go here
    int probe_fd = -1;  // given to the child as descriptor 3
};

Child spawn(const Launch& launch) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (launch.env.count(name) != 0) continue;
        if (std::find(launch.unset_env.begin(), launch.unset_env.end(), name) !=
            launch.unset_env.end())
            continue;
        env_strings.push_back(entry);
    }
    for (const auto& [name, value] : launch.env) env_strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = launch.args;
    std::vector<char*> argv;
    for (std::string& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, launch.log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (launch.probe_fd >= 0) posix_spawn_file_actions_adddup2(&actions, launch.probe_fd, 3);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::cerr << "cannot start " << argv[0] << ": " << std::strerror(spawned) << '\n';
        return Child();
    }
    return Child(pid);
}

enum class Scenario { Waiting, Downloading };

// The loopback CDN: the manifest for the current scenario and a trickled payload.
class Cdn {
public:
    Cdn(const Options& options) : server_(options.cert.c_str(), options.key.c_str()) {
        base_ = "https://127.0.0.1:" + std::to_string(options.port);
        server_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            const bool download = scenario_.load() == Scenario::Downloading;
            // Client 0.0.0 with --update-from=0.0.0 and a client present: nothing to
            // download, so the launcher waits; 1.0.0 is newer and is downloaded.
            res.set_content(std::string(R"({"client":{"version":")") +
                                (download ? "1.0.0" : "0.0.0") + R"(","linux-x64":{"url":")" +
                                base_ + R"(/files/client.zst"}},"updated":"bench"})",
                            "application/json");
            ++manifest_requests_;
        });
        server_.Get("/files/client.zst", [this](const httplib::Request&, httplib::Response& res) {
            ++payload_requests_;
            res.set_content_provider(
                payload_.size(), "application/octet-stream",
                [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    for (auto slept = 0ms; slept < kTricklePause; slept += 10ms) {
                        if (stopping_) return false;
                        std::this_thread::sleep_for(10ms);
                    }
                    const std::size_t piece = std::min(length, kTrickleBytes);
                    sent_ += piece;
                    return sink.write(payload_.data() + offset, piece);
                });
        });
        bound_ = server_.bind_to_port("127.0.0.1", options.port);
        if (bound_) thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~Cdn() {
        stopping_ = true;
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return bound_ && server_.is_valid(); }
    void set_scenario(Scenario scenario) { scenario_ = scenario; }
    int manifest_requests() const { return manifest_requests_; }
    int payload_requests() const { return payload_requests_; }
    std::size_t payload_bytes_sent() const { return sent_; }

private:
    const std::string payload_ = make_payload();
    httplib::SSLServer server_;
    std::string base_;
    bool bound_ = false;
    std::atomic<Scenario> scenario_{Scenario::Waiting};
    std::atomic<int> manifest_requests_{0};
    std::atomic<int> payload_requests_{0};
    std::atomic<std::size_t> sent_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// utime + stime of all the process's threads, in seconds.
std::optional<double> cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t end_of_name = text.rfind(')');
    if (end_of_name == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(end_of_name + 2));
    // Fields after the name start at 3 (state); utime is 14 and stime 15.
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) utime = std::stoull(field);
        if (number == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

class Bench {
public:
    Bench(const Options& options, const Xvfb& xvfb, fs::path dir)
        : options_(options), xvfb_(xvfb), dir_(std::move(dir)) {
        fs::create_directories(dir_ / "install");
        installed_launcher_ = dir_ / "install" / "marrowfell-launcher";
        fs::copy_file(options_.launcher, installed_launcher_, fs::copy_options::overwrite_existing);
        // Present and executable; never started, since the launcher waits or downloads.
        std::ofstream(dir_ / "install" / "client") << "#!/bin/sh\nexit 0\n";
        fs::permissions(dir_ / "install" / "client", fs::perms(0755));
    }

    struct FirstFrame {
        double seconds;      // from just before the spawn to the first frame
        double cpu_seconds;  // the process's processor time until then, all threads
    };

    // nullopt on failure.
    std::optional<FirstFrame> first_frame(const std::string& program,
                                          const std::vector<std::string>& extra_args,
                                          const fs::path& home) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
        Launch launch = base_launch(program, extra_args, home);
        launch.env["LD_PRELOAD"] = options_.probe;
        launch.env["MARROWFELL_BENCH_FIRST_FRAME_FD"] = "3";
        launch.probe_fd = fds[1];
        const std::int64_t started = monotonic_nanoseconds();
        Child child = spawn(launch);
        close(fds[1]);
        std::int64_t frame = 0;
        pollfd wait_for{fds[0], POLLIN, 0};
        const bool got = child && poll(&wait_for, 1, 30000) > 0 &&
                         read(fds[0], &frame, sizeof frame) == sizeof frame;
        close(fds[0]);
        if (!got || !child.wait_for_exit(3000ms) || !child.cpu_seconds()) return std::nullopt;
        return FirstFrame{static_cast<double>(frame - started) / 1e9, *child.cpu_seconds()};
    }

    // Share of one core used over the measurement interval, once `ready` holds and
    // the program has had kSettleTime to settle; nullopt (with a line on standard
    // error) on failure.
    std::optional<double> cpu_share(const std::string& program,
                                    const std::vector<std::string>& extra_args,
                                    const fs::path& home, const std::function<bool()>& ready) {
        const auto failed = [&](const char* why) {
            std::cerr << program << ": " << why << '\n';
            return std::nullopt;
        };
        Child child = spawn(base_launch(program, extra_args, home));
        if (!child) return failed("not started");
        const auto deadline = SteadyClock::now() + 30s;
        while (!ready()) {
            if (!child.running()) return failed("ended before it was ready");
            if (SteadyClock::now() > deadline) return failed("not ready within 30 s");
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(kSettleTime);
        const auto before = cpu_seconds(child.pid());
        const auto start = SteadyClock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(options_.cpu_seconds));
        const auto after = cpu_seconds(child.pid());
        const double wall = std::chrono::duration<double>(SteadyClock::now() - start).count();
        if (!before || !after) return failed("no CPU figures in /proc");
        if (!child.running()) return failed("ended during the measurement");
        return (*after - *before) / wall;
    }

    const fs::path& installed_launcher() const { return installed_launcher_; }

    // A fresh home: empty (first run) or holding a settings file with the EULA accepted.
    fs::path make_home(const std::string& name, bool eula_accepted) {
        const fs::path home = dir_ / name;
        fs::remove_all(home);
        fs::create_directories(home);
        if (eula_accepted) {
            marrowfell::settings::LauncherConfig config;
            config.eula_accepted = true;
            config.eula_accepted_at = 1700000000;
            config.shortcut_created = true;
            if (!config.save(home / ".config")) std::cerr << "cannot write the settings file\n";
        }
        return home;
    }

private:
    Launch base_launch(const std::string& program, const std::vector<std::string>& extra_args,
                       const fs::path& home) const {
        Launch launch;
        launch.args = {program};
        launch.args.insert(launch.args.end(), extra_args.begin(), extra_args.end());
        launch.env["DISPLAY"] = xvfb_.display();
        launch.env["HOME"] = home.string();
        launch.env["no_proxy"] = "127.0.0.1";
        launch.unset_env = {
            "XDG_CONFIG_HOME", "WAYLAND_DISPLAY", "http_proxy",
            "https_proxy",     "HTTPS_PROXY",     "all_proxy",
            "ALL_PROXY",       "LD_PRELOAD",      "MARROWFELL_BENCH_FIRST_FRAME_FD"};
        launch.log = (dir_ / "children.log").string();
        return launch;
    }

    const Options& options_;
    const Xvfb& xvfb_;
    fs::path dir_;
    fs::path installed_launcher_;
};

void print_result(const char* what, double launcher, double minimal, const char* unit, double scale,
                  int samples) {
    const double ratio = launcher / minimal;
    std::printf(
        "%-34s launcher %8.3f %s, minimal window %8.3f %s (median of %d): ratio %.2f"
        " (target <= %.1f) %s\n",
        what, launcher * scale, unit, minimal * scale, unit, samples, ratio, kTarget,
        ratio <= kTarget ? "PASS" : "FAIL");
}

// Other work on the machine stretches wall times and inflates the ratios (the
// launcher has more to do, so it loses more to contention): shown for context.
void print_load(const char* when) {
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    std::printf("%s: %s (1 min), %s (5 min) on %ld processors\n", when, one.c_str(), five.c_str(),
                sysconf(_SC_NPROCESSORS_ONLN));
}

int run(const Options& options) {
    const fs::path dir =
        fs::temp_directory_path() / ("marrowfell-window-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);

    const Xvfb xvfb;
    if (!xvfb.ok()) {
        std::cerr << xvfb.error() << '\n';
        return 1;
    }
    Cdn cdn(options);
    if (!cdn.ok()) {
        std::cerr << "cannot serve HTTPS on 127.0.0.1:" << options.port
                  << " (port taken, or bad certificate)\n";
        return 1;
    }
    Bench bench(options, xvfb, dir);
    const std::string launcher = bench.installed_launcher().string();
    std::printf("Xvfb %s (pid %d), CDN https://127.0.0.1:%d, scratch %s\n", xvfb.display().c_str(),
                static_cast<int>(xvfb.pid()), options.port, dir.c_str());
    print_load("load before");
    int failures = 0;

    // Start to first frame. One unmeasured run of each first, for the page cache.
    const fs::path first_run_home = bench.make_home("home-first-run", false);
    const fs::path returning_home = bench.make_home("home-returning", true);
    const std::vector<std::string> waiting_args = {"--update-from=0.0.0"};
    cdn.set_scenario(Scenario::Waiting);
    bench.first_frame(options.minimal, {}, first_run_home);
    bench.first_frame(launcher, {}, first_run_home);
    // Wall times, then processor times (all threads) up to the first frame.
    std::vector<double> minimal_start, launcher_start, returning_start;
    std::vector<double> minimal_start_cpu, launcher_start_cpu;
    for (int round = 0; round < options.rounds; ++round) {
        const auto m = bench.first_frame(options.minimal, {}, first_run_home);
        const auto l = bench.first_frame(launcher, {}, first_run_home);
        const auto r = bench.first_frame(launcher, waiting_args, returning_home);
        if (!m || !l || !r) {
            std::cerr << "a first frame was not seen (see " << (dir / "children.log") << ")\n";
            return 1;
        }
        minimal_start.push_back(m->seconds);
        launcher_start.push_back(l->seconds);
        returning_start.push_back(r->seconds);
        minimal_start_cpu.push_back(m->cpu_seconds);
        launcher_start_cpu.push_back(l->cpu_seconds);
    }
    const double minimal_start_s = median(minimal_start);
    print_result("start to first frame (EULA):", median(launcher_start), minimal_start_s, "ms",
                 1000.0, options.rounds);
    failures += median(launcher_start) > kTarget * minimal_start_s;
    std::printf(
        "%-34s launcher %8.3f ms, minimal window %8.3f ms (median of %d): ratio %.2f"
        " (info: the work behind the wall time, steadier under load)\n",
        "processor time to first frame:", median(launcher_start_cpu) * 1000.0,
        median(minimal_start_cpu) * 1000.0, options.rounds,
        median(launcher_start_cpu) / median(minimal_start_cpu));
    constexpr double kReturningTarget = 1.1;
    const double returning_ratio = median(returning_start) / minimal_start_s;
    std::printf(
        "%-34s launcher %8.3f ms (median of %d): ratio %.2f to the minimal window"
        " (target <= %.1f) %s\n",
        "start to first frame (returning):", median(returning_start) * 1000.0, options.rounds,
        returning_ratio, kReturningTarget, returning_ratio <= kReturningTarget ? "PASS" : "FAIL");
    failures += returning_ratio > kReturningTarget;

    // CPU while idle-waiting and while downloading.
    std::vector<double> minimal_cpu, waiting_cpu, downloading_cpu;
    const auto always = [] { return true; };
    for (int round = 0; round < options.cpu_rounds; ++round) {
        const auto m = bench.cpu_share(options.minimal, {}, first_run_home, always);

        cdn.set_scenario(Scenario::Waiting);
        const fs::path waiting_home = bench.make_home("home-waiting", true);
        const int manifests = cdn.manifest_requests();
        const int payloads_before_waiting = cdn.payload_requests();
        const auto w = bench.cpu_share(launcher, waiting_args, waiting_home,
                                       [&] { return cdn.manifest_requests() > manifests; });
        const bool waited = cdn.payload_requests() == payloads_before_waiting;

        cdn.set_scenario(Scenario::Downloading);
        const fs::path downloading_home = bench.make_home("home-downloading", true);
        const int payloads = cdn.payload_requests();
        const std::size_t sent_before = cdn.payload_bytes_sent();
        const auto d = bench.cpu_share(launcher, waiting_args, downloading_home,
                                       [&] { return cdn.payload_requests() > payloads; });
        const bool downloaded = cdn.payload_bytes_sent() - sent_before >= kSteadyDownloadBytes;
        if (!waited) std::cerr << "the launcher downloaded instead of waiting\n";
        if (!downloaded) std::cerr << "the launcher stopped reading its download\n";
        if (!m || !w || !d || !waited || !downloaded) {
            std::cerr << "a CPU measurement failed (see " << (dir / "children.log") << ")\n";
            return 1;
        }
        minimal_cpu.push_back(*m);
        waiting_cpu.push_back(*w);
        downloading_cpu.push_back(*d);
    }
    const double minimal_cpu_share = median(minimal_cpu);
    print_result("CPU while waiting:", median(waiting_cpu), minimal_cpu_share, "% ", 100.0,
                 options.cpu_rounds);
    print_result("CPU while downloading:", median(downloading_cpu), minimal_cpu_share, "% ", 100.0,
                 options.cpu_rounds);
    failures += median(waiting_cpu) > kTarget * minimal_cpu_share;
    failures += median(downloading_cpu) > kTarget * minimal_cpu_share;

    print_load("load after");
    fs::remove_all(dir);
    return failures == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parse_options(argc, argv);
    if (!options) {
        std::cerr << "usage: bench_window --launcher PATH --minimal PATH --probe PATH --port N"
                     " --cert PEM --key PEM [--rounds N] [--cpu-rounds N] [--cpu-seconds S]\n"
                     "(normally run through bench/window_bench.sh)\n";
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    // Line by line even into a file or pipe, so a long run shows where it is.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return run(*options);
}
