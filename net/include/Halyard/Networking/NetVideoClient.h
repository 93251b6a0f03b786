#pragma once
#include <Halyard/Networking/FrameMetadata.h>
#include <Halyard/Networking/FrameMetadataV2.h>
#include <Halyard/Networking/NetClient.h>
#include <Halyard/Networking/VideoFormat.h>

#include <cstdint>
#include <vector>

namespace Halyard::Networking {

// Empty event data; kept for the channel's shape, nothing raises events with them.
class VideoSliceEventArgs {};
class VideoFrameEventArgs {};

// The video channel: encoded frames and the video format to the headset. Frames and formats
// come from different threads; the write lock keeps each packet whole. A packet is one write
// (one AES chunk), copied once from the caller's buffer into the reused send buffer.
class NetVideoClient : public NetClient {
public:
    explicit NetVideoClient(IPEndPoint localEndPoint, NetClientTimings timings = {});
    ~NetVideoClient() override;

    // [0][metadata: 160 bytes][metadata.DataLength bytes from data]. Dropped while the channel is
    // down; a failed write disconnects quietly.
    void WriteFrame(const FrameMetadataV2& metadata, const void* data);
    // [0][metadata: 96 bytes][metadata.DataLength bytes from data].
    void WriteFrame(const FrameMetadata& metadata, const void* data);
    // [2][format: 36 bytes].
    void WriteVideoFormat(const VideoFormat& format);

    void Dispose() override;

private:
    template <class Header>
    void WritePacket(uint8_t type, const Header& header, int32_t dataLength, const void* data);

    std::vector<uint8_t> _sendBuffer;
    [[maybe_unused]] VideoSliceEventArgs _sliceEventArgs;
    [[maybe_unused]] VideoFrameEventArgs _frameEventArgs;
};

}  // namespace Halyard::Networking
