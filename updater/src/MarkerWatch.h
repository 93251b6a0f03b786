#pragma once
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include <Halyard/Platform/AV/DispatchQueue.h>

namespace Halyard::Updater::Mac {

// Checks on a background serial queue whether the marker file still exists; once it is gone,
// calls onGone once and stops. The pause keeps the watch from occupying a core.
class MarkerWatch {
public:
    MarkerWatch(std::filesystem::path marker, std::chrono::milliseconds pause, std::function<void()> onGone);
    ~MarkerWatch();
    void Start();

private:
    void Check();

    std::filesystem::path _marker;
    std::chrono::milliseconds _pause;
    std::function<void()> _onGone;
    std::atomic<bool> _alive{true};
    Platform::AV::DispatchQueue _queue{"updater.marker-watch"};
};

}  // namespace Halyard::Updater::Mac
