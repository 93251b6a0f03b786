/*
 * Converts integers to and from big-endian bytes, whatever the host's byte order. Callers must
 * supply 4 or 8 accessible bytes, since nothing checks the length.
 */
#pragma once
#include <cstdint>

namespace Halyard::Networking::detail {

inline void PutInt32BE(uint8_t* p, int32_t value) {
    auto v = static_cast<uint32_t>(value);
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline void PutInt64BE(uint8_t* p, int64_t value) {
    auto v = static_cast<uint64_t>(value);
    for (int i = 7; i >= 0; --i) {
        p[i] = uint8_t(v);
        v >>= 8;
    }
}

inline int32_t GetInt32BE(const uint8_t* p) {
    // Widening to uint32_t before shifting keeps a top byte of 0x80 or more out of int's sign bit.
    return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
}

}  // namespace Halyard::Networking::detail
