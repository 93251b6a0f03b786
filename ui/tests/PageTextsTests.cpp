// What the main and About pages show of the program and the system (a four-part program version
// shows three parts), the codec list taken from the enumeration, and the main page's log line
// when the update messages fail.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <Halyard/Core/AssemblyHelper.h>
#include <Halyard/Streamer/Common/Logger.h>
#include <Halyard/Streamer/Forms/AboutPage.h>
#include <Halyard/Streamer/Forms/MainPage.h>

#include "FormsTestSupport.h"

using namespace FormsTests;
using namespace Halyard::Streamer::Forms;
using Halyard::Networking::VideoCodec;
using Halyard::Streamer::Common::AppServices;
using Halyard::Streamer::Common::Logger;
using Halyard::Streamer::Common::LoggerPtr;

namespace {

// The program of this test process is version 7.3.9.5, before anything reads the version.
const bool FourPartVersion = [] {
    Halyard::Core::AssemblyHelper::SetProductMetadata(Halyard::Core::AssemblyHelper::ProductName(), "7.3.9.5");
    return true;
}();

// Every event written through it or its context loggers.
class RecordingLogger final : public Logger {
public:
    struct Event {
        Level level;
        std::string context, message, error;
    };
    struct Record {
        std::mutex mutex;
        std::vector<Event> events;
    };

    explicit RecordingLogger(std::shared_ptr<Record> record = std::make_shared<Record>(), std::string context = {})
        : Logger(nullptr, context), Events(std::move(record)) {}
    LoggerPtr ForContext(std::string_view context) const override {
        return std::make_shared<RecordingLogger>(Events, std::string(context));
    }
    std::vector<Event> Take() const {
        std::lock_guard lock(Events->mutex);
        return std::exchange(Events->events, {});
    }
    std::shared_ptr<Record> Events;

protected:
    void Write(Level level, const std::exception* error, std::string_view message) const override {
        std::lock_guard lock(Events->mutex);
        Events->events.push_back({level, Context(), std::string(message), error ? error->what() : ""});
    }
};

std::string Text(ContentPage& page, const char* name) {
    return page.Find(name)->property("text").toString().toStdString();
}

}  // namespace

TEST(PageTexts, BothPagesShowThreePartsOfAFourPartVersionAndTheOSText) {
    ASSERT_TRUE(FourPartVersion);
    PageServices services;
    auto main = std::make_unique<MainPage>();
    AboutPage about(Halyard::Streamer::Common::Helpers::LicenseNotices{{"alpha", "Alpha licence"}});
    Pump();
    Grab(*main, 532, 360);
    Grab(about, 480, 400);
    for (auto [page, version, os] :
         {std::tuple<ContentPage*, const char*, const char*>{main.get(), "VersionLabel", "OsVersionLabel"},
          {&about, "VersionLabel", "OsLabel"}}) {
        EXPECT_EQ(Text(*page, version), "7.3.9");
        EXPECT_EQ(Text(*page, os), AppServices::System->GetOSVersion());
        for (const char* name : {version, os}) {
            auto* label = page->FindAs<QQuickItem>(name);
            ASSERT_NE(label, nullptr) << name;
            EXPECT_TRUE(label->isVisible()) << name;
            EXPECT_GT(label->width(), 0) << name;
        }
    }
}

// Codec display names follow the networking library's: every value it names is listed, once, in
// value order, whatever member is added later.
TEST(PageTexts, CodecsAreEveryMemberOfTheEnumerationWithItsDisplayName) {
    std::vector<std::pair<VideoCodec, std::string>> named;
    for (int value = 0; value < 256; ++value) {
        auto codec = static_cast<VideoCodec>(value);
        auto name = Halyard::Networking::DisplayName(codec);
        if (name != std::to_string(value)) named.emplace_back(codec, name);
    }
    ASSERT_FALSE(named.empty());
    EXPECT_EQ(MainPage::Codecs(), named);
    EXPECT_EQ(&MainPage::Codecs(), &MainPage::Codecs());
}

TEST(PageTexts, AFailingUpdateMessageStreamIsLoggedOnceAsAnError) {
    PageServices services;
    auto logger = std::make_shared<RecordingLogger>();
    AppServices::MainLogger = logger;
    auto page = std::make_unique<MainPage>();
    Pump();
    logger->Take();
    services.Update->Messages.OnError(std::make_exception_ptr(std::runtime_error("update feed closed")));
    ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard lock(logger->Events->mutex);
        return !logger->Events->events.empty();
    }));
    Pump();
    auto events = logger->Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, Logger::Level::Error);
    EXPECT_EQ(events[0].context, "MainPage");
    // The failure's own text goes with the event (in the message or as its error).
    EXPECT_NE((events[0].message + " " + events[0].error).find("update feed closed"), std::string::npos)
        << events[0].message;
}
