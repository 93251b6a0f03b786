#include <Halyard/Core/Task.h>
#include <Halyard/Core/ThreadPool.h>
#include <Halyard/Core/Threading.h>
#include <Halyard/Networking/AudioCodec.h>
#include <Halyard/Networking/VideoCodec.h>
#include <Halyard/Testing/Fakes/FakeCapture.h>

#include <cstring>

namespace Halyard::Testing::Fakes {

using Streamer::Common::Helpers::CapturedAudio;
using Streamer::Common::Helpers::CapturedFrame;

namespace {
int64_t MonotonicNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Stops a producer thread; never joins the calling thread itself.
void StopThread(std::thread& thread, std::atomic<bool>& stop) {
    // Set before the join, since the producer loop ends only when it sees this flag.
    stop = true;
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        // A subscriber may stop the capture from within the producer's own callback, where joining
        // would mean a thread waiting for itself. The handle moves to a pool task that joins once
        // the loop has ended, and the BlockingScope marks that wait for the pool. The moved-from
        // thread is no longer joinable, so a later stop returns early.
        Core::Forget(Core::Task<>::Run([t = std::make_shared<std::thread>(std::move(thread))] {
            Core::ThreadPool::BlockingScope blocking;
            t->join();
        }));
        return;
    }
    thread.join();
}
}  // namespace

FakeVideoCapture::FakeVideoCapture(Kestrel::Slim::Size2 size, int frameRate, FakeCaptureOptions options)
    : _size(size), _frameRate(frameRate), _options(options) {
    // At least 6 bytes: the 4-byte start code, the NAL header and one pattern byte. Run writes the
    // first five without checking the size.
    _buffer.resize(static_cast<size_t>(std::max(options.FrameBytes, 6)));
}

FakeVideoCapture::~FakeVideoCapture() { Stop(); }

void FakeVideoCapture::Start() {
    std::lock_guard lock(_mutex);
    // A second Start while running does nothing, and neither does a Start after Stop.
    if (_thread.joinable() || _stop) return;
    _thread = std::thread([this] { Run(); });
}

void FakeVideoCapture::Stop() {
    std::lock_guard lock(_mutex);
    StopThread(_thread, _stop);
}

void FakeVideoCapture::Run() {
    Core::SetCurrentThreadName("FakeEncoder");
    // The option wins over the session's rate, and 60 is the last resort, so the division below
    // never sees zero. With the option at 0 and a rate of 90 the period is 1000000000 / 90 =
    // 11111111 ns.
    int fps = _options.FramesPerSecond > 0 ? _options.FramesPerSecond : (_frameRate > 0 ? _frameRate : 60);
    auto period = std::chrono::nanoseconds(1000000000LL / fps);
    auto next = std::chrono::steady_clock::now();
    for (int64_t index = 0; !_stop; ++index) {
        // Annex-B: start code, a NAL header, then a pattern the receiver can check.
        _buffer[0] = 0;
        _buffer[1] = 0;
        _buffer[2] = 0;
        _buffer[3] = 1;
        // In H.264 terms 0x65 is NAL type 5, an IDR slice, and 0x41 is type 1, a non-IDR slice, so
        // only frame 0 claims to be a key frame.
        _buffer[4] = index == 0 ? 0x65 : 0x41;
        for (size_t i = 5; i < _buffer.size(); ++i) _buffer[i] = FakeFrameByte(index, i);
        _metadata = Networking::FrameMetadataV2{};
        // Taken from the steady clock just before publishing, so a receiver on the same machine
        // can subtract it from its own monotonic time to get the latency.
        _metadata.Timestamp = MonotonicNanoseconds();
        _metadata.FrameIndex = static_cast<int32_t>(index);
        _metadata.DataLength = static_cast<int32_t>(_buffer.size());
        // Hands out pointers into members that the next round overwrites; a subscriber that needs
        // the frame later has to copy it.
        _frames.OnNext(CapturedFrame{&_metadata, _buffer.data()});
        _published++;
        // Advances the planned time instead of sleeping a fixed span, so time spent in subscribers
        // does not add up as drift. After a slow round, frames follow without a pause until the
        // plan is caught up.
        next += period;
        std::this_thread::sleep_until(next);
    }
}

FakeAudioCapture::FakeAudioCapture(FakeCaptureOptions options) : _options(options) {
    // A negative size becomes 0, as the cast to size_t would otherwise turn it into a huge one;
    // chunks are then published empty.
    _buffer.resize(static_cast<size_t>(std::max(options.AudioChunkBytes, 0)));
}

FakeAudioCapture::~FakeAudioCapture() { Stop(); }

