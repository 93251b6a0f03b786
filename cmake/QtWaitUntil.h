#pragma once
// WaitUntil for tests with a Qt event loop: the loop runs between checks, so that queued deliveries
// (a scheduled setter, a signal across threads, a window's first expose) can reach the state.
#include <QCoreApplication>
#include <QEventLoop>

#include <WaitUntil.h>
#include <chrono>
#include <thread>
#include <utility>

namespace Halyard::Testing {

template <class Condition>
bool PumpUntil(Condition&& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return WaitUntil(std::forward<Condition>(condition), timeout, [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
}

}  // namespace Halyard::Testing
