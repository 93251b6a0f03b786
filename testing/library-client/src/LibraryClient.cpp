/*
 * Builds library requests as big-endian payloads, gathers the replies the messaging client
 * delivers, and reads downloads from a separate data channel. Requests go out through SendRaw,
 * while replies arrive through the subscription in OnMessage, which stores them under the client's
 * lock and wakes WaitFor. The getters return copies made under that lock, so a test usually sends
 * a request, waits on a predicate built from the getters, then inspects the copy. Downloads bypass
 * this state: ReceiveDownload and DrainData are static and read from the session on the caller's
 * thread. A reader that stops early leaves bytes on the channel, so DrainData has to run before
 * the next download is read.
 */
#include <Halyard/Testing/LibraryClient/LibraryClient.h>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Networking/NetMessage.h>
#include <Halyard/Testing/Headset/HeadsetSession.h>

#include <algorithm>
#include <thread>

namespace Halyard::Testing::LibraryClient {

using Networking::MessageType;
using Networking::NetMessage;

namespace {

// A thumbnail travels inside a single message, so a declared length above the payload limit cannot
// be genuine.
constexpr int64_t MaxThumbnailBytes = NetMessage::MaxPayloadLength;
// Larger than any one chunk the streamer writes, so a read never leaves part of a chunk behind in
// the decrypting stream (where the socket's byte count cannot see it).
constexpr size_t ReadPiece = 1 << 20;

// A cursor over a payload it does not own, so the payload must outlive the reader. Every read
// passes through Need before it touches the data, and short input ends in InvalidDataException.
class PayloadReader {
public:
    explicit PayloadReader(std::span<const uint8_t> data) : _data(data) {}
    // The most significant byte comes first: 01 2C gives (1 << 8) | 2C, which is 300. The result
    // holds at most 8 bytes; the signed readers cast it, so FF FF read as Int16 is -1 and callers
    // have to reject negative lengths themselves.
    uint64_t Unsigned(size_t bytes) {
        Need(bytes);
        uint64_t v = 0;
        for (size_t i = 0; i < bytes; ++i) v = (v << 8) | _data[_pos++];
        return v;
    }
    int16_t Int16() { return static_cast<int16_t>(Unsigned(2)); }
    int32_t Int32() { return static_cast<int32_t>(Unsigned(4)); }
    int64_t Int64() { return static_cast<int64_t>(Unsigned(8)); }
    uint8_t Byte() { return static_cast<uint8_t>(Unsigned(1)); }
    bool Bool() {
        auto b = Byte();
        if (b > 1) throw Core::InvalidDataException("a bool is neither 0 nor 1");
        return b == 1;
    }
    std::string String() {
        int16_t n = Int16();
        if (n < 0) throw Core::InvalidDataException("negative string length");
        return std::string(reinterpret_cast<const char*>(Bytes(static_cast<size_t>(n)).data()), static_cast<size_t>(n));
    }
    // Returns a view into the payload, not a copy; whatever has to outlast the message must be
    // copied by the caller.
    std::span<const uint8_t> Bytes(size_t n) {
        Need(n);
        auto s = _data.subspan(_pos, n);
        _pos += n;
        return s;
    }
    bool AtEnd() const { return _pos == _data.size(); }

private:
    // Compares against what is left instead of adding n to _pos, so a huge n cannot wrap around.
    // The subtraction cannot underflow because _pos only moves after this check has passed.
    void Need(size_t n) const {
        if (_data.size() - _pos < n) throw Core::InvalidDataException("the payload ends early");
    }
    std::span<const uint8_t> _data;
    size_t _pos = 0;
};

// The inverse of PayloadReader::Unsigned: 300 in 2 bytes is shifted by 8, then by 0, giving 01 2C.
// Negative values cast to uint64_t keep their two's complement form.
void PutBE(std::vector<uint8_t>& out, uint64_t v, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * (bytes - 1 - i))));
}

}  // namespace

LibraryClient::LibraryClient(Networking::NetMessagingClient& messaging) : _messaging(messaging) {
    // The handler holds its own reference to the Lifetime, so the mutex and flag still exist if a
    // call starts after the client is gone. It must check Alive before it uses this.
    _subscription =
        messaging.Message.Subscribe([this, lifetime = _lifetime](Networking::NetMessagingClient&, NetMessage& m) {
            std::lock_guard alive(lifetime->Mutex);
            if (lifetime->Alive) OnMessage(m);
        });
}

