// The media records first: they name ::Kestrel::VR unqualified, which the shared records' Halyard::Kestrel
// namespace would hide (name lookup of Kestrel).
#include <Halyard/Core/Reactive/CombineLatest.h>
#include <Halyard/Core/Reactive/ObserveProperty.h>
#include <Halyard/Core/TimerQueue.h>
#include <Halyard/Mobile/Shared/FrameData.h>
#include <Halyard/Mobile/Shared/SharedMobileSettings.h>
#include <Halyard/Mobile/Shared/SharedStreamerSettings.h>
#include <Halyard/Mobile/Shared/SharedUserSettings.h>
#include <Halyard/Networking/AudioCodec.h>
#include <Halyard/Networking/FrameMetadata.h>
#include <Halyard/Networking/FrameMetadataV2.h>
#include <Halyard/Networking/NetAudioClient.h>
#include <Halyard/Networking/NetDataClient.h>
#include <Halyard/Networking/NetVideoClient.h>
#include <Halyard/Networking/VideoCodec.h>
#include <Halyard/Networking/VideoFormat.h>
#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Extensions/ObservableExtensions.h>
#include <Halyard/Streamer/Common/Managers/ConnectionManager.h>
#include <Halyard/Streamer/Common/Managers/KeyboardInputManager.h>
#include <Halyard/Streamer/Common/Managers/MouseInputManager.h>
#include <Halyard/Streamer/Common/Managers/StreamerManager.h>
#include <Halyard/Streamer/Common/Managers/TouchInputManager.h>
#include <Halyard/Streamer/Common/Settings/DynamicSettings.h>
#include <Halyard/Streamer/Common/Settings/StreamerSettings.h>
#include <Halyard/Streamer/Common/Size2Extensions.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <span>

#include "WorkerThread.h"

