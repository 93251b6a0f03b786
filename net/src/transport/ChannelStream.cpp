/*
 * Chooses the stream layered on a channel's socket. Asking for encryption without a provider
 * throws, so a caller's mistake cannot silently turn into a clear-text channel.
 */
#include "ChannelStream.h"

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Networking/AesStream.h>
#include <Halyard/Networking/SocketStream.h>

namespace Halyard::Networking::detail {

std::shared_ptr<Core::Stream> MakeChannelStream(const std::shared_ptr<Socket>& socket, bool encrypt,
                                                const std::shared_ptr<Interfaces::AesCryptoProvider>& aes) {
    auto plain = std::make_shared<SocketStream>(socket);
    if (!encrypt) return plain;
    if (!aes) throw Core::ArgumentException("An encrypted channel needs an AES provider.");
    return std::make_shared<AesStream>(plain, aes);
}

}  // namespace Halyard::Networking::detail
