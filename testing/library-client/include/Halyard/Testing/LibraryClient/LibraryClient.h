#pragma once
// The headset's side of the video library: requests (messages 50-61), the replies it reads back
// (51 listing, 53 thumbnail, 60 audio tracks) and the download on the data channel. Every count
// and length from the streamer is bounded before anything is allocated.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <Halyard/Core/Event.h>
#include <Halyard/Networking/MessageType.h>
#include <Halyard/Networking/NetMessagingClient.h>

namespace Halyard::Testing::Headset {
class HeadsetSession;
}

namespace Halyard::Testing::LibraryClient {

struct LibraryEntry {
    std::string Name;
    int64_t Size = 0;
    int64_t Modified = 0;  // 100-ns ticks since 0001-01-01, UTC
    bool IsHidden = false;
    bool IsDirectory = false;
    friend bool operator==(const LibraryEntry&, const LibraryEntry&) = default;
};

struct LibraryAudioTrack {
    std::string Language;
    uint8_t Channels = 0;
    int8_t StreamIndex = -1;
    friend bool operator==(const LibraryAudioTrack&, const LibraryAudioTrack&) = default;
};

struct DownloadResult {
    bool OpenFailure = false;
    // The converter's output (chunks, then the rewritten header) rather than the file as it is.
    bool Converted = false;
    int64_t AnnouncedLength = -1;
    std::vector<uint8_t> Bytes;
};

class LibraryClient {
public:
    explicit LibraryClient(Networking::NetMessagingClient& messaging);
    LibraryClient(const LibraryClient&) = delete;
    ~LibraryClient();
    LibraryClient& operator=(const LibraryClient&) = delete;

    void RequestVideos(const std::string& folder);
    void RequestThumbnails(const std::vector<std::string>& paths);
    void Play(const std::string& path, int64_t startUs, int8_t audioIndex = -1);
    void Seek(int64_t positionUs);
    void Stop();
    void Download(const std::string& path);
    void CancelDownload();
    void SetAudioTrack(int8_t audioIndex);
    // Any payload, for requests a well-behaved headset would never send.
    void SendRaw(Networking::MessageType type, std::span<const uint8_t> payload);

    // Payload bytes of a string as the framing writes it (Int16 length, UTF-8).
    static void AppendString(std::vector<uint8_t>& out, std::string_view text);

    // The raw payloads of the replies, in arrival order.
    std::vector<std::vector<uint8_t>> VideoLists() const;
    std::map<std::string, std::vector<uint8_t>> Thumbnails() const;
    std::vector<std::vector<LibraryAudioTrack>> AudioTrackLists() const;
    int MessagesOf(Networking::MessageType type) const;
    // Replies of the library's types that could not be parsed.
    int MalformedReplies() const;
    // Forgets every reply gathered so far (a test case starts from nothing).
    void Reset();
    bool WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) const;

    // Parsers; InvalidDataException on a malformed payload.
    static std::vector<LibraryEntry> ParseVideoList(std::span<const uint8_t> payload);
    static std::pair<std::string, std::vector<uint8_t>> ParseThumbnail(std::span<const uint8_t> payload);
    static std::vector<LibraryAudioTrack> ParseAudioTracks(std::span<const uint8_t> payload);

    // Reads one download from the data channel: the open failure, or the announced file. A sink
    // that returns false stops reading (the rest stays on the channel).
    static DownloadResult ReceiveDownload(Headset::HeadsetSession& session,
                                          const std::function<bool(int64_t received)>& keepReading = {});
    // Reads and drops whatever the data channel still carries until it has been quiet for the
    // given time (the rest of a transfer the reader stopped early); returns the bytes dropped.
    static int64_t DrainData(Headset::HeadsetSession& session, std::chrono::milliseconds quiet);
    // Most bytes a download may announce before the reader refuses it.
    static constexpr int64_t MaxDownloadBytes = int64_t{8} << 30;

private:
    void OnMessage(Networking::NetMessage& message);

    Networking::NetMessagingClient& _messaging;
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<std::vector<uint8_t>> _videoLists;
    std::map<std::string, std::vector<uint8_t>> _thumbnails;
    std::vector<std::vector<LibraryAudioTrack>> _audioTracks;
    std::map<int, int> _counts;
    // The receive loop may be inside the handler while the client is destroyed: the handler runs
    // under this lock and only while the client lives, and the destructor takes the lock.
    struct Lifetime {
        std::mutex Mutex;
        bool Alive = true;
    };
    std::shared_ptr<Lifetime> _lifetime = std::make_shared<Lifetime>();
    Core::Subscription _subscription;
};

}  // namespace Halyard::Testing::LibraryClient
