#include "RoundTrip.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstring>

#include <spdlog/spdlog.h>

namespace Halyard::Networking::detail {

namespace {
// BBR keeps at most about twice the path's bytes in flight, so its own queue holds a sound round
// trip under about 2 x the minimum (a deep queue at start-up may pass 2.5 x for a moment; such a
// connection merely goes on under cubic, as on most systems). Once the minimum is below half
// the round trip its window is smaller than the path: each round delivers less, the measured rate
// falls with it, and the connection sinks to a few packets a round trip. The crossed handshakes
// seen left minimums from 0.02 ms to a quarter of the path's. The absolute margin keeps a near
// network's sub-millisecond figures, whose ratios swing widely, out of it.
constexpr uint32_t FalseMinimumRatioTenths = 25, FalseMinimumMarginUs = 10000;
}  // namespace

RoundTripLook LookAtRoundTrip(int fd, int64_t handshakeUs) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_min_rtt) + sizeof info.tcpi_min_rtt)
        return RoundTripLook::Sound;
    uint32_t minimum = info.tcpi_min_rtt, smoothed = info.tcpi_rtt;
    // No sample yet (the kernel's "none" is all ones).
    if (minimum == 0 || minimum == ~0U) return RoundTripLook::Unsure;
    // Only the handshake's sample can be false, and later samples only lower the minimum.
    if (handshakeUs > 0 && uint64_t{minimum} * FalseMinimumRatioTenths >= uint64_t(handshakeUs) * 10)
        return RoundTripLook::Sound;
    if (uint64_t{smoothed} * 10 < uint64_t{minimum} * FalseMinimumRatioTenths ||
        smoothed - minimum < FalseMinimumMarginUs)
        return RoundTripLook::Unsure;

    char control[16] = {};  // the kernel's longest name
    socklen_t length = sizeof control;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, control, &length) != 0) return RoundTripLook::Sound;
    // Loss-based controls size their window from losses, not from the minimum.
    if (std::strncmp(control, "bbr", sizeof control) != 0) return RoundTripLook::Sound;
    // cubic where this user may choose it; reno always may be.
    sockaddr_in local{};
    socklen_t localSize = sizeof local;
    int port = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) == 0 ? ntohs(local.sin_port) : 0;
    for (const char* other : {"cubic", "reno"}) {
        if (::setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, other, static_cast<socklen_t>(std::strlen(other))) == 0) {
            spdlog::info(
                "The connection from port {} has a minimum round trip ({} us) far below its round trip ({} us), "
                "the mark of crossed handshakes; it moves from {} to {}",
                port, minimum, smoothed, control, other);
            return RoundTripLook::Mended;
        }
    }
    spdlog::warn(
        "A connection's minimum round trip ({} us) is far below its round trip ({} us), and no other "
        "congestion control may be chosen",
        minimum, smoothed);
    return RoundTripLook::Sound;
}

}  // namespace Halyard::Networking::detail
