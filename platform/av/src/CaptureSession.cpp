/*
 * Captures the screen and an audio source on one thread each and hands the samples to delegates on
 * their dispatch queues. StartRunning pairs the first screen input with the first video output and
 * the first device input with the first audio output, then starts GrabLoop and RecordLoop for the
 * pairs it finds. The loops own what they use through shared pointers and watch a shared run flag,
 * which StopRunning clears before joining them. Samples reach the delegate through
 * CaptureOutput::Deliver, which can drop a frame when the delegate lags; video uses that, audio
 * does not.
 */
#include <Halyard/Platform/AV/CaptureSession.h>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include <Halyard/Core/ThreadPool.h>
#include <Halyard/Core/Threading.h>
#include <Halyard/Platform/AV/CompressionSession.h>
#include <Halyard/Platform/AV/RealTimeCodecs.h>
#include <spdlog/spdlog.h>

#include "PulseConnection.h"

namespace Halyard::Platform::AV {

// ---- outputs

CaptureOutput::~CaptureOutput() { SetSampleBufferDelegate(nullptr, nullptr); }

// Swaps in a fresh Target, so samples queued for the old delegate never reach the new one and its
// pending count starts at zero. Passing null for either argument leaves no target, and Deliver
// then discards samples. It waits for a running callback of the old delegate, so it must not be
// called from inside that callback.
void CaptureOutput::SetSampleBufferDelegate(ISampleBufferDelegate* delegate, std::shared_ptr<DispatchQueue> queue) {
    std::shared_ptr<Target> old;
    {
        std::lock_guard lock(_mutex);
        old = std::move(_target);
        if (delegate && queue) {
            _target = std::make_shared<Target>();
            _target->delegate = delegate;
        }
        _queue = std::move(queue);
    }
    if (old) {
        // No new delivery starts from here on; then wait for one that is running to finish.
        old->delegate = nullptr;
        std::lock_guard lock(old->mutex);
    }
}

// Queues the sample for the current delegate. The block holds the Target itself, so it can still
// run after a delegate change; it then finds a null delegate and does not touch the output pointer
// it captured.
void CaptureOutput::Deliver(const SampleBufferPtr& sample, bool dropIfBusy) {
    std::shared_ptr<Target> target;
    std::shared_ptr<DispatchQueue> queue;
    {
        std::lock_guard lock(_mutex);
        target = _target;
        queue = _queue;
        if (!target || !queue) return;
        // Pending counts blocks that have not yet begun their callback. With one frame in the
        // callback and none waiting, the next is queued; with one already waiting, a further one
        // is dropped and counted.
        if (dropIfBusy && target->pending.load() > 0) {
            _dropped++;
            return;
        }
    }
    target->pending++;
    queue->Async([this, target, sample] {
        // Held through the callback: this is the lock SetSampleBufferDelegate takes to wait for a
        // delivery to end.
        std::lock_guard lock(target->mutex);
        target->pending--;
        if (auto* delegate = target->delegate.load()) delegate->DidOutputSampleBuffer(this, sample);
    });
}

uint64_t CaptureOutput::Dropped() const {
    std::lock_guard lock(const_cast<std::mutex&>(_mutex));
    return _dropped;
}

bool VideoDataOutput::SetPixelFormat(uint32_t format) {
    if (format != PixelFormat32BGRA) return false;
    _pixelFormat = format;
    return true;
}

std::vector<uint32_t> VideoDataOutput::AvailableVideoCodecTypes() const { return RealTimeCodecs::List(); }

// Accepts only what RecordLoop can ask PulseAudio for: interleaved 16-bit little-endian integers
// in one or two channels. A refusal leaves the earlier settings in place.
bool AudioDataOutput::SetAudioSettings(const AudioOutputSettings& s) {
    if (s.FormatID != 0x6C70636D || s.IsFloat || s.BitDepth != 16 || s.IsBigEndian || s.IsNonInterleaved ||
        (s.Channels != 1 && s.Channels != 2) || !(s.SampleRate >= 8000 && s.SampleRate <= 192000))
        return false;
    _settings = s;
    return true;
}

// ---- inputs

std::vector<CaptureDevice> CaptureDevice::AudioDevices() {
    std::vector<CaptureDevice> devices;
    try {
        detail::PulseConnection pulse("halyard-capture-devices");
        struct State {
            detail::PulseConnection* pulse;
            std::vector<CaptureDevice>* devices;
        } state{&pulse, &devices};
        // The callback runs once per source, then once more with eol set and no source info, so
        // eol is tested before the info is read. It writes through pointers to locals of this
        // function.
        pulse.Run([&] {
            return pa_context_get_source_info_list(
                pulse.Context(),
                [](pa_context*, const pa_source_info* i, int eol, void* p) {
                    auto* s = static_cast<State*>(p);
                    if (eol) return s->pulse->Signal();
                    std::string name = i->name ? i->name : "";
                    s->devices->push_back({name, name, i->description ? i->description : ""});
                },
                &state);
        });
    } catch (const std::exception& e) {
        spdlog::warn("audio capture devices unavailable: {}", e.what());
    }
    // After a failure this holds whatever was gathered before it, possibly nothing; callers get no
    // exception from the PulseAudio query.
    return devices;
}

// Checks only that the ID is not empty. An ID PulseAudio does not know passes here and shows up as
// a logged open error in RecordLoop.
std::shared_ptr<DeviceInput> DeviceInput::Create(const CaptureDevice& device, std::string* error) {
    if (device.UniqueID.empty()) {
        if (error) *error = "no such capture device";
        return nullptr;
    }
    return std::shared_ptr<DeviceInput>(new DeviceInput(device));
}

// ---- session

CaptureSession::CaptureSession() = default;
CaptureSession::~CaptureSession() { Dispose(); }

void CaptureSession::SetSessionPreset(std::string preset) {
    std::lock_guard lock(_mutex);
    _preset = std::move(preset);
}

std::string CaptureSession::SessionPreset() const {
    std::lock_guard lock(_mutex);
    return _preset;
}

bool CaptureSession::CanAddInput(const CaptureInputPtr& input) const {
    std::lock_guard lock(_mutex);
    return input && std::find(_inputs.begin(), _inputs.end(), input) == _inputs.end();
}

// Ignores null and duplicates silently. The test from CanAddInput is repeated because the lock is
// released between the two calls. An input added while running is not used until the next start.
void CaptureSession::AddInput(CaptureInputPtr input) {
    std::lock_guard lock(_mutex);
    if (input && std::find(_inputs.begin(), _inputs.end(), input) == _inputs.end()) _inputs.push_back(std::move(input));
}

// A running loop keeps its own reference, so removal does not stop capture from this input;
// StopRunning does.
void CaptureSession::RemoveInput(const CaptureInputPtr& input) {
    std::lock_guard lock(_mutex);
    std::erase(_inputs, input);
}

bool CaptureSession::CanAddOutput(const std::shared_ptr<CaptureOutput>& output) const {
    std::lock_guard lock(_mutex);
    return output && std::find(_outputs.begin(), _outputs.end(), output) == _outputs.end();
}

void CaptureSession::AddOutput(std::shared_ptr<CaptureOutput> output) {
    std::lock_guard lock(_mutex);
    if (output && std::find(_outputs.begin(), _outputs.end(), output) == _outputs.end())
        _outputs.push_back(std::move(output));
}

void CaptureSession::RemoveOutput(const std::shared_ptr<CaptureOutput>& output) {
    std::lock_guard lock(_mutex);
    std::erase(_outputs, output);
}

void CaptureSession::StartRunning() {
    std::lock_guard lock(_mutex);
    if (_run) return;
    // A new Run for each start: a thread still winding down from an earlier run keeps its own
    // cleared flag and cannot be revived by this one.
    auto run = _run = std::make_shared<Run>();
    auto counters = _counters;
    std::shared_ptr<ScreenInput> screen;
    std::shared_ptr<DeviceInput> device;
    std::shared_ptr<VideoDataOutput> video;
    std::shared_ptr<AudioDataOutput> audio;
    for (auto& i : _inputs) {
        if (!screen) screen = std::dynamic_pointer_cast<ScreenInput>(i);
        if (!device) device = std::dynamic_pointer_cast<DeviceInput>(i);
    }
    for (auto& o : _outputs) {
        if (!video) video = std::dynamic_pointer_cast<VideoDataOutput>(o);
        if (!audio) audio = std::dynamic_pointer_cast<AudioDataOutput>(o);
    }
    if (screen && video)
        _threads.emplace_back([run, counters, screen, video] { GrabLoop(run, counters, screen, video); });
    if (device && audio) _threads.emplace_back([run, device, audio] { RecordLoop(run, device, audio); });
}

void CaptureSession::StopRunning() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(_mutex);
        if (_run) _run->running = false;
        _run.reset();
        // The threads are taken out under the lock but joined after it is released, so a long join
        // does not block other callers of the session.
        threads.swap(_threads);
    }
    for (auto& t : threads) {
        // A thread cannot join itself, so in that case the join is passed to the thread pool; the
        // thread ends once its loop sees the cleared flag.
        if (t.get_id() == std::this_thread::get_id()) {
            auto holder = std::make_shared<std::thread>(std::move(t));
            Halyard::Core::ThreadPool::Post([holder] { holder->join(); });
        } else {
            t.join();
        }
    }
}

