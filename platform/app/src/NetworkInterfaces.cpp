/*
 * Answers one-off questions about interfaces from the route table, sysfs and getifaddrs, and
 * watches rtnetlink on a thread of its own. The queries keep no state and return empty results on
 * failure. The watcher and its thread share one State holding the callback, both descriptors and
 * the stop flag; an eventfd wakes the thread when the watcher is destroyed.
 */
#include <Halyard/Platform/App/NetworkInterfaces.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <spdlog/spdlog.h>

#include <Halyard/Core/Threading.h>

namespace Halyard::Platform::App {

// Picks the default route with the lowest metric, the first one on a tie: with eth0 at 100 and
// wlan0 at 600 it returns eth0. A table that cannot be opened gives an empty name.
std::string NetworkInterfaces::PrimaryInterfaceName(const std::string& routeTable) {
    std::ifstream in(routeTable);
    std::string line;
    std::getline(in, line);  // header
    std::string best;
    unsigned long bestMetric = ~0ul;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, mask;
        unsigned long flags = 0, refCount = 0, use = 0, metric = 0;
        // The flags column is hexadecimal while the counters and metric are decimal, hence the
        // switch there and back.
        fields >> name >> destination >> gateway >> std::hex >> flags >> std::dec >> refCount >> use >> metric >> mask;
        if (!fields) continue;
        if (destination == "00000000" && mask == "00000000" && (flags & RTF_UP) && metric < bestMetric) {
            best = name;
            bestMetric = metric;
        }
    }
    return best;
}

std::optional<InterfaceInfo> NetworkInterfaces::Interface(const std::string& name, const std::string& sysClassNet) {
    namespace fs = std::filesystem;
    // A slash would make the name more than one path component, and an absolute name would replace
    // sysClassNet in the join below.
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    fs::path folder = fs::path(sysClassNet) / name;
    std::error_code ec;
    if (!fs::exists(folder, ec)) return std::nullopt;
    InterfaceInfo info;
    info.Name = name;
    info.IsWireless = fs::exists(folder / "wireless", ec) || fs::exists(folder / "phy80211", ec);
    std::ifstream speed(folder / "speed");
    long mbps = 0;
    if (speed >> mbps && mbps > 0) info.SpeedMbps = mbps;  // -1 or an error when the link is down
    return info;
}

std::vector<std::string> NetworkInterfaces::IPv4Addresses(const std::string& name) {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return addresses;
    for (auto* a = list; a; a = a->ifa_next) {
        // An interface has one entry per address, and ifa_addr may be null for one without any.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name || name != a->ifa_name) continue;
        char text[INET_ADDRSTRLEN] = {};
        auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) addresses.emplace_back(text);
    }
    freeifaddrs(list);
    return addresses;
}

// The descriptors close when the last owner lets go, so never while the loop is still polling
// them.
struct ReachabilityWatcher::State {
    std::function<void()> Changed;
    int Fd = -1;
    int WakeFd = -1;
    std::atomic<bool> Stopping{false};
    ~State() {
        if (Fd >= 0) ::close(Fd);
        if (WakeFd >= 0) ::close(WakeFd);
    }
};

// If the socket or bind fails, no thread starts and Fd stays -1, which IsWatching reports.
ReachabilityWatcher::ReachabilityWatcher(std::function<void()> changed) : _state(std::make_shared<State>()) {
    _state->Changed = std::move(changed);
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        spdlog::warn("ReachabilityWatcher: no rtnetlink socket; network changes go unnoticed");
        return;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        spdlog::warn("ReachabilityWatcher: cannot join the rtnetlink groups; network changes go unnoticed");
        ::close(fd);
        return;
    }
    _state->Fd = fd;
    _state->WakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last, because the loop reads the callback and descriptors without a lock.
    _thread = std::thread([state = _state] { Loop(state); });
}

bool ReachabilityWatcher::IsWatching() const { return _state->Fd >= 0; }

ReachabilityWatcher::~ReachabilityWatcher() {
    // Set before the wake-up write, so the woken thread finds it. Without that write the thread
    // could sleep in poll indefinitely. Joining also waits for a running callback, so none is
    // active once a destructor called from another thread returns.
    _state->Stopping = true;
    if (_state->WakeFd >= 0) {
        uint64_t one = 1;
        (void)!::write(_state->WakeFd, &one, sizeof one);
    }
    if (_thread.joinable()) {
        if (_thread.get_id() == std::this_thread::get_id())
            _thread.detach();  // dropped from its own callback: the loop sees Stopping and ends
        else _thread.join();
    }
}

// Takes the state by value, keeping it alive if the watcher is destroyed inside the callback.
void ReachabilityWatcher::Loop(std::shared_ptr<State> state) {
    Core::SetCurrentThreadName("Reachability");
    std::vector<char> buffer(16384);
    while (!state->Stopping) {
        pollfd fds[2] = {{state->Fd, POLLIN, 0}, {state->WakeFd, POLLIN, 0}};
        // A failed poll, for example one interrupted by a signal, is simply tried again.
        if (::poll(fds, 2, -1) < 0) continue;
        if (state->Stopping || (fds[1].revents & POLLIN)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        // One notification per batch: what changed does not matter, only that something did.
        bool any = false;
        // Drains the socket without blocking; three queued messages lead to one callback.
        while (true) {
            auto n = ::recv(state->Fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n <= 0) break;
            any = true;
        }
        // Checked again so that a stop requested while draining skips the callback.
        if (!any || state->Stopping) continue;
        // An exception leaving the thread function would end the whole process.
        try {
            state->Changed();
        } catch (const std::exception& e) {
            spdlog::error("ReachabilityWatcher: a change handler failed: {}", e.what());
        }
    }
}

}  // namespace Halyard::Platform::App
