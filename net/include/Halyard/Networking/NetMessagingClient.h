#pragma once
// The messaging channel: typed messages, a receive loop that hands each one to the Message
// subscribers, sending through NetMessage::SendTo.
#include <Halyard/Core/CancellationToken.h>
#include <Halyard/Networking/NetClient.h>

#include <memory>
#include <mutex>

namespace Halyard::Networking {

class NetMessage;

class NetMessagingClient : public NetClient {
public:
    explicit NetMessagingClient(IPEndPoint localEndPoint, NetClientTimings timings = {});
    ~NetMessagingClient() override;

    // Starts a receive loop on the current connection; the result completes when the loop ends.
    // On the rendezvous-server connection only the server's peer message is handed on.
    Core::Task<void> Start();
    void Stop();
    void ReleaseClient() override;

    // Raised once for every message received, on the receive loop, one message at a time. The
    // message is released when the subscribers return; they must not keep it.
    Core::Event<NetMessagingClient&, NetMessage&> Message;

protected:
    void OnStatusChanged() override;
    virtual void OnMessage(NetMessage& message);

private:
    Core::Task<void> StartLoop(bool serverConnection);
    void RunLoop(const std::shared_ptr<Core::Stream>& stream, Core::CancellationToken token, bool serverConnection);

    std::mutex _loopMutex;  // guards the two fields below
    std::shared_ptr<Core::CancellationTokenSource> _receiveSource;
    Core::Task<void> _lastLoop;
};

}  // namespace Halyard::Networking
