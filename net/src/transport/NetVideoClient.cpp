#include <Halyard/Networking/NetVideoClient.h>
#include <Halyard/Networking/VideoPacketType.h>

#include <spdlog/spdlog.h>

#include <cstring>

namespace Halyard::Networking {

namespace {
// The records leave the bytes after their one-byte source as implicit padding; on the wire
// padding is zero whatever the compiler left there.
void ZeroPadding(uint8_t* image, size_t from, size_t to) { std::memset(image + from, 0, to - from); }
}  // namespace

NetVideoClient::NetVideoClient(IPEndPoint localEndPoint, NetClientTimings timings)
    : NetClient(localEndPoint, true, timings) {}

NetVideoClient::~NetVideoClient() {
    Dispose();
    WaitForBackgroundWork();
}

template <class Header>
void NetVideoClient::WritePacket(uint8_t type, const Header& header, int32_t dataLength, const void* data) {
    if (dataLength < 0) {
        spdlog::warn("Dropped a video packet with a negative data length");
        return;
    }
    if (!Connected()) return;
    auto lock = AcquireWriteLock();
    auto stream = Stream();
    if (!stream) return;
    try {
        const size_t total = 1 + sizeof(Header) + static_cast<size_t>(dataLength);
        if (_sendBuffer.size() < total) _sendBuffer.resize(total);
        uint8_t* packet = _sendBuffer.data();
        packet[0] = type;
        std::memcpy(packet + 1, &header, sizeof(Header));
        if constexpr (sizeof(Header) == sizeof(VideoFormat)) ZeroPadding(packet + 1, 1, 4);
        else ZeroPadding(packet + 1, 13, 16);
        MemoryCopy(data, packet + 1 + sizeof(Header), dataLength);
        stream->Write({packet, total});
    } catch (const std::exception& e) {
        spdlog::info("Writing a video packet failed, the channel disconnects: {}", e.what());
        lock.unlock();
        DisconnectIfCurrent(stream);
    }
}

void NetVideoClient::WriteFrame(const FrameMetadataV2& metadata, const void* data) {
    WritePacket(static_cast<uint8_t>(VideoPacketType::Frame), metadata, metadata.DataLength, data);
}

void NetVideoClient::WriteFrame(const FrameMetadata& metadata, const void* data) {
    WritePacket(static_cast<uint8_t>(VideoPacketType::Frame), metadata, metadata.DataLength, data);
}

void NetVideoClient::WriteVideoFormat(const VideoFormat& format) {
    WritePacket(static_cast<uint8_t>(VideoPacketType::Format), format, 0, nullptr);
}

void NetVideoClient::Dispose() {
    NetClient::Dispose();
    // Waits for a writer that still uses the buffer before its memory is released.
    auto lock = AcquireWriteLock();
    std::vector<uint8_t>().swap(_sendBuffer);
}

}  // namespace Halyard::Networking
