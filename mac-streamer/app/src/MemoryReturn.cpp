#include "MemoryReturn.h"

#include <malloc.h>

#include <chrono>

#include <Halyard/Core/TimerQueue.h>
#include <Halyard/Streamer/Common/Logger.h>
#include <Halyard/Streamer/Common/Settings/DynamicSettings.h>

namespace Halyard::Mac::Streamer {

namespace {
// Two arenas serve the main thread and the rest; the allocations that matter for speed (frames,
// packets) come from pools and reused buffers, not from malloc on every frame.
constexpr int ArenaLimit = 2;
// After the session's end: its pipeline is disposed and its threads joined by then.
constexpr std::chrono::milliseconds GiveBackDelay{1500};
}  // namespace

void MemoryReturn::LimitArenas() { ::mallopt(M_ARENA_MAX, ArenaLimit); }

void MemoryReturn::GiveBack() { ::malloc_trim(0); }

MemoryReturn::MemoryReturn() {
    _subscription = Halyard::Streamer::Common::Settings::DynamicSettings::Default().IsConnectedChanged.Subscribe(
        [this] { OnConnectedChanged(); });
}

MemoryReturn::~MemoryReturn() {
    _subscription.Dispose();
    std::lock_guard lock(_mutex);
    if (_pending) _pending->Dispose();
}

void MemoryReturn::OnConnectedChanged() {
    if (Halyard::Streamer::Common::Settings::DynamicSettings::Default().IsConnected.Get()) return;
    std::lock_guard lock(_mutex);
    if (_pending) _pending->Dispose();
    _pending = Core::TimerQueue::Schedule(GiveBackDelay, [] {
        GiveBack();
        Halyard::Streamer::Common::LogFor<MemoryReturn>()->Information("Free memory given back after the session");
    });
}

}  // namespace Halyard::Mac::Streamer
