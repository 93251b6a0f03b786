#pragma once
#include <Halyard/Core/IScheduler.h>

namespace Halyard::Streamer::Forms {

// Runs work on the Qt main thread through its event loop, always queued, in order. A failing action
// goes to the unhandled-failure path instead of unwinding through the event loop.
// Needs the QCoreApplication to exist when work is scheduled.
class QtMainThreadScheduler final : public Core::IScheduler {
public:
    void Schedule(std::function<void()> action) override;
    Core::DisposablePtr Schedule(std::chrono::milliseconds delay, std::function<void()> action) override;

    static bool IsMainThread();
    // Runs the action at once on the main thread, else queues it there.
    static void RunOnMainThread(std::function<void()> action);
};

}  // namespace Halyard::Streamer::Forms
