#pragma once
#include <chrono>
#include <cstdint>

namespace Halyard::Kestrel::Slim {

// A point in time as 100-nanosecond ticks since 0001-01-01 00:00 UTC, the form the headset uses.
struct DateTime {
    std::int64_t Ticks = 0;

    static constexpr std::int64_t UnixEpochTicks = 621355968000000000LL;

    constexpr DateTime() = default;
    constexpr explicit DateTime(std::int64_t ticks) : Ticks(ticks) {}

    static DateTime FromSystemClock(std::chrono::system_clock::time_point t) {
        auto units = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
            t.time_since_epoch());
        return DateTime(UnixEpochTicks + units.count());
    }

    friend constexpr bool operator==(const DateTime&, const DateTime&) = default;
    friend constexpr auto operator<=>(const DateTime&, const DateTime&) = default;
};

}  // namespace Halyard::Kestrel::Slim
