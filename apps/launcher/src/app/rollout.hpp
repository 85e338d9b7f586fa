// Staged rollout: whether a release offered to a share of installations is offered to
// this one yet. Pure functions over the manifest's rollout, the installation's id and
// the time; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "app/manifest.hpp"

namespace marrowfell::app {

// The installation's place among all installations for one release: the first 64 bits
// of SHA-256(id ‖ version), big-endian, read as a fraction of 2^64. The version is part
// of it so that the installations that go first change from one release to the next.
std::uint64_t rollout_bucket(std::span<const std::uint8_t> install_id, std::string_view version);

// True when `bucket` lies below percent / 100 and, for a phased rollout, its share has
// opened: at start + bucket / 2^64 × hours (a start alone opens every share at once).
// A start that is not an RFC 3339 time never opens (the manifest reader refuses one).
bool rollout_admits(const Rollout& rollout, std::uint64_t bucket, std::uint64_t now_unix);

}  // namespace marrowfell::app
