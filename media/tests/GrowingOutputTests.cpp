// A reader over the converter's output while the converter is still writing it: opened before the
// first packets are on disk, it must wait for the streams to be described and never send the
// converter's own output through the converter again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <Halyard/FFmpeg/MediaReader.h>
#include <Halyard/FFmpeg/TranscodingScope.h>

#include <WaitUntil.h>
#include "ConversionDecision.h"
#include "MediaTestSupport.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace Halyard::FFmpeg {
namespace {

using namespace std::chrono_literals;
using Core::CancellationToken;
using Core::CancellationTokenSource;
using Halyard::Testing::WaitUntil;

constexpr HmdType kHeadset = 0;

std::vector<char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The converter's output for a file that needs converting, made once with the converter's own arguments.
const std::string& ConvertedClip() {
    static const std::string path = [] {
        MediaReader source(Testing::Mpeg4Mp3File(), kHeadset, 0, true);
        EXPECT_TRUE(source.TranscodingArguments());
        const std::string out = (Testing::MediaLibrary::Get().Folder() / "converted.mkv").string();
        const auto args = detail::ConverterRunArguments(*source.TranscodingArguments(), 0, out);
        EXPECT_EQ(Testing::RunProgram(Testing::FfmpegPath(), args), 0);
        return out;
    }();
    return path;
}

class GrowingOutput : public ::testing::Test {
protected:
    void SetUp() override { MediaReader::Timings() = MediaReaderTimings{}; }
    void TearDown() override { MediaReader::Timings() = MediaReaderTimings{}; }

    // Writes the first `cut` bytes of the clip, opens a growing reader on them and, once the reader
    // holds the file, lets `afterOpen` act as the writer.
    std::unique_ptr<MediaReader> OpenCut(size_t cut, const CancellationToken& writer,
                                         const std::function<void(std::ofstream&)>& afterOpen) {
        const std::vector<char> whole = ReadAll(ConvertedClip());
        EXPECT_GT(whole.size(), cut);
        _whole = whole;
        std::ofstream out(_path, std::ios::binary);
        out.write(whole.data(), static_cast<std::streamsize>(cut));
        out.flush();
        // The reader has probed what is there once it waits for the writer (or it needed no wait).
        auto readerWaits = std::make_shared<std::atomic<bool>>(false);
        MediaReader::Timings().OnWaitForWriter = [readerWaits] { *readerWaits = true; };
        std::thread writerThread([&] {
            EXPECT_TRUE(WaitUntil([&] { return readerWaits->load(); }, 30s));
            afterOpen(out);
        });
        std::unique_ptr<MediaReader> reader;
        try {
            reader = std::make_unique<MediaReader>(_path.string(), kHeadset, 0, false, false, 0, writer);
        } catch (...) {
            *readerWaits = true;
            writerThread.join();
            throw;
        }
        *readerWaits = true;
        writerThread.join();
        return reader;
    }

    void AppendRest(std::ofstream& out, size_t cut) {
        for (size_t at = cut; at < _whole.size(); at += 4096) {
            out.write(_whole.data() + at, static_cast<std::streamsize>(std::min<size_t>(4096, _whole.size() - at)));
            out.flush();
            std::this_thread::sleep_for(2ms);
        }
    }

    static int CountVideo(MediaReader& reader) {
        MediaReader::Timings().MaxLead = 100s;  // no need to wait for real time
        int video = 0;
        MediaSample s;
        while (reader.TryReadSample(false, CancellationToken::None(), s)) video += s.IsAudio ? 0 : 1;
        return video;
    }

    Testing::TempFolder _tmp;
    std::filesystem::path _path = _tmp.Path() / "growing.mkv";
    std::vector<char> _whole;
};

class GrowingOutputCuts : public GrowingOutput, public ::testing::WithParamInterface<size_t> {};

TEST_P(GrowingOutputCuts, WaitsForTheStreamsAndPlaysAsStored) {
    const size_t cut = GetParam();
    CancellationTokenSource done;
    auto reader = OpenCut(cut, done.Token(), [&](std::ofstream& out) {
        AppendRest(out, cut);
        done.Cancel();
    });

    CancellationTokenSource finished;
    finished.Cancel();
    MediaReader complete(ConvertedClip(), kHeadset, 0, false, false, 0, finished.Token());
    ASSERT_FALSE(complete.TranscodingArguments());

    EXPECT_FALSE(reader->TranscodingArguments()) << "the converter's output was judged to need converting";
    EXPECT_EQ(reader->PixelFormat(), AV_PIX_FMT_YUV420P);
    EXPECT_EQ(reader->Codec(), VideoCodec::H264);
    EXPECT_EQ(reader->Width(), 160);
    EXPECT_EQ(reader->Height(), 120);
    EXPECT_EQ(reader->FrameRate(), complete.FrameRate());
    ASSERT_EQ(reader->AudioTracks().size(), 1u);
    EXPECT_EQ(reader->AudioTracks()[0].SampleRate, 48000);

    const int expected = CountVideo(complete);
    EXPECT_GT(expected, 50);
    EXPECT_EQ(CountVideo(*reader), expected);
    EXPECT_FALSE(reader->Scope()) << "a second converter was started";
}

// 760 bytes end inside the header, 2000 bytes before the first video packet.
INSTANTIATE_TEST_SUITE_P(Cuts, GrowingOutputCuts, ::testing::Values(size_t{760}, size_t{2000}));

TEST_F(GrowingOutput, AWriterThatStopsEarlyStillGivesAReaderThatNeverConverts) {
    struct Case {
        const char* name;
        bool writerEnds;  // otherwise the writer just stalls
    };
    for (const Case c : {Case{"writer ends", true}, Case{"writer stalls", false}}) {
        SCOPED_TRACE(c.name);
        // A stall of three growth waits gives up; the writer's end comes well before that.
        MediaReader::Timings().GrowthWait = c.writerEnds ? 10s : 20ms;
        CancellationTokenSource done;
        const auto started = std::chrono::steady_clock::now();
        auto reader = OpenCut(2000, done.Token(), [&](std::ofstream&) {
            if (c.writerEnds) done.Cancel();
        });
        if (c.writerEnds) {
            EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        }
        EXPECT_FALSE(reader->TranscodingArguments());
        EXPECT_EQ(reader->Codec(), VideoCodec::H264);
        done.Cancel();
        CountVideo(*reader);  // what was written plays out, and reading ends
        EXPECT_FALSE(reader->Scope());
    }
}

}  // namespace
}  // namespace Halyard::FFmpeg
