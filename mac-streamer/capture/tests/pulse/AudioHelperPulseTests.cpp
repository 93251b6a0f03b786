#include <gtest/gtest.h>

#include <Halyard/Mac/Streamer/AudioHelper.h>

#include "TestServices.h"

using namespace Halyard::Mac::Streamer;
using namespace Halyard::Platform::AV;
using AudioDeviceType = Halyard::Streamer::Common::Enums::AudioDeviceType;

TEST(AudioHelperOnPulse, SwitchesToTheStreamingDevicesAndRestoresAndIgnoresUnknownNames) {
    HALYARD_NEED_SERVICE("PULSE_SERVER");
    auto audio = CreatePulseAudioSystem();
    AudioHelper helper(audio);
    // Start from the other sink so that the switch is visible.
    AudioObjectID play = helper.GetNamedAudioDevice(MicrophonePlaybackDeviceName);
    ASSERT_NE(play, 0u);
    ASSERT_EQ(audio->SetDefaultDevice(true, play), AudioNoErr);
    AudioObjectID inputBefore = helper.GetActiveAudioDevice(AudioDeviceType::Microphone);

    helper.SetStreamingAudioDevice(AudioDeviceType::Speaker);
    helper.SetStreamingAudioDevice(AudioDeviceType::Microphone);
    EXPECT_EQ(helper.GetActiveAudioDevice(AudioDeviceType::Speaker),
              helper.GetNamedAudioDevice(StreamingOutputDeviceName));
    EXPECT_EQ(helper.GetActiveAudioDevice(AudioDeviceType::Microphone),
              helper.GetNamedAudioDevice(HeadsetMicrophoneDeviceName));
    helper.RestoreAudioDevice(AudioDeviceType::Speaker);
    helper.RestoreAudioDevice(AudioDeviceType::Microphone);
    EXPECT_EQ(helper.GetActiveAudioDevice(AudioDeviceType::Speaker), play);
    EXPECT_EQ(helper.GetActiveAudioDevice(AudioDeviceType::Microphone), inputBefore);

    AudioHelper unknown(audio);
    unknown.TargetSpeakerDeviceName("Stream_Out");
    unknown.SetStreamingAudioDevice(AudioDeviceType::Speaker);
    EXPECT_EQ(unknown.GetActiveAudioDevice(AudioDeviceType::Speaker), play);
}
