// Feeds arbitrary bytes to every reader of media-channel packets: the streamer's microphone
// sample reader and the headset's readers of video, data and audio packets. The first byte picks
// the reader; the rest is the channel's byte stream. Reads run until the input is used up.
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Networking/NetAudioClient.h>
#include <Halyard/Testing/Headset/MediaPacketReaders.h>

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace Halyard;
using namespace Halyard::Testing::Headset;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Core::MemoryStream stream(std::vector<uint8_t>(data + 1, data + size));
    ReaderLimits limits;
    limits.MaxFrameLength = limits.MaxProbeLength = limits.MaxChunkLength = limits.MaxAudioSampleLength = 1 << 20;
    try {
        switch (data[0] % 6) {
            case 0: {
                std::vector<uint8_t> buffer;
                std::span<const uint8_t> sample;
                for (;;) {
                    int32_t n = Networking::NetAudioClient::ReadSampleFrom(stream, buffer, sample);
                    if (n < 0 || sample.size() != static_cast<size_t>(n)) __builtin_trap();
                }
            }
            case 1:
            case 2: {
                VideoChannelReader reader(data[0] % 6 == 2, limits);
                VideoPacket packet;
                for (;;) reader.Read(stream, packet);
            }
            case 3: {
                DataChannelReader reader(limits);
                for (;;) {
                    auto packet = reader.Read(stream);
                    if (packet.Type == Networking::DataPacketType::FullVideo)
                        reader.ReadFullVideoBody(stream, packet.Length, [](std::span<const uint8_t>) {});
                }
            }
            case 4: {
                DataChannelReader reader(limits);
                for (;;) reader.ReadBitrateProbe(stream);
            }
            default: {
                AudioChannelReader reader(limits);
                for (;;) reader.ReadSample(stream);
            }
        }
    } catch (const Core::EndOfStreamException&) {
    } catch (const Core::InvalidDataException&) {
    }
    return 0;
}
