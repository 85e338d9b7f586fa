/*
 * Lossy decoding, validation and the one-character length all rest on one judge of a single
 * sequence, which answers with a positive length for good bytes and a negated one for bad. The
 * functions that walk a whole text alternate it with a fast skip over ASCII. Every answer is at
 * least one byte long, so the walk cannot stall.
 */
#include "common/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace marrowfell {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `at`, or the length of its
// maximal ill-formed prefix as a negative number (at least one byte).
int sequence_length(const unsigned char* at, std::size_t available) {
    const unsigned char lead = at[0];
    if (lead < 0x80) return 1;
    int need = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
        if (lead == 0xED) high = 0x9F;  // UTF-16 surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) low = 0x90;   // overlong below U+10000
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        // 80 to C1 and F5 to FF cannot lead: they are continuation bytes, overlong two-byte forms
        // or values above U+10FFFF.
        return -1;
    }
    int taken = 1;
    for (int i = 0; i < need; ++i) {
        if (static_cast<std::size_t>(taken) >= available) return -taken;
        const unsigned char next = at[taken];
        if (next < low || next > high) return -taken;
        // Only the second byte's range depends on the lead. A byte out of range is not counted: E2
        // 82 41 gives -2, so 41 is read again as a letter, while E0 80 gives -1.
        low = 0x80;
        high = 0xBF;
        ++taken;
    }
    return taken;
}

// Bytes from `from` that are plain ASCII, checked eight at a time.
std::size_t ascii_run(const unsigned char* data, std::size_t from, std::size_t size) {
    std::size_t i = from;
    while (i + 8 <= size) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        // The mask holds each byte's top bit, so byte order does not matter; the loop below finds
        // the exact byte within the word.
        if (word & 0x8080808080808080ULL) break;
        i += 8;
    }
    while (i < size && data[i] < 0x80) ++i;
    return i;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::string out;
    out.reserve(size);
    std::size_t copied = 0;  // start of the well-formed stretch not yet copied
    std::size_t i = 0;
    while (true) {
        i = ascii_run(data, i, size);
        if (i >= size) break;
        const int length = sequence_length(data + i, size - i);
        if (length > 0) {
            i += static_cast<std::size_t>(length);
            continue;
        }
        // Good bytes are copied in stretches: for 61 FF 62 this appends 61, then the replacement,
        // and leaves 62 to the append after the loop.
        out.append(bytes.substr(copied, i - copied));
        out.append(kReplacement);
        i += static_cast<std::size_t>(-length);
        copied = i;
    }
    out.append(bytes.substr(copied));
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (true) {
        i = ascii_run(data, i, size);
        if (i >= size) return true;
        const int length = sequence_length(data + i, size - i);
        if (length < 0) return false;
        i += static_cast<std::size_t>(length);
    }
}

std::size_t utf8_sequence_length(std::string_view bytes) {
    if (bytes.empty()) return 0;
    const int length =
        sequence_length(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return length > 0 ? static_cast<std::size_t>(length) : 0;
}

}  // namespace marrowfell
