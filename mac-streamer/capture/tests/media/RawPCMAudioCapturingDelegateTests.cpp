/*
 * Feeds the delegate by hand and listens to what its timer publishes. The options name a device
 * that does not exist, so HasInput is false and sound gets in through direct calls to
 * DidOutputSampleBuffer. AudioData handlers run on the delegate's own timer thread, which is why
 * the state they share with a test body sits behind a mutex or in an atomic. The tests use real
 * time, so their limits are loose enough for a busy machine.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <Halyard/Mac/Streamer/RawPCMAudioCapturingDelegate.h>

using namespace Halyard::Mac::Streamer;
using namespace Halyard::Platform::AV;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

RawPCMAudioCapturingDelegate::Options NoDevice() {
    RawPCMAudioCapturingDelegate::Options o;
    o.DeviceName = "no such device";
    return o;
}

// The tests fill with 7 because silence is all zeros, so a single 7 in a published chunk proves
// that captured sound got through.
SampleBufferPtr Buffer(size_t bytes, uint8_t value) {
    auto s = std::make_shared<SampleBuffer>();
    s->SetDataBuffer(std::make_shared<BlockBuffer>(std::vector<uint8_t>(bytes, value)));
    return s;
}

struct Chunks {
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, std::vector<uint8_t>>> got;
    size_t Count() {
        std::lock_guard lock(mutex);
        return got.size();
    }
};

}  // namespace

TEST(RawPCMAudioCapturing, WithoutTheDeviceItStillTicksSilenceAfterTheFirstDelay) {
    auto session = std::make_shared<CaptureSession>();
    auto created = Clock::now();
    RawPCMAudioCapturingDelegate audio(session, NoDevice());
    EXPECT_FALSE(audio.HasInput());
    Chunks chunks;
    auto sub = audio.AudioData().Subscribe([&](const RawPCMAudioCapturingDelegate::CapturedAudio& c) {
        std::lock_guard lock(chunks.mutex);
        // Copies the bytes, so the comparison can wait until the timer has been stopped.
        chunks.got.emplace_back(Clock::now(), std::vector<uint8_t>(c.Data, c.Data + c.Length));
    });
    std::this_thread::sleep_for(300ms);
    audio.Dispose();
    std::lock_guard lock(chunks.mutex);
    // At one chunk per 5 ms after a 30 ms delay, 300 ms gives about 54 chunks; asking for more
    // than 10 tolerates slow scheduling. The assertion also protects the front() call below.
    ASSERT_GT(chunks.got.size(), 10u);
    EXPECT_GE(chunks.got.front().first - created, 29ms);
    for (auto& [t, bytes] : chunks.got) {
        ASSERT_EQ(bytes.size(), 960u);
        EXPECT_EQ(bytes, std::vector<uint8_t>(960, 0));
    }
}

TEST(RawPCMAudioCapturing, TheFirstSixteenBuffersAreSkippedAndAnySizeIsAccepted) {
    auto session = std::make_shared<CaptureSession>();
    RawPCMAudioCapturingDelegate audio(session, NoDevice());
    Chunks chunks;
    std::atomic<bool> sawSound{false};
    auto sub = audio.AudioData().Subscribe([&](const RawPCMAudioCapturingDelegate::CapturedAudio& c) {
        EXPECT_EQ(c.Length, 960);
        for (int i = 0; i < c.Length; ++i)
            if (c.Data[i] == 7) sawSound = true;
    });
    // Each buffer is 15360 bytes, as large as the whole ring. If even one of the 16 were not
    // skipped, it would fill the ring with 7s and the next chunks would show it.
    for (int i = 0; i < 16; ++i) audio.DidOutputSampleBuffer(nullptr, Buffer(960 * 16, 7));
    EXPECT_EQ(audio.BuffersStillToSkip(), 0);
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(sawSound);
    audio.DidOutputSampleBuffer(nullptr, nullptr);  // ignored
    // Odd sizes, one larger than the whole ring (the ring keeps the newest sound), written as a
    // capture would: the reader never reads the frame being written, so the writer keeps moving.
    const size_t sizes[] = {100, 3001, 960 * 16 + 500, 1, 960};
    auto until = Clock::now() + 10s;
    // Stops at the first audible chunk or at the deadline, so a delegate that stays silent fails
    // the expectation below instead of hanging the run.
    for (size_t i = 0; !sawSound && Clock::now() < until; ++i) {
        audio.DidOutputSampleBuffer(nullptr, Buffer(sizes[i % 5], 7));
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(sawSound);
    audio.Dispose();
}

TEST(RawPCMAudioCapturing, NothingIsPublishedAfterDisposeAlsoWhenDisposedFromAHandler) {
    auto session = std::make_shared<CaptureSession>();
    {
        RawPCMAudioCapturingDelegate audio(session, NoDevice());
        std::atomic<int> count{0};
        auto sub = audio.AudioData().Subscribe([&](const auto&) { count++; });
        std::this_thread::sleep_for(100ms);
        audio.Dispose();
        int atDispose = count;
        // Ten more ticks would fit into this wait if the timer were still running.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(count, atDispose);
        EXPECT_GT(atDispose, 0);
    }
    auto audio = std::make_shared<RawPCMAudioCapturingDelegate>(session, NoDevice());
    std::atomic<int> after{0};
    std::atomic<bool> disposed{false};
    auto sub = audio->AudioData().Subscribe([&](const auto&) {
        if (disposed) after++;
        // exchange returns the old value, so just the first call disposes. That call passed the
        // check above while the flag was still false, so a count in after means a further chunk
        // arrived.
        if (!disposed.exchange(true)) audio->Dispose();  // the timer thread stops itself
    });
    auto until = Clock::now() + 5s;
    while (!disposed && Clock::now() < until) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(disposed);
    EXPECT_EQ(after, 0);
    sub->Dispose();
    audio.reset();
}
