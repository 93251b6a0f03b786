/*
 * Polls for the marker in a single queued task, which loops until the file is gone or the
 * destructor clears _alive.
 */
#include "MarkerWatch.h"

#include <thread>

namespace Halyard::Updater::Mac {

MarkerWatch::MarkerWatch(std::filesystem::path marker, std::chrono::milliseconds pause, std::function<void()> onGone)
    : _marker(std::move(marker)), _pause(pause), _onGone(std::move(onGone)) {}

MarkerWatch::~MarkerWatch() {
    _alive = false;
    _queue.Dispose();
}

void MarkerWatch::Start() {
    _queue.Async([this] { Check(); });
}

void MarkerWatch::Check() {
    // With an error code, exists returns false on failure instead of throwing, so a failed check
    // counts as gone.
    std::error_code error;
    while (_alive && std::filesystem::exists(_marker, error)) std::this_thread::sleep_for(_pause);
    if (_alive) _onGone();
}

}  // namespace Halyard::Updater::Mac
