#pragma once
// Elapsed-time measurement on the monotonic clock, in ticks of Frequency per second.
#include <chrono>
#include <cstdint>

namespace Halyard::Core {

class Stopwatch {
public:
    static constexpr int64_t Frequency = 1'000'000'000;  // ticks per second (nanoseconds)

    static Stopwatch StartNew() {
        Stopwatch s;
        s.Start();
        return s;
    }
    void Start() {
        // Starting a running watch changes nothing; resetting _started here would lose the time
        // since the first start.
        if (!_running) {
            _started = Now();
            _running = true;
        }
    }
    void Stop() {
        if (_running) {
            _elapsed += Now() - _started;
            _running = false;
        }
    }
    void Reset() {
        _elapsed = 0;
        _running = false;
    }
    void Restart() {
        _elapsed = 0;
        _started = Now();
        _running = true;
    }
    bool IsRunning() const { return _running; }
    // Started at 100, stopped at 350, started again at 1000 and read at 1050, this gives 250 + 50
    // = 300.
    int64_t ElapsedTicks() const { return _elapsed + (_running ? Now() - _started : 0); }
    std::chrono::nanoseconds Elapsed() const { return std::chrono::nanoseconds(ElapsedTicks()); }
    int64_t ElapsedMilliseconds() const { return ElapsedTicks() / 1'000'000; }

    static int64_t GetTimestamp() { return Now(); }

private:
    static int64_t Now() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    int64_t _elapsed = 0;
    int64_t _started = 0;
    bool _running = false;
};

class StopwatchExtensions {
public:
    // Ticks x (1000000 / frequency) in double precision, truncated toward zero.
    static int64_t ElapsedMicroseconds(const Stopwatch& stopwatch) {
        return TicksToMicroseconds(stopwatch.ElapsedTicks());
    }
    static int64_t TicksToMicroseconds(int64_t ticks, int64_t frequency = Stopwatch::Frequency) {
        return static_cast<int64_t>(static_cast<double>(ticks) * (1000000.0 / static_cast<double>(frequency)));
    }
};

}  // namespace Halyard::Core
