#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <Halyard/Platform/AV/NewestFrameHandoff.h>
#include <WaitUntil.h>

using namespace Halyard::Platform::AV;
using namespace std::chrono_literals;

namespace {

// An encoder far slower than the frames arrive; it notes what it was given and what was newest then.
struct SlowEncoder {
    std::mutex mutex;
    std::vector<int> encoded, dropped;
    std::atomic<int> newestOffered{-1};
    std::vector<int> newestWhenTaken;
    std::atomic<bool> inside{false};
    std::atomic<int> started{0};
    std::atomic<int> overlaps{0};

    void Encode(int frame) {
        if (inside.exchange(true)) overlaps++;
        started++;
        {
            std::lock_guard lock(mutex);
            encoded.push_back(frame);
            newestWhenTaken.push_back(newestOffered.load());
        }
        std::this_thread::sleep_for(15ms);
        inside = false;
    }
    void Drop(int frame) {
        std::lock_guard lock(mutex);
        dropped.push_back(frame);
    }
};

}  // namespace

TEST(NewestFrameHandoff, ASlowEncoderGetsOnlyTheNewestFrameAndEveryReplacedOneIsReported) {
    SlowEncoder encoder;
    NewestFrameHandoff<int> handoff(
        "test-encoder", [&](int& f) { encoder.Encode(f); }, [&](int& f) { encoder.Drop(f); });
    const int frames = 120;
    for (int i = 0; i < frames; ++i) {
        encoder.newestOffered = i;
        ASSERT_TRUE(handoff.Offer(i));
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(handoff.WaitIdle());

    std::lock_guard lock(encoder.mutex);
    ASSERT_FALSE(encoder.encoded.empty());
    EXPECT_EQ(encoder.encoded.back(), frames - 1) << "the newest frame is always encoded in the end";
    EXPECT_EQ(encoder.overlaps.load(), 0) << "one frame at a time";
    for (size_t i = 1; i < encoder.encoded.size(); ++i)
        EXPECT_LT(encoder.encoded[i - 1], encoder.encoded[i]) << "frames are encoded in order";
    // A frame taken by the encoder was the only one waiting: nothing newer had arrived, beyond the one
    // that may arrive between taking it and noting it.
    for (size_t i = 0; i < encoder.encoded.size(); ++i)
        EXPECT_LE(encoder.newestWhenTaken[i] - encoder.encoded[i], 1) << "frame " << encoder.encoded[i];
    EXPECT_LT(encoder.encoded.size(), static_cast<size_t>(frames / 3))
        << "the slow encoder must have been skipped over";
    // Every frame is accounted for exactly once: encoded, or reported as dropped (the reports are
    // bounded, the count is not).
    EXPECT_EQ(handoff.Dropped() + encoder.encoded.size(), static_cast<uint64_t>(frames));
    EXPECT_LE(encoder.dropped.size(), handoff.Dropped());
    std::vector<int> all = encoder.encoded;
    all.insert(all.end(), encoder.dropped.begin(), encoder.dropped.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a frame both encoded and dropped";
}

TEST(NewestFrameHandoff, NothingIsEncodedAfterDisposeAndOffersAreRefused) {
    SlowEncoder encoder;
    auto handoff = std::make_unique<NewestFrameHandoff<int>>(
        "test-encoder", [&](int& f) { encoder.Encode(f); }, [&](int& f) { encoder.Drop(f); });
    handoff->Offer(1);
    ASSERT_TRUE(Halyard::Testing::WaitUntil([&] { return encoder.started.load() == 1; }, 10s))
        << "the encoder never started";
    handoff->Offer(2);  // waits behind frame 1
    handoff->Dispose();
    size_t encodedAtDispose;
    {
        std::lock_guard lock(encoder.mutex);
        encodedAtDispose = encoder.encoded.size();
    }
    EXPECT_FALSE(encoder.inside) << "Dispose returns after the frame being encoded";
    EXPECT_FALSE(handoff->Offer(3));
    EXPECT_FALSE(handoff->WaitIdle());
    std::this_thread::sleep_for(40ms);
    std::lock_guard lock(encoder.mutex);
    EXPECT_EQ(encoder.encoded.size(), encodedAtDispose);
    EXPECT_EQ(std::count(encoder.encoded.begin(), encoder.encoded.end(), 2), 0) << "the waiting frame is discarded";
    EXPECT_EQ(std::count(encoder.encoded.begin(), encoder.encoded.end(), 3), 0);
}

TEST(NewestFrameHandoff, DisposingFromInsideTheEncoderDoesNotHang) {
    std::unique_ptr<NewestFrameHandoff<int>> handoff;
    std::atomic<int> encoded{0};
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    handoff = std::make_unique<NewestFrameHandoff<int>>(
        "test-encoder",
        [&](int&) {
            encoded++;
            handoff->Dispose();
            std::lock_guard lock(m);
            done = true;
            cv.notify_all();
        },
        nullptr);
    handoff->Offer(1);
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return done; }));
    lock.unlock();
    EXPECT_FALSE(handoff->Offer(2));
    handoff.reset();  // the pool finishes the join
    EXPECT_EQ(encoded.load(), 1);
}
