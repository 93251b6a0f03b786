#include "HeadsetSide.h"
#include "TestSkip.h"

#include <Halyard/Interfaces/ComputerXml.h>
#include <Halyard/Networking/ComputerDiscoveryClient.h>

#include <gtest/gtest.h>

using namespace Halyard;
using namespace Halyard::Networking;

namespace {
// Another program on this machine (a streamer or an emulator someone runs) may hold the port.
bool PortIsFree(int port) {
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    // The zeroed address means every local interface, and a failed socket call also ends here as
    // not free.
    bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}
}  // namespace

TEST(DiscoveryFixedPort, DefaultListenerAnswersOnTheStreamersPort) {
    if (!PortIsFree(ComputerDiscoveryClient::DefaultPort))
        HALYARD_SKIP_UNLESS_REQUIRED("UDP 38850 is held by another program");
    ComputerDiscoveryClient client;
    auto computer = HalyardTest::SampleComputer(true);
    client.StartListening({"account"}, computer);
    ASSERT_TRUE(client.IsListening());
    EXPECT_EQ(client.LocalPort(), 38850);
    HalyardTest::RsaKey rsa;
    HalyardTest::UdpPeer peer;
    peer.Send(38850, HalyardTest::DiscoveryRequest(rsa.PublicXml(), "account"));
    auto reply = peer.Receive(5000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(HalyardTest::OpenReply(rsa, *reply), Interfaces::ComputerXml::Write(computer));
}
