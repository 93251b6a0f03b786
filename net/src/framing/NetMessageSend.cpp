#include <Halyard/Networking/NetClient.h>
#include <Halyard/Networking/NetMessage.h>

#include <spdlog/spdlog.h>

namespace Halyard::Networking {

void NetMessage::SendTo(NetMessagePtr message, NetClient& client) {
    if (!message) return;
    // Connected() itself drops a client whose socket has gone.
    if (!client.Connected()) return;
    std::shared_ptr<Core::Stream> stream;
    try {
        auto lock = client.AcquireWriteLock();
        stream = client.Stream();
        if (stream) message->WriteFrameTo(*stream);
    } catch (const std::exception& e) {
        spdlog::debug("sending {} failed: {}", message->ToString(), e.what());
        // A failure on a connection that has since been replaced leaves the newer one alone.
        client.DisconnectIfCurrent(stream);
    }
    // The message is released here in every case.
}

}  // namespace Halyard::Networking