// Taking the lock waits for a handler that is already running. One that was picked up but has not
// locked yet finds Alive false and returns without touching the members.
LibraryClient::~LibraryClient() {
    _subscription.Dispose();
    std::lock_guard alive(_lifetime->Mutex);
    _lifetime->Alive = false;
}

// Counts the message before parsing it, so a malformed reply counts under its own type as well as
// under -1. Listings are stored raw, so a bad one shows up only when the caller runs
// ParseVideoList. Parse errors are caught here and do not reach the code that raised the event.
void LibraryClient::OnMessage(NetMessage& message) {
    auto payload = message.Payload();
    std::lock_guard lock(_mutex);
    _counts[static_cast<int>(message.Type())]++;
    try {
        switch (message.Type()) {
            case MessageType::VideoList: _videoLists.emplace_back(payload.begin(), payload.end()); break;
            case MessageType::Thumbnail: {
                auto [path, bytes] = ParseThumbnail(payload);
                // A later thumbnail for the same path replaces the earlier one, whereas listings
                // and track lists accumulate.
                _thumbnails[path] = std::move(bytes);
                break;
            }
            case MessageType::AudioTracks: _audioTracks.push_back(ParseAudioTracks(payload)); break;
            default: break;
        }
    } catch (const std::exception&) {
        _counts[-1]++;  // malformed replies are counted under -1
    }
    _changed.notify_all();
}

// "ab" becomes 00 02 61 62: the length counts bytes, not characters, and no terminator follows.
void LibraryClient::AppendString(std::vector<uint8_t>& out, std::string_view text) {
    PutBE(out, text.size(), 2);
    out.insert(out.end(), text.begin(), text.end());
}

void LibraryClient::SendRaw(MessageType type, std::span<const uint8_t> payload) {
    auto message = NetMessage::CreateOutgoing(type, static_cast<int32_t>(payload.size()));
    message->Writer().Write(payload);
    NetMessage::SendTo(std::move(message), _messaging);
}

void LibraryClient::RequestVideos(const std::string& folder) {
    std::vector<uint8_t> p;
    AppendString(p, folder);
    SendRaw(MessageType::RequestVideos, p);
}

// The count comes first, then each path with its own length: a single path "a" gives 00 01 00 01
// 61.
void LibraryClient::RequestThumbnails(const std::vector<std::string>& paths) {
    std::vector<uint8_t> p;
    PutBE(p, paths.size(), 2);
    for (const auto& path : paths) AppendString(p, path);
    SendRaw(MessageType::RequestThumbnails, p);
}

// The default audio index of -1 goes out as the byte FF.
void LibraryClient::Play(const std::string& path, int64_t startUs, int8_t audioIndex) {
    std::vector<uint8_t> p;
    AppendString(p, path);
    PutBE(p, static_cast<uint64_t>(startUs), 8);
    p.push_back(static_cast<uint8_t>(audioIndex));
    SendRaw(MessageType::PlayVideo, p);
}

void LibraryClient::Seek(int64_t positionUs) {
    std::vector<uint8_t> p;
    PutBE(p, static_cast<uint64_t>(positionUs), 8);
    SendRaw(MessageType::SeekVideo, p);
}

void LibraryClient::Stop() { SendRaw(MessageType::StopVideo, {}); }

void LibraryClient::Download(const std::string& path) {
    std::vector<uint8_t> p;
    AppendString(p, path);
    SendRaw(MessageType::DownloadVideo, p);
}

void LibraryClient::CancelDownload() { SendRaw(MessageType::CancelDownload, {}); }

void LibraryClient::SetAudioTrack(int8_t audioIndex) {
    std::vector<uint8_t> p{static_cast<uint8_t>(audioIndex)};
    SendRaw(MessageType::SetAudioTrack, p);
}

std::vector<std::vector<uint8_t>> LibraryClient::VideoLists() const {
    std::lock_guard lock(_mutex);
    return _videoLists;
}