// True from StartRunning until StopRunning, even if no pair was found or a loop has ended on an
// error.
bool CaptureSession::IsRunning() const {
    std::lock_guard lock(_mutex);
    return _run != nullptr;
}

void CaptureSession::Dispose() {
    // Must come before the lock, because StopRunning takes the same non-recursive mutex.
    StopRunning();
    std::lock_guard lock(_mutex);
    _inputs.clear();
    _outputs.clear();
}

void CaptureSession::GrabLoop(std::shared_ptr<Run> run, std::shared_ptr<Counters> counters,
                              std::shared_ptr<ScreenInput> input, std::shared_ptr<VideoDataOutput> output) {
    Halyard::Core::SetCurrentThreadName("screen-grab");
    std::shared_ptr<IScreenSource> source;
    std::shared_ptr<IDisplaySystem> displays;
    try {
        source = IScreenSource::Create();
        displays = IDisplaySystem::Default();
    } catch (const std::exception& e) {
        spdlog::error("screen capture cannot start: {}", e.what());
        return;
    }
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    std::vector<uint8_t> previous;
    while (run->running) {
        // Read again on each pass, so a changed frame rate takes effect without a restart. A
        // duration of 1/30 gives 33333333 ns, 1/5000 is raised to 1 ms, and an invalid one falls
        // back to 16666667 ns.
        SampleTime d = input->MinFrameDuration();
        auto interval =
            std::chrono::nanoseconds(d.Valid && d.Timescale > 0 && d.Value > 0
                                         ? std::clamp<int64_t>(d.Value * 1000000000 / d.Timescale, 1000000, 1000000000)
                                         : 16666667);
        auto now = Clock::now();
        if (next > now) {
            // Sleep in short steps so that StopRunning is quick.
            auto wait = std::min<Clock::duration>(next - now, std::chrono::milliseconds(20));
            std::this_thread::sleep_for(wait);
            continue;
        }
        // Advancing from the planned time rather than from now keeps small delays from adding up.
        // At a 16 ms interval, waking 5 ms late still leaves the next frame 11 ms away; waking 50
        // ms late restarts the schedule from now. It is done before the capture, so a failing
        // frame also waits for its next turn.
        next += interval;
        if (next < now) next = now + interval;  // fell behind: skip, never burst
        try {
            DisplayRect bounds = displays->Bounds(input->Display());
            int64_t stamp = MonotonicNanoseconds();
            auto picture = source->Capture(bounds, input->CapturesCursor());
            if (!picture) continue;
            if (input->RemovesDuplicateFrames()) {
                // Comparing needs the whole picture, so this waits for the last row. Without
                // duplicate removal the picture is passed on at once, possibly while its rows are
                // still being written.
                if (!picture->WaitForRows(picture->Height())) continue;
                // The first picture always differs, since previous is still empty; so does one
                // whose size has changed.
                if (previous.size() == picture->Size() &&
                    std::memcmp(previous.data(), picture->Data(), previous.size()) == 0)
                    continue;
                previous.assign(picture->Data(), picture->Data() + picture->Size());
            }
            auto sample = std::make_shared<SampleBuffer>();
            sample->SetImageBuffer(std::move(picture));
            sample->SetPresentationTimeStamp(SampleTime::Nanoseconds(stamp));
            sample->StageTimes().CaptureStart = stamp;
            sample->StageTimes().CaptureEnd = MonotonicNanoseconds();
            counters->framesGrabbed++;
            output->Deliver(sample, true);
        } catch (const std::exception& e) {
            spdlog::error("screen capture frame failed: {}", e.what());
        }
    }
}

