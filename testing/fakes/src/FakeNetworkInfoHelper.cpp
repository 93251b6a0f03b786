/*
 * Reports a list of network adapters that tests can replace, starting with loopback alone; the
 * lock lets one thread swap the list while another copies it.
 */
#include <Halyard/Testing/Fakes/FakeNetworkInfoHelper.h>

namespace Halyard::Testing::Fakes {

FakeNetworkInfoHelper::FakeNetworkInfoHelper() {
    Interfaces::NetworkAdapter loopback;
    loopback.Address = "127.0.0.1";
    _adapters.push_back(loopback);
}

std::vector<Interfaces::NetworkAdapter> FakeNetworkInfoHelper::GetNetworkAdapters() {
    std::lock_guard lock(_mutex);
    return _adapters;
}

void FakeNetworkInfoHelper::SetAdapters(std::vector<Interfaces::NetworkAdapter> adapters) {
    std::lock_guard lock(_mutex);
    _adapters = std::move(adapters);
}

}  // namespace Halyard::Testing::Fakes
