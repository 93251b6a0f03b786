#pragma once
// The headset's end of a session: its four channels on its own local ports, connected through the
// rendezvous server (hole punching from each channel's port) or on the local network (dialling
// the streamer's ports), with readers and writers for everything that travels on them.
#include <Halyard/Core/Task.h>
#include <Halyard/Interfaces/AesCryptoProvider.h>
#include <Halyard/Networking/NetClient.h>
#include <Halyard/Networking/NetMessagingClient.h>
#include <Halyard/Testing/Headset/MediaPacketReaders.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace Halyard::Testing::Headset {

enum class HeadsetChannel { Messaging = 0, Data = 1, Video = 2, Audio = 3 };

// One port per channel, in the order messaging, data, video, audio.
using ChannelPorts = std::array<int, 4>;

// A headset's transport: it punches as the transport's rule has it, one dial per attempt from
// each channel's port (the kernel repeats the SYN), where the streamer's punch redials.
inline Networking::NetClientTimings HeadsetTimings() {
    Networking::NetClientTimings timings;
    timings.RedialPeer = false;
    return timings;
}

class HeadsetSession {
public:
    // localPorts: the headset's own ports; never the streamer's, so no bind is silently shared.
    explicit HeadsetSession(ChannelPorts localPorts, Networking::NetClientTimings timings = HeadsetTimings(),
                            ReaderLimits limits = {});
    ~HeadsetSession();
    HeadsetSession(const HeadsetSession&) = delete;
    HeadsetSession& operator=(const HeadsetSession&) = delete;

    // Server route: every channel contacts the server at serverHost on its port (rotation already
    // added), sends the connection identifier in clear, learns the streamer's endpoint and punches
    // from its own port; dialPublic false only listens.
    Core::Task<void> ConnectThroughServerAsync(std::string serverHost, ChannelPorts serverPorts,
                                               std::vector<uint8_t> connectionId,
                                               std::shared_ptr<Interfaces::AesCryptoProvider> aes,
                                               bool dialPublic = true);
    // One channel of the server route.
    Core::Task<void> ConnectChannelThroughServerAsync(HeadsetChannel channel, std::string serverHost, int serverPort,
                                                      std::vector<uint8_t> connectionId,
                                                      std::shared_ptr<Interfaces::AesCryptoProvider> aes,
                                                      bool dialPublic = true);
    // Local route: dials the streamer's four ports at its address.
    Core::Task<void> ConnectLocalAsync(Networking::IPAddress streamer, ChannelPorts streamerPorts,
                                       std::shared_ptr<Interfaces::AesCryptoProvider> aes, bool encrypt = true);
    void Disconnect();

    Networking::NetMessagingClient& Messaging() { return *_messaging; }
    Networking::NetClient& Channel(HeadsetChannel channel);
    // The connected stream of a channel; IOException when the channel is down.
    std::shared_ptr<Core::Stream> StreamOf(HeadsetChannel channel);
    bool AllConnected();

    // Readers for what the streamer sends. Each channel has one reader at a time.
    std::span<const uint8_t> ReadBitrateProbe();
    DataPacket ReadData();
    void ReadFullVideoBody(int64_t length, const std::function<void(std::span<const uint8_t>)>& sink);
    void SetUseFrameMetadataV2(bool useV2);
    VideoPacket ReadVideo();
    void ReadVideo(VideoPacket& packet);
    std::span<const uint8_t> ReadAudio();

    // Writers for what the headset sends; each packet in one write under the channel's lock.
    void SendFrameData(std::span<const uint8_t> record);
    void SendMicrophoneSample(std::span<const uint8_t> sample);

private:
    std::unique_ptr<Networking::NetMessagingClient> _messaging;
    std::unique_ptr<Networking::NetClient> _data, _video, _audio;
    ReaderLimits _limits;
    DataChannelReader _dataReader;
    VideoChannelReader _videoReader;
    AudioChannelReader _audioReader;
    std::vector<uint8_t> _micScratch;
};

}  // namespace Halyard::Testing::Headset
