#include <gtest/gtest.h>

#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <Halyard/Mac/Streamer/MacMicrophoneHelper.h>
#include <Halyard/Mac/Streamer/RawPCMAudioCapturingDelegate.h>
#include <Halyard/Platform/AV/CaptureSession.h>

#include <WaitUntil.h>

#include "TestServices.h"

using namespace Halyard::Mac::Streamer;
using namespace Halyard::Platform::AV;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Halyard::Testing::WaitUntil;

namespace {

// Plays a ramp (left and right channel the same) into a sink at real-time pace.
class RampPlayer {
public:
    RampPlayer(const char* sink, uint32_t rate, uint8_t channels) : _channels(channels) {
        pa_sample_spec spec{PA_SAMPLE_S16LE, rate, channels};
        // Bytes in 10 ms: at 48000 Hz with two channels, 480 frames * 2 bytes * 2 channels = 1920.
        uint32_t tenMs = rate / 100 * 2 * channels;
        // The fields are maxlength, tlength, prebuf, minreq and fragsize; -1 leaves a value to the
        // server. The server thus aims for 40 ms of queued sound and starts playing once 10 ms are
        // there. fragsize matters for recording streams alone.
        pa_buffer_attr attr{uint32_t(-1), tenMs * 4, tenMs, tenMs, uint32_t(-1)};
        _stream = pa_simple_new(nullptr, "ramp", PA_STREAM_PLAYBACK, sink, "ramp", &spec, nullptr, &attr, nullptr);
        _samplesPer10ms = rate / 100;
        // Started last, because Run reads the stream and the block size set above.
        _thread = std::thread([this] { Run(); });
    }
    // The thread must be joined before the stream is freed, since Run may still be inside
    // pa_simple_write. If the stream could not be opened, Run returns at once and the join does
    // not block.
    ~RampPlayer() {
        _stop = true;
        _thread.join();
        if (_stream) pa_simple_free(_stream);
    }
    bool Ok() const { return _stream != nullptr; }

private:
    void Run() {
        std::vector<int16_t> block(_samplesPer10ms * _channels);
        auto next = Clock::now();
        while (!_stop && _stream) {
            for (size_t i = 0; i < _samplesPer10ms; ++i) {
                // Values run from 1000 to 20999: they fit in 16 bits and are never zero, so they
                // can't be mistaken for silence. The ramp starts over after 20000 frames, about
                // 0.42 s at 48 kHz.
                auto v = static_cast<int16_t>(1000 + (_counter++ % 20000));
                for (int c = 0; c < _channels; ++c) block[i * _channels + c] = v;
            }
            pa_simple_write(_stream, block.data(), block.size() * 2, nullptr);
            // The deadline moves by a fixed step, not from the current time, so a late wake-up is
            // made up for in the next rounds and the pace does not drift.
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    }
    pa_simple* _stream = nullptr;
    uint8_t _channels;
    size_t _samplesPer10ms;
    uint32_t _counter = 0;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// Longest run of consecutive samples (left channel) rising by one.
size_t LongestRamp(const std::vector<int16_t>& s, int stride) {
    // run counts steps, not samples: 5, 6, 7 gives 2. The jump from 20999 back to 1000 resets it,
    // so an unbroken ramp reaches at most 19999. With interleaved stereo, a stride of 2 compares
    // left samples with left samples.
    size_t best = 0, run = 0;
    for (size_t i = stride; i < s.size(); i += stride) {
        run = s[i] == s[i - stride] + 1 ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

// Records the microphone playback sink's monitor, 16 kHz mono.
class PlaybackMonitor : public ISampleBufferDelegate {
public:
    PlaybackMonitor() {
        CaptureDevice monitor;
        for (auto& d : CaptureDevice::AudioDevices())
            if (d.LocalizedName == std::string(MicrophonePlaybackDeviceName) + ".monitor") monitor = d;
        if (monitor.UniqueID.empty()) return;
        AudioOutputSettings settings;
        settings.SampleRate = 16000;
        settings.Channels = 1;
        _output->SetAudioSettings(settings);
        _output->SetSampleBufferDelegate(this, _queue);
        _session->AddInput(DeviceInput::Create(monitor, nullptr));
        _session->AddOutput(_output);
        _session->StartRunning();
        _running = true;
    }
    ~PlaybackMonitor() override { Stop(); }
    bool Ok() const { return _running; }
    void Stop() {
        if (!_running) return;
        _running = false;
        _session->StopRunning();
        _output->Dispose();
    }
    void DidOutputSampleBuffer(CaptureOutput*, const SampleBufferPtr& s) override {
        BlockBufferPtr flat;
        BlockBuffer::CreateContiguous(*s->GetDataBuffer(), 0, 0, 0, &flat);
        const uint8_t* p = nullptr;
        size_t len = 0, total = 0;
        flat->GetDataPointer(0, &len, &total, &p);
        std::lock_guard lock(mutex);
        samples.insert(samples.end(), reinterpret_cast<const int16_t*>(p),
                       reinterpret_cast<const int16_t*>(p) + total / 2);
    }
    size_t Count() {
        std::lock_guard lock(mutex);
        return samples.size();
    }

    std::mutex mutex;
    std::vector<int16_t> samples;

private:
    std::shared_ptr<CaptureSession> _session = std::make_shared<CaptureSession>();
    std::shared_ptr<AudioDataOutput> _output = std::make_shared<AudioDataOutput>();
    std::shared_ptr<DispatchQueue> _queue = std::make_shared<DispatchQueue>("mic-record");
    bool _running = false;
};

}  // namespace

TEST(SystemAudioOnPulse, SilenceFirstThenTheRampIn960ByteChunksEvery5msAndNothingAfterDispose) {
    HALYARD_NEED_SERVICE("PULSE_SERVER");
    auto session = std::make_shared<CaptureSession>();
    auto audio = std::make_shared<RawPCMAudioCapturingDelegate>(session);
    ASSERT_TRUE(audio->HasInput());
    std::mutex mutex;
    std::vector<Clock::time_point> times;
    std::vector<int16_t> samples;
    std::atomic<bool> disposed{false};
    std::atomic<int> afterDispose{0};
    // Not atomic: the handler changes it while holding the mutex, and the test reads it under the
    // same mutex.
    bool silentBeforeStart = true;
    std::atomic<bool> started{false};
    auto created = Clock::now();
    auto sub = audio->AudioData().Subscribe([&](const RawPCMAudioCapturingDelegate::CapturedAudio& chunk) {
        if (disposed) afterDispose++;
        std::lock_guard lock(mutex);
        EXPECT_EQ(chunk.Length, 960);
        times.push_back(Clock::now());
        if (!started)
            for (int i = 0; i < chunk.Length; ++i) silentBeforeStart &= chunk.Data[i] == 0;
        auto* s = reinterpret_cast<const int16_t*>(chunk.Data);
        // A chunk holds 480 samples, which is 240 stereo frames or 5 ms at 48 kHz.
        if (started) samples.insert(samples.end(), s, s + chunk.Length / 2);
    });
    std::this_thread::sleep_for(300ms);
    {
        std::lock_guard lock(mutex);
        ASSERT_FALSE(times.empty());
        EXPECT_GE(times.front() - created, 25ms);  // first tick after 30 ms
    }
    RampPlayer player(StreamingOutputDeviceName, 48000, 2);
    ASSERT_TRUE(player.Ok());
    // Set before the session runs, so no chunk with captured sound is held against the silent
    // phase.
    started = true;
    session->StartRunning();
    // A null sink starts with one long block; the ramp comes through after it.
    std::this_thread::sleep_for(4s);
    audio->Dispose();
    // Set after Dispose has returned, so a chunk delivered while Dispose was still at work is not
    // counted as late.
    disposed = true;
    std::this_thread::sleep_for(100ms);
    session->StopRunning();
    EXPECT_EQ(afterDispose, 0);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(silentBeforeStart);
    // About one chunk per 5 ms over the whole run (the timer does not drift).
    double seconds = std::chrono::duration<double>(times.back() - times.front()).count();
    // n chunks span n - 1 intervals: 861 chunks over 4.3 s are 860 / 4.3 = 200 per second, the
    // nominal rate for 5 ms.
    double perSecond = (times.size() - 1) / seconds;
    EXPECT_GT(perSecond, 150);
    EXPECT_LT(perSecond, 210);
    // The ramp arrives continuous over at least a quarter second (12000 sample frames).
    EXPECT_GT(LongestRamp(samples, 2), 12000u);
}

TEST(MicrophonePlaybackOnPulse, BlocksAreHeardOnThePlaybackMonitorAndStarvationIsSilence) {
    HALYARD_NEED_SERVICE("PULSE_SERVER");
    PlaybackMonitor recorder;
    ASSERT_TRUE(recorder.Ok());

    MacMicrophoneHelper mic;
    mic.StartStream();
    EXPECT_TRUE(mic.IsPlaying());
    std::this_thread::sleep_for(2500ms);  // starved: silence only
    size_t silentUntil;
    {
        std::lock_guard lock(recorder.mutex);
        silentUntil = recorder.samples.size();
        for (auto v : recorder.samples) ASSERT_EQ(v, 0);
    }
    // 320-byte blocks (160 samples) at real-time pace, as the microphone thread hands them on.
    uint16_t counter = 0;
    auto next = Clock::now();
    std::vector<int16_t> block(160);
    for (int i = 0; i < 300; ++i) {
        for (auto& v : block) v = static_cast<int16_t>(1000 + (counter++ % 20000));
        mic.StreamData(reinterpret_cast<const uint8_t*>(block.data()), 320);
        next += 10ms;
        std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(2500ms);
    mic.StopStream();
    EXPECT_FALSE(mic.IsPlaying());
    recorder.Stop();
    std::lock_guard lock(recorder.mutex);
    std::vector<int16_t> heard(recorder.samples.begin() + static_cast<long>(silentUntil), recorder.samples.end());
    EXPECT_GT(LongestRamp(heard, 1), 1600u);  // at least a tenth of a second unbroken
    EXPECT_EQ(mic.Restarts(), 0u);
}

TEST(MicrophonePlaybackOnPulse, TheRestartRuleFiresOnceWhenTheWriterRunsFarAhead) {
    HALYARD_NEED_SERVICE("PULSE_SERVER");
    MacMicrophoneHelper mic;
    std::vector<uint8_t> block(320, 0);
    std::atomic<int> raised{0};
    // Runs after the helper's own handler, so right after the restart and the reset.
    int writesAfterReset = -1, readsAfterReset = -1;
    auto sub = mic.AudioQueueResetEvent().Subscribe([&](MacMicrophoneHelper* sender) {
        raised++;
        EXPECT_EQ(sender, &mic);
        writesAfterReset = mic.FrameWriteCount();
        readsAfterReset = mic.FrameReadCount();
    });
    for (int i = 0; i < 1001; ++i) mic.StreamData(block.data(), 320);
    EXPECT_EQ(mic.Restarts(), 0u);
    EXPECT_FALSE(mic.IsPlaying());
    EXPECT_EQ(mic.FrameWriteCount(), 1001);
    EXPECT_EQ(mic.FrameReadCount(), 0);
    mic.StreamData(block.data(), 320);  // 1001 ahead: this one restarts the queue
    EXPECT_EQ(mic.Restarts(), 1u);
    EXPECT_EQ(raised, 1);
    EXPECT_TRUE(mic.IsPlaying());  // the restart starts a queue even though nobody asked
    EXPECT_EQ(writesAfterReset, 0);
    // The fresh queue plays on its own thread and may already have taken frames of the ring again,
    // but never more than the ring holds.
    EXPECT_GE(readsAfterReset, 0);
    EXPECT_LT(readsAfterReset, MacMicrophoneHelper::RingFrames);
    EXPECT_EQ(mic.FrameWriteCount(), 1);  // the block that triggered the restart, written after it
    for (int i = 0; i < 50; ++i) mic.StreamData(block.data(), 320);
    EXPECT_EQ(mic.Restarts(), 1u);
    EXPECT_EQ(mic.FrameWriteCount(), 51);
    // A block longer than the ring is one write.
    std::vector<uint8_t> big(9000, 1);
    mic.StreamData(big.data(), static_cast<int>(big.size()));
    EXPECT_EQ(mic.FrameWriteCount(), 52);
    mic.Dispose();
    EXPECT_FALSE(mic.IsPlaying());
    mic.StreamData(block.data(), 320);  // harmless after Dispose
}

// A block longer than the ring keeps its newest ring-less-one-frame bytes: what plays is the end of
// the block, once, and nothing of its start, also when the reader was waiting right behind the writer.
TEST(MicrophonePlaybackOnPulse, ABlockLongerThanTheRingPlaysItsNewestPartOnce) {
    HALYARD_NEED_SERVICE("PULSE_SERVER");
    PlaybackMonitor recorder;
    ASSERT_TRUE(recorder.Ok());
    MacMicrophoneHelper mic;
    mic.StartStream();
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count() > 1600; }, 10s)) << "the queue plays silence first";
    // One short block first: once it is heard, the reader waits right behind the writer.
    std::vector<int16_t> lead(MacMicrophoneHelper::BufferBytes / 2, 5);
    mic.StreamData(reinterpret_cast<const uint8_t*>(lead.data()), MacMicrophoneHelper::BufferBytes);
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::lock_guard lock(recorder.mutex);
            return std::find(recorder.samples.begin(), recorder.samples.end(), int16_t(5)) != recorder.samples.end();
        },
        10s));

    constexpr int ringBytes = MacMicrophoneHelper::BufferBytes * MacMicrophoneHelper::RingFrames;
    constexpr int oldSamples = 1940;  // 3880 bytes that do not fit
    std::vector<int16_t> block(oldSamples + ringBytes / 2, 7);
    for (int i = 0; i < ringBytes / 2; ++i) block[oldSamples + i] = static_cast<int16_t>(2000 + i);
    const size_t before = recorder.Count();
    mic.StreamData(reinterpret_cast<const uint8_t*>(block.data()), static_cast<int>(block.size() * 2));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count() > before + 16000; }, 10s));
    mic.StopStream();
    recorder.Stop();

    std::lock_guard lock(recorder.mutex);
    std::vector<int16_t> heard(recorder.samples.begin() + static_cast<long>(before), recorder.samples.end());
    EXPECT_EQ(std::count(heard.begin(), heard.end(), int16_t(7)), 0) << "the start of the block was played";
    EXPECT_GT(LongestRamp(heard, 1), 1600u) << "the end of the block was not played";
    EXPECT_EQ(std::count(heard.begin(), heard.end(), int16_t(2000 + ringBytes / 2 - 1)), 1)
        << "the last sample of the block was not played exactly once";
    EXPECT_EQ(mic.Restarts(), 0u);
}
