#pragma once
// A restartable one-shot countdown: Start while running starts over; the callback runs once on a
// pool thread when the time passes without a restart or stop.
#include <chrono>
#include <functional>
#include <memory>

namespace Halyard::Core {

class OneShotTimer {
public:
    explicit OneShotTimer(std::function<void()> callback);
    ~OneShotTimer();
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    void Start(std::chrono::milliseconds delay);
    void Stop();
    bool IsRunning() const;

private:
    struct State;
    std::shared_ptr<State> _state;
};

}  // namespace Halyard::Core
