#pragma once
// The kernel's round-trip figures of a TCP connection, read apart from Socket.cpp: the system's
// <netinet/tcp.h> has no minimum round trip, and it cannot be included beside <linux/tcp.h>.
#include <cstdint>

namespace Halyard::Networking::detail {

enum class RoundTripLook {
    Unsure,  // too early to tell: look again on a later write
    Sound,   // nothing to mend on this connection
    Mended,  // the false minimum was found and the connection moved off BBR
};

// A minimum round trip far below the smoothed one on a connection under BBR is the mark of a
// simultaneous open whose SYN-ACKs crossed: the kernel took the gap between its own SYN-ACK and
// the peer's as a round trip, keeps that minimum for minutes, and BBR sizes its window from it.
// Such a connection is moved to a loss-based control, which does not use the minimum.
// handshakeUs is the time the connection's dial took from its SYN (0: not known). It is at least
// the path's round trip: a minimum that is not far below it is the path's, whatever the smoothed
// round trip says (a queue at a bottleneck lifts that one to several times the minimum).
RoundTripLook LookAtRoundTrip(int fd, int64_t handshakeUs);

}  // namespace Halyard::Networking::detail
