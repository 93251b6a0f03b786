#pragma once
#include <Halyard/Networking/Socket.h>

#include <memory>
#include <optional>

namespace Halyard::Networking {

struct SocketExtensions {
    // The socket's local endpoint, or none (no socket, not bound, not an IP socket).
    static std::optional<IPEndPoint> GetLocalIPEndPoint(const std::shared_ptr<Socket>& socket);
    // TCP keep-alive is configured only on Windows; everywhere else the streamer runs without it.
    static void SetTcpKeepAlive(const std::shared_ptr<Socket>& socket, int milliseconds);
};

}  // namespace Halyard::Networking
