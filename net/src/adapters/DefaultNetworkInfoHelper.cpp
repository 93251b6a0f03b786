/*
 * Reads the machine's network interfaces and turns them into a list of adapters. ReadInterfaces
 * takes a snapshot from getifaddrs and sysfs, and SelectAdapters, which asks the system nothing,
 * filters it into one adapter per usable IPv4 address. GetPrivateAdapters uses the caller's helper
 * when it is given one and the shared default otherwise. Address changes are reported separately,
 * by one process-wide monitor that starts on first request.
 */
#include <Halyard/Networking/DefaultNetworkInfoHelper.h>
#include <Halyard/Networking/NetworkChangeMonitor.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <fstream>

namespace Halyard::Networking {

namespace {

std::string SysPath(const std::string& name, const char* leaf) { return "/sys/class/net/" + name + "/" + leaf; }

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Sysfs gives megabits per second, so 1000 becomes 1000000000. A file that is absent or
// unreadable, or a value of zero or below, gives -1.
int64_t ReadSpeed(const std::string& name) {
    std::ifstream in(SysPath(name, "speed"));
    long long megabits = -1;
    if (!(in >> megabits) || megabits <= 0) return -1;
    return static_cast<int64_t>(megabits) * 1000000;
}

bool IsLinkLocal(uint32_t hostOrder) { return (hostOrder & 0xFFFF0000u) == 0xA9FE0000u; }

std::string DottedQuad(uint32_t hostOrder) {
    in_addr a{};
    a.s_addr = htonl(hostOrder);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

}  // namespace

const std::shared_ptr<DefaultNetworkInfoHelper>& DefaultNetworkInfoHelper::Default() {
    static const auto instance = std::make_shared<DefaultNetworkInfoHelper>();
    return instance;
}

std::vector<NetworkInterfaceSnapshot> DefaultNetworkInfoHelper::ReadInterfaces() {
    std::vector<NetworkInterfaceSnapshot> result;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return result;
    // getifaddrs lists an interface once per address, so entries are merged by name. The reference
    // points into result and holds only until the next push_back; the loop therefore takes a new
    // one for each entry.
    auto find = [&](const char* name) -> NetworkInterfaceSnapshot& {
        for (auto& s : result)
            if (s.Name == name) return s;
        NetworkInterfaceSnapshot s;
        s.Name = name;
        result.push_back(std::move(s));
        return result.back();
    };
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_name) continue;
        auto& s = find(it->ifa_name);
        s.IsLoopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
        s.IsUp = (it->ifa_flags & IFF_UP) && (it->ifa_flags & IFF_RUNNING);
        // An entry without an address still counts: its name and flags have been recorded by now.
        if (!it->ifa_addr) continue;
        if (it->ifa_addr->sa_family == AF_INET)
            s.IPv4Addresses.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr));
        else if (it->ifa_addr->sa_family == AF_INET6) ++s.IPv6AddressCount;
    }
    ::freeifaddrs(list);
    // The names were copied into the snapshots, so this pass can run after the list is freed, and
    // it asks sysfs once per interface rather than once per address.
    for (auto& s : result) {
        s.IsWireless = Exists(SysPath(s.Name, "wireless")) || Exists(SysPath(s.Name, "phy80211"));
        s.SpeedBitsPerSecond = ReadSpeed(s.Name);
    }
    return result;
}

std::vector<Interfaces::NetworkAdapter> DefaultNetworkInfoHelper::SelectAdapters(
    const std::vector<NetworkInterfaceSnapshot>& interfaces) {
    std::vector<Interfaces::NetworkAdapter> adapters;
    for (const auto& s : interfaces) {
        if (s.IsLoopback || !s.IsUp) continue;
        for (uint32_t address : s.IPv4Addresses) {
            if (IsLinkLocal(address)) continue;
            // The last argument is true from 1000000000 bit/s: a speed file of 1000 passes, while
            // 100 (100000000) and an unknown speed (-1) do not.
            adapters.emplace_back(DottedQuad(address), s.IsWireless, s.SpeedBitsPerSecond > 999999999);
        }
    }
    return adapters;
}

std::vector<Interfaces::NetworkAdapter> DefaultNetworkInfoHelper::GetNetworkAdapters() {
    return SelectAdapters(ReadInterfaces());
}

std::vector<Interfaces::NetworkAdapter> NetworkInterfaceHelper::GetPrivateAdapters(
    const std::shared_ptr<INetworkInfoHelper>& info) {
    return info ? info->GetNetworkAdapters() : DefaultNetworkInfoHelper::Default()->GetNetworkAdapters();
}

Core::Event<>& NetworkInterfaceHelper::NetworkAddressChanged() {
    // Lives as long as the process: its thread may be raising while static destructors run.
    static NetworkChangeMonitor* monitor = [] {
        auto* m = new NetworkChangeMonitor();
        m->Start();
        return m;
    }();
    return monitor->Changed;
}

}  // namespace Halyard::Networking
