#pragma once
// Where reactive notifications and deferred work run: the main thread, a network thread, the pool.
#include <chrono>
#include <functional>
#include <memory>

#include <Halyard/Core/Disposable.h>

namespace Halyard::Core {

class IScheduler {
public:
    virtual ~IScheduler() = default;
    virtual void Schedule(std::function<void()> action) = 0;
    virtual DisposablePtr Schedule(std::chrono::milliseconds delay, std::function<void()> action) = 0;
};

using SchedulerPtr = std::shared_ptr<IScheduler>;

}  // namespace Halyard::Core
