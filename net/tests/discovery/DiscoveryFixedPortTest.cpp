#include "HeadsetSide.h"

#include <Halyard/Interfaces/ComputerXml.h>
#include <Halyard/Networking/ComputerDiscoveryClient.h>

#include <gtest/gtest.h>

using namespace Halyard;
using namespace Halyard::Networking;

TEST(DiscoveryFixedPort, DefaultListenerAnswersOnTheStreamersPort) {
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
