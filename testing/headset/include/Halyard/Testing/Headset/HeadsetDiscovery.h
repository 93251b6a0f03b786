#pragma once
// The headset's side of LAN discovery: a discovery request carrying its own RSA-1024 public key
// and an account identifier, the reply decrypted back to the computer record, and the short
// connection request that makes the streamer accept the four channels.
#include <Halyard/Interfaces/Computer.h>
#include <Halyard/Networking/IPEndPoint.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Halyard::Testing::Headset {

class HeadsetDiscovery {
public:
    // Makes a fresh RSA-1024 key (exponent 65537).
    HeadsetDiscovery(std::vector<uint8_t> discoveryKey, std::vector<uint8_t> discoveryIV);
    ~HeadsetDiscovery();
    HeadsetDiscovery(const HeadsetDiscovery&) = delete;
    HeadsetDiscovery& operator=(const HeadsetDiscovery&) = delete;

    // The public key in XML key-value form: 243 ASCII bytes for this key size.
    const std::string& PublicKeyXml() const { return _publicKeyXml; }

    // The encrypted datagram asking for the computer linked to accountId.
    std::vector<uint8_t> BuildRequest(const std::string& accountId) const;
    // Decrypts a reply: the session key with the private key, then the record with the session key.
    // InvalidDataException when the reply is malformed.
    Interfaces::Computer ReadReply(const std::vector<uint8_t>& reply) const;
    // The 48 session bytes of a reply (key, then IV).
    std::vector<uint8_t> SessionKeyOf(const std::vector<uint8_t>& reply) const;

    // Sends the request and waits for the reply; none when nothing came within timeoutMs.
    std::optional<Interfaces::Computer> Discover(const Networking::IPEndPoint& streamer, const std::string& accountId,
                                                 int timeoutMs) const;
    // [connection identifier: 16 bytes][platform: 1 byte, optional].
    static void SendConnectionRequest(const Networking::IPEndPoint& streamer, const std::vector<uint8_t>& connectionId,
                                      std::optional<uint8_t> platform = std::nullopt);

private:
    struct Key;
    std::unique_ptr<Key> _key;
    std::string _publicKeyXml;
    std::vector<uint8_t> _discoveryKey, _discoveryIV;
};

}  // namespace Halyard::Testing::Headset