namespace Halyard::Streamer::Common::Managers {

using namespace Networking;
using Core::CompositeDisposable;
using Extensions::ObservableExtensions;
using Helpers::CaptureSessionPtr;
using Helpers::MonitorInfoPtr;
using Mobile::Shared::SharedMobileSettings;
using Mobile::Shared::SharedStreamerSettings;
using Mobile::Shared::SharedUserSettings;
using Settings::DynamicSettings;
using Settings::StreamerSettings;
namespace Rx = Core::Reactive;

namespace {

// State shared by the setting handlers, the capture callbacks and the two worker threads. When
// both mutexes are needed, microphoneMutex is taken first and mutex inside it, as
// RestartMicrophoneStream does; taking them the other way round could deadlock.
struct State {
    std::mutex mutex;  // guards the pointers below; never held while calling out
    // Orders the session's starts and stops of the microphone playback, so that a return to the
    // desktop cannot start it again after a disconnection stopped it.
    std::mutex microphoneMutex;
    StreamerManagerOptions options;
    bool initialized = false;
    Core::SerialDisposable displayTimer;
    CaptureSessionPtr captureSession;
    // The capture and the input have separate composites because leaving the desktop ends the
    // capture while the input and microphone threads run on. A null pointer means there is nothing
    // to dispose.
    std::shared_ptr<CompositeDisposable> captureSubscriptions;
    std::shared_ptr<CompositeDisposable> inputSubscriptions;
    std::shared_ptr<detail::WorkerThread> inputThread;
    std::shared_ptr<detail::WorkerThread> microphoneThread;
    // Filled and read by the input loop without the mutex, which is why InitializeInput waits for
    // the previous loop before it starts another.
    Mobile::Shared::FrameData frameData{};
    std::unique_ptr<KeyboardInputManager> keyboard;
    std::unique_ptr<MouseInputManager> mouse;
    std::unique_ptr<TouchInputManager> touch;
    std::atomic<int> framesWritten{0};
    std::atomic<int> framesDropped{0};
};

// Allocated once and never deleted, so a thread or handler that still runs while the process exits
// does not reach a destroyed mutex or pointer.
State& S() {
    static State* state = new State();
    return *state;
}

LoggerPtr Log() { return LogFor("StreamerManager"); }

// Returns a copy, so callers use the values without holding the mutex and a later Configure does
// not change them midway.
StreamerManagerOptions Options() {
    std::lock_guard lock(S().mutex);
    return S().options;
}

// Without a video helper the result is an empty list, so SetMonitors can be called either way.
std::vector<MonitorInfoPtr> AvailableMonitors() {
    auto video = AppServices::VideoHelper;
    return video ? video->GetAvailableMonitors() : std::vector<MonitorInfoPtr>{};
}

// Runs as a timer callback with no caller to handle a failure, so a standard exception is logged
// here and the list stays for the next change to refresh.
void OnDisplayChangeTimer() {
    try {
        DynamicSettings::Default().SetMonitors(AvailableMonitors());
    } catch (const std::exception& e) {
        Log()->Error(e, "The display list could not be refreshed");
    }
}

// Each display change puts a new timer in the same slot in place of the pending one, so a burst of
// changes leads to one refresh, DisplayChangeDelay after the last of them.
void ArmDisplayTimer() {
    S().displayTimer.Set(Core::TimerQueue::Schedule(Options().DisplayChangeDelay, OnDisplayChangeTimer));
}

// Frames come from the encoder's output thread and go to the socket synchronously: no queue.
void WriteFrame(const Helpers::CapturedFrame& frame) {
    // The source is checked for each frame, because the encoder can still deliver some after the
    // mode has left the desktop. Those frames, and frames without metadata, count as dropped; a
    // frame that finds no video client counts as neither dropped nor written.
    if (SharedStreamerSettings::Default().StreamingSource.Get() != StreamingSource::Desktop || !frame.Metadata) {
        S().framesDropped++;
        return;
    }
    auto video = ConnectionManager::VideoClient();
    if (!video) return;
    // Read per frame, so a change of the setting applies from the next frame. The older record is
    // built from the newer one, and the frame data is the same for both.
    if (SharedMobileSettings::Default().UseFrameMetadataV2.Get()) {
        video->WriteFrame(*frame.Metadata, frame.Data);
    } else {
        FrameMetadata v1(*frame.Metadata);
        video->WriteFrame(v1, frame.Data);
    }
    // Reached after the write has returned, so a write that throws is not counted.
    S().framesWritten++;
}

// Passes the same desktop check as WriteFrame, but discarded samples are not counted.
void WriteAudio(const Helpers::CapturedAudio& audio) {
    if (SharedStreamerSettings::Default().StreamingSource.Get() != StreamingSource::Desktop) return;
    if (auto client = ConnectionManager::AudioClient()) client->WriteSample(audio.Data, audio.Length);
}

// Builds the session for one combination of audio, monitor and codec. The monitor must not be
// null; the caller filters that case out. The maximum resolution and the frame rate are read here,
// so a session keeps the values that held when it was made.
CaptureSessionPtr MakeCaptureSession(bool audio, const MonitorInfoPtr& monitor, VideoCodec codec) {
    int maxWidth = 0, maxHeight = 0;
    SharedMobileSettings::Default().GetMaxDesktopResolution(maxWidth, maxHeight);
    auto size = Size2Extensions::Fit({monitor->Width, monitor->Height}, {maxWidth, maxHeight});
    auto helper = AppServices::ScreenCaptureHelper;
    if (!helper) throw Core::InvalidOperationException("no screen-capture service is registered");
    auto session = helper->SetCaptureSession(*monitor, codec, audio ? AudioCodec::PCM : AudioCodec::None, size,
                                             SharedMobileSettings::Default().DesktopFramerate.Get());
    // Locked after the helper has returned, since creating a session calls out. From here on the
    // display-change handler can stop this session and CurrentCaptureSession can return it.
    std::lock_guard lock(S().mutex);
    S().captureSession = session;
    return session;
}

// Wires settings to capture: a change of the audio switch, the monitor or the codec yields a new
// combination, from it a new session, and from that the frames and samples sent to the clients.
// All subscriptions go into the composite, so disposing it ends the whole chain.
void InitializeSystemCapture(const std::shared_ptr<CompositeDisposable>& composite) {
    auto& streamer = StreamerSettings::Default();
    auto& dynamic = DynamicSettings::Default();
    auto audio = Rx::ObserveProperty<bool>(streamer, "StreamAudio", [&streamer] { return streamer.StreamAudio.Get(); });
    auto monitor = Rx::ObserveProperty<MonitorInfoPtr>(dynamic, "SelectedMonitor",
                                                       [&dynamic] { return dynamic.SelectedMonitor.Get(); });
    auto codec = Rx::ObserveProperty<VideoCodec>(streamer, "PreferredCodec",
                                                 [&streamer] { return streamer.PreferredCodec.Get(); });
    using Combination = std::tuple<bool, MonitorInfoPtr, VideoCodec>;
    // CombineLatest yields once all three sources have a value and again when one changes. A null
    // monitor, as when no display is selected, is dropped because MakeCaptureSession dereferences
    // it.
    auto combinations =
        Rx::CombineLatest(audio, monitor, codec).Where([](const Combination& c) { return std::get<1>(c) != nullptr; });
    // The video and audio subscriptions below must share one session. RefCount keeps a single
    // upstream subscription for both; without it each would create its own capture. Replay(1)
    // hands the second subscriber a session that was already produced while the first one
    // subscribed.
    auto sessions =
        ObservableExtensions::SelectDispose<Helpers::ICaptureSession, Combination>(
            combinations,
            [](const Combination& c) { return MakeCaptureSession(std::get<0>(c), std::get<1>(c), std::get<2>(c)); })
            .Do([](const CaptureSessionPtr& session) {
                // The format goes out before the capture starts, so the receiver knows codec and
                // size before the first frame arrives.
                StreamerManager::SendDesktopFormatChanged(session);
                session->StartCapture();
            })
            .Replay(1)
            .RefCount();

    // Switch leaves the frames of the earlier session as soon as a new one appears, so frames of
    // two sessions are not mixed on the socket.
    composite->Add(sessions.Select([](const CaptureSessionPtr& s) { return s->Video()->FrameData(); })
                       .Switch()
                       .Subscribe(WriteFrame, [](std::exception_ptr e) { Log()->Error(e, "The video stream ended"); }));
    // A session may have no audio part. It is filtered out before AudioData is called on it.
    composite->Add(sessions.Where([](const CaptureSessionPtr& s) { return s->Audio() != nullptr; })
                       .Select([](const CaptureSessionPtr& s) { return s->Audio()->AudioData(); })
                       .Switch()
                       .Subscribe(WriteAudio, [](std::exception_ptr e) { Log()->Error(e, "The audio stream ended"); }));
}

// Runs on the input thread once its loop is over, so no later record from that loop can press a
// key or button again. The pointers are checked because Initialize creates the translators.
void ReleaseHeldInput() {
    // Nothing stays pressed on the computer after the headset is gone.
    try {
        if (S().keyboard) S().keyboard->ReleaseAll();
        if (S().mouse) S().mouse->ReleaseAll();
        if (S().touch) S().touch->ReleaseAll();
    } catch (const std::exception& e) {
        Log()->Error(e, "Held input could not be released");
    }
}

// Starts the thread that reads input records and passes them to the keyboard, mouse and touch
// translators. The caller has disposed the previous composite by then, so an older loop has
// already been told to stop.
void InitializeInput(const std::shared_ptr<CompositeDisposable>& composite) {
    auto data = ConnectionManager::DataClient();
    auto sleep = Options().InputSleep;
    std::shared_ptr<detail::WorkerThread> previous;
    {
        // The pointer is copied out so that the wait of up to five seconds happens without the
        // mutex. The check for the current thread avoids waiting for oneself, which could only run
        // into the timeout.
        std::lock_guard lock(S().mutex);
        previous = S().inputThread;
    }
    // The previous loop ends once its channel closed; never run two over the translators.
    if (previous && !previous->IsCurrentThread() && !previous->WaitForExit(std::chrono::seconds(5)))
        Log()->Error("The previous input thread has not ended");

    // The client and the delay are captured by value. The loop thus keeps reading the client it
    // started with, even if ConnectionManager hands out another one for the next connection.
    auto worker = std::make_shared<detail::WorkerThread>("Halyard.Input", [data, sleep](const std::atomic<bool>& stop) {
        auto& s = S();
        while (!stop && data && data->IsConnected(false)) {
            try {
                data->ReadFrameData(s.frameData);
                // The stop request may have come during the read; a record that arrived after it
                // must not be injected any more.
                if (stop) break;
                s.keyboard->HandleState(s.frameData.Keyboard);
                s.mouse->HandleState(s.frameData.Mouse);
                s.touch->HandleState(s.frameData.PrimaryPointer, s.frameData.SecondaryPointer, s.frameData.Mouse);
                DynamicSettings::Default().Latency.Set(StreamerManager::LatencyMilliseconds(s.frameData.Latency));
            } catch (const std::exception& e) {
                // A channel found closed ends the loop quietly; anything else ends the session.
                if (stop || !data->IsConnected(false)) break;
                Log()->Error(e, "An input record could not be handled");
                // Ends the session through the channel: the next check of the loop condition finds
                // it disconnected, and the held input is then released below.
                data->Disconnect();
            }
            // Sets the pace of the loop; it also runs after a failed record, so errors cannot spin
            // the thread.
            std::this_thread::sleep_for(sleep);
        }
        ReleaseHeldInput();
    });
    // Disposing then signals the stop and returns without waiting, because the thread may still be
    // inside a read. The wait is made up for at the next start, at the top of this method.
    worker->JoinOnDispose(false);
    {
        // Published so that the next InitializeInput can wait for it and InputThreadRunning can
        // query it. The composite alone would not do, as it is taken and disposed on a
        // disconnection.
        std::lock_guard lock(S().mutex);
        S().inputThread = worker;
    }
    composite->Add(worker);
}

// Starts the playback, then the thread that feeds it. Playback comes first so that the helper is
// started when the first sample reaches it. The composite is the one used for input, so both
// threads stop together.
void InitializeMicrophone(const std::shared_ptr<CompositeDisposable>& composite) {
    if (auto microphone = AppServices::MicrophoneHelper) {
        // Held for the start alone; the order against StopStream matters, not the feeding of
        // samples.
        std::lock_guard order(S().microphoneMutex);
        microphone->StartStream();
    }
    auto audio = ConnectionManager::AudioClient();
    auto options = Options();
    auto worker =
        std::make_shared<detail::WorkerThread>("Halyard.Microphone", [audio, options](const std::atomic<bool>& stop) {
            while (!stop && audio && audio->IsConnected(false)) {
                try {
                    // Samples are read once at least MicrophoneThreshold is available, and then
                    // without a pause until the level falls below it. With a threshold of 100, a
                    // level of 99 waits for the next round. The stop flag is checked between
                    // samples, so a backlog does not delay the end.
                    while (!stop && audio->DataAvailable() >= options.MicrophoneThreshold) {
                        std::span<const uint8_t> sample;
                        int32_t n = audio->ReadSample(sample);
                        if (n <= 0) continue;  // a format notice streams nothing
                        if (auto microphone = AppServices::MicrophoneHelper) microphone->StreamData(sample.data(), n);
                    }
                } catch (const std::exception& e) {
                    // Unlike an input failure, a failed sample does not end the session: it is
                    // logged and the loop goes on after the pause, for as long as the channel is
                    // connected.
                    if (stop) break;
                    Log()->Error(e, "A microphone sample could not be played");
                }
                std::this_thread::sleep_for(options.InputSleep);
            }
        });
    worker->JoinOnDispose(false);
    {
        std::lock_guard lock(S().mutex);
        S().microphoneThread = worker;
    }
    composite->Add(worker);
}

// Takes the composite out under the mutex and leaves null, so of two threads that get here at once
// only one receives it. The caller disposes it after the lock is released, because disposing runs
// foreign code.
std::shared_ptr<CompositeDisposable> TakeCapture() {
    std::lock_guard lock(S().mutex);
    return std::exchange(S().captureSubscriptions, nullptr);
}
std::shared_ptr<CompositeDisposable> TakeInput() {
    std::lock_guard lock(S().mutex);
    return std::exchange(S().inputSubscriptions, nullptr);
}

// Builds up or tears down a session when the connection state flips. Audio devices and display are
// switched before the capture starts, and put back after capture and input have been told to stop.
void OnIsConnectedChanged() {
    auto audio = AppServices::AudioHelper;
    auto video = AppServices::VideoHelper;
    using Enums::AudioDeviceType;
    if (DynamicSettings::Default().IsConnected.Get()) {
        // Remains of an earlier connection are disposed first, so two connected notices in a row
        // do not leave two captures or two input loops.
        if (auto old = TakeCapture()) old->Dispose();
        if (auto old = TakeInput()) old->Dispose();
        Log()->Information("A headset connected");
        if (audio) {
            audio->SetStreamingAudioDevice(AudioDeviceType::Speaker);
            audio->SetStreamingAudioDevice(AudioDeviceType::Microphone);
        }
        if (video && SharedUserSettings::Default().UseOptimalResolution.Get()) video->BeginSession();
        auto capture = std::make_shared<CompositeDisposable>();
        auto input = std::make_shared<CompositeDisposable>();
        {
            // Stored before anything is started, so a disconnection that arrives during the start
            // finds these composites and can dispose them.
            std::lock_guard lock(S().mutex);
            S().captureSubscriptions = capture;
            S().inputSubscriptions = input;
        }
        // A capture that cannot start is logged and the rest goes on: input and microphone work
        // without a picture.
        try {
            InitializeSystemCapture(capture);
        } catch (const std::exception& e) {
            Log()->Error(e, "The desktop capture could not start");
        }
        InitializeInput(input);
        InitializeMicrophone(input);
    } else {
        Log()->Information("The headset disconnected");
        {
            // Cleared before the disposal, so a display change during the teardown does not find a
            // session that is about to end.
            std::lock_guard lock(S().mutex);
            S().captureSession = nullptr;
        }
        // Both composites are taken before the microphone is stopped below. A
        // RestartMicrophoneStream that gets microphoneMutex later then finds no input composite
        // and leaves the playback stopped; one that got it earlier is stopped by the call below.
        if (auto old = TakeCapture()) old->Dispose();
        if (auto old = TakeInput()) old->Dispose();
        if (video) video->EndSession();
        if (audio) {
            audio->RestoreAudioDevice(AudioDeviceType::Speaker);
            audio->RestoreAudioDevice(AudioDeviceType::Microphone);
        }
        if (auto microphone = AppServices::MicrophoneHelper) {
            std::lock_guard order(S().microphoneMutex);
            microphone->StopStream();
        }
        // Comes last, when the devices and the display are already restored.
        if (StreamerSettings::Default().LockComputer.Get())
            if (auto system = AppServices::System) system->LockAccount();
    }
}

// Back on the desktop the playback starts afresh: its queue is stopped, and started again while the
// microphone thread of a connection still feeds it (otherwise the headset would hear nothing until
// the writer ran far enough ahead for the helper to restart the queue itself, about 10 s).
void RestartMicrophoneStream() {
    auto microphone = AppServices::MicrophoneHelper;
    if (!microphone) return;
    // Covers the stop, the look at the composite and the start as one step, so a disconnection
    // cannot slip its own stop in between.
    std::lock_guard order(S().microphoneMutex);
    microphone->StopStream();
    std::shared_ptr<CompositeDisposable> input;
    {
        std::lock_guard lock(S().mutex);
        input = S().inputSubscriptions;
    }
    // A null or disposed composite means that no connection feeds the playback, so it stays
    // stopped.
    if (input && !input->IsDisposed()) microphone->StartStream();
}

void OnIsStreamingModeChanged() {
    // Without a headset the mode is only noted (a session that ended reset it): nothing is switched
    // or captured for nobody, and the next connection starts on the desktop as always.
    if (!DynamicSettings::Default().IsConnected.Get()) return;
    auto audio = AppServices::AudioHelper;
    using Enums::AudioDeviceType;
    // Leaving the desktop gives the audio devices back and ends the capture. The input composite
    // is not touched, so input and microphone go on.
    if (DynamicSettings::Default().StreamingMode.Get() != StreamingSource::Desktop) {
        if (audio) {
            audio->RestoreAudioDevice(AudioDeviceType::Speaker);
            audio->RestoreAudioDevice(AudioDeviceType::Microphone);
        }
        // An empty composite takes the place of the old one; disposing the old one, outside the
        // mutex, ends the capture chain.
        auto fresh = std::make_shared<CompositeDisposable>();
        std::shared_ptr<CompositeDisposable> old;
        {
            std::lock_guard lock(S().mutex);
            old = std::exchange(S().captureSubscriptions, fresh);
        }
        if (old) old->Dispose();
    } else {
        if (audio) {
            audio->SetStreamingAudioDevice(AudioDeviceType::Speaker);
            audio->SetStreamingAudioDevice(AudioDeviceType::Microphone);
        }
        RestartMicrophoneStream();
        // The old chain is disposed before a new one is built, so a repeated switch to the desktop
        // does not capture twice.
        if (auto old = TakeCapture()) old->Dispose();
        auto fresh = std::make_shared<CompositeDisposable>();
        {
            std::lock_guard lock(S().mutex);
            S().captureSubscriptions = fresh;
        }
        try {
            InitializeSystemCapture(fresh);
        } catch (const std::exception& e) {
            Log()->Error(e, "The desktop capture could not start");
        }
    }
}

void OnMuteSpeakersChanged() {
    if (auto audio = AppServices::AudioHelper)
        audio->SetMuteState(Enums::AudioDeviceType::Speaker, StreamerSettings::Default().MuteSpeakers.Get());
}

// Without a connection nothing is switched: OnIsConnectedChanged reads the setting itself when a
// headset connects.
void OnUseOptimalResolutionChanged() {
    if (!DynamicSettings::Default().IsConnected.Get()) return;
    auto video = AppServices::VideoHelper;
    if (!video) return;
    if (SharedUserSettings::Default().UseOptimalResolution.Get()) video->BeginSession();
    else video->EndSession();
}

// Calls BeginSession again for the new rate, under the same two conditions that hold for it on
// connection. MakeCaptureSession reads the rate when it builds the next session.
void OnDesktopFramerateChanged() {
    if (!DynamicSettings::Default().IsConnected.Get() || !SharedUserSettings::Default().UseOptimalResolution.Get())
        return;
    if (auto video = AppServices::VideoHelper) video->BeginSession();
}

}  // namespace

// Options are copied where they are used: the display timer takes them when it is armed, the
// worker threads when they start. A running thread keeps its old values.
void StreamerManager::Configure(StreamerManagerOptions options) {
    std::lock_guard lock(S().mutex);
    S().options = options;
}

// Sets up the process once; later calls return at the flag. The translators are created before the
// handlers are subscribed, because the input loop dereferences them without a check.
void StreamerManager::Initialize() {
    auto& s = S();
    {
        std::lock_guard lock(s.mutex);
        if (s.initialized) return;
        s.initialized = true;
        s.keyboard = std::make_unique<KeyboardInputManager>(AppServices::KeyboardInjector);
        s.mouse = std::make_unique<MouseInputManager>(AppServices::MouseInjector);
        s.touch = std::make_unique<TouchInputManager>(AppServices::MouseInjector);
    }
    DynamicSettings::Default().SetMonitors(AvailableMonitors());
    if (auto video = AppServices::VideoHelper) {
        // A subscription for the process, like the managers' other handlers.
        auto subscription = video->VideoConfigChanged().Subscribe([](const Rx::Unit&) {
            // The pointer is copied under the mutex and used outside it, as StopCapture calls out.
            // The copy also keeps the session alive if another thread replaces it meanwhile.
            CaptureSessionPtr session;
            {
                std::lock_guard lock(S().mutex);
                session = S().captureSession;
            }
            if (session) session->StopCapture();
            // The display list is read again after a delay rather than here.
            ArmDisplayTimer();
        });
        (void)subscription;
    }
    ConnectionManager::Initialize();
    // Without a stored account no connection is attempted at startup. The task is not awaited, so
    // Initialize returns while it still runs.
    if (!StreamerSettings::Default().OculusID.Get().empty()) Core::Forget(ConnectionManager::ConnectToServerAsync());

    DynamicSettings::Default().IsConnectedChanged.SubscribeForever(OnIsConnectedChanged);
    DynamicSettings::Default().IsStreamingModeChanged.SubscribeForever(OnIsStreamingModeChanged);
    StreamerSettings::Default().MuteSpeakersChanged.SubscribeForever(OnMuteSpeakersChanged);
    SharedUserSettings::Default().UseOptimalResolutionChanged.SubscribeForever(
        [](auto&&...) { OnUseOptimalResolutionChanged(); });
    SharedMobileSettings::Default().DesktopFramerateChanged.SubscribeForever(
        [](auto&&...) { OnDesktopFramerateChanged(); });
}

// Tells the headset what the coming desktop stream looks like. A null session is a caller's error
// and throws; a missing video client just means there is nobody to tell.
void StreamerManager::SendDesktopFormatChanged(const std::shared_ptr<Helpers::ICaptureSession>& session) {
    if (!session) throw Core::ArgumentException("session is null");
    auto video = ConnectionManager::VideoClient();
    if (!video) return;
    auto codec = StreamerSettings::Default().PreferredCodec.Get();
    // Automatic is replaced by the codec the application prefers. If that is Automatic too, no
    // format is sent, but CanSwitchMonitor has been updated by then.
    if (codec == VideoCodec::Automatic) codec = AppServices::PreferredCodec;
    std::printf("Desktop stream codec: %d\n", static_cast<int>(codec));
    std::fflush(stdout);
    auto& dynamic = DynamicSettings::Default();
    auto monitor = dynamic.SelectedMonitor.Get();
    if (!monitor) monitor = dynamic.PrimaryMonitor();
    auto monitors = dynamic.Monitors.Get();
    // True from two monitors up; a null list or a single monitor gives false.
    SharedStreamerSettings::Default().CanSwitchMonitor.Set(monitors && monitors->size() > 1);
    if (codec == VideoCodec::Automatic) return;
    VideoFormat format{};
    format.Source = StreamingSource::Desktop;
    format.Codec = codec;
    format.FrameRate = session->Video()->EstimatedFrameRate();
    auto size = session->Video()->FrameSize();
    format.FrameWidth = size.Width;
    format.FrameHeight = size.Height;
    // Frame size and bounds can differ: a 3840x2160 monitor captured at 1920x1080 is announced
    // with FrameWidth 1920 and BoundsWidth 3840. Without a monitor the bounds stay zero from the
    // initialization above.
    if (monitor) {
        format.BoundsX = monitor->X;
        format.BoundsY = monitor->Y;
        format.BoundsWidth = monitor->Width;
        format.BoundsHeight = monitor->Height;
    }
    video->WriteVideoFormat(format);
}

// Null before the first capture and after a disconnection. The shared pointer keeps the session
// alive for the caller, though its capture may have been stopped.
std::shared_ptr<Helpers::ICaptureSession> StreamerManager::CurrentCaptureSession() {
    std::lock_guard lock(S().mutex);
    return S().captureSession;
}
// Counts for the whole process; a new connection does not reset them.
int StreamerManager::FramesWritten() { return S().framesWritten.load(); }
int StreamerManager::FramesDropped() { return S().framesDropped.load(); }
// Can still be true shortly after a disconnection, because disposing does not wait for the thread
// to end.
bool StreamerManager::InputThreadRunning() {
    std::lock_guard lock(S().mutex);
    return S().inputThread && S().inputThread->IsRunning();
}
bool StreamerManager::MicrophoneThreadRunning() {
    std::lock_guard lock(S().mutex);
    return S().microphoneThread && S().microphoneThread->IsRunning();
}

}  // namespace Halyard::Streamer::Common::Managers
