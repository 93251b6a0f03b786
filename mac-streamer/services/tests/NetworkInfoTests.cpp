#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <ostream>

#include <Halyard/Core/Process.h>
#include <Halyard/Platform/App/NetworkInterfaces.h>

#include "TestSupport.h"

using Halyard::Core::Process;
using Halyard::Core::ProcessStartInfo;
using Halyard::Platform::App::NetworkInterfaces;

namespace {

// Waits up to 30 seconds and returns the exit code; error, when given, receives the tool's error
// output whether or not the command succeeded.
int Ip(std::vector<std::string> arguments, std::string* error = nullptr) {
    ProcessStartInfo info;
    info.FileName = "ip";
    info.Arguments = std::move(arguments);
    auto result = Process::Run(info, std::chrono::seconds(30));
    if (error) *error = result.Error;
    return result.ExitCode;
}

// Two namespaces joined by a veth pair; nothing of the host's own network is touched.
struct VethNamespaces {
    std::string Probe, Peer, ProbeLink = "hp" + std::to_string(::getpid()),
                             PeerLink = "hq" + std::to_string(::getpid());
    bool Ready = false;
    std::string Error;
    explicit VethNamespaces(const std::string& tag)
        : Probe("halyard-" + tag + "-" + std::to_string(::getpid())), Peer(Probe + "-peer") {
        if (Ip({"netns", "add", Probe}, &Error) != 0) return;
        if (Ip({"netns", "add", Peer}, &Error) != 0) return;
        Ready = Ip({"link", "add", ProbeLink, "netns", Probe, "type", "veth", "peer", "name", PeerLink, "netns", Peer},
                   &Error) == 0;
    }
    ~VethNamespaces() {
        Ip({"netns", "del", Probe});
        Ip({"netns", "del", Peer});
    }
    int In(const std::string& ns, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"-n", ns});
        return Ip(std::move(arguments));
    }
};

}  // namespace

TEST(NetworkInterfacesTests, PrimaryInterfaceIsTheLowestMetricDefaultRoute) {
    TestSupport::TempFolder folder;
    auto table = folder / "route";
    // Only wlan0 and eth0 qualify, and metric 100 beats 600. The eth9 row has a non-zero
    // destination, so it is no default route; down0 has the lowest metric, 1, but its flags 0002
    // lack the "up" bit 0001. The malformed last row must be passed over.
    TestSupport::WriteAll(table,
                          "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                          "eth9\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                          "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                          "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                          "down0\t00000000\t0101A8C0\t0002\t0\t0\t1\t00000000\t0\t0\t0\n"
                          "garbage line\n");
    EXPECT_EQ(NetworkInterfaces::PrimaryInterfaceName(table), "eth0");
    TestSupport::WriteAll(table, "Iface\tDestination\n");
    EXPECT_EQ(NetworkInterfaces::PrimaryInterfaceName(table), "");
    EXPECT_EQ(NetworkInterfaces::PrimaryInterfaceName(folder / "missing"), "");
    EXPECT_EQ(NetworkInterfaces::Interface("../etc"), std::nullopt);
}

// What the folder standing in for /sys/class/net holds for the probe's link.
enum class LinkKind { Real, Wireless, FastEthernet, Gigabit, SpeedUnknown };

struct NamespaceCase {
    const char* name;
    bool defaultRoute;
    std::vector<std::string> expected;
    LinkKind kind = LinkKind::Real;
};

void PrintTo(const NamespaceCase& c, std::ostream* os) { *os << c.name; }

// Empty for the real /sys/class/net.
std::string MakeSysClassNet(const TestSupport::TempFolder& folder, const std::string& link, LinkKind kind) {
    if (kind == LinkKind::Real) return {};
    auto linkFolder = std::filesystem::path(folder / "net") / link;
    std::filesystem::create_directories(linkFolder);
    switch (kind) {
        case LinkKind::Wireless:
            std::filesystem::create_directories(linkFolder / "wireless");
            TestSupport::WriteAll(linkFolder / "speed", "-1\n");  // as Wi-Fi drivers report it
            break;
        case LinkKind::FastEthernet: TestSupport::WriteAll(linkFolder / "speed", "100\n"); break;
        case LinkKind::Gigabit: TestSupport::WriteAll(linkFolder / "speed", "1000\n"); break;
        case LinkKind::SpeedUnknown: break;  // no speed file at all
        case LinkKind::Real: break;
    }
    return folder / "net";
}

