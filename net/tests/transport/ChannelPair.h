#pragma once
// A channel client connected on the local route to a raw headset socket, with or without the AES
// chunk stream on both ends.
#include "TestSupport.h"

#include <Halyard/Interfaces/AesCryptoProvider.h>
#include <Halyard/Networking/SocketStream.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <memory>

namespace Halyard::Networking::Testing {

std::shared_ptr<Interfaces::AesCryptoProvider> TestAes();
// The headset's end of a channel: the AES chunk stream over the socket, or the socket itself.
std::shared_ptr<Core::Stream> HeadsetStream(const std::shared_ptr<Socket>& socket, bool encrypt);

inline std::string RouteName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Aes" : "Plain"; }

template <class ClientType>
class ChannelPairTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        int port = FreePort();
        _client = std::make_unique<ClientType>(AnyOn(port), FastTimings());
        auto aes = GetParam() ? TestAes() : nullptr;
        auto connect = _client->ConnectToLocalPeerAsync(aes, IPAddress::Any(), {}, port, GetParam());
        _socket = DialRaw(LoopbackOn(port));
        ASSERT_TRUE(connect.Wait(std::chrono::milliseconds(5000)));
        connect.Get();
        _headset = HeadsetStream(_socket, GetParam());
    }
    void TearDown() override {
        _client.reset();
        _headset.reset();
        if (_socket) _socket->Dispose();
    }

    ClientType& Client() { return *_client; }
    Core::Stream& Headset() { return *_headset; }
    const std::shared_ptr<Socket>& HeadsetSocket() { return _socket; }
    void CloseHeadset() { _socket->Shutdown(SHUT_WR); }
    // Closes the headset's end with a reset.
    void ResetHeadset() {
        _socket->SetLinger(true, 0);
        _socket->Dispose();
    }

private:
    std::unique_ptr<ClientType> _client;
    std::shared_ptr<Socket> _socket;
    std::shared_ptr<Core::Stream> _headset;
};

}  // namespace Halyard::Networking::Testing
