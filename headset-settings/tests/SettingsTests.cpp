/*
 * Exercises the mobile and user settings through their process-wide objects: derived bitrates,
 * waiting for bandwidth, the order of notifications, and whole-object JSON updates. Both objects
 * outlive a single test, so the fixture resets them before each one. The derivation tests set
 * inputs on both objects and read the result from the mobile one, which listens to the user's
 * limits. No test calls Initialize itself, so they rely on Default() returning objects that are
 * ready.
 */
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/Json.h>
#include <Halyard/Mobile/Shared/SharedMobileSettings.h>
#include <Halyard/Mobile/Shared/SharedUserSettings.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <thread>

using namespace Halyard::Mobile::Shared;
using Halyard::Core::Json;

namespace {

// The process-wide objects, brought back to their defaults the way a whole-object message does.
struct SettingsFixture : ::testing::Test {
    SharedMobileSettings& mobile = SharedMobileSettings::Default();
    SharedUserSettings& user = SharedUserSettings::Default();

    // The user object goes first, so a derivation set off by resetting the mobile object reads
    // limits that are already back to 0. An empty JSON object leaves every member out, and absent
    // members take their defaults, apart from the derived bitrates, which follow from the other
    // values.
    void SetUp() override {
        Json::CompactSerializer().Populate("{}", user);
        Json::CompactSerializer().Populate("{}", mobile);
    }
    // Limits and type are set before the bandwidth because the last step derives both bitrates
    // from all the inputs; setting the type derives nothing by itself.
    void Report(int hmd, float desktopLimit, float vrLimit, std::int32_t bandwidth) {
        user.DesktopBitrateLimit = desktopLimit;
        user.VRBitrateLimit = vrLimit;
        mobile.HmdType = hmd;
        mobile.MeasuredBandwidth = bandwidth == 0 ? 1 : 0;  // make sure the next value is a change
        mobile.MeasuredBandwidth = bandwidth;
    }
};

}  // namespace

// Each row expects min(table rate, bandwidth) for desktop and min(table rate, 2.4 x bandwidth) for
// VR, with the bandwidth raised to at least 1000000. In the first row these are min(22000000,
// 30000000) and min(55000000, 72000000), so the table wins both; in the second the bandwidth wins
// with 20000000 and 48000000.
TEST_F(SettingsFixture, DerivedBitrates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        int hmd;
        float desktopLimit, vrLimit;
        std::int32_t bandwidth;
        std::int32_t desktop, vr;
    };
    // The unreported row has type -1, whose table minimums are 4000000 and 16000000, yet the
    // bandwidth floor wins with 1000000 and 2400000. At limit 5 the table extrapolates to
    // 184000000 and 460000000, and the bandwidth cuts these to 30000000 and 72000000.
    const Case cases[] = {
        {"table bound", 259, 0.5f, 0.5f, 30000000, 22000000, 55000000},
        {"bandwidth bound", 259, 1.0f, 1.0f, 20000000, 20000000, 48000000},
        {"floor of 1 Mbit/s", 259, 1.0f, 1.0f, 500000, 1000000, 2400000},
        {"not reported", -1, 0.0f, 0.0f, 0, 1000000, 2400000},
        {"900 Mbit/s saturates", 320, 1.0f, 1.0f, 900000000, 60000000, 150000000},
        {"largest bandwidth", 320, 1.0f, 1.0f, INT_MAX, 60000000, 150000000},
        {"negative bandwidth", 0, 1.0f, 1.0f, -5, 1000000, 2400000},
        {"NaN limits keep the lower bound", 259, nan, nan, 30000000, 4000000, 10000000},
        {"limit above 1 extrapolates, bandwidth caps", 259, 5.0f, 5.0f, 30000000, 30000000, 72000000},
        {"rounded limit", 259, 0.0005f, 0.0f, 30000000, 4036000, 10000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Report(c.hmd, c.desktopLimit, c.vrLimit, c.bandwidth);
        EXPECT_EQ(c.desktop, mobile.DesktopBitrate.Get());
        EXPECT_EQ(c.vr, mobile.VRBitrate.Get());
    }
}

