/*
 * Runs the Qt event loop on the main thread and routes work posted to MainQueue into it, from
 * before the delegate is built until the loop ends.
 */
#include <QApplication>
#include <QThread>
#include <QTimer>

#include <Halyard/Platform/AV/DispatchQueue.h>

#include "AppDelegate.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QThread* mainThread = QThread::currentThread();
    Halyard::Platform::AV::MainQueue::Bind(
        [](std::function<void()> work) { QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection); },
        [mainThread] { return QThread::currentThread() == mainThread; });
    Halyard::Updater::Mac::AppDelegate appDelegate;
    // The zero timer fires only once exec() is processing events, so launching happens inside a
    // running loop.
    QTimer::singleShot(0, [&appDelegate] { appDelegate.DidFinishLaunching(); });
    int code = application.exec();
    Halyard::Platform::AV::MainQueue::Unbind();
    return code;
}
