#pragma once
#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace Halyard::Mac::Streamer {

// SIGTERM and SIGINT ask the program to quit the way its Quit item does. The handler only writes
// the signal's number into a pipe; the main loop reads it and runs the quit action there, so no
// work happens in signal context.
class QuitSignals final : public QObject {
public:
    // Installs the handlers; onSignal runs on the main thread with the signal's number.
    explicit QuitSignals(std::function<void(int)> onSignal);
    ~QuitSignals() override;

private:
    void Drain();

    std::function<void(int)> _onSignal;
    QSocketNotifier* _notifier = nullptr;
};

}  // namespace Halyard::Mac::Streamer