// The two limits and the bandwidth trigger a derivation, while the headset type is an input that
// is read at the next one.
TEST_F(SettingsFixture, WhatRerunsTheDerivation) {
    Report(259, 0.5f, 0.5f, 30000000);
    ASSERT_EQ(22000000, mobile.DesktopBitrate.Get());
    mobile.HmdType = 0;  // alone: no derivation
    EXPECT_EQ(22000000, mobile.DesktopBitrate.Get());
    user.DesktopBitrateLimit = 1.0f;  // the user's limit reruns the desktop side only
    // Type 0 takes effect here, with its desktop maximum of 5000000. VR still holds 55000000 from
    // type 259, as nothing has rerun that side.
    EXPECT_EQ(5000000, mobile.DesktopBitrate.Get());
    EXPECT_EQ(55000000, mobile.VRBitrate.Get());
    user.VRBitrateLimit = 0.0f;
    // Now the VR side uses type 0 as well, whose minimum is 4000000.
    EXPECT_EQ(4000000, mobile.VRBitrate.Get());
    // A limit arriving as a one-property message does the same.
    Json::MemberSerializer().Populate(R"({"DesktopBitrateLimit":0.0})", user);
    EXPECT_EQ(2000000, mobile.DesktopBitrate.Get());
}

// Bandwidth 10000000 first caps the desktop rate at 10000000, so reading 22000000 inside the later
// notification proves that the derivation ran before it.
TEST_F(SettingsFixture, BandwidthChangeOrder) {
    Report(259, 0.5f, 0.5f, 10000000);
    std::vector<std::string> seen;
    auto notified = mobile.PropertyChanged.Subscribe([&](auto*, const auto& args) {
        if (args.PropertyName == "MeasuredBandwidth")
            seen.push_back("notified with desktop " + std::to_string(mobile.DesktopBitrate.Get()));
    });
    auto changed = mobile.MeasuredBandwidthChanged.Subscribe([&](auto*, const auto&) { seen.push_back("event"); });
    mobile.MeasuredBandwidth = 30000000;
    EXPECT_EQ((std::vector<std::string>{"notified with desktop 22000000", "event"}), seen);
    seen.clear();
    mobile.MeasuredBandwidth = 30000000;  // unchanged: nothing
    mobile.DesktopBitrate.Set(7);         // derived values notify nobody
    EXPECT_TRUE(seen.empty());
}

// Follows the wait through its stages: pending, cancelled by a value below 1, completed by a
// positive one, then unaffected by a later positive value.
TEST_F(SettingsFixture, PendingBandwidthMeasurement) {
    // SetUp leaves the bandwidth at 0, so writing 0 straight away would be no change. Going
    // through 5 makes the next line a change, which replaces the source that 5 completed.
    mobile.MeasuredBandwidth = 5;
    mobile.MeasuredBandwidth = 0;  // a fresh measurement is pending
    auto first = mobile.GetMeasuredBandwidthAsync();
    mobile.MeasuredBandwidth = 0;  // unchanged: the wait goes on
    // Running into the timeout is the expected outcome: Wait returns false because nothing has
    // settled the task.
    EXPECT_FALSE(first.Wait(std::chrono::milliseconds(50)));
    mobile.MeasuredBandwidth = -1;  // below 1: cancels the wait and starts another
    EXPECT_THROW(first.Get(), Halyard::Core::OperationCanceledException);

    // Has to be asked for after the -1, since the first task belongs to the cancelled source.
    auto second = mobile.GetMeasuredBandwidthAsync();
    std::thread::id reporter = std::this_thread::get_id();
    std::thread::id continuedOn;
    // ExecuteSynchronously is meant to run the lambda on the thread that completes the second
    // task, so the recorded id tells where waiters are resumed.
    auto continued = second.ContinueWith(
        [&](const auto& t) {
            continuedOn = std::this_thread::get_id();
            return t.Get();
        },
        Halyard::Core::ContinuationOptions::ExecuteSynchronously);
    mobile.MeasuredBandwidth = 30000000;
    // Get blocks until the lambda has finished, so continuedOn is written before the next line
    // reads it.
    EXPECT_EQ(30000000, continued.Get());
    EXPECT_NE(reporter, continuedOn);
    // Already complete: later values do not change the result; a late waiter gets it at once.
    mobile.MeasuredBandwidth = 40000000;
    EXPECT_EQ(30000000, mobile.GetMeasuredBandwidthAsync().Get());
}

