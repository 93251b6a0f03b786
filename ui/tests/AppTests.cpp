#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <Halyard/Core/Reactive/Subject.h>
#include <Halyard/Core/Reactive/UnhandledError.h>
#include <Halyard/Streamer/Common/Extensions/ObservableExtensions.h>
#include <Halyard/Streamer/Common/Settings/StreamerSettings.h>
#include <Halyard/Streamer/Forms/App.h>
#include <Halyard/Streamer/Forms/MainPage.h>

#include "FormsTestSupport.h"
#include "TestUnhandled.h"

using namespace FormsTests;
using namespace Halyard::Streamer::Forms;
using Halyard::Streamer::Common::AppServices;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Must equal the text the application logs for a fatal failure, as the death tests count it in the
// child's output.
constexpr const char* FatalText = "Unhandled failure; the streamer stops";

size_t Occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
    // twice in "aaa".
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Matches death-test output that holds the fatal message exactly once.
::testing::Matcher<const std::string&> LoggedFatalOnce() {
    return ::testing::Truly([](const std::string& output) { return Occurrences(output, FatalText) == 1; });
}

// Everything a started application needs, logging to standard error so the death tests see it.
struct StartedApp {
    PageServices services;
    std::unique_ptr<App> app;
    explicit StartedApp(bool alreadyRunning = false) {
        auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        auto logger = std::make_shared<spdlog::logger>("forms-app-test", sink);
        AppServices::MainLogger = std::make_shared<Halyard::Streamer::Common::Logger>(logger);
        MainPage::Connection =
            MainPageConnection{[] { return Halyard::Networking::ConnectionStatus::ConnectedToServer; },
                               [] { return Halyard::Core::Task<>::CompletedTask(); },
                               [] { return Halyard::Core::Task<>::CompletedTask(); }};
        app = std::make_unique<App>(
            AppOptions{[alreadyRunning] { return alreadyRunning; }, [] { std::fprintf(stderr, "core started\n"); }});
    }
};

// If OnStart returned, the child would go on to exit with code 0, which KilledBySignal rejects.
TEST(AppDeathTest, ASecondInstanceEndsWithoutStartingTheCore) {
    EXPECT_EXIT(
        {
            StartedApp started(true);
            started.app->OnStart();
            std::fprintf(stderr, "still running\n");
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), Not(HasSubstr("core started")));
}

TEST(AppDeathTest, AnExceptionLeavingAWorkerThreadLogsOnceAtFatalLevelAndEnds) {
    EXPECT_EXIT(
        {
            StartedApp started;
            started.app->OnStart();
            std::thread([] { throw std::runtime_error("worker failed"); }).detach();
            std::this_thread::sleep_for(std::chrono::seconds(20));
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGKILL),
        ::testing::AllOf(LoggedFatalOnce(), HasSubstr("worker failed"), HasSubstr("core started")));
}

// A thrown int carries no message text, so the count of the fatal entry is what can be checked.
TEST(AppDeathTest, AnUnhandledObjectThatIsNoExceptionStillLogsOnce) {
    EXPECT_EXIT(
        {
            StartedApp started;
            started.app->OnStart();
            std::thread([] { throw 42; }).detach();
            std::this_thread::sleep_for(std::chrono::seconds(20));
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), LoggedFatalOnce());
}

TEST(AppDeathTest, AFailingClickHandlerReachesTheUnhandledFailurePath) {
    EXPECT_EXIT(
        {
            StartedApp started;
            started.app->OnStart();
            Halyard::Core::Reactive::Subject<Halyard::Core::Reactive::Unit> clicks;
            auto subscription = Halyard::Streamer::Common::Extensions::ObservableExtensions::SubscribeAsync<
                Halyard::Core::Reactive::Unit>(
                clicks.AsObservable(), []() -> Halyard::Core::Task<> { throw std::runtime_error("handler failed"); });
            clicks.OnNext({});
            Pump(std::chrono::seconds(20));
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), ::testing::AllOf(LoggedFatalOnce(), HasSubstr("handler failed")));
}

TEST(AppTest, StartsTheCoreOnceAndSleepOrResumeChangeNothing) {
    PageServices services;
    int starts = 0;
    App app(AppOptions{[] { return false; }, [&] { ++starts; }});
    ASSERT_TRUE(app.MainPage());
    app.OnStart();
    app.OnSleep();
    app.OnResume();
    EXPECT_EQ(starts, 1);
    HalyardInstallTestFailureHandler();
    std::set_terminate(nullptr);
}

}  // namespace
