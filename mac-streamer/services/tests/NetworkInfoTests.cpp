#include <gtest/gtest.h>

#include <unistd.h>

#include <Halyard/Core/Process.h>
#include <Halyard/Platform/App/NetworkInterfaces.h>

#include "TestSupport.h"

using Halyard::Core::Process;
using Halyard::Core::ProcessStartInfo;
using Halyard::Platform::App::NetworkInterfaces;

namespace {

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

struct NamespaceCase {
    const char* name;
    bool defaultRoute;
    std::vector<std::string> expected;
};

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

    ProcessStartInfo info;
    info.FileName = "ip";
    info.Arguments = {"netns", "exec", net.Probe, HALYARD_NETINFO_PROBE};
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

// veth links report 10000 Mbit/s and are not wireless.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkInfoInNamespace,
    ::testing::Values(NamespaceCase{"route", true, {"adapter 10.77.0.2 0 1", "adapter 10.77.0.3 0 1"}},
                      NamespaceCase{"noroute", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });
