#pragma once
#include <QApplication>
#include <atomic>
#include <exception>
#include <functional>

namespace Halyard::Mac::Streamer {

// The platform application object. Qt must not unwind an exception through its event loop, so an
// exception escaping any event handler on the main thread is caught here and handed to the fatal
// path, which is what "escaping the main loop" means for this program: the first one is shown in the
// error window inside the still-running loop, a later one ends the process.
class StreamerApplication final : public QApplication {
    Q_OBJECT
public:
    StreamerApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // Called (on the main thread, queued) with the first escaped exception.
    static void SetFatalHandler(std::function<void(std::exception_ptr)> handler);
    // What the main-thread callbacks of the program call with a failure they do not handle.
    static void EscapeMainLoop(std::exception_ptr error);

private:
    static std::function<void(std::exception_ptr)>& FatalHandler();
    static std::atomic<int>& EscapedCount();
};

}  // namespace Halyard::Mac::Streamer
