/*
 * Supplies one fixed key and IV, so that separately built providers at the two ends of a test
 * channel agree, and builds the headset's end.
 */
#include "ChannelPair.h"

#include <Halyard/Networking/AesStream.h>

namespace Halyard::Networking::Testing {

std::shared_ptr<Interfaces::AesCryptoProvider> TestAes() {
    std::vector<uint8_t> key(32), iv(16);
    // Runs from 0xA0 to 0xBF; the IV runs from 0x10 to 0x1F.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
    for (size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<uint8_t>(0x10 + i);
    return std::make_shared<Interfaces::AesCryptoProvider>(key, iv);
}

std::shared_ptr<Core::Stream> HeadsetStream(const std::shared_ptr<Socket>& socket, bool encrypt) {
    auto plain = std::make_shared<SocketStream>(socket);
    if (!encrypt) return plain;
    return std::make_shared<AesStream>(plain, TestAes());
}

}  // namespace Halyard::Networking::Testing
