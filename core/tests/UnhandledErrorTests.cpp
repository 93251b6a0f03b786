#include <Halyard/Core/CancellationToken.h>
#include <Halyard/Core/Process.h>
#include <Halyard/Core/Reactive/EventLoopScheduler.h>
#include <Halyard/Core/Reactive/ThreadPoolScheduler.h>
#include <Halyard/Core/ThreadPool.h>
#include <Halyard/Core/TimerQueue.h>
#include <Halyard/Core/UnhandledError.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <WaitUntil.h>

using namespace Halyard::Core;
using namespace std::chrono_literals;
using Halyard::Testing::WaitUntil;

namespace {

// What reaches the unhandled-failure path while it lives.
class UnhandledCapture {
public:
    UnhandledCapture() {
        _previous = SetUnhandledErrorHandler([this](std::exception_ptr e) {
            std::string what = "?";
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                what = ex.what();
            } catch (...) {
            }
            std::lock_guard lock(_mutex);
            _messages.push_back(what);
        });
    }
    ~UnhandledCapture() { SetUnhandledErrorHandler(std::move(_previous)); }
    std::vector<std::string> Messages() {
        std::lock_guard lock(_mutex);
        return _messages;
    }

private:
    UnhandledErrorHandler _previous;
    std::mutex _mutex;
    std::vector<std::string> _messages;
};

struct Source {
    const char* name;
    // Starts work that fails with `message` somewhere the caller cannot catch it; returns what must
    // stay alive until the failure has been reported.
    std::function<std::shared_ptr<void>(const std::string& message)> fail;
};

const std::vector<Source>& Sources() {
    static const std::vector<Source> sources = {
        {"pool work",
         [](const std::string& m) {
             ThreadPool::Post([m] { throw std::runtime_error(m); });
             return std::shared_ptr<void>();
         }},
        {"timer on the pool",
         [](const std::string& m) {
             return std::static_pointer_cast<void>(TimerQueue::Schedule(1ms, [m] { throw std::runtime_error(m); }));
         }},
        {"timer inline",
         [](const std::string& m) {
             return std::static_pointer_cast<void>(
                 TimerQueue::ScheduleInline(1ms, [m] { throw std::runtime_error(m); }));
         }},
        {"cancellation callback",
         [](const std::string& m) {
             auto source = std::make_shared<CancellationTokenSource>();
             auto registration = std::make_shared<CancellationRegistration>(
                 source->Token().Register([m] { throw std::runtime_error(m); }));
             source->Cancel();  // returns normally
             return std::static_pointer_cast<void>(registration);
         }},
        {"thread-pool scheduler",
         [](const std::string& m) {
             Reactive::ThreadPoolScheduler::Instance()->Schedule([m] { throw std::runtime_error(m); });
             return std::shared_ptr<void>();
         }},
        {"event-loop scheduler",
         [](const std::string& m) {
             auto loop = std::make_shared<Reactive::EventLoopScheduler>();
             loop->Schedule([m] { throw std::runtime_error(m); });
             return std::static_pointer_cast<void>(loop);
         }},
        {"process output handler",
         [](const std::string& m) {
             ProcessStartInfo info;
             info.FileName = "sh";
             info.Arguments = {"-c", "echo one"};
             info.OnOutputLine = [m](const std::string&) { throw std::runtime_error(m); };
             auto process = Process::Start(info);
             return std::static_pointer_cast<void>(process);
         }},
    };
    return sources;
}

}  // namespace

// Every place in core that runs someone else's code off the caller's stack hands an escaping
// failure to the one unhandled-failure path, exactly once, and keeps working.
TEST(UnhandledError, EveryBackgroundFailureReachesTheHandlerOnce) {
    for (const auto& source : Sources()) {
        SCOPED_TRACE(source.name);
        UnhandledCapture capture;
        std::string message = std::string("failure in ") + source.name;
        auto keep = source.fail(message);
        ASSERT_TRUE(WaitUntil([&] { return !capture.Messages().empty(); }));
        // Nothing else arrives for it: give a second report the chance to show.
        std::atomic<bool> drained{false};
        ThreadPool::Post([&] { drained = true; });
        ASSERT_TRUE(WaitUntil([&] { return drained.load(); }));
        EXPECT_EQ(capture.Messages(), std::vector<std::string>{message});
    }
}

TEST(UnhandledError, OneFailingCancellationCallbackDoesNotStopTheOthers) {
    UnhandledCapture capture;
    CancellationTokenSource source;
    int ran = 0;
    auto first = source.Token().Register([&] { ++ran; });
    auto failing = source.Token().Register([] { throw std::runtime_error("callback failed"); });
    auto last = source.Token().Register([&] { ++ran; });
    EXPECT_NO_THROW(source.Cancel());
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"callback failed"});
}

// A handler installed for a while hands back the one it replaced, which then gets the failures
// again (a test run's own handler survives a case that installs its own).
TEST(UnhandledError, AReplacedHandlerIsHandedBackAndCanBePutBack) {
    std::vector<std::string> outer;
    auto runHandler = SetUnhandledErrorHandler([&](std::exception_ptr) { outer.push_back("outer"); });
    {
        UnhandledCapture inner;
        ReportUnhandledError(std::make_exception_ptr(std::runtime_error("inner")), "a test");
        EXPECT_EQ(inner.Messages(), std::vector<std::string>{"inner"});
    }
    EXPECT_TRUE(outer.empty());
    ReportUnhandledError(std::make_exception_ptr(std::runtime_error("outer")), "a test");
    EXPECT_EQ(outer, std::vector<std::string>{"outer"});
    SetUnhandledErrorHandler(std::move(runHandler));
}

// Without a handler of the application's, the failure is logged through the default logger (the
// program's main logger once it starts), with where it was caught.
TEST(UnhandledError, WithoutAHandlerTheFailureIsLoggedAsAnError) {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    auto previous = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
    auto testHandler = SetUnhandledErrorHandler({});
    ThreadPool::Post([] { throw std::runtime_error("nobody caught this"); });
    bool logged = WaitUntil([&] {
        for (const auto& line : sink->last_formatted())
            if (line.find("[error] Unhandled failure in pool work: nobody caught this") != std::string::npos)
                return true;
        return false;
    });
    SetUnhandledErrorHandler(std::move(testHandler));
    spdlog::set_default_logger(previous);
    EXPECT_TRUE(logged);
}

// A handler that itself fails does not take the reporting thread down; both failures are logged.
TEST(UnhandledError, AFailingHandlerFallsBackToTheLog) {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    auto previous = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
    auto testHandler = SetUnhandledErrorHandler([](std::exception_ptr) { throw std::runtime_error("handler failed"); });
    ReportUnhandledError(std::make_exception_ptr(std::runtime_error("original")), "a test");
    SetUnhandledErrorHandler(std::move(testHandler));
    spdlog::set_default_logger(previous);
    auto lines = sink->last_formatted();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("the unhandled-failure handler: handler failed"), std::string::npos);
    EXPECT_NE(lines[1].find("Unhandled failure in a test: original"), std::string::npos);
}
