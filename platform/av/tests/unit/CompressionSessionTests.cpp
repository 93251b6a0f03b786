/*
 * Feeds synthetic four-byte-per-pixel pictures to a CompressionSession and checks what its output
 * callback delivers: status, drop flag, time stamps, parameter sets, sizes and stage times.
 * Callbacks are gathered under a lock in a Collector, and tests wait on its count. They read the
 * gathered outputs without the lock, which is why CompleteFrames and Invalidate come before any
 * such read. The rate-limit tests share one helper that encodes a hard-to-predict stream frame by
 * frame and a second one that finds its busiest second. The last test decodes a key frame again
 * and measures how much of the picture survived.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Halyard/Platform/AV/ColourConverter.h>
#include <Halyard/Platform/AV/CompressionSession.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace Halyard::Platform::AV;
using namespace std::chrono_literals;

namespace {

// The arguments of one callback call, kept so that a sample can still be examined after the
// session has ended.
struct Output {
    int32_t status;
    uint32_t flags;
    SampleBufferPtr sample;
};

// The callback holds a bare pointer to this object, so a Collector must outlive the session that
// uses it. The tests declare it before the session, which makes it the later of the two to be
// destroyed.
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
    // Waits until at least n callbacks have come, dropped frames included, and gives false after
    // 60 seconds. The predicate is tested before sleeping, so outputs that arrived earlier are not
    // missed.
    bool WaitFor(size_t n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 60s, [&] { return outputs.size() >= n; });
    }
};

// A deterministic gradient in which t moves the first channel sideways: x = 5 at t = 1 has the
// value that x = 6 has at t = 0. Values past 255 wrap in the cast to a byte.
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
    // Flattened first, so that the walk below can use one pointer for the whole length.
    BlockBufferPtr flat;
    if (BlockBuffer::CreateContiguous(block, 0, 0, 0, &flat) != 0) return false;
    const uint8_t* p = nullptr;
    size_t len = 0, total = 0;
    flat->GetDataPointer(0, &len, &total, &p);
    size_t at = 0;
    *units = 0;
    // One to three bytes left over end the loop and then fail the final comparison. With 12 bytes
    // and a first length of 5, `at` stops at 9, no further prefix fits, and 9 != 12 gives false.
    // An empty block passes with zero units, which is why the caller also checks the count.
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

// The parameter is the codec type; each TEST_P on this fixture runs once per codec listed in the
// instantiation below.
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
        // A dropped frame still produces a callback and so counts towards the five waited for, but
        // it has no data to inspect.
        if (o.flags & EncodeInfoFrameDropped) continue;
        ASSERT_TRUE(o.sample && o.sample->DataIsReady());
        auto* att = o.sample->GetSampleAttachmentsArray(false);
        ASSERT_TRUE(att && !att->empty());
        // A missing NotSync attachment means a sync frame, so only an explicit true makes this
        // false.
        bool key = !(*att)[0].NotSync.value_or(false);
        if (i == 0) {
            EXPECT_TRUE(key);
            ASSERT_TRUE(o.sample->GetFormatDescription());
            // H.264 has a sequence and a picture parameter set; HEVC adds a video parameter set,
            // hence three.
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
    // Built before the first hand-over, because drawing a picture inside the loop would slow it
    // down and give the encoder time to keep up, leaving nothing to drop.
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
    // The vector holds one reference to each picture, so a count above 1 means that somebody else
    // still has it. This is meaningful only after Invalidate.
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
            // Ties the order of the reports as well: if 1 is encoded, 2 to 5 are dropped and 6 is
            // encoded, the drops have to be reported before the output of 6, or `lastEncoded`
            // would already be 6.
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
    // Nothing follows frame 40 to replace it, so CompleteFrames has to bring it out encoded.
    EXPECT_EQ(lastEncoded, frames) << "the newest frame is encoded";
    EXPECT_GT(dropped, 0);
    // Each frame is reported exactly once, either encoded or dropped.
    EXPECT_EQ(collector.outputs.size(), static_cast<size_t>(frames));
    EXPECT_EQ(session->FramesDropped(), static_cast<uint64_t>(dropped));
}

// Also covers the TEST_P cases defined further down, since GoogleTest expands the parameters when
// it is initialised. The lambda turns the codec into a readable test name suffix.
INSTANTIATE_TEST_SUITE_P(Codecs, CompressionSessionCodec, ::testing::Values(VideoCodecTypeH264, VideoCodecTypeHEVC),
                         [](const auto& info) { return info.param == VideoCodecTypeH264 ? "H264" : "HEVC"; });

TEST(CompressionSession, RejectsUnknownCodecsBadSizesAndForeignProperties) {
    CompressionSessionPtr session;
    auto cb = [](void*, int32_t, uint32_t, const SampleBufferPtr&) {};
    EXPECT_EQ(CompressionSession::Create(64, 64, 0x6a706567, {}, cb, &session), CompressionCouldNotFindVideoEncoderErr);
    EXPECT_EQ(CompressionSession::Create(0, 64, VideoCodecTypeH264, {}, cb, &session), CompressionParameterErr);
    EXPECT_EQ(CompressionSession::Create(64, 100000, VideoCodecTypeH264, {}, cb, &session), CompressionParameterErr);
    ASSERT_EQ(CompressionSession::Create(64, 64, VideoCodecTypeH264, {}, cb, &session), CompressionNoErr);
    // An HEVC profile on an H.264 session must be refused when it is set. Only failure is asserted
    // here, not a particular error code.
    CompressionProperties hevcProfile;
    hevcProfile.ProfileLevel = ProfileLevelHEVCMainAutoLevel;
    EXPECT_NE(session->SetProperties(hevcProfile), CompressionNoErr);
    CompressionProperties nanRate;
    // NaN compares false with every number, so a check written only as "rate <= 0" would let it
    // through.
    nanRate.ExpectedFrameRate = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(session->SetProperties(nanRate), CompressionNoErr);
    session->Invalidate();
    EXPECT_EQ(session->EncodeFrame(Picture(64, 64, 0), SampleTime::Nanoseconds(1), {}, nullptr, nullptr),
              CompressionInvalidSessionErr);
}

// The callback invalidates the session and gives up the test's reference to it, so teardown starts
// inside a call made by that same session.
TEST(CompressionSession, ReleasingTheSessionFromItsOwnCallbackDoesNotHang) {
    CompressionSessionPtr session;
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    ASSERT_EQ(CompressionSession::Create(
                  64, 64, VideoCodecTypeH264, {},
                  [&](void*, int32_t, uint32_t, const SampleBufferPtr&) {
                      // `m` is not recursive and stays held during Invalidate, so the callback
                      // must not be entered again on this thread before it returns.
                      std::lock_guard lock(m);
                      // A later callback finds the pointer empty and skips the release.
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
    // Locked only after EncodeFrame has returned: holding `m` across that call would block a
    // callback that runs before it returns.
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
    // The pictures only wrap this memory and their release function does nothing, so the buffers
    // are declared outside the loop to outlive the session's and the writers' use of them.
    std::vector<uint8_t> memory[3];
    std::vector<std::thread> writers;
    for (int i = 0; i < 3; ++i) {
        memory[i].assign(source->Size(), 0);
        auto picture = PixelBuffer::WrapUnfinished(640, 360, memory[i].data(), [] {});
        FrameStageTimes times;
        times.CaptureStart = MonotonicNanoseconds();
        // The grab has not begun writing yet, so no real end is known here; the writer supplies it
        // later through FinishWriting.
        times.CaptureEnd = times.CaptureStart;
        ASSERT_EQ(session->EncodeCapturedFrame(picture, SampleTime::Nanoseconds(i + 1), times, nullptr, nullptr),
                  CompressionNoErr);
        bool fails = i == 1;
        // `picture` is captured by value, so the thread shares its ownership. `source` is captured
        // by reference and must stay until the threads are joined.
        writers.emplace_back([picture, fails, &source] {
            // Four bands of 90 rows, each 90 * 640 * 4 = 230400 bytes, with a pause before each.
            // The failing grab writes the bands at 0 and 90, reports 180 rows and stops at the
            // third.
            for (int row = 0; row < 360; row += 90) {
                std::this_thread::sleep_for(3ms);
                if (fails && row == 180) break;
                std::memcpy(picture->RawData() + static_cast<size_t>(row) * 640 * 4, source->Data() + row * 640 * 4,
                            90 * 640 * 4);
                // Announced only after the copy, since the encoder may read rows as soon as they
                // are reported as written.
                picture->RowsWritten(row + 90);
            }
            // Called for the failed grab too: with false it ends the wait for rows that will never
            // come.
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
        // A successful writer sleeps four times 3 ms, so the completion time lies clearly after
        // the start taken before its thread began.
        EXPECT_GT(t.CaptureComplete, t.CaptureStart) << "the capture stage ends with the last row";
        EXPECT_GE(t.Converted, t.CaptureComplete) << "the conversion waited for the last row";
    }
}

namespace {

// A picture no encoder predicts well: blocks of texture that change their shade and move every
// frame, as a busy desktop (video, scrolling, a game) does. Uncapped it needs tens of Mbit/s.
PixelBufferPtr BusyPicture(int w, int h, int t) {
    auto p = std::make_shared<PixelBuffer>(w, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = p->Row(y);
        for (int x = 0; x < w; ++x) {
            // Integer division makes tiles of 16 pixels that move 3 pixels left and 2 up per
            // frame: the first vertical edge is at x = 16 for t = 0 and at x = 13 for t = 1. The t
            // * 7919 term also changes each tile's value, so a motion vector alone does not
            // predict it.
            uint32_t block = static_cast<uint32_t>((x + 3 * t) / 16 * 977 + (y + 2 * t) / 16 * 131 + t * 7919);
            // Unsigned multiplication wraps by definition, and nothing here is random, so capped
            // and uncapped runs encode identical pictures.
            uint32_t v = (block * 2654435761u) ^ static_cast<uint32_t>(x * y + t);
            uint8_t* px = row + x * 4;
            px[0] = uint8_t(v);
            px[1] = uint8_t(v >> 8);
            px[2] = uint8_t((v >> 16) + x);
            px[3] = 255;
        }
    }
    return p;
}

// The defaults stand for a frame without data, for example a dropped one: it adds no bits and is
// no key frame, but keeps its place so that indices still match frame numbers.
struct EncodedFrame {
    size_t bytes = 0;
    bool key = false;
    FormatDescriptionPtr format;
};

// Encodes frames one after the other (none replaces another), the limit set before frame 0 and
// changed where `changes` says (frame index, new limit in bit/s at 60 frames/s; 0: none).
std::vector<EncodedFrame> EncodeBusy(uint32_t codec, int frames, const std::vector<std::pair<int, int64_t>>& changes) {
    Collector collector;
    CompressionSessionPtr session;
    EXPECT_EQ(CompressionSession::Create(640, 360, codec, {}, collector.Callback(), &session), CompressionNoErr);
    if (!session) return {};
    CompressionProperties props;
    props.ExpectedFrameRate = 60.0;
    session->SetProperties(props);
    size_t next = 0;
    for (int i = 0; i < frames; ++i) {
        // `changes` must be sorted by frame index: an entry whose frame has already passed is
        // never applied and holds up those after it. Several entries for the same frame are
        // applied in turn.
        while (next < changes.size() && changes[next].first == i) {
            CompressionProperties limit;
            // Turns bit/s into bytes per frame interval: 4,000,000 / 8 / 60 gives 8333 after
            // truncation, 1,500,000 gives exactly 3125, and 0 stays 0, which lifts the limit.
            limit.DataRateLimits = DataRateLimit{changes[next].second / 8 / 60, 1.0 / 60};
            EXPECT_EQ(session->SetProperties(limit), CompressionNoErr);
            ++next;
        }
        EXPECT_EQ(session->EncodeFrame(BusyPicture(640, 360, i), SampleTime::Nanoseconds(i + 1), SampleTime::Invalid(),
                                       nullptr, nullptr),
                  CompressionNoErr);
        // Waiting for each output keeps a frame from being replaced. On a timeout the result comes
        // back short, which callers notice by checking its size.
        if (!collector.WaitFor(static_cast<size_t>(i + 1))) break;
    }
    session->CompleteFrames();
    session->Invalidate();
    std::vector<EncodedFrame> out;
    for (auto& o : collector.outputs) {
        EncodedFrame f;
        if (o.sample && o.sample->DataIsReady()) {
            f.bytes = o.sample->GetDataBuffer()->DataLength();
            auto* att = o.sample->GetSampleAttachmentsArray(false);
            f.key = att && !att->empty() && !(*att)[0].NotSync.value_or(false);
            f.format = o.sample->GetFormatDescription();
        }
        out.push_back(f);
    }
    return out;
}

// The most bits any 60 consecutive frames (one second at 60 frames/s) of [from, to) carry.
int64_t MostBitsInASecond(const std::vector<EncodedFrame>& frames, size_t from, size_t to) {
    int64_t most = 0;
    // Slides by one frame, so a burst across a second's boundary is caught: [0, 150) has 91
    // windows. A range of fewer than 60 frames gives 0, so callers must pass at least 60 for a
    // meaningful figure.
    for (size_t start = from; start + 60 <= to; ++start) {
        int64_t bits = 0;
        for (size_t i = start; i < start + 60; ++i) bits += static_cast<int64_t>(frames[i].bytes) * 8;
        most = std::max(most, bits);
    }
    return most;
}

}  // namespace

// The limit holds over every second of a busy stream, for either codec; without one the same
// pictures take far more (the constant-quality control follows the content).
TEST_P(CompressionSessionCodec, ABusyStreamKeepsToItsDataRateLimit) {
    const int frames = 150;
    auto uncapped = EncodeBusy(GetParam(), frames, {});
    ASSERT_EQ(uncapped.size(), static_cast<size_t>(frames));
    int64_t free = MostBitsInASecond(uncapped, 0, frames);
    for (int64_t cap : {1'500'000, 4'000'000}) {
        SCOPED_TRACE(cap);
        auto capped = EncodeBusy(GetParam(), frames, {{0, cap}});
        ASSERT_EQ(capped.size(), static_cast<size_t>(frames));
        int64_t most = MostBitsInASecond(capped, 0, frames);
        // Allows 10 percent over the limit, 1,650,000 bits for the 1.5 Mbit/s case; multiplying
        // first keeps the integer division from losing precision.
        EXPECT_LE(most, cap * 11 / 10) << "uncapped: " << free;
        EXPECT_GT(most, cap / 2) << "the limit is a cap, not a target far below it";
        EXPECT_GT(free, 2 * most) << "the pattern is too easy to show the cap";
    }
}

// A new limit during the stream is followed within a few frames. H.264 takes it without a key
// frame and keeps its parameter sets; HEVC reopens its encoder once (one key frame, same size).
TEST_P(CompressionSessionCodec, ANewLimitDuringTheStreamIsFollowedWithinAFewFrames) {
    // Frames 90 to 95 are the time allowed for adapting. The first measurement ends before frame
    // 90 and the second starts at 96, so no window mixes the two limits' frames with the
    // transition.
    const int change = 90, frames = 240, settle = 6;
    for (auto [before, after] : {std::pair<int64_t, int64_t>{4'000'000, 1'500'000}, {1'500'000, 4'000'000}}) {
        SCOPED_TRACE(std::to_string(before) + " -> " + std::to_string(after));
        auto encoded = EncodeBusy(GetParam(), frames, {{0, before}, {change, after}});
        ASSERT_EQ(encoded.size(), static_cast<size_t>(frames));
        EXPECT_LE(MostBitsInASecond(encoded, 0, change), before * 11 / 10);
        int64_t most = MostBitsInASecond(encoded, change + settle, frames);
        EXPECT_LE(most, after * 11 / 10);
        EXPECT_GT(most, after / 2);
        int keys = 0;
        // Counts from the changed frame itself, because a reopened encoder would deliver its key
        // frame right there.
        for (size_t i = change; i < encoded.size(); ++i) keys += encoded[i].key;
        ASSERT_TRUE(encoded[0].format && encoded.back().format);
        EXPECT_EQ(encoded.back().format->Width(), 640);
        if (GetParam() == VideoCodecTypeH264) {
            EXPECT_EQ(keys, 0) << "a new rate needs no key frame";
            // Equal sets mean that a decoder set up from the first frame's format can carry on
            // across the change.
            EXPECT_EQ(encoded.back().format->ParameterSets(), encoded[0].format->ParameterSets());
        } else {
            EXPECT_EQ(keys, 1);
        }
    }
}

// Turning the limit on and off again also works on the running session (a fresh encoder each
// time, as the encoder cannot switch its buffer model while it runs); a bad limit is refused.
TEST(CompressionSession, TheLimitCanBeTurnedOnAndOffAndABadOneIsRefused) {
    // Each stretch is at least 60 frames long, so it holds a full window; the last one, 140 to
    // 200, holds exactly one.
    auto encoded = EncodeBusy(VideoCodecTypeH264, 200, {{70, 2'000'000}, {140, 0}});
    ASSERT_EQ(encoded.size(), 200u);
    int64_t free = MostBitsInASecond(encoded, 0, 70);
    // 2,200,000 is the 2 Mbit/s limit plus the 10 percent tolerance.
    EXPECT_LE(MostBitsInASecond(encoded, 70, 140), 2'200'000);
    EXPECT_GT(MostBitsInASecond(encoded, 140, 200), 2 * 2'200'000) << "uncapped again (at first " << free << ")";
    // A fresh encoder has no earlier frames to refer to, so its first picture, at the very index
    // of the change, has to be a key frame.
    EXPECT_TRUE(encoded[70].key);
    EXPECT_TRUE(encoded[140].key);

    CompressionSessionPtr session;
    ASSERT_EQ(CompressionSession::Create(
                  64, 64, VideoCodecTypeH264, {}, [](auto...) {}, &session),
              CompressionNoErr);
    // In turn: negative bytes, a zero, a negative and an infinite period, and 2^40 bytes in one
    // second, a finite amount that is still too large.
    for (auto bad :
         {DataRateLimit{-1, 1.0 / 60}, DataRateLimit{1000, 0}, DataRateLimit{1000, -1},
          DataRateLimit{1000, std::numeric_limits<double>::infinity()}, DataRateLimit{int64_t{1} << 40, 1}}) {
        CompressionProperties p;
        p.DataRateLimits = bad;
        EXPECT_EQ(session->SetProperties(p), CompressionParameterErr) << bad.Bytes << " in " << bad.Seconds;
    }
    CompressionProperties none;
    // Zero bytes means no limit, so a period of zero is accepted here although it is refused
    // together with 1000 bytes.
    none.DataRateLimits = DataRateLimit{0, 0};
    EXPECT_EQ(session->SetProperties(none), CompressionNoErr);
    session->Invalidate();
}

namespace {

// A repeatable hash of two numbers, so the picture is the same on each run. The constant added to
// b keeps b = 0 from dropping its term, and the overflow is well-defined unsigned wrapping.
uint32_t Mix(uint32_t a, uint32_t b) {
    uint32_t h = a * 0x9e3779b1u ^ (b + 0x7f4a7c15u) * 0x85ebca6bu;
    h ^= h >> 15;
    h *= 0xc2b2ae35u;
    return h ^ (h >> 13);
}

// What a desktop at work shows: a light page of small dark glyphs in lines, and a photograph (smooth
// colour with grain) in one corner.
PixelBufferPtr DesktopPicture(int w, int h) {
    auto p = std::make_shared<PixelBuffer>(w, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = p->Row(y);
        for (int x = 0; x < w; ++x) {
            uint8_t* px = row + x * 4;
            uint8_t r = 250, g = 250, b = 250;
            // The photograph fills the upper right: at 1920x1080, columns from 961 and rows 0 to
            // 359.
            if (x > w / 2 && y < h / 3) {
                int grain = static_cast<int>(Mix(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) % 24);
                // Grain is at most 23, so the channels peak at 40 + 179 + 23 = 242, 232 and 252;
                // none wraps, which would put hard edges into the smooth colour.
                r = static_cast<uint8_t>(40 + (x * 3 + y) % 180 + grain);
                g = static_cast<uint8_t>(60 + (x + 2 * y) % 150 + grain);
                b = static_cast<uint8_t>(30 + (x * y / 64) % 200 + grain);
            } else if (x >= 40 && x < w - 40 && y % 20 >= 4 && y % 20 < 16) {
                uint32_t glyph = Mix(static_cast<uint32_t>(y / 20), static_cast<uint32_t>(x / 8));
                // There are 64 glyph shapes. A bit survives the AND only if both hashes have it
                // set, about one time in four.
                uint32_t ink = Mix(glyph % 64, 99) & Mix(glyph % 64, 98);  // about a quarter of each glyph
                bool blankLine = Mix(static_cast<uint32_t>(y / 20), 7) % 5 == 0;
                // Glyph cells are 8 pixels wide with the last 2 left blank, and every glyph value
                // divisible by 6 is a gap. The 12 x 6 positions share 32 bits: row 9, column 2
                // gives 5 * 6 + 2 = 32, which wraps to bit 0. Without % 32 the shift could reach
                // the width of the type, which is undefined.
                if (!blankLine && glyph % 6 != 0 && x % 8 < 6 && (ink >> ((y % 20 - 4) * 6 + x % 8) % 32 & 1u))
                    r = g = b = 40;
            }
            px[0] = b;
            px[1] = g;
            px[2] = r;
            px[3] = 255;
        }
    }
    return p;
}

// The luma of an encoded key frame, decoded; empty when it does not decode.
std::vector<uint8_t> DecodeKeyFrameLuma(const SampleBuffer& sample, int w, int h) {
    std::vector<uint8_t> stream;
    for (const auto& set : sample.GetFormatDescription()->ParameterSets()) {
        stream.insert(stream.end(), {0, 0, 0, 1});
        stream.insert(stream.end(), set.begin(), set.end());
    }
    BlockBufferPtr flat;
    if (BlockBuffer::CreateContiguous(*sample.GetDataBuffer(), 0, 0, 0, &flat) != 0) return {};
    const uint8_t* data = nullptr;
    size_t length = 0, total = 0;
    flat->GetDataPointer(0, &length, &total, &data);
    for (size_t at = 0; at + 4 <= total;) {
        size_t n = (size_t(data[at]) << 24) | (size_t(data[at + 1]) << 16) | (size_t(data[at + 2]) << 8) | data[at + 3];
        at += 4;
        if (at + n > total) return {};
        stream.insert(stream.end(), {0, 0, 1});
        stream.insert(stream.end(), data + at, data + at + n);
        at += n;
    }
    // FFmpeg's bit readers may read past the end of the data, so zeroed padding has to follow it.
    // The packet size set below leaves the padding out.
    stream.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    std::vector<uint8_t> luma;
    AVCodecContext* c = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // The packet borrows the vector's memory, so `stream` must not grow or go away while the
    // packet is in use.
    packet->data = stream.data();
    packet->size = static_cast<int>(stream.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    // The null packet starts draining, so the decoder gives out its only frame instead of waiting
    // for more input.
    if (c && avcodec_open2(c, c->codec, nullptr) == 0 && avcodec_send_packet(c, packet) == 0 &&
        avcodec_send_packet(c, nullptr) == 0 && avcodec_receive_frame(c, frame) == 0 && frame->width == w &&
        frame->height == h) {
        // Copied row by row because a decoded row may be padded: linesize can be larger than w.
        for (int y = 0; y < h; ++y)
            luma.insert(luma.end(), frame->data[0] + static_cast<size_t>(y) * frame->linesize[0],
                        frame->data[0] + static_cast<size_t>(y) * frame->linesize[0] + w);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    return luma;
}

}  // namespace

// A key frame that has to fit one frame interval's bytes at a headset's usual 4 Mbit/s still shows
// the page. Split into as many slices as there are encoder threads, each slice held to its share of
// the buffer, most of the picture came out flat grey.
TEST(CompressionSession, AKeyFrameUnderATightLimitKeepsThePicture) {
    const int w = 1920, h = 1080;
    auto picture = DesktopPicture(w, h);
    // One full-size luma plane and two chroma planes of a quarter each: 3,110,400 bytes, with the
    // chroma planes starting at 2,073,600 and 2,592,000.
    std::vector<uint8_t> planes(static_cast<size_t>(w) * h * 3 / 2);
    PlanarPicture input;
    input.Planes[0] = planes.data();
    input.Planes[1] = planes.data() + static_cast<size_t>(w) * h;
    input.Planes[2] = input.Planes[1] + static_cast<size_t>(w) * h / 4;
    input.Strides[0] = w;
    input.Strides[1] = input.Strides[2] = w / 2;
    input.Width = w;
    input.Height = h;
    // Converts the source to planar form too, so that decoded luma is compared with luma and not
    // with colour pixels.
    ColourConverter::ConvertRows(picture->RawData(), picture->BytesPerRow(), w, h, input, 0);

    Collector collector;
    CompressionSessionPtr session;
    ASSERT_EQ(CompressionSession::Create(w, h, VideoCodecTypeH264, {}, collector.Callback(), &session),
              CompressionNoErr);
    CompressionProperties props;
    props.ExpectedFrameRate = 60.0;
    // 8333 bytes per frame interval, in force before the first frame and therefore for the key
    // frame.
    props.DataRateLimits = DataRateLimit{4'000'000 / 8 / 60, 1.0 / 60};
    ASSERT_EQ(session->SetProperties(props), CompressionNoErr);
    ASSERT_EQ(session->EncodeFrame(picture, SampleTime::Nanoseconds(1), SampleTime::Invalid(), nullptr, nullptr),
              CompressionNoErr);
    ASSERT_TRUE(collector.WaitFor(1));
    session->CompleteFrames();
    session->Invalidate();
    const auto& sample = collector.outputs[0].sample;
    ASSERT_TRUE(sample && sample->DataIsReady() && sample->GetFormatDescription());
    // Allows two intervals' worth, 16,666 bytes.
    EXPECT_LE(sample->GetDataBuffer()->DataLength(), 2u * 4'000'000 / 8 / 60) << "the key frame keeps to the limit";
    auto decoded = DecodeKeyFrameLuma(*sample, w, h);
    ASSERT_EQ(decoded.size(), static_cast<size_t>(w) * h);
    double squared = 0;
    for (size_t i = 0; i < decoded.size(); ++i) {
        double d = static_cast<double>(decoded[i]) - planes[i];
        squared += d * d;
    }
    // Peak signal-to-noise ratio: 255 squared over the mean squared error, in decibels. The floor
    // of 1.0 avoids dividing by zero when both pictures are identical.
    double psnr = 10 * std::log10(255.0 * 255.0 * static_cast<double>(decoded.size()) / std::max(squared, 1.0));
    // 13 dB is a root mean square error of about 57 grey levels; 15 dB is about 45 and 9 dB about
    // 90, so the threshold lies between the two outcomes.
    EXPECT_GT(psnr, 13.0) << "the fitted encoder shows about 15 dB, four slices about 9";
}
