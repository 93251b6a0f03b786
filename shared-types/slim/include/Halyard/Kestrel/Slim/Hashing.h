#pragma once
// Stable 32-bit hashes for the records' hash codes. Products wrap like unchecked 32-bit
// arithmetic, so a hash never overflows a signed integer.
#include <cstdint>
#include <string_view>

namespace Halyard::Kestrel::Slim::Hashing {

constexpr std::uint32_t Fnv1a(std::string_view text) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

constexpr unsigned char AsciiUpper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// Ordinal ignore-case hash: folds ASCII letters, so it agrees with EqualsIgnoreCase.
constexpr std::uint32_t Fnv1aIgnoreCase(std::string_view text) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= AsciiUpper(c);
        h *= 16777619u;
    }
    return h;
}

constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(static_cast<unsigned char>(a[i])) != AsciiUpper(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// Ordinal comparison after ASCII upper-casing: <0, 0, >0.
constexpr int CompareIgnoreCase(std::string_view a, std::string_view b) {
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        int ca = AsciiUpper(static_cast<unsigned char>(a[i]));
        int cb = AsciiUpper(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

constexpr std::int32_t Mix397(std::int32_t h, std::int32_t next) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(h) * 397u) ^ static_cast<std::uint32_t>(next));
}

}  // namespace Halyard::Kestrel::Slim::Hashing