// Quality counts on type 259 alone, from High up: Ultra on types 0 and 320 at 90 stays unsliced,
// and so does Medium on 259. A rate of 120 or the user's switch is enough without type 259.
TEST_F(SettingsFixture, FrameRateAndSlicedEncoding) {
    struct Case {
        Framerate userRate;
        int hmd;
        VRGraphicsQuality quality;
        bool userSliced;
        std::int32_t rate;
        bool sliced;
    };
    const Case cases[] = {
        {Framerate::NotChosen, 0, VRGraphicsQuality::Low, false, 72, false},
        {Framerate::Hz90, 0, VRGraphicsQuality::Ultra, false, 90, false},
        {Framerate::Hz120, 0, VRGraphicsQuality::Low, false, 120, true},
        {Framerate::Hz90, 259, VRGraphicsQuality::High, false, 90, true},
        {Framerate::Hz90, 259, VRGraphicsQuality::Medium, false, 90, false},
        {Framerate::Hz90, 320, VRGraphicsQuality::Ultra, false, 90, false},
        {Framerate::Hz72, 0, VRGraphicsQuality::Low, true, 72, true},
    };
    for (const auto& c : cases) {
        // Every input is written in each row, so no row inherits a setting from the one before it.
        user.VRFramerate = c.userRate;
        user.VRGraphicsQuality = c.quality;
        user.SlicedEncoding = c.userSliced;
        mobile.HmdType = c.hmd;
        EXPECT_EQ(c.rate, mobile.VRFramerate());
        EXPECT_EQ(c.sliced, mobile.UseSlicedEncoding());
    }
}

// Checks that the type held by the object reaches the static tables: 320 is in group C, so the
// desktop maximum is 2560 wide while the optimal height stays 1080.
TEST_F(SettingsFixture, ResolutionsFollowTheHeadsetType) {
    int w = 0, h = 0;
    mobile.HmdType = 320;
    mobile.GetMaxDesktopResolution(w, h);
    EXPECT_EQ(2560, w);
    mobile.GetOptimalDesktopResolution(w, h);
    EXPECT_EQ(1080, h);
    mobile.GetMaxVideoResolution(90, w, h);
    EXPECT_EQ(8192, w);
}

// Each JSON text is applied on top of the state the previous one left, so the order of the steps
// matters.
TEST_F(SettingsFixture, WholeObjectKeepsDerivedBitratesAndAppliesDefaults) {
    user.DesktopBitrateLimit = 0.5f;
    user.VRBitrateLimit = 0.5f;
    Json::CompactSerializer().Populate(R"({"HmdType":259,"MeasuredBandwidth":30000000,"IPD":0.07})", mobile);
    // The text names no bitrates; they come from the derivation. 22000000 and 55000000 are the
    // table rates at 0.5, below the caps of 30000000 and 72000000.
    EXPECT_EQ(22000000, mobile.DesktopBitrate.Get());  // not wiped by the absent member
    EXPECT_EQ(55000000, mobile.VRBitrate.Get());
    EXPECT_EQ(0.07f, mobile.IPD.Get());
    // Absent members take their defaults.
    Json::CompactSerializer().Populate(R"({"HmdType":259,"MeasuredBandwidth":30000000})", mobile);
    EXPECT_EQ(0.0635f, mobile.IPD.Get());
    EXPECT_EQ(60, mobile.DesktopFramerate.Get());
    // A carried derived value is taken as sent until the next derivation.
    Json::CompactSerializer().Populate(R"({"HmdType":259,"MeasuredBandwidth":30000000,"DesktopBitrate":123})", mobile);
    // The bandwidth repeats the value already held, so it sets off no derivation that would put
    // 22000000 back in place of 123.
    EXPECT_EQ(123, mobile.DesktopBitrate.Get());
    // The whole-object text leaves out defaults and carries the derived values.
    auto text = Json::CompactSerializer().Serialize(mobile);
    EXPECT_NE(std::string::npos, text.find("\"DesktopBitrate\":123"));
    EXPECT_EQ(std::string::npos, text.find("IPD"));
    // Disconnection reset: defaults, bandwidth 0 gives the floor.
    Json::CompactSerializer().Populate("{}", mobile);
    EXPECT_EQ(-1, mobile.HmdType.Get());
    // The limits are still 0.5, but the floor of 1000000 lies below the lowest desktop minimum in
    // the table, 2000000, so it wins whatever the type.
    EXPECT_EQ(1000000, mobile.DesktopBitrate.Get());
}

