#include <gtest/gtest.h>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Mac/Streamer/AudioHelper.h>
#include <Halyard/Mac/Streamer/MouseInjectionManager.h>

using namespace Halyard::Mac::Streamer;
using namespace Halyard::Platform::AV;
using AudioDeviceType = Halyard::Streamer::Common::Enums::AudioDeviceType;

struct MouseCase {
    const char* name;
    // Makes the one call under test; type and button are what the resulting record must hold.
    std::function<void(MouseInjectionManager&)> act;
    MouseEventType type;
    MouseButton button;
};

class MouseInjectionTable : public ::testing::TestWithParam<MouseCase> {};

TEST_P(MouseInjectionTable, PostsTheEventAtThePoint) {
    auto poster = std::make_shared<RecordingEventPoster>();
    MouseInjectionManager mouse(poster);
    GetParam().act(mouse);
    auto records = poster->Records();
    // Ends the test before the indexing below when nothing was posted, and also catches a call
    // that posts twice.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].MouseType, GetParam().type);
    EXPECT_EQ(records[0].Button, GetParam().button);
    EXPECT_EQ(records[0].X, 10);
    EXPECT_EQ(records[0].Y, 20);
}

INSTANTIATE_TEST_SUITE_P(Events, MouseInjectionTable,
                         ::testing::Values(MouseCase{"LeftWinsDrag", [](auto& m) { m.MouseMoved(10, 20, true, true); },
                                                     MouseEventType::LeftMouseDragged, MouseButton::Left},
                                           MouseCase{"RightDrag", [](auto& m) { m.MouseMoved(10, 20, false, true); },
                                                     MouseEventType::RightMouseDragged, MouseButton::Left},
                                           MouseCase{"Move", [](auto& m) { m.MouseMoved(10, 20, false, false); },
                                                     MouseEventType::MouseMoved, MouseButton::Left},
                                           MouseCase{"MiddleUp", [](auto& m) { m.MiddleButtonUp(10, 20); },
                                                     MouseEventType::OtherMouseUp, MouseButton::Center},
                                           MouseCase{"RightUp", [](auto& m) { m.RightButtonUp(10, 20); },
                                                     MouseEventType::RightMouseUp, MouseButton::Right},
                                           MouseCase{"LeftDown", [](auto& m) { m.LeftButtonDown(10, 20); },
                                                     MouseEventType::LeftMouseDown, MouseButton::Left},
                                           MouseCase{"MiddleDown", [](auto& m) { m.MiddleButtonDown(10, 20); },
                                                     MouseEventType::OtherMouseDown, MouseButton::Center}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MouseInjection, OnlyTheVerticalWheelScrollsOnePixelPerStep) {
    auto poster = std::make_shared<RecordingEventPoster>();
    MouseInjectionManager mouse(poster);
    // The first argument is horizontal and is dropped; -2 passes through unchanged, with no
    // scaling to lines.
    mouse.MouseWheelMoved(3, -2);
    // A purely horizontal turn still posts an event, with a delta of 0.
    mouse.MouseWheelMoved(5, 0);
    auto r = poster->Records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].Delta, -2);
    EXPECT_EQ(r[0].Units, ScrollEventUnitPixel);
    EXPECT_EQ(r[0].WheelCount, 1);
    EXPECT_EQ(r[1].Delta, 0);
}

class AudioHelperWithFakeDevices : public ::testing::Test {
protected:
    std::shared_ptr<FakeAudioSystem> audio = std::make_shared<FakeAudioSystem>();
    void SetUp() override {
        // The last field tells outputs (true) from inputs. The IDs are deliberately not in list
        // order, so mixing up an ID with an index would show.
        audio->Devices = {{1, "builtin", "Speakers", true},
                          {3, StreamingOutputDeviceName, "StreamOut", true},
                          {2, "builtin_mic", "Mic", false},
                          {4, HeadsetMicrophoneDeviceName, "HeadsetMic", false}};
        audio->DefaultOutput = 1;
        audio->DefaultInput = 2;
    }
};

TEST_F(AudioHelperWithFakeDevices, SwitchesToTheNamedDevicesAndRestoresThePrevious) {
    AudioHelper helper(audio);
    helper.SetStreamingAudioDevice(AudioDeviceType::Speaker);
    helper.SetStreamingAudioDevice(AudioDeviceType::Microphone);
    EXPECT_EQ(audio->DefaultOutput, 3u);
    EXPECT_EQ(audio->DefaultInput, 4u);
    // Has to come before the restore: afterwards the default output is device 1 again, and that
    // one would be muted instead.
    helper.SetMuteState(AudioDeviceType::Speaker, true);  // whichever output is default now
    EXPECT_TRUE(audio->Muted[3]);
    helper.RestoreAudioDevice(AudioDeviceType::Speaker);
    helper.RestoreAudioDevice(AudioDeviceType::Microphone);
    EXPECT_EQ(audio->DefaultOutput, 1u);
    EXPECT_EQ(audio->DefaultInput, 2u);
}

TEST_F(AudioHelperWithFakeDevices, UnknownOrWronglyCasedNamesChangeNothing) {
    AudioHelper helper(audio);
    helper.TargetSpeakerDeviceName("STREAM_OUT");
    helper.SetStreamingAudioDevice(AudioDeviceType::Speaker);
    EXPECT_EQ(audio->DefaultOutput, 1u);
    ASSERT_FALSE(audio->DefaultChanges.empty());
    EXPECT_EQ(audio->DefaultChanges.back().second, 0u);  // asked for no device, which is refused
    helper.RestoreAudioDevice(AudioDeviceType::Speaker);
    EXPECT_EQ(audio->DefaultOutput, 1u);
    // Restoring a kind that was never switched names no device either.
    helper.RestoreAudioDevice(AudioDeviceType::Microphone);
    EXPECT_EQ(audio->DefaultInput, 2u);
    EXPECT_THROW(helper.SetStreamingAudioDevice(static_cast<AudioDeviceType>(2)),
                 Halyard::Core::ArgumentOutOfRangeException);
    EXPECT_THROW(helper.RestoreAudioDevice(static_cast<AudioDeviceType>(-1)),
                 Halyard::Core::ArgumentOutOfRangeException);
}