std::map<std::string, std::vector<uint8_t>> LibraryClient::Thumbnails() const {
    std::lock_guard lock(_mutex);
    return _thumbnails;
}

std::vector<std::vector<LibraryAudioTrack>> LibraryClient::AudioTrackLists() const {
    std::lock_guard lock(_mutex);
    return _audioTracks;
}

int LibraryClient::MalformedReplies() const {
    std::lock_guard lock(_mutex);
    auto it = _counts.find(-1);
    return it == _counts.end() ? 0 : it->second;
}

// Clears the counts too, including the malformed ones. A late reply to an earlier request is still
// recorded if it arrives after this.
void LibraryClient::Reset() {
    std::lock_guard lock(_mutex);
    _videoLists.clear();
    _thumbnails.clear();
    _audioTracks.clear();
    _counts.clear();
}

int LibraryClient::MessagesOf(MessageType type) const {
    std::lock_guard lock(_mutex);
    auto it = _counts.find(static_cast<int>(type));
    return it == _counts.end() ? 0 : it->second;
}

bool LibraryClient::WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) const {
    // The predicate reads the replies under the client's lock, so it always runs unlocked; the
    // short waits cover a reply that lands between a check and the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The predicate runs at least once, even with a zero timeout, and again after the last wait.
    // With 50 ms and no replies, the waits end at about 20, 40 and 50 ms.
    for (;;) {
        if (predicate()) return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        std::unique_lock lock(_mutex);
        _changed.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(20)));
    }
}

// The smallest entry has an empty name: 2 + 8 + 8 + 1 + 1 = 20 bytes. A count of 3 in a 50-byte
// payload is therefore refused (60 > 50) before the reserve.
std::vector<LibraryEntry> LibraryClient::ParseVideoList(std::span<const uint8_t> payload) {
    PayloadReader r(payload);
    int16_t count = r.Int16();
    if (count < 0) throw Core::InvalidDataException("negative entry count");
    std::vector<LibraryEntry> entries;
    // Each entry takes at least 20 bytes, which bounds the count by the payload.
    if (static_cast<size_t>(count) * 20 > payload.size()) throw Core::InvalidDataException("too many entries");
    entries.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        LibraryEntry e;
        e.Name = r.String();
        e.Size = r.Int64();
        e.Modified = r.Int64();
        e.IsHidden = r.Bool();
        e.IsDirectory = r.Bool();
        entries.push_back(std::move(e));
    }
    if (!r.AtEnd()) throw Core::InvalidDataException("bytes after the listing");
    return entries;
}

// A length of zero is valid and yields an empty image.
std::pair<std::string, std::vector<uint8_t>> LibraryClient::ParseThumbnail(std::span<const uint8_t> payload) {
    PayloadReader r(payload);
    auto path = r.String();
    int32_t n = r.Int32();
    if (n < 0 || n > MaxThumbnailBytes) throw Core::InvalidDataException("thumbnail length out of range");
    auto bytes = r.Bytes(static_cast<size_t>(n));
    if (!r.AtEnd()) throw Core::InvalidDataException("bytes after the thumbnail");
    return {path, std::vector<uint8_t>(bytes.begin(), bytes.end())};
}

// The count is one unsigned byte, so at most 255 tracks follow and no separate bound is needed.
std::vector<LibraryAudioTrack> LibraryClient::ParseAudioTracks(std::span<const uint8_t> payload) {
    PayloadReader r(payload);
    uint8_t count = r.Byte();
    std::vector<LibraryAudioTrack> tracks;
    for (int i = 0; i < count; ++i) {
        LibraryAudioTrack t;
        t.Language = r.String();
        t.Channels = r.Byte();
        t.StreamIndex = static_cast<int8_t>(r.Byte());
        tracks.push_back(std::move(t));
    }
    if (!r.AtEnd()) throw Core::InvalidDataException("bytes after the track list");
    return tracks;
}

