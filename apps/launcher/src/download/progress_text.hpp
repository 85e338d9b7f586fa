// The numbers and texts of the progress screen: byte counts for people, the
// speed label, the time estimate. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "download/download_types.hpp"

namespace marrowfell::download {

// "1023 B", "1.2 KB", "1.00 MB", "1.00 GB" (powers of 1024, half to even).
std::string format_bytes(std::uint64_t bytes);

// The ETA after a Progress message: remaining bytes / speed, only when the speed is
// strictly above 100 bytes per second; otherwise absent.
std::optional<double> estimate_seconds(double current_speed, std::uint64_t total_bytes,
                                       std::uint64_t downloaded_bytes);

// "2.00 MB / 10.00 MB"
std::string transfer_text(const DownloadProgress& progress);
// "(1.5 KB/s)", or absent when the speed is not above 0.
std::optional<std::string> speed_text(double speed);
// "ETA: 1m 31s", or absent unless 0.5 < eta < 86400.
std::optional<std::string> eta_text(std::optional<double> eta_seconds);

}  // namespace marrowfell::download
