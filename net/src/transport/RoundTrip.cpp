#include "RoundTrip.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstring>

#include <spdlog/spdlog.h>

namespace Halyard::Networking::detail {

namespace {
// A sound estimate stays within a few times the minimum even with a full queue under BBR; the
// crossed handshake's is hundreds of times below the path. The absolute margin keeps a near
// network's sub-millisecond figures, whose ratios swing widely, out of it.
constexpr uint32_t FalseMinimumRatio = 8, FalseMinimumMarginUs = 10000;
}  // namespace

RoundTripLook LookAtRoundTrip(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_min_rtt) + sizeof info.tcpi_min_rtt)
        return RoundTripLook::Sound;
    uint32_t minimum = info.tcpi_min_rtt, smoothed = info.tcpi_rtt;
    // No sample yet (the kernel's "none" is all ones).
    if (minimum == 0 || minimum == ~0U) return RoundTripLook::Unsure;
    if (smoothed / FalseMinimumRatio < minimum || smoothed - minimum < FalseMinimumMarginUs)
        return RoundTripLook::Unsure;

    char control[16] = {};  // the kernel's longest name
    socklen_t length = sizeof control;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, control, &length) != 0) return RoundTripLook::Sound;
    // Loss-based controls size their window from losses, not from the minimum.
    if (std::strncmp(control, "bbr", sizeof control) != 0) return RoundTripLook::Sound;
    // cubic where this user may choose it; reno always may be.
    for (const char* other : {"cubic", "reno"}) {
        if (::setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, other, static_cast<socklen_t>(std::strlen(other))) == 0) {
            spdlog::info(
                "A connection's minimum round trip ({} us) is far below its round trip ({} us), the mark of "
                "crossed handshakes; it moves from {} to {}",
                minimum, smoothed, control, other);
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
