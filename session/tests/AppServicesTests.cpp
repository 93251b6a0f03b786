/*
 * Checks the process-wide service slots and the typed loggers built on them: first the state right
 * after a reset, then the text a typed logger writes once a main logger is installed. Both tests
 * work on the same static slots, so the first resets them before it reads and the second after its
 * last check.
 */
#include <gtest/gtest.h>

#include <Halyard/Streamer/Common/AppServices.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

using namespace Halyard::Streamer::Common;

namespace {
struct SomeManager {};
}  // namespace

TEST(AppServicesTests, UnsetSlotsReadNullAndPreferredCodecDefaultsToH264) {
    AppServices::Reset();
    EXPECT_EQ(static_cast<int32_t>(AppServices::PreferredCodec), 1);
    EXPECT_EQ(AppServices::MainLogger, nullptr);
    EXPECT_EQ(AppServices::System, nullptr);
    EXPECT_EQ(AppServices::VideoStreamer, nullptr);
    // Logging before start-up set a logger must not crash.
    LogFor<SomeManager>()->Information("early event");
}

TEST(AppServicesTests, ContextLoggersTagEventsWithTheirTypeAndFlushFatal) {
    std::ostringstream out;
    // The sink writes into the local stream, so the logger must be out of the shared slot before
    // the stream is destroyed; the closing Reset sees to that.
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    auto spd = std::make_shared<spdlog::logger>("test", sink);
    // Level and message only: without a timestamp the expected text can be matched literally.
    spd->set_pattern("%l %v");
    spd->set_level(spdlog::level::debug);
    AppServices::MainLogger = std::make_shared<Logger>(spd);

    auto log = LogFor<SomeManager>();
    EXPECT_EQ(log->Context(), "SomeManager");
    log->Information("hello");
    log->Error(std::runtime_error("boom"), "failed");
    log->Fatal(std::make_exception_ptr(std::logic_error("bad")), "fatal");
    auto text = out.str();
    EXPECT_NE(text.find("info [SomeManager] hello"), std::string::npos) << text;
    EXPECT_NE(text.find("error [SomeManager] failed: boom"), std::string::npos) << text;
    EXPECT_NE(text.find("critical [SomeManager] fatal: bad"), std::string::npos) << text;
    AppServices::Reset();
}
