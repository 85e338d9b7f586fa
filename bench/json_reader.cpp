// Reading speed of the manifest reader on a ~1 MiB manifest whose bulk is extra
// values (nested arrays and objects, long strings with escapes, numbers) that the
// reader must check and skip. Measures the launcher's whole path for a downloaded
// body: UTF-8 decoding, then reading the records. Target: 100 MB/s.
#include <chrono>
#include <cstdio>
#include <string>

#include "app/manifest.hpp"
#include "common/utf8.hpp"

namespace {

constexpr double kTargetMegabytesPerSecond = 100.0;
constexpr std::size_t kTargetSize = 1 << 20;

// One extra value of about 2 KiB mixing every JSON form.
std::string extra_value(int seed) {
    std::string value = "{\"id\":" + std::to_string(seed) + ",\"ratio\":-1.25e-3,\"ok\":true,";
    value += "\"none\":null,\"text\":\"";
    for (int i = 0; i < 40; ++i) value += "caf\xC3\xA9 \\\"quoted\\\" \\u00e9\\n ";
    value += "\",\"rows\":[";
    for (int i = 0; i < 40; ++i) {
        if (i > 0) value += ',';
        value += "[" + std::to_string(i) + ",{\"k\":[\"v\",[[],{}]]},false]";
    }
    value += "],\"deep\":" + std::string(64, '[') + "0" + std::string(64, ']') + "}";
    return value;
}

std::string build_manifest() {
    std::string text =
        "{\n  \"client\": {\"version\": \"1.4.2\", \"macos-x64\": {\"url\": \"https://cdn/c\"}";
    int seed = 0;
    text += ", \"meta\": " + extra_value(seed++) + "},\n";
    text += "  \"launcher\": {\"version\": \"0.0.70\", \"url\": \"https://cdn/l\"},\n";
    text +=
        "  \"ffmpeg-windows-x64\": {\"version\": \"6.1\", \"url\": \"u\", \"files\": [\"a\", "
        "\"b\"]},\n";
    text += "  \"history\": [";
    while (text.size() < kTargetSize - 4096) {
        if (seed > 1) text += ',';
        text += extra_value(seed++);
    }
    text += "],\n  \"updated\": \"2024-05-01\"\n}";
    return text;
}

}  // namespace

int main() {
    const std::string body = build_manifest();
    const auto check = marrowfell::app::parse_latest_versions(body);
    if (!check) {
        std::printf("FAIL: the benchmark manifest does not read: %s\n",
                    check.error().message.c_str());
        return 1;
    }

    using Clock = std::chrono::steady_clock;
    std::size_t rounds = 0;
    std::size_t sink = 0;
    const auto start = Clock::now();
    auto elapsed = Clock::duration::zero();
    while (elapsed < std::chrono::seconds(2) || rounds < 20) {
        const auto manifest =
            marrowfell::app::parse_latest_versions(marrowfell::decode_utf8_lossy(body));
        sink += manifest ? manifest->client.version.size() : 0;
        ++rounds;
        elapsed = Clock::now() - start;
    }
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double megabytes_per_second =
        static_cast<double>(body.size()) * static_cast<double>(rounds) / seconds / 1e6;
    std::printf("manifest of %zu bytes read %zu times in %.2f s: %.1f MB/s (target %.0f MB/s)%s\n",
                body.size(), rounds, seconds, megabytes_per_second, kTargetMegabytesPerSecond,
                sink == 0 ? " [no result]" : "");
    const bool pass = megabytes_per_second >= kTargetMegabytesPerSecond;
    std::printf("%s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
