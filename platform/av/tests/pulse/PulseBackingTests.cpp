#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <pulse/error.h>
#include <pulse/simple.h>
#include <thread>

#include <Halyard/Platform/AV/AudioQueue.h>
#include <Halyard/Platform/AV/AudioSystem.h>
#include <Halyard/Platform/AV/CaptureSession.h>

#include "../TestServices.h"

using namespace Halyard::Platform::AV;
using namespace std::chrono_literals;

namespace {
AudioObjectID Find(IAudioSystem& audio, const std::string& name, bool output) {
    std::vector<AudioDeviceInfo> devices;
    audio.GetDevices(&devices);
    for (auto& d : devices)
        if (d.Name == name && d.IsOutput == output) return d.ID;
    return 0;
}

struct Recorder : ISampleBufferDelegate {
    std::mutex mutex;
    std::vector<int16_t> samples;
    void DidOutputSampleBuffer(CaptureOutput*, const SampleBufferPtr& sample) override {
        BlockBufferPtr flat;
        BlockBuffer::CreateContiguous(*sample->GetDataBuffer(), 0, 0, 0, &flat);
        const uint8_t* p = nullptr;
        size_t len = 0, total = 0;
        flat->GetDataPointer(0, &len, &total, &p);
        std::lock_guard lock(mutex);
        auto* s = reinterpret_cast<const int16_t*>(p);
        samples.insert(samples.end(), s, s + total / 2);
    }
};
}  // namespace

TEST(PulseAudioSystem, SwitchesDefaultsToNamedDevicesAndBackAndMutes) {
    HALYARD_NEED_SERVICE("PULSE_SERVER");
    auto audio = CreatePulseAudioSystem();
    AudioObjectID out = Find(*audio, StreamingOutputDeviceName, true);
    AudioObjectID mic = Find(*audio, HeadsetMicrophoneDeviceName, false);
    AudioObjectID play = Find(*audio, MicrophonePlaybackDeviceName, true);
    ASSERT_NE(out, 0u);
    ASSERT_NE(mic, 0u);
    ASSERT_NE(Find(*audio, StreamingCaptureDeviceName, false), 0u);
    AudioObjectID before = 0;
    ASSERT_EQ(audio->GetDefaultDevice(true, &before), AudioNoErr);
    ASSERT_EQ(audio->SetDefaultDevice(true, play), AudioNoErr);
    AudioObjectID now = 0;
    audio->GetDefaultDevice(true, &now);
    EXPECT_EQ(now, play);
    ASSERT_EQ(audio->SetDefaultDevice(true, out), AudioNoErr);
    audio->GetDefaultDevice(true, &now);
    EXPECT_EQ(now, out);
    // A source is no output device, and 0 is no device at all.
    EXPECT_NE(audio->SetDefaultDevice(true, mic), AudioNoErr);
    EXPECT_NE(audio->SetDefaultDevice(true, 0), AudioNoErr);
    audio->GetDefaultDevice(true, &now);
    EXPECT_EQ(now, out);
    ASSERT_EQ(audio->SetMute(out, true), AudioNoErr);
    bool muted = false;
    audio->GetMute(out, &muted);
    EXPECT_TRUE(muted);
    audio->SetMute(out, false);
    audio->GetMute(out, &muted);
    EXPECT_FALSE(muted);
    audio->SetDefaultDevice(true, before);
}