class NetworkInfoInNamespace : public ::testing::TestWithParam<NamespaceCase> {};

TEST_P(NetworkInfoInNamespace, AdaptersAndChangesOfThePrimaryInterface) {
    const auto& c = GetParam();
    VethNamespaces net(c.name);
    if (!net.Ready) {
        if (TestSupport::ServicesRequired()) FAIL() << "cannot make network namespaces: " << net.Error;
        GTEST_SKIP() << "network namespaces not permitted here: " << net.Error;
    }
    ASSERT_EQ(net.In(net.Probe, {"addr", "add", "10.77.0.2/24", "dev", net.ProbeLink}), 0);
    ASSERT_EQ(net.In(net.Probe, {"addr", "add", "10.77.0.3/24", "dev", net.ProbeLink}), 0);
    ASSERT_EQ(net.In(net.Peer, {"addr", "add", "10.77.0.1/24", "dev", net.PeerLink}), 0);
    ASSERT_EQ(net.In(net.Probe, {"link", "set", net.ProbeLink, "up"}), 0);
    ASSERT_EQ(net.In(net.Peer, {"link", "set", net.PeerLink, "up"}), 0);
    if (c.defaultRoute) {
        ASSERT_EQ(net.In(net.Probe, {"route", "add", "default", "via", "10.77.0.1"}), 0);
    }

    TestSupport::TempFolder folder;
    auto sysClassNet = MakeSysClassNet(folder, net.ProbeLink, c.kind);
    ProcessStartInfo info;
    info.FileName = "ip";
    info.Arguments = {"netns", "exec", net.Probe, HALYARD_NETINFO_PROBE};
    if (!sysClassNet.empty()) info.Arguments.push_back(sysClassNet);
    auto probe = Process::Start(info);
    std::vector<std::string> adapters;
    std::optional<std::string> line;
    while ((line = probe->ReadLine()) && *line != "ready") adapters.push_back(*line);
    ASSERT_TRUE(line) << probe->ReadErrorToEnd();
    EXPECT_EQ(adapters, c.expected);

    // A change in the namespace reaches the helper's handlers on its main loop.
    ASSERT_EQ(net.In(net.Probe, {"addr", "add", "10.77.0.4/24", "dev", net.ProbeLink}), 0);
    auto changed = probe->ReadLine();
    EXPECT_EQ(changed, "changed on loop");
    EXPECT_TRUE(probe->WaitForExit(std::chrono::seconds(30)));
}

// veth links report 10000 Mbit/s and are not wireless; the other kinds come from a test folder in
// place of /sys/class/net. An adapter line is: address, wireless, gigabit.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkInfoInNamespace,
    ::testing::Values(
        NamespaceCase{"route", true, {"adapter 10.77.0.2 0 1", "adapter 10.77.0.3 0 1"}},
        NamespaceCase{"noroute", false, {}},
        NamespaceCase{"wireless", true, {"adapter 10.77.0.2 1 0", "adapter 10.77.0.3 1 0"}, LinkKind::Wireless},
        NamespaceCase{"fastethernet", true, {"adapter 10.77.0.2 0 0", "adapter 10.77.0.3 0 0"}, LinkKind::FastEthernet},
        NamespaceCase{"gigabit", true, {"adapter 10.77.0.2 0 1", "adapter 10.77.0.3 0 1"}, LinkKind::Gigabit},
        NamespaceCase{"nospeed", true, {"adapter 10.77.0.2 0 0", "adapter 10.77.0.3 0 0"}, LinkKind::SpeedUnknown}),
    [](const auto& info) { return std::string(info.param.name); });
