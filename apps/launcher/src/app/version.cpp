/*
 * Reads each version text into three numbers and compares the triples. Unusable pieces are
 * skipped, not reported, so every text yields a triple and an empty one reads as 0.0.0.
 */
#include "app/version.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

namespace marrowfell::app {
namespace {

using Triple = std::array<std::uint32_t, 3>;

std::optional<std::uint32_t> read_piece(std::string_view piece) {
    // from_chars takes no leading plus, so one is removed here; a second one fails the digit test.
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    const bool all_digits =
        std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!all_digits) return std::nullopt;
    // from_chars reports values beyond 32 bits as out of range; leading zeros are fine.
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

Triple read_triple(std::string_view text) {
    Triple triple{};
    std::size_t filled = 0;
    // The slot advances only when a piece is accepted: "1.beta.4" reads as 1, 4, 0. The last piece
    // has no dot after it, and substr then takes the rest.
    while (filled < triple.size()) {
        const std::size_t dot = text.find('.');
        if (const auto number = read_piece(text.substr(0, dot))) triple[filled++] = *number;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return triple;
}

}  // namespace

bool is_newer_version(std::string_view candidate, std::string_view reference) {
    // std::array compares lexicographically: major, then minor, then patch.
    return read_triple(candidate) > read_triple(reference);
}

}  // namespace marrowfell::app
