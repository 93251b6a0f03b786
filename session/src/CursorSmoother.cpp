#include <Halyard/Streamer/Common/Managers/CursorSmoother.h>

#include <chrono>

namespace Halyard::Streamer::Common::Managers {

CursorSmoother::CursorSmoother(int32_t maximumPositions, float deadZone, int64_t timeoutMs, float resetDistance,
                               Clock clock)
    : _maximumPositions(maximumPositions),
      _deadZoneSquared(deadZone * deadZone),
      _resetDistanceSquared(resetDistance * resetDistance),
      _timeoutMs(timeoutMs),
      _clock(std::move(clock)) {
    if (_resetDistanceSquared < _deadZoneSquared) _resetDistanceSquared = _deadZoneSquared;
    _start =
        _clock
            ? _clock()
            : std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    _previousTime = 0;
    _positions.reserve(maximumPositions > 0 ? static_cast<size_t>(maximumPositions) : 0);
}

int64_t CursorSmoother::Now() const {
    int64_t now =
        _clock
            ? _clock()
            : std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    return now - _start;
}

void CursorSmoother::AddPosition(float x, float y) {
    int64_t now = Now();
    int64_t elapsed = now - _previousTime;
    _previousTime = now;

    bool smooth = true;
    if (static_cast<int64_t>(_positions.size()) == _maximumPositions || elapsed > _timeoutMs) {
        _positions.clear();
        _smoothed = {x, y};
        smooth = false;
    }
    _positions.push_back({x, y});
    if (!smooth) return;

    // This is a sum, not an average. With a dead zone of 30, positions each 4 to the right of the
    // point add up to 32 at the eighth, and the point jumps to that eighth position.
    float sumX = 0;
    float sumY = 0;
    for (const auto& p : _positions) {
        sumX += p.X - _smoothed.X;
        sumY += p.Y - _smoothed.Y;
    }
    float distanceSquared = sumX * sumX + sumY * sumY;
    if (distanceSquared > _deadZoneSquared) _smoothed = {x, y};
    if (distanceSquared > _resetDistanceSquared) _positions.clear();
}

}  // namespace Halyard::Streamer::Common::Managers
