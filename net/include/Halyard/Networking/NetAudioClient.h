#pragma once
#include <Halyard/Networking/NetClient.h>

#include <cstdint>
#include <span>
#include <vector>

namespace Halyard::Networking {

// Empty event data; kept for the channel's shape, nothing raises events with it.
class AudioSampleEventArgs {};

// The audio channel: system sound to the headset, the headset's microphone back.
class NetAudioClient : public NetClient {
public:
    // Microphone samples longer than this are refused before anything is allocated.
    static constexpr int32_t MaxSampleLength = 256 * 1024;
    static constexpr size_t AudioFormatSize = 16;

    explicit NetAudioClient(IPEndPoint localEndPoint, NetClientTimings timings = {});
    ~NetAudioClient() override;

    // [n: Int32][n bytes]. Dropped while the channel is down; a failed write disconnects quietly.
    void WriteSample(const void* data, int32_t count);
    // Reads one microphone sample; sample then views the first n bytes of the receive buffer
    // (valid until the next read) and n is returned. A negative count announces a 16-byte audio
    // format record, which is read and skipped; the result is then 0. EndOfStreamException when
    // the channel ends inside a sample; InvalidDataException (and a disconnection) for a length
    // beyond MaxSampleLength.
    int32_t ReadSample(std::span<const uint8_t>& sample);
    // The parsing step of ReadSample over any stream, growing buffer as needed.
    static int32_t ReadSampleFrom(Core::Stream& stream, std::vector<uint8_t>& buffer, std::span<const uint8_t>& sample);

    void Dispose() override;

private:
    std::vector<uint8_t> _sendBuffer;
    std::vector<uint8_t> _receiveBuffer;
    [[maybe_unused]] AudioSampleEventArgs _sampleEventArgs;
};

}  // namespace Halyard::Networking
