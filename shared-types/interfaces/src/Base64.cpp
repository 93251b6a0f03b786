/*
 * Converts bytes to Base64 and back, working in groups of three bytes and four characters. Encode
 * pads a short last group with '='; Decode drops white space first and then accepts only the text
 * Encode would produce for the same bytes.
 */
#include <Halyard/Interfaces/Base64.h>

namespace Halyard::Interfaces::Base64 {

namespace {
constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // '=' also lands here, so Decode refuses padding anywhere but at the end of the last group.
    return -1;
}
}  // namespace

std::string Encode(const std::uint8_t* data, std::size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        std::uint32_t v = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += Alphabet[v >> 18];
        out += Alphabet[(v >> 12) & 63];
        out += Alphabet[(v >> 6) & 63];
        out += Alphabet[v & 63];
    }
    // One leftover byte gives two characters: 0x4D becomes 0x4D0000, whose top two sextets are 19
    // and 16, so the result is "TQ==".
    if (size - i == 1) {
        std::uint32_t v = std::uint32_t(data[i]) << 16;
        out += Alphabet[v >> 18];
        out += Alphabet[(v >> 12) & 63];
        out += "==";
    } else if (size - i == 2) {
        std::uint32_t v = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8);
        out += Alphabet[v >> 18];
        out += Alphabet[(v >> 12) & 63];
        out += Alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> Decode(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        clean += c;
    }
    // Empty text passes and decodes to an empty vector, which differs from the nullopt of a
    // failure.
    if (clean.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(clean.size() / 4 * 3);
    for (std::size_t i = 0; i < clean.size(); i += 4) {
        bool last = i + 4 == clean.size();
        int pad = 0;
        if (last && clean[i + 3] == '=') pad = (clean[i + 2] == '=') ? 2 : 1;
        int v[4];
        for (int k = 0; k < 4 - pad; ++k) {
            v[k] = Value(clean[i + k]);
            if (v[k] < 0) return std::nullopt;
        }
        // Padded places count as zero. "TQ==" gives 0x4D0000 and yields the byte 0x4D, while
        // "TR==" gives 0x4D1000 and is refused for its leftover bits.
        for (int k = 4 - pad; k < 4; ++k) v[k] = 0;
        std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) | (std::uint32_t(v[2]) << 6) |
                          std::uint32_t(v[3]);
        // Unused bits under the padding must be zero, so every byte string has one encoding.
        if ((pad == 1 && (n & 0xFF)) || (pad == 2 && (n & 0xFFFF))) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

}  // namespace Halyard::Interfaces::Base64
