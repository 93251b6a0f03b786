// Direct play of generated files: description, Annex B video, 48 kHz stereo audio, pacing,
// discontinuities, seeking, looping and audio-track switching.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/FFmpeg/MediaReader.h>

#include "MediaTestSupport.h"

namespace Halyard::FFmpeg {
namespace {

using namespace std::chrono_literals;
using Core::CancellationToken;
using Testing::MediaLibrary;

constexpr HmdType kHeadset = 0;

// One sample as it left the reader. The payload is copied into bytes, so later checks don't depend
// on the sample's Data pointer outliving the next read.
struct Collected {
    MediaSample sample;
    std::vector<uint8_t> bytes;
    std::chrono::steady_clock::time_point released;
};

std::vector<Collected> ReadAll(MediaReader& reader, size_t limit = 100000, bool loop = false) {
    std::vector<Collected> out;
    MediaSample s;
    // The limit is tested before the read, so no sample is taken and then dropped. It is also what
    // stops a looping read, which need not end by itself.
    while (out.size() < limit && reader.TryReadSample(loop, CancellationToken::None(), s)) {
        out.push_back({s, std::vector<uint8_t>(s.Data, s.Data + s.Size), std::chrono::steady_clock::now()});
    }
    return out;
}

// NAL unit types in an Annex B buffer; empty when it does not start with a start code.
std::vector<int> NalTypes(const std::vector<uint8_t>& b, bool hevc) {
    std::vector<int> types;
    // Both the four-byte and the three-byte start code are accepted at the front of the buffer.
    const bool starts = (b.size() > 4 && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 1) ||
                        (b.size() > 3 && b[0] == 0 && b[1] == 0 && b[2] == 1);
    if (!starts) return types;
    for (size_t i = 0; i + 3 < b.size(); ++i) {
        // The three-byte pattern also finds four-byte codes, one position later. In 00 00 00 01 65
        // it matches at index 1, and the header byte is 65 at index 4.
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            const uint8_t h = b[i + 3];
            // H.264 keeps the type in the low five bits, so 0x65 gives 5. HEVC keeps it in the six
            // bits below the top one, so 0x40 gives 32.
            types.push_back(hevc ? (h >> 1) & 0x3F : h & 0x1F);
            // Together with the loop's own increment this moves on to the header byte, past the
            // start code just matched.
            i += 2;
        }
    }
    return types;
}

bool Has(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

struct DirectCase {
    const char* name;
    // A function rather than a path, so the file is asked for when the test runs and not while the
    // cases are being registered.
    std::string (*file)();
    VideoCodec codec;
    bool hevc;
};

class DirectPlay : public ::testing::TestWithParam<DirectCase> {};

TEST_P(DirectPlay, AnnexBVideoAndStereoAudioInRealTime) {
    const DirectCase& c = GetParam();
    MediaReader reader(c.file(), kHeadset, 0, true);
    ASSERT_FALSE(reader.TranscodingArguments().has_value());
    EXPECT_EQ(reader.Codec(), c.codec);
    EXPECT_EQ(reader.Width(), 160);
    EXPECT_EQ(reader.Height(), 120);
    EXPECT_EQ(reader.FrameRate(), 25);
    ASSERT_EQ(reader.AudioTracks().size(), 1u);
    EXPECT_EQ(reader.AudioTracks()[0].SampleRate, 48000);

    // The clock starts before the first read, so a sample's release time includes any wait inside
    // the reader.
    const auto start = std::chrono::steady_clock::now();
    const auto samples = ReadAll(reader);
    ASSERT_FALSE(samples.empty());
    EXPECT_TRUE(samples[0].sample.IsDiscontinuity);
    // Release times are compared with timestamps relative to the first sample, whichever kind it
    // is.
    const int64_t t0 = samples[0].sample.Timestamp;

    int video = 0, keyFrames = 0, flaggedVideo = 0, flaggedAudio = 0;
    int64_t audioBytes = 0, lastAudio = INT64_MIN, lastVideo = INT64_MIN;
    for (const auto& s : samples) {
        // Audio paces playback: no audio leaves more than 200 ms ahead of its time (a little slack
        // for the clock reads). Video goes out as read, right behind the audio stored before it, so
        // these files' interleaving (up to about 100 ms in the transport stream) comes on top.
        const auto releasedAfter = std::chrono::duration_cast<std::chrono::microseconds>(s.released - start).count();
        // For a sample 500 ms after the first, audio may leave no earlier than 295 ms and video no
        // earlier than 145 ms, both counting the 5 ms slack below.
        const int64_t lead = s.sample.IsAudio ? 200000 : 200000 + 150000;
        EXPECT_GE(releasedAfter, s.sample.Timestamp - t0 - lead - 5000) << "at " << s.sample.Timestamp;
        if (s.sample.IsAudio) {
            flaggedAudio += s.sample.IsDiscontinuity;
            // One frame is two channels of 16 bits, so a size that isn't a multiple of four would
            // split a frame.
            EXPECT_EQ(s.sample.Size % 4, 0);
            // Order is checked for each kind on its own, because interleaved audio and video may
            // step back slightly in time against each other.
            EXPECT_GT(s.sample.Timestamp, lastAudio);
            lastAudio = s.sample.Timestamp;
            audioBytes += s.sample.Size;
        } else {
            ++video;
            flaggedVideo += s.sample.IsDiscontinuity;
            EXPECT_GT(s.sample.Timestamp, lastVideo);
            lastVideo = s.sample.Timestamp;
            const auto types = NalTypes(s.bytes, c.hevc);
            ASSERT_FALSE(types.empty()) << "video sample " << video << " is not Annex B";
            // Type 5 is an H.264 IDR slice.
            bool key = !c.hevc && Has(types, 5);
            // Types 16 to 23 are HEVC's random access pictures. The codec test in the loop
            // condition skips the loop for H.264, where these numbers mean something else.
            for (int irap = 16; c.hevc && irap <= 23; ++irap) key = key || Has(types, irap);
            if (key) {
                ++keyFrames;
                if (c.hevc) {
                    // A decoder that starts at this key frame needs the parameter sets, and in
                    // Annex B they travel in the stream itself: 32, 33 and 34 are the VPS, SPS and
                    // PPS.
                    EXPECT_TRUE(Has(types, 32) && Has(types, 33) && Has(types, 34)) << "key frame without VPS/SPS/PPS";
                } else {
                    // For H.264 the SPS is type 7 and the PPS type 8.
                    EXPECT_TRUE(Has(types, 7) && Has(types, 8)) << "key frame without SPS/PPS";
                }
            }
        }
    }
    // Two seconds at 25 frames per second.
    EXPECT_EQ(video, 50);
    EXPECT_EQ(keyFrames, 2);
    // The first sample of each kind carries the flag, and nothing else does.
    EXPECT_EQ(flaggedVideo, 1);
    // Video and audio are counted apart, since each kind starts with a discontinuity of its own.
    EXPECT_EQ(flaggedAudio, 1);
    // Two seconds of 48 kHz stereo 16-bit, give or take the encoder's priming and last frame.
    EXPECT_NEAR(static_cast<double>(audioBytes) / 4, 96000, 2100);
}

// The last argument names each instance after its case instead of its index, so a failure shows
// which file it came from.
INSTANTIATE_TEST_SUITE_P(Files, DirectPlay,
                         ::testing::Values(DirectCase{"H264Aac", Testing::H264AacFile, VideoCodec::H264, false},
                                           DirectCase{"H264AacTransportStream", Testing::H264AacTsFile,
                                                      VideoCodec::H264, false},
                                           DirectCase{"HevcAac", Testing::HevcAacFile, VideoCodec::HEVC, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MediaReader, VideoOnlyIsPacedByItsDecodeTimes) {
    MediaReader reader(Testing::H264VideoOnlyFile(), kHeadset, 0, true);
    const auto start = std::chrono::steady_clock::now();
    const auto samples = ReadAll(reader);
    // One second at 25 frames per second, with no audio samples among them.
    ASSERT_EQ(samples.size(), 25u);
    for (const auto& s : samples) {
        const auto after = std::chrono::duration_cast<std::chrono::microseconds>(s.released - start).count();
        // The 205 ms are the 200 ms lead plus 5 ms of slack for the clock reads. With no audio to
        // wait for, the lead applies to video directly.
        EXPECT_GE(after, s.sample.Timestamp - samples[0].sample.Timestamp - 205000);
    }
    // The last frame is due at 0.96 s: the whole read cannot take less than 0.76 s.
    EXPECT_GE(samples.back().released - start, 740ms);
}

TEST(MediaReader, AudioStoredBehindItsVideoStillLeavesOnTime) {
    // With audio, audio paces playback: holding a video packet that the file stores a second early
    // would hold the audio stored behind it too, and the headset would hear it late.
    MediaReader reader(Testing::VideoStoredAheadOfAudioFile(), kHeadset, 0, true);
    ASSERT_FALSE(reader.TranscodingArguments().has_value());
    const auto start = std::chrono::steady_clock::now();
    const auto samples = ReadAll(reader);
    ASSERT_FALSE(samples.empty());
    const int64_t base = samples[0].sample.Timestamp;
    int audio = 0;
    int64_t worst = INT64_MIN, worstAt = 0;
    for (const auto& s : samples) {
        // Only audio is held to the clock here; video may leave well ahead of its time in this
        // file.
        if (!s.sample.IsAudio) continue;
        ++audio;
        const auto releasedAfter = std::chrono::duration_cast<std::chrono::microseconds>(s.released - start).count();
        // Still never more than 200 ms early.
        EXPECT_GE(releasedAfter, s.sample.Timestamp - base - 200000 - 5000) << "at " << s.sample.Timestamp;
        // Negative means early: audio due one second after the base and released at 0.8 s gives
        // -200000.
        const int64_t late = releasedAfter - (s.sample.Timestamp - base);
        // Starting from the lowest possible value lets the first audio sample set the result even
        // when it left early.
        if (late > worst) worst = late, worstAt = s.sample.Timestamp;
    }
    // Without enough audio the lateness check below would prove nothing, as worst would keep its
    // starting value.
    EXPECT_GT(audio, 100);
    // Due 200 ms ahead of its time; a loaded machine may add a little, never the second of the file.
    EXPECT_LE(worst, 300000) << "audio at " << worstAt << " us left " << worst << " us after its time";
}

TEST(MediaReader, AudioIsResampledTo48kStereo) {
    // 44.1 kHz mono MP3 for download plays without conversion of its rate.
    const std::string path = MediaLibrary::Get().Make(
        "mono44.mkv",
        {"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=44100:duration=1", "-c:a", "aac", "-ac", "1"});
    MediaReader reader(path, kHeadset);
    ASSERT_FALSE(reader.TranscodingArguments().has_value());
    ASSERT_EQ(reader.AudioTracks().size(), 1u);
    // The track list describes the audio as stored in the file, while the samples below come out
    // as 48 kHz stereo.
    EXPECT_EQ(reader.AudioTracks()[0].Channels, 1);
    EXPECT_EQ(reader.AudioTracks()[0].SampleRate, 44100);
    int64_t frames = 0;
    for (const auto& s : ReadAll(reader)) {
        ASSERT_TRUE(s.sample.IsAudio);
        // Four bytes make one stereo frame, so this counts time steps and not single values.
        frames += s.sample.Size / 4;
        // Mono goes out on both channels.
        const auto* pcm = reinterpret_cast<const int16_t*>(s.bytes.data());
        // Half the size is the number of 16-bit values, taken in left and right pairs: a sample of
        // 4096 bytes holds 2048 values, or 1024 pairs.
        for (int i = 0; i + 1 < s.sample.Size / 2; i += 2) ASSERT_EQ(pcm[i], pcm[i + 1]);
    }
    // One second at 48 kHz, plus the encoder's priming and padding frames.
    EXPECT_NEAR(frames, 49000, 2000);
}

TEST(MediaReader, LoopRestartsAndFlagsBothKinds) {
    MediaReader reader(Testing::H264AacFile(), kHeadset, 0, true);
    // Starting halfway through the two-second file shortens the paced wait for its end.
    ASSERT_TRUE(reader.Seek(1000000));
    MediaSample s;
    std::vector<MediaSample> afterRestart;
    bool restarted = false;
    int64_t previousMax = 0;
    // The cap on reads ends the test with a failure if the restart doesn't come.
    for (int i = 0; i < 400 && afterRestart.size() < 40; ++i) {
        // With looping on, the end of the file must not end the reading, so a false result is
        // already an error.
        ASSERT_TRUE(reader.TryReadSample(true, CancellationToken::None(), s));
        // A restart is a flagged sample more than one second below the highest timestamp so far.
        // After 1960000, one at 0 counts and one at 1000000 doesn't. The first sample is left out
        // because the seek flags it as well.
        if (i > 0 && s.IsDiscontinuity && !restarted && s.Timestamp < previousMax - 1000000) restarted = true;
        if (restarted) afterRestart.push_back(s);
        // The maximum is kept rather than the last value, since timestamps of the two kinds
        // interleave.
        previousMax = std::max(previousMax, s.Timestamp);
    }
    ASSERT_TRUE(restarted) << "no restart at the end of the file";
    ASSERT_FALSE(afterRestart.empty());
    EXPECT_LT(afterRestart[0].Timestamp, 100000);
    int flaggedOther = 0;
    for (size_t i = 1; i < afterRestart.size(); ++i) {
        if (afterRestart[i].IsDiscontinuity) {
            // The first sample after the restart carries the flag for its own kind, so a further
            // flag may only belong to the other kind.
            EXPECT_NE(afterRestart[i].IsAudio, afterRestart[0].IsAudio);
            ++flaggedOther;
        }
    }
    EXPECT_EQ(flaggedOther, 1);
}

TEST(MediaReader, SeekMovesAndFlagsTheNextSample) {
    MediaReader reader(Testing::H264AacFile(), kHeadset, 0, true);
    MediaSample s;
    ASSERT_TRUE(reader.TryReadSample(false, CancellationToken::None(), s));
    ASSERT_TRUE(reader.Seek(1000000));
    ASSERT_TRUE(reader.TryReadSample(false, CancellationToken::None(), s));
    EXPECT_TRUE(s.IsDiscontinuity);
    // The window leaves room on both sides because a seek lands on a stored packet near the
    // request, not on the exact time.
    EXPECT_GE(s.Timestamp, 900000);
    EXPECT_LT(s.Timestamp, 1300000);
    // A negative position only flags the next sample; reading goes on where it was.
    const int64_t before = s.Timestamp;
    ASSERT_TRUE(reader.Seek(-1));
    ASSERT_TRUE(reader.TryReadSample(false, CancellationToken::None(), s));
    EXPECT_TRUE(s.IsDiscontinuity);
    // The next sample may be of the other kind and lie slightly earlier, hence the 100 ms of
    // tolerance.
    EXPECT_GE(s.Timestamp, before - 100000);
}

TEST(MediaReader, SeekedOutputCountsFromItsOffset) {
    const std::string path = MediaLibrary::Get().Make(
        "four_seconds.mkv", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=4", "-c:v", "libx264", "-preset",
                             "ultrafast", "-g", "5", "-bf", "0", "-pix_fmt", "yuv420p"});
    Core::CancellationTokenSource writerDone;
    // A cancelled writer token tells the reader that the output is complete, so it has no growth
    // to wait for.
    writerDone.Cancel();
    // The file's own time 0 stands for 3 s in the source it was made from.
    MediaReader reader(path, kHeadset, 0, false, true, 3000000, writerDone.Token());
    // Two seconds lies before the point where this output begins, so the seek is refused.
    EXPECT_FALSE(reader.Seek(2000000));
    // Seek takes source time: 4 s less the 3 s offset is 1 s into the file. Key frames come every
    // 5 frames at 10 per second, so one lies exactly there.
    ASSERT_TRUE(reader.Seek(4000000));
    MediaSample s;
    ASSERT_TRUE(reader.TryReadSample(false, CancellationToken::None(), s));
    // The sample keeps the file's own time; the offset isn't added back.
    EXPECT_NEAR(s.Timestamp, 1000000, 100000);
}

TEST(MediaReader, ConverterOutputRebasesPacingOnTheSampleItLandsOn) {
    // Key frames every four seconds: a seek to 1 s lands on the one at 4 s. Pacing counted from the
    // requested position would hold the next frames back for about three seconds.
    const std::string path = MediaLibrary::Get().Make(
        "keys_every_4s.mkv", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=6", "-c:v", "libx264",
                              "-preset", "ultrafast", "-g", "40", "-bf", "0", "-pix_fmt", "yuv420p"});
    Core::CancellationTokenSource writerDone;
    writerDone.Cancel();
    MediaReader reader(path, kHeadset, 0, false, true, 0, writerDone.Token());
    ASSERT_TRUE(reader.Seek(1000000));
    MediaSample s;
    ASSERT_TRUE(reader.TryReadSample(false, CancellationToken::None(), s));
    EXPECT_TRUE(s.IsDiscontinuity);
    // At 10 frames per second, a key frame every 40 frames puts the second one at 4 s.
    EXPECT_NEAR(s.Timestamp, 4000000, 1000);
    // The clock starts after the landing sample, so the seek itself isn't measured, only the
    // pacing of the two frames that follow at 4.1 s and 4.2 s.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(reader.TryReadSample(false, CancellationToken::None(), s));
    EXPECT_NEAR(s.Timestamp, 4200000, 1000);
    // Paced from the landing point these two take 0.2 s; from the request they would take 3.2 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1700ms);
}

// Mean absolute amplitude of a PCM sample.
double Loudness(const std::vector<uint8_t>& bytes) {
    const auto* pcm = reinterpret_cast<const int16_t*>(bytes.data());
    const size_t n = bytes.size() / 2;
    double sum = 0;
    // Widening to int first matters for -32768, whose absolute value doesn't fit in 16 bits.
    for (size_t i = 0; i < n; ++i) sum += std::abs(static_cast<int>(pcm[i]));
    // Values 100, -100, 300 and -300 give 200. An empty buffer gives 0 instead of a division by
    // zero.
    return n ? sum / static_cast<double>(n) : 0;
}

TEST(MediaReader, AudioTrackSwitching) {
    MediaReader reader(Testing::TwoTrackFile(), kHeadset);
    ASSERT_EQ(reader.AudioTracks().size(), 2u);
    EXPECT_EQ(reader.AudioTracks()[0].Language, "eng");
    EXPECT_EQ(reader.AudioTracks()[1].Language, "fra");
    // Tracks are selected by their stream index in the file, which also counts the video stream,
    // and not by their position in AudioTracks.
    const int32_t silent = reader.AudioTracks()[0].StreamIndex;
    const int32_t loud = reader.AudioTracks()[1].StreamIndex;
    reader.SetAudioStreamIndex(silent);

    // Skips video and returns a copy of the next audio payload, or an empty vector when the file
    // ends first.
    auto nextAudio = [&reader] {
        MediaSample s;
        while (reader.TryReadSample(false, CancellationToken::None(), s)) {
            if (s.IsAudio) return std::vector<uint8_t>(s.Data, s.Data + s.Size);
        }
        return std::vector<uint8_t>{};
    };
    // The silent track is read first, so that the loud samples further down can only come from the
    // switch.
    for (int i = 0; i < 3; ++i) EXPECT_LT(Loudness(nextAudio()), 1.0);
    reader.SetAudioStreamIndex(loud);
    EXPECT_EQ(reader.AudioStreamIndex(), loud);
    for (int i = 0; i < 3; ++i) nextAudio();  // the decoder's first frames ramp up
    EXPECT_GT(Loudness(nextAudio()), 1000.0);
    // The video stream, an index past the end and the current index change nothing.
    for (int32_t index : {reader.VideoStreamIndex(), 99, -1, loud}) {
        reader.SetAudioStreamIndex(index);
        EXPECT_EQ(reader.AudioStreamIndex(), loud);
    }
    // No warm-up reads this time: the ignored changes must leave the audio that is already playing
    // undisturbed.
    EXPECT_GT(Loudness(nextAudio()), 1000.0);
}

TEST(MediaReader, CancelledTokenEndsReadingAtOnce) {
    MediaReader reader(Testing::H264AacFile(), kHeadset, 0, true);
    Core::CancellationTokenSource cancel;
    cancel.Cancel();
    MediaSample s;
    // Looping is on, so reaching the end of the file can't be the reason for the false result.
    EXPECT_FALSE(reader.TryReadSample(true, cancel.Token(), s));
    // A read that returns false leaves no payload pointer behind for the caller to use.
    EXPECT_EQ(s.Data, nullptr);
}

TEST(MediaReader, DescribesTheFileForTheHeadset) {
    MediaReader download(Testing::H264AacFile(), kHeadset);
    EXPECT_GT(download.FileSize(), 0);
    EXPECT_EQ(download.FileSize(), static_cast<int64_t>(std::filesystem::file_size(Testing::H264AacFile())));
    const VideoFormat& f = download.Format();
    EXPECT_EQ(f.Source, StreamingSource::VideoFile);
    EXPECT_EQ(f.Codec, VideoCodec::H264);
    EXPECT_EQ(f.FrameWidth, 160);
    EXPECT_EQ(f.FrameHeight, 120);
    // Joins the two halves of the duration in microseconds. A file of 5000000000 would come as 1
    // in BoundsX and 705032704 in BoundsY; these two seconds fit in the low half alone.
    const int64_t duration = (int64_t{f.BoundsX} << 32) | static_cast<uint32_t>(f.BoundsY);
    EXPECT_NEAR(duration, 2000000, 100000);
    MediaReader playback(Testing::H264AacFile(), kHeadset, 0, true);
    // Opened for playback, the reader reports no file size; only the download case above does.
    EXPECT_EQ(playback.FileSize(), 0);
}

TEST(MediaReader, StreamingLimitsDecideConversionOnRealFiles) {
    const std::string file = Testing::H264AacFile();
    // The third argument caps the bitrate. The same file plays directly when the cap is 0, so the
    // cap alone brings on the conversion.
    MediaReader capped(file, kHeadset, 1000, true);
    ASSERT_TRUE(capped.TranscodingArguments().has_value());
    // The reader reports the cap as its bitrate once conversion is needed to meet it.
    EXPECT_EQ(capped.Bitrate(), 1000);
    // A download isn't streamed in real time, so the same cap leaves the file as it is.
    MediaReader download(file, kHeadset, 1000, false);
    EXPECT_FALSE(download.TranscodingArguments().has_value());

    // A second audio track calls for conversion in playback but not in a download.
    MediaReader twoTracks(Testing::TwoTrackFile(), kHeadset, 0, true);
    EXPECT_TRUE(twoTracks.TranscodingArguments().has_value());
    MediaReader twoTracksDownload(Testing::TwoTrackFile(), kHeadset, 0, false);
    EXPECT_FALSE(twoTracksDownload.TranscodingArguments().has_value());

    // This file needs converting even as a download with no cap set, unlike the cases above.
    MediaReader mpeg4(Testing::Mpeg4Mp3File(), kHeadset);
    ASSERT_TRUE(mpeg4.TranscodingArguments().has_value());
    // The reported codec is the one the converter will produce, not the one stored in the file.
    EXPECT_EQ(mpeg4.Codec(), MediaReader::TranscodeCodec());
}

TEST(MediaReader, H264LevelAboveFiveNineIsConverted) {
    // Both clips share the same picture and settings and differ only in the declared level, so the
    // level alone decides the outcome.
    auto make = [](const char* name, const char* level) {
        return MediaLibrary::Get().Make(
            name, {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "libx264", "-preset",
                   "ultrafast", "-level", level, "-pix_fmt", "yuv420p"});
    };
    MediaReader level52(make("level52.mp4", "5.2"), kHeadset, 0, true);
    EXPECT_FALSE(level52.TranscodingArguments().has_value());
    MediaReader level60(make("level60.mp4", "6.0"), kHeadset, 0, true);
    EXPECT_TRUE(level60.TranscodingArguments().has_value());
}

struct BadFile {
    const char* name;
    // Each case builds its path inside the folder the test hands it. The lambdas below capture
    // nothing, which is what lets them convert to this plain function pointer.
    std::string (*make)(const Testing::TempFolder&);
};

std::string WriteBytes(const Testing::TempFolder& folder, const std::string& name, const std::string& bytes) {
    const std::string path = folder.File(name);
    // The temporary stream is closed when this statement ends, so the file is complete before the
    // path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

class BadFiles : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadFiles, GiveCleanErrors) {
    Testing::TempFolder folder;
    const std::string path = GetParam().make(folder);
    // Two outcomes pass: an ArgumentException, or a reader that runs out of samples. Any other
    // exception leaves the try block and fails the test.
    try {
        MediaReader reader(path, kHeadset, 0, true);
        // A file that opens must still read to a clean end.
        MediaSample s;
        int n = 0;
        while (n < 10000 && reader.TryReadSample(false, CancellationToken::None(), s)) ++n;
        // Reaching the cap would mean that reading a damaged file doesn't end.
        EXPECT_LT(n, 10000);
    } catch (const Core::ArgumentException&) {
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadFiles,
    ::testing::Values(
        BadFile{"Empty", [](const Testing::TempFolder& f) { return WriteBytes(f, "empty.mp4", ""); }},
        BadFile{"Text", [](const Testing::TempFolder& f) { return WriteBytes(f, "notes.mkv", "just some text\n"); }},
        BadFile{"Missing", [](const Testing::TempFolder& f) { return f.File("missing.mp4"); }},
        BadFile{"TruncatedMatroska",
                [](const Testing::TempFolder& f) {
                    std::ifstream in(Testing::HevcAacFile(), std::ios::binary);
                    std::string all((std::istreambuf_iterator<char>(in)), {});
                    // The cut falls at a byte count and ignores packet boundaries, so the last
                    // element may be left incomplete.
                    return WriteBytes(f, "cut.mkv", all.substr(0, all.size() / 2));
                }},
        BadFile{"TruncatedMp4",
                [](const Testing::TempFolder& f) {
                    std::ifstream in(Testing::H264AacFile(), std::ios::binary);
                    std::string all((std::istreambuf_iterator<char>(in)), {});
                    return WriteBytes(f, "cut.mp4", all.substr(0, all.size() / 3));
                }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BadFiles, EmptyPathAndUnopenableFilesThrowArgumentErrors) {
    // Stricter than the cases above: these inputs must fail in the constructor, and opening them
    // to an immediate end isn't enough.
    EXPECT_THROW(MediaReader("", kHeadset), Core::ArgumentException);
    Testing::TempFolder folder;
    EXPECT_THROW(MediaReader(WriteBytes(folder, "e.mp4", ""), kHeadset), Core::ArgumentException);
    EXPECT_THROW(MediaReader(folder.File("none.mp4"), kHeadset), Core::ArgumentException);
}

TEST(MediaReader, NamesWithQuotesSpacesAndLeadingDashOpenAsFiles) {
    Testing::TempFolder folder;
    // Relative to the working folder, so a leading dash really leads the name FFmpeg sees.
    const std::string name = "-i 'x' \"y\" $(z) http:.mp4";
    std::filesystem::copy_file(Testing::H264AacFile(), folder.Path() / name);
    // The working folder belongs to the whole process, so it is restored on both the normal and
    // the throwing path; otherwise later tests would run in the temporary folder.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(folder.Path());
    try {
        // The name starts like an option and contains what looks like a protocol prefix, yet it
        // must open as the plain file copied above.
        MediaReader reader(name, kHeadset);
        MediaSample s;
        // An ASSERT would return from the test here and skip restoring the working folder.
        EXPECT_TRUE(reader.TryReadSample(false, CancellationToken::None(), s));
    } catch (...) {
        std::filesystem::current_path(cwd);
        throw;
    }
    std::filesystem::current_path(cwd);
}

TEST(MediaReader, OnlyTheFileProtocolIsReachable) {
    // A playlist that points at another protocol must not be followed.
    Testing::TempFolder folder;
    Testing::LoopbackListener listener;
    // The playlist is written with the listener's port, so following its entry would show up as a
    // contact.
    const std::string list = Testing::WriteRemotePlaylist(folder, listener.Port());
    try {
        MediaReader reader(list, kHeadset);
        MediaSample s;
        // The reader may refuse the playlist when it opens or yield no samples from it; both are
        // accepted.
        EXPECT_FALSE(reader.TryReadSample(false, CancellationToken::None(), s));
    } catch (const Core::ArgumentException&) {
    }
    // Checked last, once the reader has been destroyed, so it covers the opening as well as the
    // read.
    EXPECT_FALSE(listener.WasContacted());
}

}  // namespace
}  // namespace Halyard::FFmpeg
