#pragma once
// The local video library for the headset: listings, thumbnails and downloads on pool tasks; play,
// seek, track choice and stop on the library thread, which sends the open file's paced samples in
// place of the desktop.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <Halyard/Core/CancellationToken.h>
#include <Halyard/Core/DispatcherSlim.h>
#include <Halyard/Core/Disposable.h>
#include <Halyard/Core/Event.h>
#include <Halyard/Kestrel/Slim/FileID.h>
#include <Halyard/Streamer/Common/Helpers/IVideoStreamer.h>

namespace Halyard::Networking {
class NetMessagingClient;
class NetMessage;
}  // namespace Halyard::Networking
namespace Halyard::FFmpeg {
class MediaReader;
}

namespace Halyard::Mac::Streamer {

struct VideoStreamerOptions {
    // Empty: DefaultVideosFolder(). Always used with a trailing separator.
    std::string VideosFolder;
    std::chrono::milliseconds TurnSleep{1};
    int32_t ThumbnailWidth = 220;
    // Thumbnails made at once; 0: the core count.
    int32_t ThumbnailParallelism = 0;
};

class VideoStreamer final : public ::Halyard::Streamer::Common::Helpers::IVideoStreamer, public Core::IDisposable {
public:
    // Most entries a listing carries (the count travels as Int16).
    static constexpr size_t MaxListingEntries = 32767;
    // The folder under the home folder, appended without a separator.
    static constexpr std::string_view RelativeFolder = "/Videos/Halyard/";
    static constexpr std::string_view HiddenFilePrefix = ".";

    explicit VideoStreamer(VideoStreamerOptions options = {});
    // Stops the library thread (the service normally lives for the whole process).
    ~VideoStreamer() override;
    VideoStreamer(const VideoStreamer&) = delete;
    VideoStreamer& operator=(const VideoStreamer&) = delete;

    // Removes the subscriptions and cancels the running download; the thread keeps running.
    void Dispose() override;
    // Waits until the listings, thumbnail batches and downloads asked for so far have ended (the
    // destructor only waits for those already running), for callers that need every answer sent.
    void WaitForPoolWork();

    static std::string DefaultVideosFolder();
    const std::string& VideosFolder() const { return _videosFolder; }

    static bool IsValidExtension(std::string_view path);
    static const std::vector<std::string>& ValidExtensions();
    // 100-ns units since 0001-01-01 of a time given as seconds and nanoseconds since 1970.
    static int64_t GetTicks(int64_t unixSeconds, int64_t nanoseconds);
    static int32_t GetMaxBitrate();

    // A headset path, relative to the videos folder: refused (nullopt) when absolute, with a ".."
    // component, a NUL byte or invalid UTF-8. Links inside the folder are left as they are.
    static bool IsAcceptablePath(std::string_view relative);
    std::optional<std::string> ResolvePath(std::string_view relative) const;

    // The listing of one folder, as message 51 carries it.
    std::vector<Kestrel::Slim::FileID> ListFolder(std::string_view folder) const;

    // The message handler (public so tests can feed it directly).
    void OnMessage(Networking::NetMessage& message);

private:
    void OnIsConnectedChanged();
    void OnStreamingSourceChanged();
    void Update();
    void Turn();
    void PlayVideo(const std::string& path, int64_t startUs, int32_t audioIndex, Core::CancellationToken token);
    void SeekVideo(int64_t positionUs, Core::CancellationToken token);
    void ReleaseVideo();
    void ReturnToDesktop();
    void SendVideos(const std::string& folder);
    void SendThumbnails(const std::vector<std::string>& paths);
    void SendThumbnail(const std::string& path);
    void DownloadVideo(const std::string& path);
    void SendAudioTracks();
    // Cancels the current play source and returns the token of a new one.
    Core::CancellationToken RenewPlayCancellation();
    void CancelPlay();
    void Queue(std::function<void()> action);
    // Runs work that came from another thread (an event handler, a pool task) unless the service
    // is being destroyed; the destructor waits for the work already running.
    struct Gate;
    template <class F>
    auto Gated(F work);
    // Posts gated work to the pool, counted until it has ended.
    template <class F>
    void PostToPool(F work);

    VideoStreamerOptions _options;
    std::string _videosFolder;

    std::vector<Core::Subscription> _subscriptions;
    std::mutex _subscriptionMutex;

    std::mutex _cancelMutex;  // guards the swaps of the two sources
    std::shared_ptr<Core::CancellationTokenSource> _playCancellation;
    std::shared_ptr<Core::CancellationTokenSource> _downloadCancellation;

    // Library thread only.
    std::unique_ptr<FFmpeg::MediaReader> _reader;
    std::optional<std::string> _currentPath;
    Core::CancellationToken _playToken;

    std::shared_ptr<Gate> _gate;
    std::mutex _dispatcherMutex;  // the dispatcher is destroyed only after it was taken out under it
    Core::DispatcherSlim* _dispatcher = nullptr;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

}  // namespace Halyard::Mac::Streamer
