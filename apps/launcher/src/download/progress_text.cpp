#include "download/progress_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace marrowfell::download {
namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * 1024;
constexpr std::uint64_t kGiB = kMiB * 1024;

// Speeds below this are too noisy to promise a finishing time.
constexpr double kMinSpeedForEstimate = 100.0;
// Bounds of the estimate text: below the first it is "done", from the second on
// it would need a day unit that the label does not have.
constexpr double kMinShownEta = 0.5;
constexpr double kMaxShownEta = 86400.0;

// Fixed notation with `decimals` digits. to_chars rounds the exact binary value
// to nearest with ties to even (1.25 -> "1.2", 1.75 -> "1.8") and, unlike
// printf, ignores the process locale's decimal separator.
std::string fixed(double value, int decimals) {
    std::array<char, 64> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value,
                                      std::chars_format::fixed, decimals);
    return std::string(text.data(), result.ptr);
}

std::string unit_text(std::uint64_t bytes, std::uint64_t unit, int decimals,
                      std::string_view suffix) {
    std::string text = fixed(static_cast<double>(bytes) / static_cast<double>(unit), decimals);
    text += suffix;
    return text;
}

std::uint32_t ceil_u32(double value) {
    return static_cast<std::uint32_t>(std::ceil(value));
}

// Whole units (rounded down) and the remainder in seconds. fmod is exact, and so
// is subtracting it, so the whole count never disagrees with the remainder.
std::pair<std::uint32_t, double> split(double seconds, double unit) {
    const double rest = std::fmod(seconds, unit);
    return {static_cast<std::uint32_t>((seconds - rest) / unit), rest};
}

}  // namespace

std::string format_bytes(std::uint64_t bytes) {
    if (bytes < kKiB) return std::to_string(bytes) + " B";
    if (bytes < kMiB) return unit_text(bytes, kKiB, 1, " KB");
    if (bytes < kGiB) return unit_text(bytes, kMiB, 2, " MB");
    return unit_text(bytes, kGiB, 2, " GB");
}

std::optional<double> estimate_seconds(double current_speed, std::uint64_t total_bytes,
                                       std::uint64_t downloaded_bytes) {
    if (!(current_speed > kMinSpeedForEstimate)) return std::nullopt;
    const std::uint64_t remaining =
        total_bytes > downloaded_bytes ? total_bytes - downloaded_bytes : 0;
    return static_cast<double>(remaining) / current_speed;
}

std::string transfer_text(const DownloadProgress& progress) {
    return format_bytes(progress.downloaded_bytes) + " / " + format_bytes(progress.total_bytes);
}

std::optional<std::string> speed_text(double speed) {
    if (!(speed > 0.0)) return std::nullopt;
    // 2^64 is exactly representable; anything at or above it saturates.
    constexpr double kTwoTo64 = 18446744073709551616.0;
    const std::uint64_t whole = speed >= kTwoTo64 ? std::numeric_limits<std::uint64_t>::max()
                                                  : static_cast<std::uint64_t>(speed);
    return "(" + format_bytes(whole) + "/s)";
}

std::optional<std::string> eta_text(std::optional<double> eta_seconds) {
    if (!eta_seconds) return std::nullopt;
    const double seconds = *eta_seconds;
    if (!(seconds > kMinShownEta && seconds < kMaxShownEta)) return std::nullopt;

    if (seconds < 60.0) return "ETA: " + std::to_string(ceil_u32(seconds)) + "s";
    if (seconds < 3600.0) {
        const auto [minutes, rest] = split(seconds, 60.0);
        return "ETA: " + std::to_string(minutes) + "m " + std::to_string(ceil_u32(rest)) + "s";
    }
    const auto [hours, rest] = split(seconds, 3600.0);
    return "ETA: " + std::to_string(hours) + "h " + std::to_string(ceil_u32(rest / 60.0)) + "m";
}

}  // namespace marrowfell::download
