// Run inside a network namespace by the network-information tests: prints the adapters, then
// "ready", then one line for the first reachability change, telling whether it came on the loop.
#include <chrono>
#include <future>
#include <iostream>

#include <Halyard/Core/Reactive/EventLoopScheduler.h>
#include <Halyard/Mac/Streamer/Helpers/NetworkInfoHelper.h>

// An argument names the folder that stands in for /sys/class/net.
int main(int argc, char** argv) {
    auto loop = std::make_shared<Halyard::Core::Reactive::EventLoopScheduler>("MainLoop");
    Halyard::Mac::Streamer::Helpers::NetworkInfoHelper helper(loop, argc > 1 ? argv[1] : "/sys/class/net");
    for (auto& adapter : helper.GetNetworkAdapters())
        std::cout << "adapter " << adapter.Address << " " << adapter.IsWireless << " " << adapter.IsGigabit << "\n";
    std::promise<bool> changed;
    bool set = false;
    auto subscription = helper.ReachabilityChanged().Subscribe([&] {
        if (set) return;
        set = true;
        changed.set_value(loop->IsLoopThread());
    });
    std::cout << "ready" << std::endl;
    auto future = changed.get_future();
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        std::cout << "no change" << std::endl;
        return 1;
    }
    std::cout << (future.get() ? "changed on loop" : "changed elsewhere") << std::endl;
    helper.Dispose();
    loop->Dispose();
    return 0;
}
