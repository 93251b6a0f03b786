#include <Halyard/Core/Exceptions.h>
#include <Halyard/Interfaces/Guid.h>

#include <openssl/rand.h>

#include <cstdio>

namespace Halyard::Interfaces {

// Shifting makes the layout independent of the host's byte order: a = 0x00112233 is stored as 33
// 22 11 00.
Guid::Guid(std::uint32_t a, std::uint16_t b, std::uint16_t c, const std::array<std::uint8_t, 8>& d) {
    for (int i = 0; i < 4; ++i) Bytes[i] = static_cast<std::uint8_t>(a >> (8 * i));
    Bytes[4] = static_cast<std::uint8_t>(b);
    Bytes[5] = static_cast<std::uint8_t>(b >> 8);
    Bytes[6] = static_cast<std::uint8_t>(c);
    Bytes[7] = static_cast<std::uint8_t>(c >> 8);
    for (int i = 0; i < 8; ++i) Bytes[8 + i] = d[i];
}

Guid Guid::NewGuid() {
    Guid g;
    if (RAND_bytes(g.Bytes.data(), static_cast<int>(g.Bytes.size())) != 1)
        throw Core::InvalidOperationException("random generator failed");
    // Field 3 is little-endian, so its high byte is Bytes[7]: 0xAB becomes 0x4B.
    g.Bytes[7] = static_cast<std::uint8_t>((g.Bytes[7] & 0x0F) | 0x40);  // version 4 (high nibble of field 3)
    g.Bytes[8] = static_cast<std::uint8_t>((g.Bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return g;
}

std::string Guid::ToString() const {
    const auto& b = Bytes;
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[3], b[2],
                  b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

Guid Guid::Parse(const std::string& text) {
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        throw Core::ArgumentException("not a GUID");
    std::uint8_t canonical[16];
    std::size_t pos = 0;
    for (int i = 0; i < 16; ++i) {
        // Steps over the hyphens at 8, 13, 18 and 23, which precede bytes 4, 6, 8 and 10.
        if (text[pos] == '-') ++pos;
        auto nibble = [&](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            throw Core::ArgumentException("not a GUID");
        };
        canonical[i] = static_cast<std::uint8_t>(nibble(text[pos]) << 4 | nibble(text[pos + 1]));
        pos += 2;
    }
    Guid g;
    // Text starting "00112233" puts 00 in Bytes[3] and 33 in Bytes[0]; the last eight bytes keep
    // their places.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i) g.Bytes[order[i]] = canonical[i];
    return g;
}

bool Guid::IsEmpty() const {
    for (auto b : Bytes)
        if (b) return false;
    return true;
}

}  // namespace Halyard::Interfaces
