#include <Halyard/Networking/NetClient.h>
#include <Halyard/Networking/NetMessage.h>

#include <spdlog/spdlog.h>

namespace Halyard::Networking {

void NetMessage::SendTo(NetMessagePtr message, NetClient& client) {
    if (!message) return;
    // Connected() itself drops a client whose socket has gone.
    if (!client.Connected()) return;
    try {
        auto lock = client.AcquireWriteLock();
        if (auto stream = client.Stream()) message->WriteFrameTo(*stream);
    } catch (const std::exception& e) {
        spdlog::debug("sending {} failed: {}", message->ToString(), e.what());
        client.Disconnect();
    }
    // The message is released here in every case.
}

}  // namespace Halyard::Networking
