/*
 * Numbers the connection states from 0, disconnected, to 4, connected to a peer, and declares
 * their conversion to text.
 */
#pragma once
#include <cstdint>

namespace Halyard::Networking {

enum class ConnectionStatus : int32_t {
    Disconnected = 0,
    ConnectingToServer = 1,
    ConnectedToServer = 2,
    ConnectingToPeer = 3,
    ConnectedToPeer = 4,
};

const char* ToString(ConnectionStatus status);

}  // namespace Halyard::Networking
