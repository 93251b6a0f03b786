#include "TestExit.h"
#include "TestSkip.h"

#include <Halyard/Networking/DefaultNetworkInfoHelper.h>
#include <Halyard/Networking/NetworkChangeMonitor.h>

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

using namespace Halyard;
using namespace Halyard::Networking;

namespace {

// Puts the first octet in the top byte: Ip(10, 0, 0, 2) is 0x0A000002, whatever the byte order of
// the machine.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

// The defaults describe an interface that is up, wired, not loopback and has a speed of -1, so a
// case spells out just what it varies.
NetworkInterfaceSnapshot Interface(const char* name, std::vector<uint32_t> v4, int v6 = 0, bool up = true,
                                   bool loopback = false, bool wireless = false, int64_t speed = -1) {
    NetworkInterfaceSnapshot s;
    s.Name = name;
    s.IPv4Addresses = std::move(v4);
    s.IPv6AddressCount = v6;
    s.IsUp = up;
    s.IsLoopback = loopback;
    s.IsWireless = wireless;
    s.SpeedBitsPerSecond = speed;
    return s;
}

TEST(NetworkAdapters, SelectionTable) {
    using Adapters = std::vector<Interfaces::NetworkAdapter>;
    struct Case {
        const char* name;
        std::vector<NetworkInterfaceSnapshot> interfaces;
        Adapters expected;
    };
    const std::vector<Case> cases = {
        {"only loopback", {Interface("lo", {Ip(127, 0, 0, 1)}, 1, true, true)}, {}},
        {"down interface with addresses", {Interface("eth0", {Ip(10, 0, 0, 2)}, 0, false)}, {}},
        {"one IPv4 and two IPv6", {Interface("eth0", {Ip(192, 168, 1, 20)}, 2)}, {{"192.168.1.20", false, false}}},
        {"link-local skipped",
         {Interface("eth0", {Ip(169, 254, 10, 20), Ip(10, 1, 2, 3)})},
         {{"10.1.2.3", false, false}}},
        {"exactly one gigabit",
         {Interface("eth0", {Ip(10, 0, 0, 1)}, 0, true, false, false, 1000000000)},
         {{"10.0.0.1", false, true}}},
        {"just under a gigabit",
         {Interface("eth0", {Ip(10, 0, 0, 1)}, 0, true, false, false, 999999999)},
         {{"10.0.0.1", false, false}}},
        {"wireless, system order kept",
         {Interface("wlan0", {Ip(172, 16, 0, 9)}, 0, true, false, true), Interface("eth1", {Ip(10, 9, 9, 9)})},
         {{"172.16.0.9", true, false}, {"10.9.9.9", false, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DefaultNetworkInfoHelper::SelectAdapters(c.interfaces), c.expected);
    }
}

TEST(NetworkAdapters, RealSystemListingHasNoLoopbackOrLinkLocal) {
    auto interfaces = DefaultNetworkInfoHelper::ReadInterfaces();
    bool sawLoopback = false;
    for (const auto& s : interfaces) sawLoopback |= s.IsLoopback;
    // Guards the loop below: a listing that failed and came back empty would otherwise pass
    // without checking anything.
    EXPECT_TRUE(sawLoopback);
    for (const auto& a : NetworkInterfaceHelper::GetPrivateAdapters()) {
        // Searching backwards from position 0 can match only at the start, so the result is 0
        // exactly when the address has this prefix.
        EXPECT_NE(a.Address.rfind("127.", 0), 0u) << a.Address;
        EXPECT_NE(a.Address.rfind("169.254.", 0), 0u) << a.Address;
    }
}

TEST(NetworkAdapters, GivenHelperIsUsedInsteadOfTheDefault) {
    struct Fixed final : INetworkInfoHelper {
        std::vector<Interfaces::NetworkAdapter> GetNetworkAdapters() override { return {{"10.7.7.7", true, true}}; }
        Core::Event<>& ReachabilityChanged() override { return changed; }
        Core::Event<> changed;
    };
    auto fixed = std::make_shared<Fixed>();
    EXPECT_EQ(NetworkInterfaceHelper::GetPrivateAdapters(fixed), fixed->GetNetworkAdapters());
    EXPECT_EQ(NetworkInterfaceHelper::GetPrivateAdapters(), DefaultNetworkInfoHelper::Default()->GetNetworkAdapters());
}

// Builds consecutive netlink messages as the kernel would deliver them. NLMSG_SPACE includes
// alignment padding, so the next header starts where a parser expects it; with a 16-byte header
// and an 8-byte body, two messages take 48 bytes.
std::vector<uint8_t> NetlinkBatch(std::initializer_list<std::pair<uint16_t, uint8_t>> messages) {
    std::vector<uint8_t> batch;
    for (auto [type, family] : messages) {
        std::vector<uint8_t> m(NLMSG_SPACE(sizeof(ifaddrmsg)), 0);
        auto* h = reinterpret_cast<nlmsghdr*>(m.data());
        h->nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
        h->nlmsg_type = type;
        reinterpret_cast<ifaddrmsg*>(NLMSG_DATA(h))->ifa_family = family;
        batch.insert(batch.end(), m.begin(), m.end());
    }
    return batch;
}

TEST(NetworkChange, OnlyIPv4AddressMessagesCount) {
    struct Case {
        const char* name;
        std::vector<uint8_t> batch;
        bool changed;
    };
    auto cut = NetlinkBatch({{RTM_NEWADDR, AF_INET}});
    // Ten bytes are less than one netlink header, so the parser must stop before it reads the
    // length or type.
    cut.resize(10);
    const std::vector<Case> cases = {
        {"IPv4 added", NetlinkBatch({{RTM_NEWADDR, AF_INET}}), true},
        {"IPv4 removed after an IPv6 one", NetlinkBatch({{RTM_NEWADDR, AF_INET6}, {RTM_DELADDR, AF_INET}}), true},
        {"IPv6 only", NetlinkBatch({{RTM_NEWADDR, AF_INET6}, {RTM_DELADDR, AF_INET6}}), false},
        {"link and route messages", NetlinkBatch({{RTM_NEWLINK, AF_INET}, {RTM_NEWROUTE, AF_INET}}), false},
        {"truncated message", cut, false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NetworkChangeMonitor::HasIPv4AddressChange(c.batch.data(), c.batch.size()), c.changed);
    }
}

TEST(NetworkChange, MonitorStartsAndStopsPromptly) {
    NetworkChangeMonitor monitor;
    if (!monitor.Start()) HALYARD_SKIP_UNLESS_REQUIRED("netlink not available");
    EXPECT_TRUE(monitor.Start());  // already running
    auto started = std::chrono::steady_clock::now();
    monitor.Stop();
    monitor.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// Returns the exit code of the program, or -1 if it could not be started or was ended by a signal.
// Callers compare with 0, so both count as failure.
int RunProgram(std::vector<std::string> args) {
    // The pointers refer to the strings in args, which must stay unchanged until the spawn; the
    // list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Runs in a child with a network namespace of its own, so address changes touch nothing else
// on the machine. Exit code 0 is success; others name the step that failed.
[[noreturn]] void AddressChangesInAPrivateNamespace() {
    if (::unshare(CLONE_NEWNET) != 0) _exit(10);
    // Only a loopback interface, and it is down: no adapter.
    if (!DefaultNetworkInfoHelper::Default()->GetNetworkAdapters().empty()) _exit(11);

    // Created after the unshare, so that its netlink socket belongs to the new namespace and sees
    // the changes made there.
    NetworkChangeMonitor monitor;
    if (!monitor.Start()) _exit(12);
    std::mutex mutex;
    std::condition_variable changed;
    int events = 0;
    auto subscription = monitor.Changed.Subscribe([&] {
        std::lock_guard lock(mutex);
        ++events;
        changed.notify_all();
    });
    // The predicate also catches an event raised before the wait began. Resetting the count makes
    // each call report just what happened since the previous one.
    auto waitForEvent = [&](std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        bool got = changed.wait_for(lock, timeout, [&] { return events > 0; });
        events = 0;
        return got;
    };

    if (RunProgram({"ip", "link", "set", "lo", "up"}) != 0) _exit(13);  // brings 127.0.0.1 with it
    if (!waitForEvent(std::chrono::seconds(5))) _exit(14);
    // The loopback interface is up and has an address now, yet it must still not be listed.
    if (!DefaultNetworkInfoHelper::Default()->GetNetworkAdapters().empty()) _exit(15);
    // Bringing the interface up can raise more than one event. Late ones are given time to arrive
    // and are then cleared, or the IPv6 step would take them for its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    waitForEvent(std::chrono::milliseconds(0));

    if (RunProgram({"ip", "-6", "addr", "add", "fd00::5/128", "dev", "lo"}) != 0) _exit(16);
    if (waitForEvent(std::chrono::milliseconds(300))) _exit(17);  // IPv6 is not followed
    if (RunProgram({"ip", "addr", "add", "10.9.9.9/32", "dev", "lo"}) != 0) _exit(18);
    if (!waitForEvent(std::chrono::seconds(5))) _exit(19);
    if (RunProgram({"ip", "addr", "del", "10.9.9.9/32", "dev", "lo"}) != 0) _exit(20);
    if (!waitForEvent(std::chrono::seconds(5))) _exit(21);
    monitor.Stop();
    // Success ends like a whole test run: leak-checked, and failed by a background failure.
    HalyardTestExit(0);
}

TEST(NetworkChange, RealIPv4AddressChangesRaiseTheEvent) {
    if (RunProgram({"unshare", "-n", "ip", "link", "set", "lo", "up"}) != 0)
        HALYARD_SKIP_UNLESS_REQUIRED("no private network namespaces here");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(AddressChangesInAPrivateNamespace(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
