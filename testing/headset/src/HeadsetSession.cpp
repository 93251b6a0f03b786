/*
 * Holds a headset's four connections to a streamer and gives each the packet reader or writer that
 * fits it. Calls pick a client through Channel and its live stream through StreamOf, which throws
 * until that channel is connected. The readers keep one buffer each, so a returned span lasts only
 * until the next read through the same reader, and each channel should be read by one thread at a
 * time. Writers take the channel's write lock instead.
 */
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Testing/Headset/HeadsetSession.h>

namespace Halyard::Testing::Headset {

using namespace Halyard::Networking;

// Ports are indexed in the order messaging, data, video, audio. The video reader starts with the
// first metadata layout until SetUseFrameMetadataV2 changes it.
HeadsetSession::HeadsetSession(ChannelPorts localPorts, NetClientTimings timings, ReaderLimits limits)
    : _messaging(std::make_unique<NetMessagingClient>(IPEndPoint{IPAddress::Any(), localPorts[0]}, timings)),
      _data(std::make_unique<NetClient>(IPEndPoint{IPAddress::Any(), localPorts[1]}, false, timings)),
      _video(std::make_unique<NetClient>(IPEndPoint{IPAddress::Any(), localPorts[2]}, false, timings)),
      _audio(std::make_unique<NetClient>(IPEndPoint{IPAddress::Any(), localPorts[3]}, false, timings)),
      _limits(limits),
      _dataReader(limits),
      _videoReader(false, limits),
      _audioReader(limits) {}

HeadsetSession::~HeadsetSession() = default;

NetClient& HeadsetSession::Channel(HeadsetChannel channel) {
    switch (channel) {
        case HeadsetChannel::Messaging: return *_messaging;
        case HeadsetChannel::Data: return *_data;
        case HeadsetChannel::Video: return *_video;
        case HeadsetChannel::Audio: return *_audio;
    }
    // Reached only by a value cast from outside the enum.
    throw Core::ArgumentOutOfRangeException("channel");
}

// Returns shared ownership, so the stream outlives the read or write that the caller makes in the
// same expression.
std::shared_ptr<Core::Stream> HeadsetSession::StreamOf(HeadsetChannel channel) {
    auto stream = Channel(channel).Stream();
    if (!stream) throw Core::IOException("The headset's channel is not connected.");
    return stream;
}

bool HeadsetSession::AllConnected() {
    // The cast needs the enum to number the channels 0 to 3 in the order of the port arrays; the
    // connect loops below rely on the same match when they index ports by c.
    for (int c = 0; c < 4; ++c)
        if (Channel(static_cast<HeadsetChannel>(c)).Status() != ConnectionStatus::ConnectedToPeer) return false;
    return true;
}

Core::Task<void> HeadsetSession::ConnectChannelThroughServerAsync(HeadsetChannel channel, std::string serverHost,
                                                                  int serverPort, std::vector<uint8_t> connectionId,
                                                                  std::shared_ptr<Interfaces::AesCryptoProvider> aes,
                                                                  bool dialPublic) {
    auto& client = Channel(channel);
    // The host has to be set before the connect call, which is given only the port.
    client.SetServerHost(std::move(serverHost));
    return client.ConnectToPeerAsServerAsync(std::move(connectionId), std::move(aes), IPAddress::Any(), serverPort,
                                             dialPublic, true);
}

Core::Task<void> HeadsetSession::ConnectThroughServerAsync(std::string serverHost, ChannelPorts serverPorts,
                                                           std::vector<uint8_t> connectionId,
                                                           std::shared_ptr<Interfaces::AesCryptoProvider> aes,
                                                           bool dialPublic) {
    std::vector<Core::Task<void>> all;
    // Starts all four attempts before waiting on any; host, id and key provider are copied for
    // each because the callee moves from its parameters.
    for (int c = 0; c < 4; ++c)
        all.push_back(ConnectChannelThroughServerAsync(static_cast<HeadsetChannel>(c), serverHost, serverPorts[c],
                                                       connectionId, aes, dialPublic));
    return Core::Task<>::WhenAll(all);
}

Core::Task<void> HeadsetSession::ConnectLocalAsync(IPAddress streamer, ChannelPorts streamerPorts,
                                                   std::shared_ptr<Interfaces::AesCryptoProvider> aes, bool encrypt) {
    std::vector<Core::Task<void>> all;
    for (int c = 0; c < 4; ++c)
        all.push_back(Channel(static_cast<HeadsetChannel>(c))
                          .ConnectToLocalPeerAsync(aes, IPAddress::Any(), {streamer}, streamerPorts[c], encrypt));
    return Core::Task<>::WhenAll(all);
}

void HeadsetSession::Disconnect() {
    for (int c = 0; c < 4; ++c) Channel(static_cast<HeadsetChannel>(c)).Disconnect();
}

// The probe has a length but no type byte, so it must be read at its own place in the stream, not
// where ReadData expects a packet. Both share a buffer, so ReadData overwrites the probe's span.
std::span<const uint8_t> HeadsetSession::ReadBitrateProbe() {
    return _dataReader.ReadBitrateProbe(*StreamOf(HeadsetChannel::Data));
}

DataPacket HeadsetSession::ReadData() { return _dataReader.Read(*StreamOf(HeadsetChannel::Data)); }

// Call this right after ReadData returns a full video, with that packet's Length; otherwise the
// next ReadData takes body bytes for a packet type.
void HeadsetSession::ReadFullVideoBody(int64_t length, const std::function<void(std::span<const uint8_t>)>& sink) {
    _dataReader.ReadFullVideoBody(*StreamOf(HeadsetChannel::Data), length, sink);
}

// Replaces the whole reader, buffer included: spans from earlier frames become invalid, and no
// ReadVideo may be running. Switch between packets, before the first frame in the new layout.
void HeadsetSession::SetUseFrameMetadataV2(bool useV2) { _videoReader = VideoChannelReader(useV2, _limits); }

VideoPacket HeadsetSession::ReadVideo() { return _videoReader.Read(*StreamOf(HeadsetChannel::Video)); }

// Reuses the caller's packet and its header storage, which spares an allocation per frame.
void HeadsetSession::ReadVideo(VideoPacket& packet) { _videoReader.Read(*StreamOf(HeadsetChannel::Video), packet); }

std::span<const uint8_t> HeadsetSession::ReadAudio() {
    return _audioReader.ReadSample(*StreamOf(HeadsetChannel::Audio));
}

void HeadsetSession::SendFrameData(std::span<const uint8_t> record) {
    // Held until the write returns, so records from several threads do not mix. If the channel is
    // not connected, StreamOf throws and the lock is released.
    auto lock = _data->AcquireWriteLock();
    WriteFrameData(*StreamOf(HeadsetChannel::Data), record);
}

void HeadsetSession::SendMicrophoneSample(std::span<const uint8_t> sample) {
    // The lock also guards _micScratch, which every call to this method overwrites.
    auto lock = _audio->AcquireWriteLock();
    WriteMicrophoneSample(*StreamOf(HeadsetChannel::Audio), sample, _micScratch);
}

}  // namespace Halyard::Testing::Headset