void CaptureSession::RecordLoop(std::shared_ptr<Run> run, std::shared_ptr<DeviceInput> input,
                                std::shared_ptr<AudioDataOutput> output) {
    Halyard::Core::SetCurrentThreadName("audio-record");
    // Read once, so new settings apply from the next start.
    auto settings = output->AudioSettings();
    pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(settings.SampleRate),
                        static_cast<uint8_t>(settings.Channels)};
    // Whole sample frames of two bytes per channel: 48000 Hz stereo gives 480 * 2 * 2 = 1920
    // bytes. The division is cut to an integer first, so 11025 Hz stereo gives 110 frames, 440
    // bytes, and never a split frame.
    size_t bytesPer10ms = static_cast<size_t>(settings.SampleRate / 100) * 2 * settings.Channels;
    // The value -1 leaves a field to the server's default. Only the last one, the fragment size
    // for recording, is set, so that data arrives in 10 ms pieces.
    pa_buffer_attr attr{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                        static_cast<uint32_t>(-1), static_cast<uint32_t>(bytesPer10ms)};
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "halyard", PA_STREAM_RECORD, input->Device().UniqueID.c_str(),
                                      "system audio", &spec, nullptr, &attr, &error);
    if (!stream) {
        spdlog::error("audio capture cannot open {}: {}", input->Device().UniqueID, pa_strerror(error));
        return;
    }
    std::vector<uint8_t> buffer(bytesPer10ms);
    while (run->running) {
        // Blocks until the buffer is full, so the run flag is looked at once per block. An error
        // ends the recording for this run.
        if (pa_simple_read(stream, buffer.data(), buffer.size(), &error) < 0) {
            spdlog::error("audio capture failed: {}", pa_strerror(error));
            break;
        }
        auto sample = std::make_shared<SampleBuffer>();
        sample->SetDataBuffer(std::make_shared<BlockBuffer>(buffer));
        sample->SetPresentationTimeStamp(SampleTime::Nanoseconds(MonotonicNanoseconds()));
        // Audio is queued even when the delegate is behind, as a missing block would be heard as a
        // gap.
        output->Deliver(sample, false);
    }
    pa_simple_free(stream);
}

}  // namespace Halyard::Platform::AV
