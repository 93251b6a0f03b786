#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <Halyard/Platform/AV/CompressionSession.h>

using namespace Halyard::Platform::AV;
using namespace std::chrono_literals;

namespace {

struct Output {
    int32_t status;
    uint32_t flags;
    SampleBufferPtr sample;
};

struct Collector {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Output> outputs;
    CompressionSession::OutputCallback Callback() {
        return [this](void*, int32_t status, uint32_t flags, const SampleBufferPtr& sample) {
            std::lock_guard lock(mutex);
            outputs.push_back({status, flags, sample});
            cv.notify_all();
        };
    }
    bool WaitFor(size_t n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 60s, [&] { return outputs.size() >= n; });
    }
};

PixelBufferPtr Picture(int w, int h, int t) {
    auto p = std::make_shared<PixelBuffer>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = p->Row(y) + x * 4;
            px[0] = uint8_t(x + t);
            px[1] = uint8_t(y * 2);
            px[2] = uint8_t(x ^ y);
            px[3] = 255;
        }
    return p;
}

// Walks 4-byte length-prefixed units; false when a length runs past the block.
bool UnitsAreWellFormed(const BlockBuffer& block, int* units) {
    BlockBufferPtr flat;
    if (BlockBuffer::CreateContiguous(block, 0, 0, 0, &flat) != 0) return false;
    const uint8_t* p = nullptr;
    size_t len = 0, total = 0;
    flat->GetDataPointer(0, &len, &total, &p);
    size_t at = 0;
    *units = 0;
    while (at + 4 <= total) {
        size_t n = (size_t(p[at]) << 24) | (size_t(p[at + 1]) << 16) | (size_t(p[at + 2]) << 8) | p[at + 3];
        at += 4;
        if (n == 0 || at + n > total) return false;
        at += n;
        ++*units;
    }
    return at == total;
}

}  // namespace

class CompressionSessionCodec : public ::testing::TestWithParam<uint32_t> {};

TEST_P(CompressionSessionCodec, OddSizesAreRoundedUpAndKeyFramesCarryParameterSetsOutsideTheBlock) {
    Collector collector;
    CompressionSessionPtr session;
    ASSERT_EQ(CompressionSession::Create(161, 91, GetParam(), {}, collector.Callback(), &session), CompressionNoErr);
    EXPECT_EQ(session->EncodedWidth(), 162);
    EXPECT_EQ(session->EncodedHeight(), 92);
    ASSERT_EQ(session->PrepareToEncodeFrames(), CompressionNoErr);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(session->EncodeFrame(Picture(161, 91, i), SampleTime::Nanoseconds(1000 + i), SampleTime::Invalid(),
                                       nullptr, nullptr),
                  CompressionNoErr);
    session->CompleteFrames();
    ASSERT_TRUE(collector.WaitFor(5));
    session->Invalidate();
    int64_t lastPts = 0;
    for (size_t i = 0; i < collector.outputs.size(); ++i) {
        auto& o = collector.outputs[i];
        ASSERT_EQ(o.status, 0);
        if (o.flags & EncodeInfoFrameDropped) continue;
        ASSERT_TRUE(o.sample && o.sample->DataIsReady());
        auto* att = o.sample->GetSampleAttachmentsArray(false);
        ASSERT_TRUE(att && !att->empty());
        bool key = !(*att)[0].NotSync.value_or(false);
        if (i == 0) {
            EXPECT_TRUE(key);
            ASSERT_TRUE(o.sample->GetFormatDescription());
            size_t expected = GetParam() == VideoCodecTypeH264 ? 2 : 3;
            EXPECT_EQ(o.sample->GetFormatDescription()->ParameterSets().size(), expected);
            EXPECT_EQ(o.sample->GetFormatDescription()->Width(), 162);
        }
        int units = 0;
        EXPECT_TRUE(UnitsAreWellFormed(*o.sample->GetDataBuffer(), &units));
        EXPECT_GE(units, 1);
        EXPECT_GT(o.sample->PresentationTimeStamp().Value, lastPts);  // presentation order, no reordering
        lastPts = o.sample->PresentationTimeStamp().Value;
        EXPECT_EQ(o.sample->PresentationTimeStamp().Timescale, 1000000000);
    }
}

