#include <gtest/gtest.h>

#include <unordered_set>

#include <Halyard/FFmpeg/AudioTrack.h>

namespace Halyard::FFmpeg {
namespace {

TEST(AudioTrack, EqualByChannelsAndLanguageIgnoringCase) {
    const AudioTrack a("", "eng", 2, 48000, 1);
    EXPECT_EQ(a, AudioTrack("x", "ENG", 2, 44100, 7));
    EXPECT_EQ(std::hash<AudioTrack>{}(a), std::hash<AudioTrack>{}(AudioTrack("", "EnG", 2, 0, 3)));
    EXPECT_FALSE(a == AudioTrack("", "eng", 6, 48000, 1));
    EXPECT_FALSE(a == AudioTrack("", "fra", 2, 48000, 1));
    std::unordered_set<AudioTrack> set{a, AudioTrack("", "Eng", 2, 1, 2), AudioTrack("", "", 2, 1, 2)};
    EXPECT_EQ(set.size(), 2u);
}

TEST(AudioTrack, DisplayText) {
    EXPECT_EQ(AudioTrack("", "fre", 6, 48000, 1).ToString(), "French, 5.1 surround");
    EXPECT_EQ(AudioTrack("", "", 2, 48000, 1).ToString(), "Stereo");
    EXPECT_EQ(AudioTrack("", "qqq", 1, 48000, 1).ToString(), "Mono");
    EXPECT_EQ(AudioTrack::GetChannelsDisplayName(9), "9 channels");
    EXPECT_EQ(AudioTrack::GetChannelsDisplayName(-1), "-1 channels");
}

}  // namespace
}  // namespace Halyard::FFmpeg
