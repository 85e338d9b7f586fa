// Version comparison over three texts cut from the input at its first two line
// breaks (missing ones are empty). Properties of an order: no version is newer than
// itself; never newer both ways; newer than newer is newer; and "neither is newer"
// carries over too (a strict weak order, which sorting and every decision that
// compares versions rely on). Each holds in every arrangement of the three.
#include "app/version.hpp"

#include <array>
#include <cstdint>
#include <string_view>

#include "support/check.hpp"

namespace {

using marrowfell::app::is_newer_version;
using marrowfell::fuzz::require;

bool same_rank(std::string_view a, std::string_view b) {
    return !is_newer_version(a, b) && !is_newer_version(b, a);
}

void check_order(std::string_view a, std::string_view b, std::string_view c) {
    require(!is_newer_version(a, a), "no version is newer than itself");
    require(!(is_newer_version(a, b) && is_newer_version(b, a)), "never newer both ways");
    if (is_newer_version(a, b) && is_newer_version(b, c)) {
        require(is_newer_version(a, c), "newer than newer is newer");
    }
    if (same_rank(a, b) && same_rank(b, c)) require(same_rank(a, c), "equal rank carries over");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::array<std::string_view, 3> texts{};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::size_t end = i + 1 < texts.size() ? rest.find('\n') : std::string_view::npos;
        texts[i] = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    const auto [a, b, c] = texts;
    check_order(a, b, c);
    check_order(a, c, b);
    check_order(b, a, c);
    check_order(b, c, a);
    check_order(c, a, b);
    check_order(c, b, a);
    return 0;
}