// Each row changes one property and expects exactly two entries: the name from the general
// notification, then the event. The row's name doubles as the expected text, so it must match the
// property's string.
TEST_F(SettingsFixture, UserSettingsEventsFollowNotification) {
    struct Case {
        const char* name;
        SharedUserSettings::ChangeEvent* event;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"VRFramerate", &user.VRFramerateChanged, [&] { user.VRFramerate = Framerate::Hz90; }},
        {"VRGraphicsQuality", &user.VRGraphicsQualityChanged,
         [&] { user.VRGraphicsQuality = VRGraphicsQuality::High; }},
        {"DesktopBitrateLimit", &user.DesktopBitrateLimitChanged, [&] { user.DesktopBitrateLimit = 0.3f; }},
        {"VRBitrateLimit", &user.VRBitrateLimitChanged, [&] { user.VRBitrateLimit = 0.3f; }},
        {"Gamma", &user.GammaChanged, [&] { user.Gamma = 1.2f; }},
        {"UseOptimalResolution", &user.UseOptimalResolutionChanged, [&] { user.UseOptimalResolution = true; }},
        {"EmulateGamepad", &user.EmulateGamepadChanged, [&] { user.EmulateGamepad = true; }},
        {"MicPassthrough", &user.MicPassthroughChanged, [&] { user.MicPassthrough = true; }},
        {"MicVolume", &user.MicVolumeChanged, [&] { user.MicVolume = 0.8f; }},
        {"SlicedEncoding", &user.SlicedEncodingChanged, [&] { user.SlicedEncoding = true; }},
        {"IncreaseVideoNominalRange", &user.IncreaseVideoNominalRangeChanged,
         [&] { user.IncreaseVideoNominalRange = true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> seen;
        auto n = user.PropertyChanged.Subscribe([&](auto*, const auto& args) { seen.push_back(args.PropertyName); });
        auto e = c.event->Subscribe([&](SharedUserSettings* sender, const EventArgs&) {
            EXPECT_EQ(&user, sender);
            seen.push_back("event");
        });
        // The new value differs from the zero default that SetUp restored, so this first call is a
        // real change.
        c.change();
        c.change();  // the same value again: nothing
        EXPECT_EQ((std::vector<std::string>{c.name, "event"}), seen);
    }
    // A whole-object text repeating the current values raises nothing.
    auto text = Json::CompactSerializer().Serialize(user);
    int events = 0;
    auto counter = user.PropertyChanged.Subscribe([&](auto*, const auto&) { ++events; });
    // By now every property holds a non-default value, so none is left out of the text and the
    // check covers them all.
    Json::CompactSerializer().Populate(text, user);
    EXPECT_EQ(0, events);
}

// The values checked first are the defaults SetUp restored. The bandwidth event is left to
// BandwidthChangeOrder, which also checks its place after the derivation.
TEST_F(SettingsFixture, MobileEventsAndDefaults) {
    EXPECT_EQ(-1, mobile.HmdType.Get());
    EXPECT_EQ(0.0635f, mobile.IPD.Get());
    EXPECT_EQ(1.0f, mobile.HorizontalFovTan.Get());
    EXPECT_EQ(60, mobile.DesktopFramerate.Get());
    EXPECT_EQ("", mobile.VideosFolderPath.Get());
    struct Case {
        SharedMobileSettings::ChangeEvent* event;
        std::function<void()> change;
    };
    const Case cases[] = {
        {&mobile.HmdTypeChanged, [&] { mobile.HmdType = 7; }},
        {&mobile.IPDChanged, [&] { mobile.IPD = 0.06f; }},
        {&mobile.LeftHandedChanged, [&] { mobile.LeftHanded = true; }},
        {&mobile.IsVideoPausedChanged, [&] { mobile.IsVideoPaused = true; }},
        {&mobile.UseSpacewarpChanged, [&] { mobile.UseSpacewarp = true; }},
        {&mobile.DesktopFramerateChanged, [&] { mobile.DesktopFramerate = 90; }},
    };
    // Each new value differs from the default, so the first call raises the event and the second,
    // which repeats it, must not.
    for (const auto& c : cases) {
        int events = 0;
        auto s = c.event->Subscribe([&](auto*, const auto&) { ++events; });
        c.change();
        c.change();
        EXPECT_EQ(1, events);
    }
}
