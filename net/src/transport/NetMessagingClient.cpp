#include <Halyard/Core/ThreadPool.h>
#include <Halyard/Core/Threading.h>
#include <Halyard/Networking/MessageType.h>
#include <Halyard/Networking/NetMessage.h>
#include <Halyard/Networking/NetMessagingClient.h>

#include <spdlog/spdlog.h>

namespace Halyard::Networking {

using namespace Halyard::Core;

NetMessagingClient::NetMessagingClient(IPEndPoint localEndPoint, NetClientTimings timings)
    : NetClient(localEndPoint, false, timings) {}

NetMessagingClient::~NetMessagingClient() {
    Dispose();
    WaitForBackgroundWork();
    Task<void> last;
    {
        std::lock_guard lock(_loopMutex);
        last = _lastLoop;
    }
    // Stopping merely requests cancellation, so the last loop must be waited for before the
    // members it uses go away.
    if (last.IsValid()) last.WaitQuiet();
}

Task<void> NetMessagingClient::Start() { return StartLoop(Status() != ConnectionStatus::ConnectedToPeer); }

// Taking the source out under the lock means a repeated call finds null and returns. It does not
// wait for the loop to end.
void NetMessagingClient::Stop() {
    std::shared_ptr<CancellationTokenSource> source;
    {
        std::lock_guard lock(_loopMutex);
        source = std::exchange(_receiveSource, nullptr);
    }
    if (!source) return;
    try {
        source->Cancel();
    } catch (const std::exception& e) {
        spdlog::debug("Cancelling the receive loop failed: {}", e.what());
    }
}

void NetMessagingClient::ReleaseClient() {
    Stop();
    NetClient::ReleaseClient();
}

void NetMessagingClient::OnStatusChanged() {
    NetClient::OnStatusChanged();
    if (Status() == ConnectionStatus::ConnectedToPeer) Forget(StartLoop(false));
}

void NetMessagingClient::OnMessage(NetMessage& message) { Message.Raise(*this, message); }

// The loop is tied to the stream that is current now, so a later failure on it is reported for
// that stream and not for its successor.
Task<void> NetMessagingClient::StartLoop(bool serverConnection) {
    auto source = std::make_shared<CancellationTokenSource>();
    auto token = source->Token();
    auto stream = Stream();
    std::lock_guard lock(_loopMutex);
    auto previous = std::exchange(_receiveSource, source);
    if (previous) previous->Cancel();
    // A new loop starts only after the one before it has ended, so two never overlap.
    auto before = _lastLoop;
    WorkGuard guard(this);
    auto loop = Task<>::Run([this, guard, before, stream, token, serverConnection] {
        ThreadPool::BlockingScope blocking;
        // The wait sits inside the new task because a handler running on the old loop may be what
        // started this one; waiting in StartLoop would then block that loop on itself.
        if (before.IsValid()) before.WaitQuiet();
        RunLoop(stream, token, serverConnection);
    });
    _lastLoop = loop;
    return loop;
}

void NetMessagingClient::RunLoop(const std::shared_ptr<Core::Stream>& stream, CancellationToken token,
                                 bool serverConnection) {
    if (!stream) {
        if (!token.IsCancellationRequested()) {
            spdlog::info("Messaging channel closed: it has no connection to read");
            DisconnectIfCurrent(stream);
        }
        return;
    }
    try {
        while (!token.IsCancellationRequested()) {
            NetMessagePtr message = NetMessage::ReceiveMessage(*stream, token);
            // The rendezvous server only ever tells us where the headset is, and only the server
            // may: nothing else it sends reaches the handlers, and the headset cannot send it.
            bool fromServer = message->Type() == MessageType::PeerInfo;
            if (fromServer != serverConnection) {
                spdlog::debug("Dropped a message of type {} on the {} connection", static_cast<int>(message->Type()),
                              serverConnection ? "server" : "peer");
                continue;
            }
            OnMessage(*message);
        }
    } catch (const std::exception& e) {
        if (!token.IsCancellationRequested()) {
            spdlog::info("Messaging channel closed: {}", e.what());
            DisconnectIfCurrent(stream);
        }
    }
}

}  // namespace Halyard::Networking
