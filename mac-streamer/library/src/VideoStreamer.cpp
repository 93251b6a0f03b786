// Halyard's own net headers first: the media records name ::Kestrel::VR unqualified.
#include <Halyard/Mac/Streamer/VideoStreamer.h>
#include <Halyard/Networking/FrameMetadata.h>
#include <Halyard/Networking/FrameMetadataV2.h>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/Task.h>
#include <Halyard/Core/ThreadPool.h>
#include <Halyard/Core/Threading.h>
#include <Halyard/FFmpeg/MediaReader.h>
#include <Halyard/FFmpeg/ThumbnailGenerator.h>
#include <Halyard/Mobile/Shared/SharedMobileSettings.h>
#include <Halyard/Mobile/Shared/SharedStreamerSettings.h>
#include <Halyard/Networking/NetAudioClient.h>
#include <Halyard/Networking/NetDataClient.h>
#include <Halyard/Networking/NetMessage.h>
#include <Halyard/Networking/NetMessagingClient.h>
#include <Halyard/Networking/NetVideoClient.h>
#include <Halyard/Networking/NetworkBinaryWriter.h>
#include <Halyard/Streamer/Common/Logger.h>
#include <Halyard/Streamer/Common/Managers/ConnectionManager.h>
#include <Halyard/Streamer/Common/Settings/DynamicSettings.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>

namespace Halyard::Mac::Streamer {

using namespace Networking;
using ::Halyard::Streamer::Common::LogFor;
using ::Halyard::Streamer::Common::Managers::ConnectionManager;
using ::Halyard::Streamer::Common::Settings::DynamicSettings;
using Mobile::Shared::SharedMobileSettings;
using Mobile::Shared::SharedStreamerSettings;

namespace {

auto Log() { return LogFor("VideoStreamer"); }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // std::tolower is undefined for negative values, which a plain char above 0x7F can be.
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (std::tolower(x) != std::tolower(y)) return false;
    }
    return true;
}

// The lead byte gives the number of continuation bytes, n, and the top bits of the code point;
// each continuation byte adds six more. For C3 A9, n is 1 and cp starts as 3, then becomes (3 <<
// 6) | 0x29 = 0xE9.
bool IsValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t n;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else return false;
        // The last continuation byte sits at i + n, so a sequence cut off by the end of the string
        // is refused before anything past it is read.
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return false;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

// Having no messaging client counts as not connected. Listings and thumbnails ask this first, so
// no file work is done for an absent peer.
bool StatusIsPeer() {
    auto messaging = ConnectionManager::MessagingClient();
    return messaging && messaging->Status() == ConnectionStatus::ConnectedToPeer;
}

// Bytes a string takes in a message.
int64_t StringSize(const std::string& s) { return 2 + static_cast<int64_t>(s.size()); }

}  // namespace

// Held by shared_ptr in the service and in each wrapper, so it outlives the service while a
// wrapper remains. Running counts gated work now inside; Posted counts pool work from posting to
// its end, even if it was turned away. Both waits use Idle, and each checks its own count.
struct VideoStreamer::Gate {
    std::mutex Mutex;
    std::condition_variable Idle;
    int Running = 0;
    int Posted = 0;  // pool work posted and not yet ended
    bool Closed = false;

    // The check and the increment share one lock, so Close either sees this entry and waits for it
    // or has already shut it out.
    bool Enter() {
        std::lock_guard lock(Mutex);
        if (Closed) return false;
        ++Running;
        return true;
    }
    void Leave() {
        std::lock_guard lock(Mutex);
        if (--Running == 0) Idle.notify_all();
    }
    void Post() {
        std::lock_guard lock(Mutex);
        ++Posted;
    }
    void PostEnded() {
        std::lock_guard lock(Mutex);
        if (--Posted == 0) Idle.notify_all();
    }
    void WaitForPosted() {
        std::unique_lock lock(Mutex);
        Idle.wait(lock, [this] { return Posted == 0; });
    }
    // Closed is set before the wait, so Running can only fall from here. Gated work must not call
    // this: its own entry would keep the count above zero.
    void Close() {
        std::unique_lock lock(Mutex);
        Closed = true;
        Idle.wait(lock, [this] { return Running == 0; });
    }
};

