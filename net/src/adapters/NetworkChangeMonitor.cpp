/*
 * Watches the kernel's routing netlink socket for IPv4 address changes and raises Changed on a
 * thread of its own. Start opens the socket and an eventfd for Run to wait on together; Stop sets
 * _stopping and writes to the eventfd, so that the blocked poll wakes. Stop closes both
 * descriptors after the join, so none is closed under a running call. Start and Stop take no lock,
 * so calls to them must not overlap.
 */
#include <Halyard/Core/Threading.h>
#include <Halyard/Networking/NetworkChangeMonitor.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace Halyard::Networking {

NetworkChangeMonitor::NetworkChangeMonitor() = default;

NetworkChangeMonitor::~NetworkChangeMonitor() { Stop(); }

// One datagram can hold several netlink messages; the walk ends at the first that adds or removes
// an IPv4 address. A header that claims less than its own size or more than what remains also ends
// it, so nothing is read past the data.
bool NetworkChangeMonitor::HasIPv4AddressChange(const void* data, size_t length) {
    const auto* header = static_cast<const nlmsghdr*>(data);
    // NLMSG_OK and NLMSG_NEXT work on a signed remaining length; keep it in range.
    int remaining = length > size_t(INT32_MAX) ? INT32_MAX : static_cast<int>(length);
    // NLMSG_OK spelled out: the macro compares the unsigned header length with the signed rest.
    auto fits = [](const nlmsghdr* h, int rest) {
        return rest >= int(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) && h->nlmsg_len <= unsigned(rest);
    };
    for (; fits(header, remaining); header = NLMSG_NEXT(header, remaining)) {
        if (header->nlmsg_type != RTM_NEWADDR && header->nlmsg_type != RTM_DELADDR) continue;
        // The family may be read only when a whole ifaddrmsg follows the header; a shorter message
        // is skipped.
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) continue;
        const auto* message = static_cast<const ifaddrmsg*>(NLMSG_DATA(header));
        if (message->ifa_family == AF_INET) return true;
    }
    return false;
}

bool NetworkChangeMonitor::Start() {
    if (_thread.joinable()) return true;
    int s = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (s < 0) return false;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR;
    if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(s);
        return false;
    }
    int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        ::close(s);
        return false;
    }
    // Set before the thread is created, because Run copies the descriptors as soon as it starts.
    _socket = s;
    _wake = wake;
    _stopping = false;
    _thread = std::thread([this] { Run(); });
    return true;
}

void NetworkChangeMonitor::Stop() {
    if (!_thread.joinable()) return;
    _stopping = true;
    uint64_t one = 1;
    (void)!::write(_wake, &one, sizeof one);
    if (_thread.get_id() == std::this_thread::get_id()) {
        // Stopped from a Changed handler: the thread ends by itself once the handler returns and
        // closes its descriptors then. The monitor must outlive that handler.
        _closeOnExit = true;
        _thread.detach();
        return;
    }
    _thread.join();
    ::close(_socket);
    ::close(_wake);
    _socket = _wake = -1;
}

void NetworkChangeMonitor::Run() {
    Core::SetCurrentThreadName("NetworkChange");
    alignas(nlmsghdr) uint8_t buffer[16384];
    const int s = _socket, wake = _wake;
    while (!_stopping) {
        pollfd fds[2] = {{s, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents || _stopping) break;
        // With MSG_DONTWAIT a wake-up that leaves nothing to read gives EAGAIN and leads back to
        // poll. A blocking recv would wait where the eventfd cannot reach it.
        ssize_t n = ::recv(s, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOBUFS)) {
                // ENOBUFS: the kernel dropped messages; something changed.
                if (errno == ENOBUFS) n = -2;
                else continue;
            } else {
                break;
            }
        }
        // -2 stands for lost messages and counts as a change. It is tested first, so it never
        // reaches the cast, which would turn it into a huge length.
        bool changed = n == -2 || HasIPv4AddressChange(buffer, static_cast<size_t>(n));
        if (!changed) continue;
        // An exception leaving the thread's function would end the process, so it is logged here
        // and the watch goes on.
        try {
            Changed.Raise();
        } catch (const std::exception& e) {
            spdlog::error("network change handler failed: {}", e.what());
        }
    }
    // True only when Stop ran on this very thread, inside Raise; otherwise the Stop that joins
    // does the closing.
    if (_closeOnExit) {
        ::close(s);
        ::close(wake);
        _socket = _wake = -1;
        _closeOnExit = false;
    }
}

}  // namespace Halyard::Networking
