#pragma once
// The stream a channel reads and writes once connected: the AES chunk stream over the socket, or
// the bare socket stream for an unencrypted local connection.
#include <Halyard/Core/Stream.h>
#include <Halyard/Interfaces/AesCryptoProvider.h>
#include <Halyard/Networking/Socket.h>

#include <memory>

namespace Halyard::Networking::detail {

std::shared_ptr<Core::Stream> MakeChannelStream(const std::shared_ptr<Socket>& socket, bool encrypt,
                                                const std::shared_ptr<Interfaces::AesCryptoProvider>& aes);

}  // namespace Halyard::Networking::detail