// The wrapper holds the gate, not the service, so a handler raised after the destructor began
// touches nothing of the service.
template <class F>
auto VideoStreamer::Gated(F work) {
    return [gate = _gate, work = std::move(work)](auto&&... args) {
        if (!gate->Enter()) return;
        // Leaves through a destructor, so that work which throws is counted out as well; otherwise
        // Close would wait forever.
        struct Leave {
            Gate& G;
            ~Leave() { G.Leave(); }
        } leave{*gate};
        work(std::forward<decltype(args)>(args)...);
    };
}

VideoStreamer::VideoStreamer(VideoStreamerOptions options)
    : _options(std::move(options)), _gate(std::make_shared<Gate>()) {
    _videosFolder = _options.VideosFolder.empty() ? DefaultVideosFolder() : _options.VideosFolder;
    // ResolvePath appends straight to this string and ListFolder cuts its length off full paths,
    // so both need the separator: "/v" becomes "/v/".
    if (_videosFolder.empty() || _videosFolder.back() != '/') _videosFolder.push_back('/');

    {
        std::lock_guard lock(_subscriptionMutex);
        _subscriptions.push_back(
            DynamicSettings::Default().IsConnectedChanged.Subscribe(Gated([this] { OnIsConnectedChanged(); })));
        // Without a messaging client at this moment there is no message subscription, and requests
        // arrive only by calling OnMessage directly.
        if (auto messaging = ConnectionManager::MessagingClient())
            _subscriptions.push_back(
                messaging->Message.Subscribe(Gated([this](NetMessagingClient&, NetMessage& m) { OnMessage(m); })));
        _subscriptions.push_back(SharedStreamerSettings::Default().StreamingSourceChanged.Subscribe(
            Gated([this](SharedStreamerSettings*, const Mobile::Shared::StreamingSourceChangedEventArgs&) {
                OnStreamingSourceChanged();
            })));
    }

    // Requests queue to the thread's dispatcher, so it must exist before the first one arrives.
    std::promise<void> ready;
    auto started = ready.get_future();
    _thread = std::thread([this, &ready] {
        Core::SetCurrentThreadName("VideoStreamer");
        Core::DispatcherSlim dispatcher;
        {
            std::lock_guard lock(_dispatcherMutex);
            _dispatcher = &dispatcher;
        }
        ready.set_value();
        Update();
        {
            // Once the pointer is cleared, Queue can add nothing more, so the single RunCallbacks
            // below works on a list that no longer grows through it.
            std::lock_guard lock(_dispatcherMutex);
            _dispatcher = nullptr;
        }
        try {
            dispatcher.RunCallbacks();
        } catch (const std::exception& e) {
            Log()->Error(e, "A request left at shutdown failed");
        } catch (...) {
            Log()->Error("A request left at shutdown failed");
        }
    });
    // From here on _dispatcher is set, and Queue reaches the library thread.
    started.wait();
}

template <class F>
void VideoStreamer::PostToPool(F work) {
    // Counted before the pool gets the task, so a WaitForPoolWork right after this call already
    // waits for it.
    _gate->Post();
    Core::ThreadPool::Post([gate = _gate, work = Gated(std::move(work))]() mutable {
        // Counts down even if the work throws or the closed gate turns it away. Without that,
        // WaitForPoolWork would never return.
        struct Ended {
            Gate& G;
            ~Ended() { G.PostEnded(); }
        } ended{*gate};
        work();
    });
}

// Pool work posted here must not call this, as it would wait for its own end.
void VideoStreamer::WaitForPoolWork() { _gate->WaitForPosted(); }

VideoStreamer::~VideoStreamer() {
    // Dispose comes first because it cancels the current download, which Close would otherwise
    // wait out to its end. The library thread is stopped after that, when no handler or pool task
    // is left inside that could queue to it.
    Dispose();
    // Handlers and pool tasks already running finish first; later ones do nothing.
    _gate->Close();
    _stop = true;
    if (_thread.joinable()) {
        if (_thread.get_id() == std::this_thread::get_id()) _thread.detach();
        else _thread.join();
    }
}

void VideoStreamer::Dispose() {
    // Swapped out under the lock and released after it, so no subscription is taken down while the
    // mutex is held. A second call finds both members empty and does nothing.
    std::vector<Core::Subscription> subscriptions;
    {
        std::lock_guard lock(_subscriptionMutex);
        subscriptions.swap(_subscriptions);
    }
    subscriptions.clear();
    std::shared_ptr<Core::CancellationTokenSource> download;
    {
        std::lock_guard lock(_cancelMutex);
        download = std::move(_downloadCancellation);
    }
    if (download) download->Cancel();
}

