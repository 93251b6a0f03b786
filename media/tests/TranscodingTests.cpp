// Files the headset cannot take go through the real converter: playback of its growing output,
// seeks inside and outside what it has written, restarts, failures and clean-up.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/FFmpeg/MediaReader.h>
#include <Halyard/FFmpeg/TranscodingScope.h>

#include "MediaTestSupport.h"

namespace Halyard::FFmpeg {
namespace {

using namespace std::chrono_literals;
using Core::CancellationToken;

constexpr HmdType kHeadset = 0;

// Signal 0 only asks whether the process exists. An exited child that has not been waited for
// still counts as existing, so true means it was reaped as well. The pid > 0 test matters because
// zero and negative values address groups of processes.
bool ProcessGone(int pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// Looks through Annex B data for both parameter sets, which a decoder needs before its first
// picture.
bool HasH264Parameters(const MediaSample& s) {
    bool sps = false, pps = false;
    // Four bytes are read at each position, hence the i + 3 bound. A four-byte start code is found
    // too, as it ends in the three-byte one.
    for (int32_t i = 0; i + 3 < s.Size; ++i) {
        if (s.Data[i] == 0 && s.Data[i + 1] == 0 && s.Data[i + 2] == 1) {
            // The low five bits are the NAL unit type: 0x67 gives 7 (SPS) and 0x68 gives 8 (PPS).
            const int type = s.Data[i + 3] & 0x1F;
            sps = sps || type == 7;
            pps = pps || type == 8;
        }
    }
    return sps && pps;
}

// Reads until a sample at or past `until` (µs) or the end; returns what it read.
std::vector<MediaSample> ReadUntil(MediaReader& reader, int64_t until, bool loop = false) {
    std::vector<MediaSample> out;
    MediaSample s;
    while (reader.TryReadSample(loop, CancellationToken::None(), s)) {
        out.push_back(s);
        // Leaving before the pointer is cleared means that only the sample that ended the search
        // keeps its Data; if the stream ends first, none does.
        if (s.Timestamp >= until) break;
        out.back().Data = nullptr;  // not valid past the next read
    }
    return out;
}

class Transcoding : public ::testing::Test {
protected:
    void SetUp() override {
        // Timings are shared by all readers in the process, so each test starts from the defaults
        // before changing them.
        MediaReader::Timings() = MediaReaderTimings{};
        MediaReader::Timings().ConverterBackoff = 10ms;
        MediaReader::Timings().GrowthWait = 100ms;
        MediaReader::TranscodingScope::SetTranscoderPath("");
    }
    void TearDown() override {
        // Runs after the test body, when its local readers are already destroyed, and keeps a
        // wrapper script or changed timing from reaching later tests.
        MediaReader::TranscodingScope::SetTranscoderPath("");
        MediaReader::Timings() = MediaReaderTimings{};
    }
    // Returns once the converter has ended, after which its output no longer grows. The minute is
    // a limit for slow machines, not an expected time.
    static void WaitForConverter(MediaReader& reader) {
        auto scope = reader.Scope();
        ASSERT_TRUE(scope);
        ASSERT_TRUE(scope->ProcessCancellationToken().WaitFor(60s)) << "the converter did not finish";
    }
    Testing::TempFolder _tmp;
};

TEST_F(Transcoding, Mpeg4AndMp3PlayAsH264With48kAudio) {
    MediaReader reader(Testing::Mpeg4Mp3File(), kHeadset, 0, true);
    ASSERT_TRUE(reader.TranscodingArguments().has_value());
    EXPECT_EQ(reader.Codec(), VideoCodec::H264);
    EXPECT_EQ(reader.Format().Codec, VideoCodec::H264);

    MediaSample s;
    int video = 0, audio = 0, flagged = 0;
    bool firstVideoHasParameters = false;
    // Below any valid timestamp, so a first audio sample at zero passes the strictly-rising check.
    int64_t lastAudio = -1;
    // The read comes before the count check, so one more sample is fetched after both counts reach
    // 20 and is not examined.
    while (reader.TryReadSample(false, CancellationToken::None(), s) && (video < 20 || audio < 20)) {
        if (video + audio == 0) {
            EXPECT_TRUE(s.IsDiscontinuity);
        }
        flagged += s.IsDiscontinuity;
        if (s.IsAudio) {
            ++audio;
            // A frame of 16-bit stereo takes four bytes, so a remainder would mean a split frame.
            EXPECT_EQ(s.Size % 4, 0);
            EXPECT_GT(s.Timestamp, lastAudio);
            lastAudio = s.Timestamp;
        } else {
            if (video++ == 0) firstVideoHasParameters = HasH264Parameters(s);
            // The start code check below reads up to Data[3].
            ASSERT_GE(s.Size, 4);
            EXPECT_TRUE(s.Data[0] == 0 && s.Data[1] == 0 && (s.Data[2] == 1 || (s.Data[2] == 0 && s.Data[3] == 1)));
        }
    }
    EXPECT_TRUE(firstVideoHasParameters);
    EXPECT_GE(video, 20);
    EXPECT_GE(audio, 20);
    // Two flagged samples in the whole stretch, one of them the very first read; more would mean a
    // needless decoder reset during playback.
    EXPECT_EQ(flagged, 2);
    auto scope = reader.Scope();
    ASSERT_TRUE(scope && scope->Reader());
    EXPECT_EQ(scope->Reader()->Codec(), VideoCodec::H264);
    ASSERT_EQ(scope->Reader()->AudioTracks().size(), 1u);
    // The source is 44.1 kHz, so this rate shows that the audio was resampled.
    EXPECT_EQ(scope->Reader()->AudioTracks()[0].SampleRate, 48000);
    // What the converter wrote plays directly: it is never judged to need converting again.
    EXPECT_FALSE(scope->Reader()->TranscodingArguments().has_value());
}

TEST_F(Transcoding, SeekInsideTheWrittenOutputKeepsTheRun) {
    MediaReader reader(Testing::Mpeg4Mp3File(), kHeadset, 0, true);
    ASSERT_FALSE(ReadUntil(reader, 0).empty());
    // Once the run has finished, all three seconds are written and the 2 second target is surely
    // inside the output.
    WaitForConverter(reader);
    const int pid = reader.Scope()->ProcessId();
    ASSERT_TRUE(reader.Seek(2000000));
    // An unchanged process id shows that the seek moved within the existing file and started
    // nothing.
    EXPECT_EQ(reader.Scope()->ProcessId(), pid);
    MediaSample s;
    ASSERT_TRUE(reader.TryReadSample(false, CancellationToken::None(), s));
    EXPECT_TRUE(s.IsDiscontinuity);
    // Timestamps are in microseconds, so this allows 0.15 seconds, a little under four source
    // frames of 40 ms.
    EXPECT_NEAR(s.Timestamp, 2000000, 150000);
}

TEST_F(Transcoding, SeekBeforeTheRunStartsANewConverterAndCountsFromTheSource) {
    MediaReader reader(Testing::Mpeg4Mp3File(), kHeadset, 0, true);
    ASSERT_TRUE(reader.Seek(2000000));  // no run yet: the first read starts one at 2 s
    MediaSample s;
    ASSERT_TRUE(reader.TryReadSample(false, CancellationToken::None(), s));
    EXPECT_TRUE(reader.Scope()->IsSeeked());
    // The output of this run begins at 2 seconds of the source, so counting from the output itself
    // would give about zero here.
    EXPECT_NEAR(s.Timestamp, 2000000, 150000);
    const int pid = reader.Scope()->ProcessId();
    // Noted now because the next seek replaces the scope that knows this path.
    const std::string firstOutput = reader.Scope()->TempPath();

    // Half a second lies before the start of this run, so its output can never contain it, however
    // long it goes on.
    ASSERT_TRUE(reader.Seek(500000));
    EXPECT_NE(reader.Scope()->ProcessId(), pid);
    EXPECT_FALSE(std::filesystem::exists(firstOutput));
    ASSERT_TRUE(reader.TryReadSample(false, CancellationToken::None(), s));
    EXPECT_TRUE(s.IsDiscontinuity);
    EXPECT_NEAR(s.Timestamp, 500000, 150000);
}

TEST_F(Transcoding, SeekPastWhatASlowConverterWroteRestartsIt) {
    // A converter that reads its source at under a third of real time has written little when the seek comes.
    const std::string wrapper = _tmp.File("slow-ffmpeg");
    // exec replaces the shell, so the process id the reader sees is ffmpeg's own. The read rate is
    // placed ahead of the reader's arguments so that it applies to the input that follows. The
    // stream closes with the statement, as a script still open for writing cannot be executed.
    std::ofstream(wrapper) << "#!/bin/sh\nexec '" << Testing::FfmpegPath() << "' -readrate 0.3 \"$@\"\n";
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    MediaReader::TranscodingScope::SetTranscoderPath(wrapper);

    MediaReader reader(Testing::Mpeg4Mp3File(), kHeadset, 0, true);
    MediaSample s;
    ASSERT_TRUE(reader.TryReadSample(false, CancellationToken::None(), s));
    const int pid = reader.Scope()->ProcessId();
    // At 0.3 of real time, reaching 2.5 seconds of the source takes over 8 seconds (2.5 / 0.3),
    // far longer than this test has run.
    ASSERT_TRUE(reader.Seek(2500000));
    EXPECT_NE(reader.Scope()->ProcessId(), pid);
    EXPECT_TRUE(reader.Scope()->IsSeeked());
    ASSERT_TRUE(reader.TryReadSample(false, CancellationToken::None(), s));
    EXPECT_NEAR(s.Timestamp, 2500000, 300000);
}

TEST_F(Transcoding, LoopFromTheStartReplaysTheOutputWithoutANewConverter) {
    MediaReader reader(Testing::Mpeg4Mp3File(), kHeadset, 0, true);
    MediaReader::Timings().MaxLead = 10s;  // no need to wait for real time here
    ASSERT_FALSE(ReadUntil(reader, 0, true).empty());
    // The process id can only show that nothing new was started if the first run is complete
    // before the loop point is reached.
    WaitForConverter(reader);
    const int pid = reader.Scope()->ProcessId();
    MediaSample s;
    int64_t maxSeen = 0;
    bool restarted = false;
    // The limit ends the test if playback never wraps.
    for (int i = 0; i < 2000 && !restarted; ++i) {
        ASSERT_TRUE(reader.TryReadSample(true, CancellationToken::None(), s));
        // A wrap is a flagged sample more than a second behind the furthest one seen: after 2.9
        // seconds, a flagged sample at 0 counts. A flagged sample at the very start does not, as 0
        // is not below -1000000.
        restarted = s.IsDiscontinuity && s.Timestamp < maxSeen - 1000000;
        maxSeen = std::max(maxSeen, s.Timestamp);
    }
    EXPECT_TRUE(restarted);
    EXPECT_EQ(reader.Scope()->ProcessId(), pid);
}

TEST_F(Transcoding, DisposeKillsTheConverterAndDeletesItsOutput) {
    const std::string wrapper = _tmp.File("slow-ffmpeg");
    // Slowed down so that the three second source takes about ten seconds to read and the
    // converter is still busy when Dispose is called.
    std::ofstream(wrapper) << "#!/bin/sh\nexec '" << Testing::FfmpegPath() << "' -readrate 0.3 \"$@\"\n";
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    MediaReader::TranscodingScope::SetTranscoderPath(wrapper);

    auto reader = std::make_unique<MediaReader>(Testing::Mpeg4Mp3File(), kHeadset, 0, true);
    MediaSample s;
    ASSERT_TRUE(reader->TryReadSample(false, CancellationToken::None(), s));
    // Kept in a local so that the scope can still be questioned after the reader has let go of it.
    auto scope = reader->Scope();
    const int pid = scope->ProcessId();
    const std::string output = scope->TempPath();
    // If the converter had already ended by itself, the checks below would not show that Dispose
    // stopped it.
    ASSERT_FALSE(scope->ProcessCancellationToken().IsCancellationRequested()) << "the converter ended too soon";
    EXPECT_TRUE(std::filesystem::exists(output));
    reader->Dispose();
    // Checked with no delay, so Dispose must have killed the process and waited for it before
    // returning.
    EXPECT_TRUE(ProcessGone(pid));
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_THROW(scope->ProcessCancellationToken(), Core::ObjectDisposedException);
}

TEST_F(Transcoding, AFailingConverterBacksOffAndGivesUp) {
    const std::string failing = _tmp.File("failing-ffmpeg");
    const std::string starts = _tmp.File("starts");
    // Each launch adds one line to the starts file, writes a message to standard error and fails,
    // so launches can be counted from outside.
    std::ofstream(failing) << "#!/bin/sh\necho started >> '" << starts << "'\necho 'no encoder here' >&2\nexit 1\n";
    std::filesystem::permissions(failing, std::filesystem::perms::owner_all);
    MediaReader::TranscodingScope::SetTranscoderPath(failing);

    MediaReader reader(Testing::Mpeg4Mp3File(), kHeadset, 0, true);
    MediaSample s;
    int calls = 0;
    bool gaveUp = false;
    std::string message;
    // A failed attempt makes the read return false, and once the attempts are used up it throws.
    // The limit of ten calls keeps the test finite if that never happens.
    while (calls < 10 && !gaveUp) {
        ++calls;
        try {
            EXPECT_FALSE(reader.TryReadSample(true, CancellationToken::None(), s));
        } catch (const Core::IOException& e) {
            gaveUp = true;
            message = e.what();
        }
    }
    ASSERT_TRUE(gaveUp);
    // The converter's own error text must reach the caller, not just the fact that it failed.
    EXPECT_NE(message.find("no encoder here"), std::string::npos) << message;
    // Opens the file anew on each call, so the second count includes anything appended since the
    // first.
    auto countStarts = [&] {
        std::ifstream in(starts);
        return std::count(std::istreambuf_iterator<char>(in), {}, '\n');
    };
    const auto started = countStarts();
    EXPECT_EQ(started, MediaReader::Timings().ConverterAttempts);
    // Later reads fail at once and start nothing.
    EXPECT_THROW(reader.TryReadSample(true, CancellationToken::None(), s), Core::IOException);
    EXPECT_EQ(countStarts(), started);
}

TEST_F(Transcoding, NameWithQuotesSpacesAndLeadingDash) {
    const auto name = _tmp.Path() / "-f 'a' \"b\" $(touch x) .avi";
    std::filesystem::copy_file(Testing::Mpeg4Mp3File(), name);
    MediaReader reader(name.string(), kHeadset, 0, true);
    ASSERT_TRUE(reader.TranscodingArguments().has_value());
    MediaSample s;
    ASSERT_TRUE(reader.TryReadSample(false, CancellationToken::None(), s));
    EXPECT_FALSE(std::filesystem::exists(_tmp.Path() / "x"));
}

TEST_F(Transcoding, AudioTrackSelectionFollowsTheSourceIndex) {
    // Streaming a two-track file converts it; the second (loud) track is chosen by its source index.
    MediaReader reader(Testing::TwoTrackFile(), kHeadset, 0, true);
    ASSERT_TRUE(reader.TranscodingArguments().has_value());
    // The tracks are listed in source order: entry 0 is the silent one and entry 1 the tone.
    const int32_t loud = reader.AudioTracks()[1].StreamIndex;
    MediaSample s;
    ASSERT_TRUE(reader.TryReadSample(false, CancellationToken::None(), s));
    // Set after the first read, so the choice has to reach a reader that is already open on the
    // converted output.
    reader.SetAudioStreamIndex(loud);
    auto inner = reader.Scope()->Reader();
    ASSERT_TRUE(inner);
    // Index 2 shows that the output carries the video and both audio tracks in source order, not
    // just the selected one.
    EXPECT_EQ(inner->AudioStreamIndex(), 2);
    double loudest = 0;
    for (int i = 0; i < 200 && reader.TryReadSample(false, CancellationToken::None(), s); ++i) {
        if (!s.IsAudio) continue;
        const auto* pcm = reinterpret_cast<const int16_t*>(s.Data);
        // Size counts bytes, so half of it is the number of 16-bit values, both channels together.
        for (int32_t j = 0; j < s.Size / 2; ++j) loudest = std::max(loudest, std::abs(double(pcm[j])));
    }
    // Silence stays near zero, while lavfi's sine peaks at an eighth of full scale, about 4096,
    // before encoding.
    EXPECT_GT(loudest, 1000.0);
}

TEST(Encoder, SoftwareFallbackHereAndHevcNamesReportHevc) {
    MediaReader::Initialize();
    EXPECT_EQ(MediaReader::EncoderName(), "libx264");
    EXPECT_FALSE(MediaReader::EncoderOptions().empty());
    EXPECT_EQ(MediaReader::TranscodeCodec(), VideoCodec::H264);
    {
        // The fallback and its options go into a converted file's arguments.
        MediaReader converted(Testing::Mpeg4Mp3File(), kHeadset, 0, true);
        const auto& args = *converted.TranscodingArguments();
        const auto options = MediaReader::EncoderOptions();
        // Searches for the options as one unbroken run, since an option separated from its value
        // would change its meaning.
        EXPECT_NE(std::search(args.begin(), args.end(), options.begin(), options.end()), args.end());
        EXPECT_NE(std::find(args.begin(), args.end(), "libx264"), args.end());
    }
    for (const char* name : {"hevc_nvenc", "libx265"}) EXPECT_TRUE(MediaReader::IsHevcEncoderName(name)) << name;
    // The last name contains "hevc_" but does not begin with it, so a plain substring match would
    // fail here.
    for (const char* name : {"h264_nvenc", "libx264", "xhevc_"})
        EXPECT_FALSE(MediaReader::IsHevcEncoderName(name)) << name;

    // The encoder is chosen before the reader is built, so both its reported codec and its
    // arguments follow the new choice.
    MediaReader::SetEncoder("libx265", {});
    MediaReader converted(Testing::Mpeg4Mp3File(), kHeadset, 0, true);
    EXPECT_EQ(converted.Codec(), VideoCodec::HEVC);
    const auto& args = *converted.TranscodingArguments();
    EXPECT_NE(std::find(args.begin(), args.end(), "libx265"), args.end());
    // The choice is static and outlives this test, so the H.264 encoder is named again for those
    // that follow.
    MediaReader::SetEncoder("libx264", {});
}

}  // namespace
}  // namespace Halyard::FFmpeg