void FakeAudioCapture::Start() {
    std::lock_guard lock(_mutex);
    if (_thread.joinable() || _stop) return;
    _thread = std::thread([this] { Run(); });
}

void FakeAudioCapture::Stop() {
    std::lock_guard lock(_mutex);
    StopThread(_thread, _stop);
}

void FakeAudioCapture::Run() {
    Core::SetCurrentThreadName("FakeAudioTimer");
    auto next = std::chrono::steady_clock::now() + _options.AudioFirstDelay;
    // The first chunk waits for AudioFirstDelay. The flag is read only between sleeps, so Stop
    // waits out the one in progress.
    std::this_thread::sleep_until(next);
    for (int64_t index = 0; !_stop; ++index) {
        for (size_t i = 0; i < _buffer.size(); ++i) _buffer[i] = FakeAudioByte(index, i);
        _chunks.OnNext(CapturedAudio{_buffer.data(), static_cast<int>(_buffer.size())});
        next += _options.AudioPeriod;
        std::this_thread::sleep_until(next);
    }
}

FakeCaptureSession::FakeCaptureSession(int id, Kestrel::Slim::Size2 size, int frameRate, bool audio,
                                       FakeCaptureOptions options, CallLogPtr log)
    : _id(id), _log(std::move(log)), _video(std::make_shared<FakeVideoCapture>(size, frameRate, options)) {
    if (audio) _audio = std::make_shared<FakeAudioCapture>(options);
}

FakeCaptureSession::~FakeCaptureSession() { Dispose(); }

std::shared_ptr<Streamer::Common::Helpers::IVideoCapture> FakeCaptureSession::Video() { return _video; }
std::shared_ptr<Streamer::Common::Helpers::IAudioCapture> FakeCaptureSession::Audio() { return _audio; }

void FakeCaptureSession::StartCapture() {
    // A disposed session ignores the call and does not log it, whereas StopCapture logs each time.
    if (_disposed) return;
    _log->Add("StartCapture#" + std::to_string(_id));
    _video->Start();
    if (_audio) _audio->Start();
}

void FakeCaptureSession::StopCapture() {
    _log->Add("StopCapture#" + std::to_string(_id));
    _video->Stop();
    if (_audio) _audio->Stop();
}

void FakeCaptureSession::Dispose() {
    // The exchange lets one caller through, so an explicit Dispose followed by the destructor logs
    // a single entry.
    if (_disposed.exchange(true)) return;
    _video->Stop();
    if (_audio) _audio->Stop();
    _log->Add("Dispose#" + std::to_string(_id));
}

int64_t FakeCaptureSession::FramesPublished() const { return _video->Published(); }

Streamer::Common::Helpers::CaptureSessionPtr FakeSystemCaptureHelper::SetCaptureSession(
    const Kestrel::Slim::MonitorInfo& monitor, Streamer::Common::Helpers::VideoCodec codec,
    Streamer::Common::Helpers::AudioCodec audio, Kestrel::Slim::Size2 size, int frameRate) {
    // Logged before the checks below, so refused requests show up too. Monitor "L", codec 0, audio
    // 1, 1920x1080 at 60 gives "SetCaptureSession(L,0,1,1920x1080,60)".
    Log->Add("SetCaptureSession(" + monitor.DeviceName + "," + std::to_string(static_cast<int>(codec)) + "," +
             std::to_string(static_cast<int>(audio)) + "," + std::to_string(size.Width) + "x" +
             std::to_string(size.Height) + "," + std::to_string(frameRate) + ")");
    // Fails one request and resets itself, so a test can watch the caller recover on the next try.
    if (FailNext.exchange(false)) throw std::runtime_error("the capture could not be made");
    int c = static_cast<int>(codec);
    if (c != 0 && c != 1 && c != 2) throw std::invalid_argument("unsupported codec");
    std::lock_guard lock(_mutex);
    // Numbers start at 1 and are taken under the lock, so concurrent requests cannot share one.
    // They are the suffix in entries such as "StartCapture#1".
    auto session = std::make_shared<FakeCaptureSession>(static_cast<int>(_sessions.size()) + 1, size, frameRate,
                                                        audio == Networking::AudioCodec::PCM, Options, Log);
    _sessions.push_back(session);
    return session;
}

std::vector<std::shared_ptr<FakeCaptureSession>> FakeSystemCaptureHelper::Sessions() const {
    std::lock_guard lock(_mutex);
    return _sessions;
}

std::shared_ptr<FakeCaptureSession> FakeSystemCaptureHelper::Last() const {
    std::lock_guard lock(_mutex);
    return _sessions.empty() ? nullptr : _sessions.back();
}

}  // namespace Halyard::Testing::Fakes
