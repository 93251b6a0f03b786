#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace Halyard::Streamer::Common::Managers {

// Damps small jitter of the headset's mouse position: the cursor stays put until the accumulated
// displacement over the recent positions leaves the dead zone, then jumps to the newest position.
class CursorSmoother {
public:
    struct Position {
        float X = 0;
        float Y = 0;
    };
    // Milliseconds of a monotonic clock; injectable so tests can step time.
    using Clock = std::function<int64_t()>;

    CursorSmoother(int32_t maximumPositions, float deadZone, int64_t timeoutMs, float resetDistance, Clock clock = {});

    void AddPosition(float x, float y);
    Position GetSmoothedPosition() const { return _smoothed; }
    size_t Count() const { return _positions.size(); }

private:
    int64_t Now() const;

    int32_t _maximumPositions;
    float _deadZoneSquared;
    float _resetDistanceSquared;
    int64_t _timeoutMs;
    Clock _clock;
    int64_t _start;
    int64_t _previousTime;
    std::vector<Position> _positions;
    Position _smoothed;
};

}  // namespace Halyard::Streamer::Common::Managers
