/*
 * Rewrites a byte string as well-formed UTF-8 in one left-to-right pass. ASCII is copied straight
 * through, a lead byte fixes the sequence length and the range of its first continuation, and
 * ill-formed input is replaced while the scan still moves forward.
 */
#include "Utf8.h"

#include <cstdint>

namespace Halyard::Networking::detail {

std::string SanitizeUtf8(std::string_view bytes) {
    static constexpr char Replacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    const size_t n = bytes.size();
    auto byteAt = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
    while (i < n) {
        uint8_t b = byteAt(i);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        size_t need = 0;
        // The first continuation is narrowed after E0 and F0 to bar overlong forms, after ED to
        // bar surrogates, and after F4 to stop at U+10FFFF.
        uint8_t lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) need = 1;
        else if (b == 0xE0) need = 2, lo = 0xA0;
        else if (b >= 0xE1 && b <= 0xEC) need = 2;
        else if (b == 0xED) need = 2, hi = 0x9F;
        else if (b >= 0xEE && b <= 0xEF) need = 2;
        else if (b == 0xF0) need = 3, lo = 0x90;
        else if (b >= 0xF1 && b <= 0xF3) need = 3;
        else if (b == 0xF4) need = 3, hi = 0x8F;
        if (need == 0) {
            out.append(Replacement);
            ++i;
            continue;
        }
        size_t j = 1;
        for (; j <= need && i + j < n; ++j) {
            uint8_t c = byteAt(i + j);
            uint8_t l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
            if (c < l || c > h) break;
        }
        if (j == need + 1) {
            out.append(bytes.substr(i, need + 1));
            i += need + 1;
        } else {
            // The byte that broke the sequence is not consumed, so it is examined again as a lead:
            // E2 82 41 gives one U+FFFD, then "A".
            out.append(Replacement);
            i += j;
        }
    }
    return out;
}

}  // namespace Halyard::Networking::detail
