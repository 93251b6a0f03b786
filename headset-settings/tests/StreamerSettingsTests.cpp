#include <Halyard/Core/Json.h>
#include <Halyard/Mobile/Shared/SharedStreamerSettings.h>

#include <gtest/gtest.h>

using namespace Halyard::Mobile::Shared;
using Halyard::Core::Json;
using Halyard::Networking::StreamingSource;

TEST(SharedStreamerSettings, DefaultsAndWholeObjectText) {
    auto& s = SharedStreamerSettings::Default();
    Json::CompactSerializer().Populate("{}", s);
    EXPECT_TRUE(s.CanLaunchSteamVR.Get());
    EXPECT_TRUE(s.AllowMotionExtrapolation.Get());
    EXPECT_FALSE(s.HasVR.Get());
    EXPECT_FALSE(s.CanSwitchMonitor.Get());
    EXPECT_FALSE(s.IsUsingOpenVR.Get());
    EXPECT_EQ(StreamingSource::Desktop, s.StreamingSource.Get());
    // Populating from "{}" and serializing to "{}" mirror each other: an object at its defaults
    // has nothing to write.
    EXPECT_EQ("{}", Json::CompactSerializer().Serialize(s));  // defaults are left out
    s.CanSwitchMonitor = true;
    s.AutoAdjustBitrate = true;
    // AutoAdjustBitrate is also true here, yet it is missing from the text, because it is kept out
    // of the serialized form.
    EXPECT_EQ(R"({"CanSwitchMonitor":true})", Json::CompactSerializer().Serialize(s));
    s.CanSwitchMonitor = false;
    s.AutoAdjustBitrate = false;
}

TEST(SharedStreamerSettings, StreamingSourceEventCarriesOldAndNew) {
    auto& s = SharedStreamerSettings::Default();
    // Set before subscribing, so that a change from an earlier value cannot land in the recorded
    // list.
    s.StreamingSource = StreamingSource::Desktop;
    std::vector<std::string> seen;
    auto n = s.PropertyChanged.Subscribe([&](auto*, const auto& a) { seen.push_back(a.PropertyName); });
    auto e = s.StreamingSourceChanged.Subscribe([&](SharedStreamerSettings*, const StreamingSourceChangedEventArgs& a) {
        seen.push_back("changed " + std::to_string(int(a.OldValue)) + "->" + std::to_string(int(a.NewValue)));
    });
    s.StreamingSource = StreamingSource::VideoFile;
    s.StreamingSource = StreamingSource::VideoFile;
    s.StreamingSource = StreamingSource::Desktop;
    // Three assignments give two changes, since repeating VideoFile raises nothing. For each
    // change PropertyChanged comes before the specific event, and the numbers are the enum values:
    // Desktop 0, VideoFile 2.
    EXPECT_EQ((std::vector<std::string>{"StreamingSource", "changed 0->2", "StreamingSource", "changed 2->0"}), seen);
}

TEST(SharedStreamerSettings, AutoAdjustBitrateOnlyNotifiesLocally) {
    auto& s = SharedStreamerSettings::Default();
    s.AutoAdjustBitrate = false;
    int notifications = 0;
    auto n = s.PropertyChanged.Subscribe([&](auto*, const auto& a) {
        if (a.PropertyName == "AutoAdjustBitrate") ++notifications;
    });
    s.AutoAdjustBitrate = true;
    s.AutoAdjustBitrate = true;
    EXPECT_EQ(1, notifications);
    s.AutoAdjustBitrate = false;
}

TEST(SharedStreamerSettings, ChangeEvents) {
    auto& s = SharedStreamerSettings::Default();
    Json::CompactSerializer().Populate("{}", s);
    struct Case {
        SharedStreamerSettings::ChangeEvent* event;
        std::function<void()> change;
    };
    // Each change moves its property away from the default restored above, for example
    // CanLaunchSteamVR from true to false. A case that assigned the default would raise no event
    // and fail.
    const Case cases[] = {
        {&s.HasVRChanged, [&] { s.HasVR = true; }},
        {&s.CanSwitchMonitorChanged, [&] { s.CanSwitchMonitor = true; }},
        {&s.CanLaunchSteamVRChanged, [&] { s.CanLaunchSteamVR = false; }},
        {&s.AllowMotionExtrapolationChanged, [&] { s.AllowMotionExtrapolation = false; }},
        {&s.AdapterNameChanged, [&] { s.AdapterName = "GPU"; }},
        {&s.DownloadStateChanged, [&] { s.DownloadState = DownloadState::Downloading; }},
        {&s.DownloadProgressChanged, [&] { s.DownloadProgress = 0.5f; }},
    };
    for (const auto& c : cases) {
        int events = 0;
        auto sub = c.event->Subscribe([&](auto*, const auto&) { ++events; });
        // The second call assigns the same value again, so a count of 1 shows both that the change
        // is reported and that the repeat is not.
        c.change();
        c.change();
        EXPECT_EQ(1, events);
    }
    Json::CompactSerializer().Populate("{}", s);
}