// The first packet decides the path: open failure, converted stream or plain file. For a converted
// stream keepReading runs after each chunk with the new total; for a plain file it runs before
// each read, starting at 0.
DownloadResult LibraryClient::ReceiveDownload(Headset::HeadsetSession& session,
                                              const std::function<bool(int64_t)>& keepReading) {
    DownloadResult result;
    auto packet = session.ReadData();
    if (packet.Type == Networking::DataPacketType::VideoOpenFailure) {
        result.OpenFailure = true;
        return result;
    }
    if (packet.Type == Networking::DataPacketType::VideoStreamStart) {
        // The converter's output: chunks as it writes them, then the header it rewrote at the end.
        result.Converted = true;
        // Only recorded here: the header packet, not this length, ends a converted download.
        result.AnnouncedLength = packet.Length;
        for (;;) {
            auto piece = session.ReadData();
            if (piece.Type == Networking::DataPacketType::VideoStreamChunk) {
                if (static_cast<int64_t>(result.Bytes.size()) + piece.Length > MaxDownloadBytes)
                    throw Core::InvalidDataException("the converted download is too large");
                result.Bytes.insert(result.Bytes.end(), piece.Data.begin(), piece.Data.end());
                if (keepReading && !keepReading(static_cast<int64_t>(result.Bytes.size()))) return result;
            } else if (piece.Type == Networking::DataPacketType::VideoHeader) {
                // The header overwrites the start in place. With 1000 bytes received and a 48-byte
                // header, bytes 0 to 47 change and the size stays 1000. A reader that stopped
                // earlier keeps the original start.
                if (piece.Data.size() > result.Bytes.size())
                    throw Core::InvalidDataException("the header is longer than the converted file");
                std::copy(piece.Data.begin(), piece.Data.end(), result.Bytes.begin());
                return result;
            } else {
                throw Core::InvalidDataException("unexpected packet inside a converted download");
            }
        }
    }
    if (packet.Type != Networking::DataPacketType::FullVideo)
        throw Core::InvalidDataException("the download does not start with a file or stream header");
    result.AnnouncedLength = packet.Length;
    if (packet.Length < 0 || packet.Length > MaxDownloadBytes)
        throw Core::InvalidDataException("file length out of range");
    if (keepReading) {
        // Reads piece by piece so a caller can stop part-way (a cancelled download).
        auto stream = session.StreamOf(Headset::HeadsetChannel::Data);
        std::vector<uint8_t> buffer(ReadPiece);
        while (static_cast<int64_t>(result.Bytes.size()) < packet.Length &&
               keepReading(static_cast<int64_t>(result.Bytes.size()))) {
            // Limits the read to this file, so bytes of a following packet stay on the channel. A
            // length of 2,500,000 allows full pieces of 1,048,576 twice, then 402,848.
            size_t want = static_cast<size_t>(std::min<int64_t>(
                static_cast<int64_t>(buffer.size()), packet.Length - static_cast<int64_t>(result.Bytes.size())));
            size_t n = stream->Read({buffer.data(), want});
            // The stream ended early: Bytes is then shorter than AnnouncedLength, which is how a
            // caller can tell.
            if (n == 0) break;
            result.Bytes.insert(result.Bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        }
        return result;
    }
    session.ReadFullVideoBody(packet.Length, [&](std::span<const uint8_t> piece) {
        result.Bytes.insert(result.Bytes.end(), piece.begin(), piece.end());
    });
    return result;
}

int64_t LibraryClient::DrainData(Headset::HeadsetSession& session, std::chrono::milliseconds quiet) {
    auto& channel = session.Channel(Headset::HeadsetChannel::Data);
    auto stream = session.StreamOf(Headset::HeadsetChannel::Data);
    std::vector<uint8_t> buffer(ReadPiece);
    int64_t dropped = 0;
    auto lastData = std::chrono::steady_clock::now();
    // The quiet time restarts after each read: with 200 ms, data at 150 ms moves the end to about
    // 350 ms. A zero quiet time returns at once without reading.
    while (std::chrono::steady_clock::now() - lastData < quiet) {
        if (channel.DataAvailable() > 0) {
            size_t n = stream->Read(buffer);
            if (n == 0) break;
            dropped += static_cast<int64_t>(n);
            lastData = std::chrono::steady_clock::now();
        } else {
            // Polls instead of calling Read on an empty channel, which could block beyond the
            // quiet time.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return dropped;
}

}  // namespace Halyard::Testing::LibraryClient
