// The records of one download batch: what the owner asks for (DownloadRequest),
// what the task reports (DownloadMessage) and the owner's view (DownloadItem,
// DownloadProgress).
//
// Ownership: a message owns its buffer or text; applying it moves them into the
// item, and the owner (LauncherApp, window thread) moves payloads on into
// installation. Nothing is copied on the way. DownloadProgress and its items are
// touched only by the window thread; messages cross from the worker pool by value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/byte_buffer.hpp"

namespace marrowfell::download {

// Where a payload goes once downloaded. Carried with the request so that the owner
// routes payloads by what they are, not by the name shown.
enum class PayloadKind { Client, Launcher };

struct DownloadRequest {
    std::string name;  // "Marrowfell Client" / "Marrowfell Launcher"
    std::string url;   // absolute, from the manifest's address rule
    PayloadKind kind = PayloadKind::Client;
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
    std::optional<ByteBuffer> data;  // present from Completed until the owner takes it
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
};
struct Progress {
    std::uint64_t index;
    std::uint64_t downloaded_bytes;
};
struct Completed {
    std::uint64_t index;
    ByteBuffer data;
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