TEST_P(CompressionSessionCodec, ANewerFrameReplacesTheWaitingOneWhichIsReportedAsDropped) {
    Collector collector;
    CompressionSessionPtr session;
    ASSERT_EQ(CompressionSession::Create(640, 360, GetParam(), {}, collector.Callback(), &session), CompressionNoErr);
    const int frames = 40;
    std::vector<PixelBufferPtr> pictures;
    for (int i = 0; i < frames; ++i) pictures.push_back(Picture(640, 360, i));
    // Handed over far faster than any encoder takes them.
    for (int i = 0; i < frames; ++i) {
        uint32_t flags = 0;
        FrameStageTimes times;
        times.CaptureStart = 1000 + i;
        times.CaptureEnd = 2000 + i;
        ASSERT_EQ(session->EncodeCapturedFrame(pictures[i], SampleTime::Nanoseconds(i + 1), times, nullptr, &flags),
                  CompressionNoErr);
        EXPECT_FALSE(flags & EncodeInfoFrameDropped) << "the new frame is never the one dropped";
    }
    session->CompleteFrames();
    session->Invalidate();
    int held = 0;
    for (auto& p : pictures) held += p.use_count() > 1;
    EXPECT_EQ(held, 0) << "the session keeps no picture, also none of a dropped frame";
    int dropped = 0;
    int64_t lastEncoded = 0;
    for (auto& o : collector.outputs) {
        ASSERT_TRUE(o.sample);
        int64_t pts = o.sample->PresentationTimeStamp().Value;
        if (o.flags & EncodeInfoFrameDropped) {
            dropped++;
            EXPECT_FALSE(o.sample->DataIsReady());
            EXPECT_GT(pts, lastEncoded) << "only frames older than a newer one are dropped";
            continue;
        }
        EXPECT_GT(pts, lastEncoded);
        lastEncoded = pts;
        // The capture time stamp and the capture stage reach the output unchanged.
        EXPECT_EQ(o.sample->StageTimes().CaptureStart, 1000 + pts - 1);
        EXPECT_EQ(o.sample->StageTimes().CaptureEnd, 2000 + pts - 1);
        EXPECT_GE(o.sample->StageTimes().Converted, o.sample->StageTimes().EncodeStart);
        EXPECT_GE(o.sample->StageTimes().Encoded, o.sample->StageTimes().Converted);
    }
    EXPECT_EQ(lastEncoded, frames) << "the newest frame is encoded";
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(collector.outputs.size(), static_cast<size_t>(frames));
    EXPECT_EQ(session->FramesDropped(), static_cast<uint64_t>(dropped));
}

INSTANTIATE_TEST_SUITE_P(Codecs, CompressionSessionCodec, ::testing::Values(VideoCodecTypeH264, VideoCodecTypeHEVC),
                         [](const auto& info) { return info.param == VideoCodecTypeH264 ? "H264" : "HEVC"; });

TEST(CompressionSession, RejectsUnknownCodecsBadSizesAndForeignProperties) {
    CompressionSessionPtr session;
    auto cb = [](void*, int32_t, uint32_t, const SampleBufferPtr&) {};
    EXPECT_EQ(CompressionSession::Create(64, 64, 0x6a706567, {}, cb, &session), CompressionCouldNotFindVideoEncoderErr);
    EXPECT_EQ(CompressionSession::Create(0, 64, VideoCodecTypeH264, {}, cb, &session), CompressionParameterErr);
    EXPECT_EQ(CompressionSession::Create(64, 100000, VideoCodecTypeH264, {}, cb, &session), CompressionParameterErr);
    ASSERT_EQ(CompressionSession::Create(64, 64, VideoCodecTypeH264, {}, cb, &session), CompressionNoErr);
    CompressionProperties hevcProfile;
    hevcProfile.ProfileLevel = ProfileLevelHEVCMainAutoLevel;
    EXPECT_NE(session->SetProperties(hevcProfile), CompressionNoErr);
    CompressionProperties nanRate;
    nanRate.ExpectedFrameRate = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(session->SetProperties(nanRate), CompressionNoErr);
    session->Invalidate();
    EXPECT_EQ(session->EncodeFrame(Picture(64, 64, 0), SampleTime::Nanoseconds(1), {}, nullptr, nullptr),
              CompressionInvalidSessionErr);
}