TEST(AudioQueueAndCapture, QueuedBuffersAreHeardOnTheDeviceMonitor) {
    HALYARD_NEED_SERVICE("PULSE_SERVER");
    // Record the playback sink's monitor at its own format.
    auto session = std::make_shared<CaptureSession>();
    auto devices = CaptureDevice::AudioDevices();
    CaptureDevice monitor;
    for (auto& d : devices)
        if (d.LocalizedName == std::string(MicrophonePlaybackDeviceName) + ".monitor") monitor = d;
    ASSERT_FALSE(monitor.UniqueID.empty());
    auto input = DeviceInput::Create(monitor, nullptr);
    auto output = std::make_shared<AudioDataOutput>();
    AudioOutputSettings settings;
    settings.SampleRate = 16000;
    settings.Channels = 1;
    ASSERT_TRUE(output->SetAudioSettings(settings));
    auto queue = std::make_shared<DispatchQueue>("record-test");
    Recorder recorder;
    output->SetSampleBufferDelegate(&recorder, queue);
    session->AddInput(input);
    session->AddOutput(output);
    session->StartRunning();

    AudioStreamBasicDescription format{16000, AudioFormatLinearPCM, 12, 2, 1, 2, 1, 16, 0};
    std::atomic<int> counter{0};
    AudioQueuePtr player;
    ASSERT_EQ(AudioQueue::NewOutput(
                  format,
                  [&](void*, AudioQueue* q, AudioQueueBuffer* b) {
                      auto* s = reinterpret_cast<int16_t*>(b->AudioData.data());
                      for (int i = 0; i < 160; ++i) s[i] = static_cast<int16_t>(1000 + (counter++ % 20000));
                      b->AudioDataByteSize = 320;
                      q->EnqueueBuffer(b);
                  },
                  nullptr, &player),
              0);
    player->SetCurrentDevice(MicrophonePlaybackDeviceName);
    for (int i = 0; i < 3; ++i) {
        AudioQueueBuffer* b = nullptr;
        ASSERT_EQ(player->AllocateBuffer(320, &b), 0);
        auto* s = reinterpret_cast<int16_t*>(b->AudioData.data());
        for (int k = 0; k < 160; ++k) s[k] = static_cast<int16_t>(1000 + (counter++ % 20000));
        b->AudioDataByteSize = 320;
        player->EnqueueBuffer(b);
    }
    ASSERT_EQ(player->Start(), 0);
    // A null sink that was idle has rendered up to 2 s of silence ahead and takes nothing until
    // its clock gets there; measure the pace once buffers come back, from the next half second.
    auto waitStart = std::chrono::steady_clock::now();
    while (player->BuffersPlayed() < 10 && std::chrono::steady_clock::now() - waitStart < 5s)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(500ms);
    uint64_t before = player->BuffersPlayed();
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    uint64_t played = player->BuffersPlayed() - before;
    auto elapsed = std::chrono::steady_clock::now() - start;
    // The sound played last has reached the monitor too.
    std::this_thread::sleep_for(300ms);
    player->Stop(true);
    session->StopRunning();
    output->Dispose();
    // Real-time pace: about 100 buffers of 10 ms per second, with room for a loaded machine; the
    // server holds only a few buffers, so the queue never runs far ahead of the device.
    double seconds = std::chrono::duration<double>(elapsed).count();
    EXPECT_GT(played, static_cast<uint64_t>(seconds * 70));
    EXPECT_LT(played, static_cast<uint64_t>(seconds * 100 + 10));
    // The ramp is heard: consecutive samples rising by one.
    std::lock_guard lock(recorder.mutex);
    int rising = 0;
    for (size_t i = 1; i < recorder.samples.size(); ++i) rising += recorder.samples[i] == recorder.samples[i - 1] + 1;
    EXPECT_GT(rising, 1600);
}

