#include <Halyard/Streamer/Forms/QtMainThreadScheduler.h>

#include <atomic>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/Reactive/UnhandledError.h>

namespace Halyard::Streamer::Forms {

namespace {

QCoreApplication* Application() {
    auto* app = QCoreApplication::instance();
    if (!app) throw Core::InvalidOperationException("The Qt application does not exist yet");
    return app;
}

void RunGuarded(const std::function<void()>& action) {
    try {
        action();
    } catch (...) {
        Core::Reactive::ReportUnhandledError(std::current_exception());
    }
}

}  // namespace

void QtMainThreadScheduler::Schedule(std::function<void()> action) {
    if (!action) throw Core::ArgumentException("action is null");
    QMetaObject::invokeMethod(
        Application(), [action = std::move(action)] { RunGuarded(action); }, Qt::QueuedConnection);
}

Core::DisposablePtr QtMainThreadScheduler::Schedule(std::chrono::milliseconds delay, std::function<void()> action) {
    if (!action) throw Core::ArgumentException("action is null");
    // The returned handle and the timer callback share this flag. Disposing the handle does not
    // stop the timer; the callback still fires and then skips the action.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto* app = Application();
    // The timer has to be started on the main thread, so hop there first.
    QMetaObject::invokeMethod(
        app,
        [app, delay, cancelled, action = std::move(action)] {
            QTimer::singleShot(std::max(delay, std::chrono::milliseconds(0)), app, [cancelled, action] {
                if (!cancelled->load()) RunGuarded(action);
            });
        },
        Qt::QueuedConnection);
    return Core::MakeDisposable([cancelled] { cancelled->store(true); });
}

bool QtMainThreadScheduler::IsMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// On the main thread the action runs inline and its exceptions reach the caller; from other
// threads it is queued and they are reported instead.
void QtMainThreadScheduler::RunOnMainThread(std::function<void()> action) {
    if (IsMainThread()) {
        action();
        return;
    }
    QtMainThreadScheduler().Schedule(std::move(action));
}

}  // namespace Halyard::Streamer::Forms