// A non-empty HOME wins over the password entry: "/home/u" gives "/home/u/Videos/Halyard/". If
// neither is there, the result is "/Videos/Halyard/" at the root.
std::string VideoStreamer::DefaultVideosFolder() {
    std::string home;
    if (const char* h = std::getenv("HOME"); h && *h) {
        home = h;
    } else if (auto* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    return home + std::string(RelativeFolder);
}

const std::vector<std::string>& VideoStreamer::ValidExtensions() {
    static const std::vector<std::string> extensions{".mp4", ".m4v", ".mov",  ".mkv",  ".webm", ".avi",  ".wmv",
                                                     ".flv", ".ts",  ".m2ts", ".mts",  ".mpg",  ".mpeg", ".3gp",
                                                     ".3g2", ".ogv", ".asf",  ".vob",  ".divx", ".f4v",  ".m2v",
                                                     ".mxf", ".rm",  ".rmvb", ".mk3d", ".hevc", ".h264"};
    return extensions;
}

// Looks only at the last path component, so a dot in a folder name does not count. A leading dot
// alone is no extension: ".mp4" is refused, while ".hidden.mp4" passes on its last dot.
bool VideoStreamer::IsValidExtension(std::string_view path) {
    auto slash = path.find_last_of('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    auto extension = name.substr(dot);
    const auto& set = ValidExtensions();
    return std::any_of(set.begin(), set.end(), [&](const std::string& e) { return EqualsIgnoreCase(e, extension); });
}

int64_t VideoStreamer::GetTicks(int64_t unixSeconds, int64_t nanoseconds) {
    // floor(seconds x 10^7) in integers: nanoseconds are below one second, so floor division by 100.
    int64_t sub = nanoseconds >= 0 ? nanoseconds / 100 : -((-nanoseconds + 99) / 100);
    // 1 second and 250 nanoseconds add 10000000 + 2 to the constant, which is the value for 1970
    // itself. A nanosecond part of -1 rounds down to -1, not to 0.
    return unixSeconds * 10000000 + sub + 621355968000000000LL;
}

int32_t VideoStreamer::GetMaxBitrate() {
    // Doubled in 64 bits, since a large setting would overflow 32. 20000000 gives 40000000,
    // 30000000 is held at 50000000, and a negative setting gives 0.
    int64_t doubled = 2 * static_cast<int64_t>(SharedMobileSettings::Default().DesktopBitrate.Get());
    return static_cast<int32_t>(std::clamp<int64_t>(doubled, 0, 50000000));
}

bool VideoStreamer::IsAcceptablePath(std::string_view relative) {
    // File calls such as stat take C strings and would stop at the NUL, so the path that was
    // checked would differ from the one that is used.
    if (relative.find('\0') != std::string_view::npos) return false;
    if (!IsValidUtf8(relative)) return false;
    if (!relative.empty() && relative.front() == '/') return false;
    size_t start = 0;
    // Compares whole components, so "a/../b" is refused while "a..b" passes. An empty path passes
    // too and stands for the videos folder itself.
    while (start <= relative.size()) {
        auto end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        if (relative.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

// Works on the text alone: a result does not mean that the file exists, and callers find that out
// themselves.
std::optional<std::string> VideoStreamer::ResolvePath(std::string_view relative) const {
    if (!IsAcceptablePath(relative)) return std::nullopt;
    return _videosFolder + std::string(relative);
}

Core::CancellationToken VideoStreamer::RenewPlayCancellation() {
    auto fresh = std::make_shared<Core::CancellationTokenSource>();
    auto token = fresh->Token();
    std::shared_ptr<Core::CancellationTokenSource> old;
    {
        std::lock_guard lock(_cancelMutex);
        // The exchange under the lock gives each caller a different old source to cancel. The
        // cancelled token belongs to the play or seek before this one, whether it is still queued
        // or already reading.
        old = std::exchange(_playCancellation, std::move(fresh));
    }
    if (old) old->Cancel();
    return token;
}

// The cancelled source stays in place, so a play or seek still in the queue sees the cancellation
// when its turn comes. The next play or seek request swaps in a fresh source.
void VideoStreamer::CancelPlay() {
    std::shared_ptr<Core::CancellationTokenSource> current;
    {
        std::lock_guard lock(_cancelMutex);
        current = _playCancellation;
    }
    if (current) current->Cancel();
}

void VideoStreamer::Queue(std::function<void()> action) {
    // The dispatcher lives on the library thread's stack, and holding the lock during Post keeps
    // it from going away meanwhile. Without a dispatcher the action is dropped silently.
    std::lock_guard lock(_dispatcherMutex);
    if (_dispatcher) _dispatcher->Post(std::move(action));
}

// Runs on the caller's thread and does no file work itself. Each case reads its fields before it
// starts anything, so a read that throws leaves no half-begun request, and the posted work holds
// its own copies instead of the message.
void VideoStreamer::OnMessage(NetMessage& message) {
    try {
        auto& reader = message.Reader();
        switch (message.Type()) {
            case MessageType::RequestVideos: {
                auto folder = reader.ReadString();
                PostToPool([this, folder = std::move(folder)] { SendVideos(folder); });
                break;
            }
            case MessageType::RequestThumbnails: {
                int16_t count = reader.ReadInt16();
                // A zero or negative count is ignored, which also keeps the cast in reserve from
                // turning it into a huge size.
                if (count <= 0) break;
                std::vector<std::string> paths;
                paths.reserve(static_cast<size_t>(count));
                for (int i = 0; i < count; ++i) paths.push_back(reader.ReadString());
                PostToPool([this, paths = std::move(paths)] { SendThumbnails(paths); });
                break;
            }
            case MessageType::PlayVideo: {
                auto path = reader.ReadString();
                int64_t start = reader.ReadInt64();
                // Read as a signed byte: a negative index leaves the reader's own choice of track,
                // because PlayVideo sets non-negative ones only.
                int32_t index = reader.ReadSByte();
                // Renewed here and not in the queued action, so the read going on in the library
                // thread is cancelled at once and the thread gets to the new request sooner.
                auto token = RenewPlayCancellation();
                Queue([this, path = std::move(path), start, index, token] { PlayVideo(path, start, index, token); });
                break;
            }
            case MessageType::DownloadVideo: {
                auto path = reader.ReadString();
                PostToPool([this, path = std::move(path)] { DownloadVideo(path); });
                break;
            }
            case MessageType::StopVideo: {
                DynamicSettings::Default().StreamingMode.Set(StreamingSource::Desktop);
                // Cancelling first ends a read in progress. The file is closed in the queued
                // action because _reader belongs to the library thread.
                CancelPlay();
                Queue([this] {
                    ReleaseVideo();
                    SharedStreamerSettings::Default().StreamingSource.Set(StreamingSource::Desktop);
                    DynamicSettings::Default().ForceKeyFrame(true);
                });
                break;
            }
            case MessageType::SeekVideo: {
                int64_t position = reader.ReadInt64();
                auto token = RenewPlayCancellation();
                Queue([this, position, token] { SeekVideo(position, token); });
                break;
            }
            case MessageType::CancelDownload: {
                std::shared_ptr<Core::CancellationTokenSource> download;
                {
                    std::lock_guard lock(_cancelMutex);
                    // Copied under the lock and cancelled outside it; the copy keeps the source
                    // alive even if the download ends in between.
                    download = _downloadCancellation;
                }
                if (download) download->Cancel();
                break;
            }
            case MessageType::SetAudioTrack: {
                int32_t index = reader.ReadSByte();
                Queue([this, index] {
                    // With no file open the choice is dropped, not remembered for the next one.
                    if (_reader) _reader->SetAudioStreamIndex(index);
                });
                break;
            }
            default: break;
        }
    } catch (const std::exception& e) {
        // A malformed request is dropped; the channel stays up.
        Log()->Error(e, "A library request could not be read");
    }
}

void VideoStreamer::OnIsConnectedChanged() {
    // Acts on the loss of the connection only; a new connection changes nothing here.
    if (DynamicSettings::Default().IsConnected.Get()) return;
    CancelPlay();
    Queue([this] {
        ReleaseVideo();
        // After any play queued before the headset went: the next session starts on the desktop.
        DynamicSettings::Default().StreamingMode.Set(StreamingSource::Desktop);
    });
}

void VideoStreamer::OnStreamingSourceChanged() {
    // PlayVideo sets this value itself after opening a file, and going on here would cancel the
    // very play that caused the change.
    if (SharedStreamerSettings::Default().StreamingSource.Get() == StreamingSource::VideoFile) return;
    CancelPlay();
    Queue([this] {
        ReleaseVideo();
        DynamicSettings::Default().ForceKeyFrame(true);
    });
}

void VideoStreamer::Update() {
    // A failure here is logged and the loop still starts, so requests queued to this thread are
    // still handled.
    try {
        FFmpeg::MediaReader::Initialize();
    } catch (const std::exception& e) {
        Log()->Error(e, "The converter's encoder could not be chosen");
    }
    while (!_stop) {
        try {
            Turn();
        } catch (...) {
            // A read, a channel write or a handler that fails ends this file, never the thread,
            // whatever it threw.
            try {
                // Thrown again only to sort it: a std::exception is logged with its details,
                // anything else with the plain text.
                std::rethrow_exception(std::current_exception());
            } catch (const std::exception& e) {
                Log()->Error(e, "Playing the video file failed");
            } catch (...) {
                Log()->Error("Playing the video file failed");
            }
            try {
                ReturnToDesktop();
            } catch (...) {
                // The file's failure is logged above; the next turn goes back to the desktop again.
            }
        }
    }
    // Runs on the library thread after its last turn, so the reader is closed by the thread that
    // used it.
    ReleaseVideo();
}

void VideoStreamer::Turn() {
    // One turn runs the queued requests and then sends at most one sample. The sleep comes on
    // every turn, so the default of 1 ms limits the thread to about 1000 samples a second.
    std::this_thread::sleep_for(_options.TurnSleep);
    Core::DispatcherSlim* dispatcher;
    {
        // Only the pointer is read under the lock. Callbacks run without it, since one that leads
        // back to Queue would block on the same mutex.
        std::lock_guard lock(_dispatcherMutex);
        dispatcher = _dispatcher;
    }
    // Only this thread clears the pointer, so it stays valid here.
    if (dispatcher) dispatcher->RunCallbacks();

    auto& shared = SharedStreamerSettings::Default();
    auto& mobile = SharedMobileSettings::Default();
    // Checked after the callbacks, so a stop takes effect before another sample is read. While
    // paused, the reader stays open and is not read.
    if (shared.StreamingSource.Get() != StreamingSource::VideoFile || mobile.IsVideoPaused.Get()) return;
    // The file mode without an open file cannot send anything, so the source goes back to the
    // desktop.
    if (!_reader) {
        shared.StreamingSource.Set(StreamingSource::Desktop);
        return;
    }
    FFmpeg::MediaSample sample;
    // _playToken comes from the latest play or seek handled on this thread, which is how a cancel
    // from another thread reaches this read.
    if (!_reader->TryReadSample(true, _playToken, sample)) return;
    if (sample.IsAudio) {
        if (auto audio = ConnectionManager::AudioClient()) audio->WriteSample(sample.Data, sample.Size);
        return;
    }
    // The client is looked up for each sample. A sample that finds none is lost, as it has already
    // been taken from the reader.
    auto video = ConnectionManager::VideoClient();
    if (!video) return;
    if (mobile.UseFrameMetadataV2.Get()) {
        FrameMetadataV2 metadata(sample.Timestamp, StreamingSource::VideoFile, sample.IsDiscontinuity, _reader->IsHDR(),
                                 sample.Size);
        video->WriteFrame(metadata, sample.Data);
    } else {
        FrameMetadata metadata(sample.Timestamp, StreamingSource::VideoFile, sample.IsDiscontinuity, _reader->IsHDR(),
                               sample.Size);
        video->WriteFrame(metadata, sample.Data);
    }
}

void VideoStreamer::ReturnToDesktop() {
    ReleaseVideo();
    SharedStreamerSettings::Default().StreamingSource.Set(StreamingSource::Desktop);
    // Without this the session keeps waiting for a file and never rebuilds the desktop capture.
    DynamicSettings::Default().StreamingMode.Set(StreamingSource::Desktop);
}

void VideoStreamer::PlayVideo(const std::string& path, int64_t startUs, int32_t audioIndex,
                              Core::CancellationToken token) {
    DynamicSettings::Default().StreamingMode.Set(StreamingSource::VideoFile);
    _playToken = token;
    // A play overtaken while it waited in the queue, by a newer play, a seek, a stop or a
    // disconnect, ends here without opening a file.
    if (token.IsCancellationRequested()) return;
    try {
        // An empty path or the one already open keeps the reader, and then only startUs matters: a
        // repeated "a.mp4" with 5000000 seeks in the open file, and with 0 it simply plays on. The
        // audio index is used for a newly opened file only.
        if (!path.empty() && (!_currentPath || path != *_currentPath)) {
            ReleaseVideo();
            auto full = ResolvePath(path);
            if (!full) throw Core::ArgumentException("the path leaves the videos folder");
            auto& mobile = SharedMobileSettings::Default();
            _reader = std::make_unique<FFmpeg::MediaReader>(*full, mobile.HmdType.Get(), GetMaxBitrate(), true);
            if (audioIndex >= 0) _reader->SetAudioStreamIndex(audioIndex);
            // Set after the reader was built, so a file that failed to open is not taken for the
            // open one when it is asked for again.
            _currentPath = path;
            // A pause left from before would make Turn return without reading the new file.
            mobile.IsVideoPaused.Set(false);
            SharedStreamerSettings::Default().StreamingSource.Set(StreamingSource::VideoFile);
            // Turn runs on this same thread, so the format goes out before the first frame of the
            // file is read.
            if (auto video = ConnectionManager::VideoClient()) video->WriteVideoFormat(_reader->Format());
            SendAudioTracks();
        }
        if (startUs > 0 && _reader) {
            if (!_reader->Seek(startUs)) throw Core::IOException("the seek failed");
        }
        // Reached with an empty path and nothing to resume; it is handled as a failure and ends on
        // the desktop.
        if (!_reader) throw Core::InvalidOperationException("no video file is open");
    } catch (const std::exception& e) {
        Log()->Error(e, "The video file could not be played");
        ReturnToDesktop();
    }
}

void VideoStreamer::SeekVideo(int64_t positionUs, Core::CancellationToken token) {
    // The request has already cancelled the token that the open file was being read with, so
    // reading on after the seek needs this new one.
    _playToken = token;
    if (token.IsCancellationRequested()) return;
    // Unlike a play, a seek without an open file is ignored and leaves the streaming source alone.
    if (!_reader) return;
    try {
        if (!_reader->Seek(positionUs)) throw Core::IOException("the seek failed");
    } catch (const std::exception& e) {
        Log()->Error(e, "The video file could not be seeked");
        ReturnToDesktop();
    }
}

void VideoStreamer::ReleaseVideo() {
    // The member is emptied before Dispose runs, so a failing close cannot leave a half-closed
    // reader for the next turn. Calling this with nothing open is allowed.
    auto reader = std::exchange(_reader, nullptr);
    if (reader) {
        try {
            reader->Dispose();
        } catch (const std::exception& e) {
            Log()->Error(e, "The video file could not be closed");
        }
    }
    _currentPath.reset();
}

void VideoStreamer::SendAudioTracks() {
    // Needs an open reader; PlayVideo calls this right after making one.
    const auto& tracks = _reader->AudioTracks();
    int64_t size = 1;
    // The count travels in one byte, so tracks past the 255th are left out.
    size_t count = std::min<size_t>(tracks.size(), 255);
    // Mirrors the writes below: text with its 2-byte length, then one byte each for channels and
    // index. A single track "eng" makes 1 + 5 + 2 = 8 bytes.
    for (size_t i = 0; i < count; ++i) size += StringSize(tracks[i].Language) + 2;
    auto message = NetMessage::CreateOutgoing(MessageType::AudioTracks, static_cast<int32_t>(size));
    auto& writer = message->Writer();
    writer.Write(static_cast<uint8_t>(count));
    for (size_t i = 0; i < count; ++i) {
        writer.Write(std::string_view(tracks[i].Language));
        writer.Write(static_cast<uint8_t>(tracks[i].Channels));
        // One signed byte, the same form in which SetAudioTrack and PlayVideo bring an index back.
        writer.Write(static_cast<int8_t>(tracks[i].StreamIndex));
    }
    if (auto messaging = ConnectionManager::MessagingClient()) NetMessage::SendTo(std::move(message), *messaging);
}

std::vector<Kestrel::Slim::FileID> VideoStreamer::ListFolder(std::string_view folder) const {
    std::vector<Kestrel::Slim::FileID> entries;
    auto dir = ResolvePath(folder);
    // A refused path gives an empty listing, the same answer as an empty folder.
    if (!dir) return entries;
    try {
        namespace fs = std::filesystem;
        // The names are collected before any entry is made, so a folder that is missing or cannot
        // be read throws here and the result is empty.
        std::vector<std::string> names;
        // The iterator follows a folder that is a link; entry paths are still formed from dir.
        for (const auto& entry : fs::directory_iterator(*dir)) names.push_back(entry.path().filename().string());
        // Directory order is the file system's; the headset gets a stable one.
        std::sort(names.begin(), names.end());
        std::string base = *dir;
        // ResolvePath("sub") ends without a separator, while an empty folder gives the videos
        // folder, which has one.
        if (!base.empty() && base.back() != '/') base.push_back('/');
        for (const auto& name : names) {
            if (entries.size() >= MaxListingEntries) break;
            std::string full = base + name;
            struct stat st {};
            if (::stat(full.c_str(), &st) != 0) continue;  // a dangling link
            bool isDirectory = S_ISDIR(st.st_mode);
            bool hidden = name.rfind(HiddenFilePrefix, 0) == 0;
            auto ticks = GetTicks(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
            // Cuts the videos folder off again, so the headset gets a path it can send back:
            // "clip.mkv" in "sub" becomes "sub/clip.mkv".
            std::string relative = full.substr(_videosFolder.size());
            // A path too long for a message string is skipped, so that one name does not spoil the
            // whole listing.
            if (relative.size() > NetworkBinaryWriter::MaxStringBytes) continue;
            // Folders are listed with size 0, and other files need a known extension. Hidden
            // entries are kept and marked, not left out.
            if (isDirectory) entries.emplace_back(relative, 0, Kestrel::Slim::DateTime(ticks), hidden, true, false);
            else if (IsValidExtension(full))
                entries.emplace_back(relative, static_cast<int64_t>(st.st_size), Kestrel::Slim::DateTime(ticks), hidden,
                                     false, false);
        }
    } catch (const std::exception& e) {
        Log()->Error(e, "The video folder could not be listed");
    }
    return entries;
}

void VideoStreamer::SendVideos(const std::string& folder) {
    try {
        if (!StatusIsPeer()) return;
        auto entries = ListFolder(folder);
        // Sized before it is built; entries past the largest message are left out.
        int64_t size = 2;
        size_t count = 0;
        for (const auto& e : entries) {
            // The name, 8 bytes each for size and time, and one for each flag: "clip.mp4" takes 10
            // + 8 + 8 + 1 + 1 = 28. It has to change together with the writes below.
            int64_t entrySize = StringSize(e.Name) + 8 + 8 + 1 + 1;
            if (size + entrySize > NetMessage::MaxPayloadLength) break;
            size += entrySize;
            ++count;
        }
        auto message = NetMessage::CreateOutgoing(MessageType::VideoList, static_cast<int32_t>(size));
        auto& writer = message->Writer();
        // ListFolder stops at 32767 entries, the largest Int16, so this cast keeps the value.
        writer.Write(static_cast<int16_t>(count));
        for (size_t i = 0; i < count; ++i) {
            const auto& e = entries[i];
            writer.Write(std::string_view(e.Name));
            writer.Write(e.Size);
            writer.Write(e.Modified.Ticks);
            writer.Write(e.IsHidden);
            writer.Write(e.IsDirectory);
        }
        if (auto messaging = ConnectionManager::MessagingClient()) NetMessage::SendTo(std::move(message), *messaging);
    } catch (const std::exception& e) {
        Log()->Error(e, "The video list could not be sent");
    }
}

void VideoStreamer::SendThumbnails(const std::vector<std::string>& paths) {
    try {
        // hardware_concurrency may return 0 when the number is unknown, hence the minimum of one.
        size_t parallel = _options.ThumbnailParallelism > 0 ? static_cast<size_t>(_options.ThumbnailParallelism)
                                                            : std::max(1u, std::thread::hardware_concurrency());
        parallel = std::min(parallel, paths.size());
        // Hands each index to one worker. With 3 paths and 2 workers, 0 and 1 go out first,
        // whoever finishes first takes 2, and the values 3 and 4 end both loops.
        auto next = std::make_shared<std::atomic<size_t>>(0);
        std::vector<Core::Task<>> workers;
        for (size_t w = 0; w < parallel; ++w) {
            // The workers hold paths by reference, which is valid because the loop below waits for
            // all of them. That is also why a Wait that throws must not leave that loop early.
            workers.push_back(Core::Task<>::Run([this, &paths, next] {
                for (size_t i = next->fetch_add(1); i < paths.size(); i = next->fetch_add(1)) SendThumbnail(paths[i]);
            }));
        }
        // This function itself runs as pool work and is about to wait for other tasks.
        Core::ThreadPool::BlockingScope blocking;
        for (auto& w : workers) {
            try {
                w.Wait();
            } catch (...) {
                // Each thumbnail logs its own failure; here we only wait for every worker to end.
            }
        }
    } catch (const std::exception& e) {
        Log()->Error(e, "The thumbnails could not be sent");
    }
}

void VideoStreamer::SendThumbnail(const std::string& path) {
    try {
        if (!StatusIsPeer()) return;
        auto full = ResolvePath(path);
        if (!full) return;
        struct stat st {};
        // stat follows links, so a link to a regular file passes; folders and other kinds are
        // skipped without an answer.
        if (::stat(full->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        int32_t length = 0;
        auto bytes = FFmpeg::ThumbnailGenerator::Create(*full, _options.ThumbnailWidth, length);
        if (bytes.empty() || length <= 0) return;
        // The span below reads this many bytes, so the reported length must not go past the
        // buffer.
        length = std::min<int32_t>(length, static_cast<int32_t>(bytes.size()));
        // Path, 4-byte length and image: "clip.mp4" with 5000 image bytes makes 10 + 4 + 5000 =
        // 5014.
        int64_t size = StringSize(path) + 4 + length;
        if (size > NetMessage::MaxPayloadLength) return;
        // Asked again because the peer may have left while the thumbnail was being made.
        if (!StatusIsPeer()) return;
        auto message = NetMessage::CreateOutgoing(MessageType::Thumbnail, static_cast<int32_t>(size));
        auto& writer = message->Writer();
        writer.Write(std::string_view(path));
        writer.Write(length);
        writer.Write(std::span<const uint8_t>(bytes.data(), static_cast<size_t>(length)));
        if (auto messaging = ConnectionManager::MessagingClient()) NetMessage::SendTo(std::move(message), *messaging);
    } catch (const std::exception& e) {
        Log()->Error(e, "A thumbnail could not be sent");
    }
}

void VideoStreamer::DownloadVideo(const std::string& path) {
    // Both the video and an open failure go out through this client, so without one there is
    // nothing to do.
    auto data = ConnectionManager::DataClient();
    if (!data) return;
    std::unique_ptr<FFmpeg::MediaReader> reader;
    try {
        auto full = ResolvePath(path);
        if (!full) throw Core::ArgumentException("the path leaves the videos folder");
        // A reader of its own, apart from _reader, so a download on the pool does not touch the
        // file that the library thread plays.
        reader = std::make_unique<FFmpeg::MediaReader>(*full, SharedMobileSettings::Default().HmdType.Get());
    } catch (const std::exception& e) {
        Log()->Error(e, "The video file could not be opened for download");
        try {
            data->SendVideoOpenFailure();
        } catch (...) {
            // The channel is gone as well; the open failure is logged above.
        }
        return;
    }
    // One source per download; only this download's own source is cleared when it ends.
    auto source = std::make_shared<Core::CancellationTokenSource>();
    {
        std::lock_guard lock(_cancelMutex);
        _downloadCancellation = source;
    }
    try {
        // Blocks this pool task while the file is sent; CancelDownload and Dispose act on it
        // through the token.
        reader->SendVideo(*data, source->Token());
    } catch (const std::exception& e) {
        Log()->Error(e, "The video file could not be sent");
    }
    {
        std::lock_guard lock(_cancelMutex);
        // By now Dispose may have taken the pointer or another download may have replaced it, and
        // in both cases it must be left as it is.
        if (_downloadCancellation == source) _downloadCancellation.reset();
    }
    try {
        reader->Dispose();
    } catch (...) {
        // The download is over: a failing close leaves nothing to tell the peer.
    }
}

}  // namespace Halyard::Mac::Streamer