// A recorder that leaves the fragment size to the server (as a plain `parec` does) asks the sink for
// no low latency: the sink then runs at whatever latency the queue's stream asks for. A stream that
// asked for a long buffer while being fed at real-time pace was starved by every long block and
// nothing of it was heard.
TEST(AudioQueueAndCapture, QueuedBuffersAreHeardWhenTheMonitorIsRecordedAtTheServersDefaultLatency) {
    HALYARD_NEED_SERVICE("PULSE_SERVER");
    pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
    std::string monitor = std::string(MicrophonePlaybackDeviceName) + ".monitor";
    int error = 0;
    pa_simple* record = pa_simple_new(nullptr, "record-test", PA_STREAM_RECORD, monitor.c_str(), "monitor", &spec,
                                      nullptr, nullptr, &error);
    ASSERT_NE(record, nullptr) << pa_strerror(error);
    std::atomic<bool> stop{false};
    std::vector<int16_t> heard;
    std::thread reader([&] {
        std::vector<int16_t> block(1600);
        while (!stop && pa_simple_read(record, block.data(), block.size() * 2, nullptr) >= 0)
            heard.insert(heard.end(), block.begin(), block.end());
    });

    AudioStreamBasicDescription format{16000, AudioFormatLinearPCM, 12, 2, 1, 2, 1, 16, 0};
    int counter = 0;  // the queue's thread only
    AudioQueuePtr player;
    auto fill = [&](AudioQueueBuffer* b) {
        auto* s = reinterpret_cast<int16_t*>(b->AudioData.data());
        for (int i = 0; i < 160; ++i) s[i] = static_cast<int16_t>(1000 + (counter++ % 20000));
        b->AudioDataByteSize = 320;
    };
    ASSERT_EQ(AudioQueue::NewOutput(
                  format,
                  [&](void*, AudioQueue* q, AudioQueueBuffer* b) {
                      fill(b);
                      q->EnqueueBuffer(b);
                  },
                  nullptr, &player),
              0);
    player->SetCurrentDevice(MicrophonePlaybackDeviceName);
    for (int i = 0; i < 3; ++i) {
        AudioQueueBuffer* b = nullptr;
        ASSERT_EQ(player->AllocateBuffer(320, &b), 0);
        fill(b);
        player->EnqueueBuffer(b);
    }
    ASSERT_EQ(player->Start(), 0);
    // Up to 2 s before an idle null sink takes anything, then long fragments on the way back.
    std::this_thread::sleep_for(5s);
    player->Stop(true);
    std::this_thread::sleep_for(2500ms);  // the last fragment of the recorder
    stop = true;
    reader.join();
    pa_simple_free(record);
    int rising = 0;
    for (size_t i = 1; i < heard.size(); ++i) rising += heard[i] == heard[i - 1] + 1;
    EXPECT_GT(rising, 16000) << "heard " << heard.size() << " samples";
}

// The queue's thread waits for the server to take each buffer, and an idle null sink takes nothing
// for up to 2 s: a stop must not wait for it, and the queue must play again after a new start.
TEST(AudioQueueAndCapture, StopReturnsPromptlyWhileTheDeviceHoldsTheWriterBackAndAStartPlaysAgain) {
    HALYARD_NEED_SERVICE("PULSE_SERVER");
    AudioStreamBasicDescription format{16000, AudioFormatLinearPCM, 12, 2, 1, 2, 1, 16, 0};
    AudioQueuePtr player;
    ASSERT_EQ(AudioQueue::NewOutput(
                  format, [](void*, AudioQueue* q, AudioQueueBuffer* b) { q->EnqueueBuffer(b); }, nullptr, &player),
              0);
    player->SetCurrentDevice(MicrophonePlaybackDeviceName);
    std::vector<AudioQueueBuffer*> buffers(3);
    for (auto& b : buffers) ASSERT_EQ(player->AllocateBuffer(320, &b), 0);
    for (int round = 0; round < 3; ++round) {
        for (auto* b : buffers) {
            b->AudioDataByteSize = 320;
            player->EnqueueBuffer(b);
        }
        ASSERT_EQ(player->Start(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50 * round));
        auto before = std::chrono::steady_clock::now();
        player->Stop(true);
        EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "round " << round;
    }
    // Started again and left to run, buffers keep coming back.
    for (auto* b : buffers) player->EnqueueBuffer(b);
    ASSERT_EQ(player->Start(), 0);
    uint64_t start = player->BuffersPlayed();
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (player->BuffersPlayed() < start + 50 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_GE(player->BuffersPlayed(), start + 50);
    player->Dispose(true);
}