TEST(CompressionSession, ReleasingTheSessionFromItsOwnCallbackDoesNotHang) {
    CompressionSessionPtr session;
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    ASSERT_EQ(CompressionSession::Create(
                  64, 64, VideoCodecTypeH264, {},
                  [&](void*, int32_t, uint32_t, const SampleBufferPtr&) {
                      std::lock_guard lock(m);
                      if (session) {
                          session->Invalidate();
                          session.reset();
                      }
                      released = true;
                      cv.notify_all();
                  },
                  &session),
              CompressionNoErr);
    session->EncodeFrame(Picture(64, 64, 0), SampleTime::Nanoseconds(1), {}, nullptr, nullptr);
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, 30s, [&] { return released; }));
}

// Pictures the grabber hands out before it has written them: the encoder converts behind the
// writer and records when the grab ended; a grab that fails is dropped quietly, not reported as an
// encoder failure, and the next picture encodes.
TEST(CompressionSessionGrab, EncodesPicturesStillBeingWrittenAndDropsAFailedGrabQuietly) {
    Collector collector;
    CompressionSessionPtr session;
    ASSERT_EQ(CompressionSession::Create(640, 360, VideoCodecTypeH264, {}, collector.Callback(), &session),
              CompressionNoErr);
    auto source = Picture(640, 360, 1);
    std::vector<uint8_t> memory[3];
    std::vector<std::thread> writers;
    for (int i = 0; i < 3; ++i) {
        memory[i].assign(source->Size(), 0);
        auto picture = PixelBuffer::WrapUnfinished(640, 360, memory[i].data(), [] {});
        FrameStageTimes times;
        times.CaptureStart = MonotonicNanoseconds();
        times.CaptureEnd = times.CaptureStart;
        ASSERT_EQ(session->EncodeCapturedFrame(picture, SampleTime::Nanoseconds(i + 1), times, nullptr, nullptr),
                  CompressionNoErr);
        bool fails = i == 1;
        writers.emplace_back([picture, fails, &source] {
            for (int row = 0; row < 360; row += 90) {
                std::this_thread::sleep_for(3ms);
                if (fails && row == 180) break;
                std::memcpy(picture->RawData() + static_cast<size_t>(row) * 640 * 4, source->Data() + row * 640 * 4,
                            90 * 640 * 4);
                picture->RowsWritten(row + 90);
            }
            picture->FinishWriting(!fails, MonotonicNanoseconds());
        });
        // One at a time, so that none replaces another while it waits.
        ASSERT_TRUE(collector.WaitFor(static_cast<size_t>(i + 1)));
    }
    for (auto& w : writers) w.join();
    session->CompleteFrames();
    session->Invalidate();
    ASSERT_EQ(collector.outputs.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const auto& o = collector.outputs[i];
        SCOPED_TRACE(i);
        ASSERT_TRUE(o.sample);
        EXPECT_EQ(o.status, CompressionNoErr);
        EXPECT_EQ(o.sample->PresentationTimeStamp().Value, i + 1);
        if (i == 1) {
            EXPECT_TRUE(o.flags & EncodeInfoFrameDropped);
            EXPECT_FALSE(o.sample->DataIsReady());
            continue;
        }
        EXPECT_FALSE(o.flags & EncodeInfoFrameDropped);
        EXPECT_TRUE(o.sample->DataIsReady());
        const auto& t = o.sample->StageTimes();
        EXPECT_GT(t.CaptureComplete, t.CaptureStart) << "the capture stage ends with the last row";
        EXPECT_GE(t.Converted, t.CaptureComplete) << "the conversion waited for the last row";
    }
}
