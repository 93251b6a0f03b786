/*
 * Catches exceptions at the event dispatch boundary and counts them for the whole process. The
 * first is queued to the fatal handler, and later ones go straight to App::HandleException.
 */
#include "StreamerApplication.h"

#include <QMetaObject>

#include <Halyard/Streamer/Forms/App.h>

namespace Halyard::Mac::Streamer {

StreamerApplication::StreamerApplication(int& argc, char** argv) : QApplication(argc, argv) {}

std::function<void(std::exception_ptr)>& StreamerApplication::FatalHandler() {
    static std::function<void(std::exception_ptr)> handler;
    return handler;
}

// Atomic, so failures reported from different threads cannot both count as the first.
std::atomic<int>& StreamerApplication::EscapedCount() {
    static std::atomic<int> count{0};
    return count;
}

void StreamerApplication::SetFatalHandler(std::function<void(std::exception_ptr)> handler) {
    FatalHandler() = std::move(handler);
}

void StreamerApplication::EscapeMainLoop(std::exception_ptr error) {
    // The old count is tested: the first call sees 0 and goes on, the second sees 1. The count
    // rises even when no handler is set.
    if (EscapedCount()++ > 0 || !FatalHandler()) {
        // Not caught a second time: the process ends through the unhandled-failure path.
        Halyard::Streamer::Forms::App::HandleException(error);
    }
    auto handler = FatalHandler();
    QMetaObject::invokeMethod(
        qApp,
        [handler, error] {
            try {
                handler(error);
            } catch (...) {
                Halyard::Streamer::Forms::App::HandleException(std::current_exception());
            }
        },
        Qt::QueuedConnection);
}

bool StreamerApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        EscapeMainLoop(std::current_exception());
        // Reports the event as handled, so the loop carries on.
        return true;
    }
}

}  // namespace Halyard::Mac::Streamer
