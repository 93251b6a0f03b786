/*
 * Turns a signed count of microseconds into a chrono duration, also in constant expressions.
 */
#pragma once
#include <chrono>
#include <cstdint>

namespace Halyard::Core {

class TimeSpanExtensions {
public:
    static constexpr std::chrono::microseconds FromMicroseconds(int64_t microseconds) {
        return std::chrono::microseconds(microseconds);
    }
};

}  // namespace Halyard::Core
