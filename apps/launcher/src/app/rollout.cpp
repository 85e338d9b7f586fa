#include "app/rollout.hpp"

#include <algorithm>

#include "common/rfc3339.hpp"
#include "signing/digests.hpp"

namespace marrowfell::app {
namespace {

__extension__ typedef unsigned __int128 Wide;  // exact products of a 64-bit fraction and a count

}  // namespace

std::uint64_t rollout_bucket(std::span<const std::uint8_t> install_id, std::string_view version) {
    signing::Sha256 hash;
    hash.update(install_id);
    hash.update({reinterpret_cast<const std::uint8_t*>(version.data()), version.size()});
    const signing::Sha256Digest digest = hash.finish();
    std::uint64_t bucket = 0;
    for (std::size_t i = 0; i < 8; ++i) bucket = bucket << 8 | digest[i];
    return bucket;
}

bool rollout_admits(const Rollout& rollout, std::uint64_t bucket, std::uint64_t now_unix) {
    // bucket / 2^64 < percent / 100, in integers so that the edge is exact.
    const std::uint64_t percent = rollout.percent.value_or(0);
    if (Wide{bucket} * 100 >= Wide{percent} << 64) return false;
    if (!rollout.start) return true;
    const std::optional<std::uint64_t> start = rfc3339_to_unix(*rollout.start);
    if (!start) return false;
    // Hours past 2^40 (over a hundred million years) change nothing and would overflow.
    const std::uint64_t hours = std::min<std::uint64_t>(rollout.hours.value_or(0), 1ULL << 40);
    const Wide phase_seconds = Wide{hours} * 3600;
    const Wide opens = Wide{*start} + ((Wide{bucket} * phase_seconds) >> 64);
    return Wide{now_unix} >= opens;
}

}  // namespace marrowfell::app
