// The records of one download batch: what the owner asks for (DownloadRequest),
// what the task reports (DownloadMessage) and the owner's view (DownloadItem,
// DownloadProgress).
//
// Ownership: a message owns its staged build or text; applying it moves them into the
// item, and the owner (LauncherApp, window thread) moves builds on into installation.
// A staged build that nobody takes is removed from the disk with its last owner. DownloadProgress
// and its items are touched only by the window thread; messages cross from the worker pool by
// value.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/staged_file.hpp"

namespace marrowfell::download {

// Where a payload goes once downloaded. Carried with the request so that the owner
// routes payloads by what they are, not by the name shown.
enum class PayloadKind { Client, Launcher };

// What the manifest says of a build. Without these the build is checked as before
// they existed (its signature, when releases are signed, and its decoding).
struct BuildExpectation {
    std::optional<std::uint64_t> size;                   // bytes of the compressed build
    std::optional<std::array<std::uint8_t, 32>> sha256;  // of the compressed build
};

using Sha256Digest = std::array<std::uint8_t, 32>;

// The decoded build, as the manifest declares it: what a patch must produce.
struct ContentExpectation {
    std::uint64_t size = 0;
    Sha256Digest sha256{};
};

// A patch the manifest offers from an earlier build to the requested one.
struct DeltaOffer {
    Sha256Digest from_sha256{};  // of the earlier build, decoded
    std::string url;
    BuildExpectation expected;  // the patch's own size and SHA-256
};

struct DownloadRequest {
    std::string name;  // "Marrowfell Client" / "Marrowfell Launcher"
    std::string url;   // absolute, from the manifest's address rule
    PayloadKind kind = PayloadKind::Client;
    // The build's final place: it is decoded into a staged file beside it, and a broken
    // transfer's bytes are kept there too (see partial_download.hpp). The build there now
    // is the earlier build a patch starts from.
    std::filesystem::path target{};
    BuildExpectation expected{};
    // Patches from earlier builds, used only with `content` (see transfer.hpp).
    std::vector<DeltaOffer> deltas{};
    std::optional<ContentExpectation> content{};
};

enum class DownloadStatusKind { Pending, Checking, Downloading, Downloaded, Complete, Failed };

struct DownloadStatus {
    DownloadStatusKind kind = DownloadStatusKind::Pending;
    std::string message;  // the text for the user; set only when kind is Failed

    static DownloadStatus failed(std::string text) {
        return {DownloadStatusKind::Failed, std::move(text)};
    }
    bool is(DownloadStatusKind k) const { return kind == k; }
};

struct DownloadItem {
    std::string name;
    PayloadKind kind = PayloadKind::Client;
    std::optional<platform::StagedFile> build;  // from Completed until the owner takes it
    DownloadStatus status;
    std::uint64_t total_bytes = 0;
    std::uint64_t downloaded_bytes = 0;

    static DownloadItem from(const DownloadRequest& request) {
        DownloadItem item;
        item.name = request.name;
        item.kind = request.kind;
        return item;
    }
};

struct DownloadProgress {
    std::optional<double> eta_seconds;
    std::vector<DownloadItem> items;
    std::uint64_t total_bytes = 0;
    std::uint64_t downloaded_bytes = 0;
    double speed = 0.0;
};

namespace message {
struct TotalSize {
    std::uint64_t index;
    std::uint64_t total_bytes;
};
struct Started {
    std::uint64_t index;
    // Bytes kept from an earlier transfer of the same build, counted as received
    // (but not as speed) from the start.
    std::uint64_t resumed_bytes = 0;
};
struct Progress {
    std::uint64_t index;
    std::uint64_t downloaded_bytes;
};
// The build passed every check and is decoded, flushed and staged beside its place.
struct Completed {
    std::uint64_t index;
    platform::StagedFile build;
};
struct Error {
    std::uint64_t index;
    std::string message;
};
struct AllDone {};
}  // namespace message

using DownloadMessage = std::variant<message::TotalSize, message::Started, message::Progress,
                                     message::Completed, message::Error, message::AllDone>;

}  // namespace marrowfell::download
