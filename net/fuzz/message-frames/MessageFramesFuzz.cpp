// Messaging frames as a peer would send them, through the AES chunk reader or straight.
// First byte, bit 0 clear: the rest is the plaintext of a chunk stream, encrypted here as one CBC
// chain (zero-padded to whole blocks), so the input controls chunk lengths and frames. Bit 0
// set: the rest is read as frames without encryption. A frame, chunk or payload the peer got wrong
// ends in InvalidDataException or EndOfStreamException; anything else (bad_alloc, length_error, a
// logic error) escapes the target and is a finding.
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/Stream.h>
#include <Halyard/Networking/AesStream.h>
#include <Halyard/Networking/NetMessage.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace Halyard;
using namespace Halyard::Networking;

namespace {

std::vector<uint8_t> Bytes(uint8_t first, size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
    return v;
}

void Consume(NetMessage& m) {
    // What receivers do with payloads: strings, integers, JSON text.
    try {
        switch (static_cast<uint8_t>(m.Type()) % 3) {
            case 0:
                while (true) (void)m.Reader().ReadString();
            case 1:
                while (true) (void)m.Reader().ReadInt64();
            default: {
                std::string text(std::istreambuf_iterator<char>(m.TextReader()), {});
                (void)text;
            }
        }
    } catch (const Core::InvalidDataException&) {
    } catch (const Core::EndOfStreamException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> rest(data + 1, data + size);
    std::shared_ptr<Core::Stream> source;
    if ((data[0] & 1) == 0) {
        static const auto provider = std::make_shared<Interfaces::AesCryptoProvider>(Bytes(0, 32), Bytes(0, 16));
        rest.resize((rest.size() + 15) / 16 * 16, 0);
        auto encryptor = provider->CreateEncryptor();
        if (!rest.empty()) encryptor->TransformBlocks(rest.data(), rest.data(), rest.size());
        auto inner = std::make_shared<Core::MemoryStream>(std::move(rest));
        source = std::make_shared<AesStream>(inner, provider);
    } else {
        source = std::make_shared<Core::MemoryStream>(std::move(rest));
    }
    try {
        for (int i = 0; i < 64; ++i) {
            NetMessagePtr m = NetMessage::ReceiveMessage(*source);
            Consume(*m);
        }
    } catch (const Core::InvalidDataException&) {
    } catch (const Core::EndOfStreamException&) {
    }
    return 0;
}
