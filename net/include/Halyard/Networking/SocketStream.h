#pragma once
#include <Halyard/Core/Stream.h>
#include <Halyard/Networking/Socket.h>

#include <atomic>
#include <memory>

namespace Halyard::Networking {

// A Stream over a connected blocking socket. Reads block until data arrive and return 0 at the
// end of the connection; writes send everything or throw. Disposing the stream leaves the socket
// open unless the stream owns it.
class SocketStream final : public Core::Stream {
public:
    explicit SocketStream(std::shared_ptr<Socket> socket, bool ownsSocket = false);
    ~SocketStream() override;

    size_t Read(std::span<uint8_t> buffer) override;
    void Write(std::span<const uint8_t> data) override;
    void Dispose() override;

    const std::shared_ptr<Socket>& GetSocket() const { return _socket; }

private:
    std::shared_ptr<Socket> _socket;
    bool _ownsSocket;
    std::atomic<bool> _disposed{false};
};

}  // namespace Halyard::Networking
